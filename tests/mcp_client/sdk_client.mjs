// Drives `norv mcp` with the reference MCP client over stdio: lists the tools, checks every
// input schema as JSON Schema, and calls a read tool and a guarded write tool; first it connects once
// with each released revision.
// usage: node sdk_client.mjs NORV_BIN VAULT SDK_DIR
import { createRequire } from 'node:module';
import path from 'node:path';

const [norv, vault, sdkDir] = process.argv.slice(2);
const modules = path.join(sdkDir, 'node_modules');
const sdk = path.join(modules, '@modelcontextprotocol/sdk/dist/esm');
const { Client } = await import(path.join(sdk, 'client/index.js'));
const { StdioClientTransport } = await import(path.join(sdk, 'client/stdio.js'));
const require = createRequire(path.join(modules, 'noop.js'));
const Ajv = require('ajv').default ?? require('ajv');

const fail = (msg) => {
  console.error('FAIL ' + msg);
  process.exit(1);
};
setTimeout(() => fail('no answer within 60 s'), 60000).unref();

const spawn = () =>
  new StdioClientTransport({
    command: norv,
    args: ['mcp'],
    env: { ...process.env, NORV_VAULT: vault },
    stderr: 'ignore',
  });

// Every released revision connects: the client asks for it (its "initialize" rewritten on the
// way out) and must be answered with that same revision, then lists and calls as usual.
for (const revision of ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25']) {
  const t = spawn();
  const send = t.send.bind(t);
  t.send = (message, options) => {
    if (message.method === 'initialize') message = { ...message, params: { ...message.params, protocolVersion: revision } };
    return send(message, options);
  };
  let answered;
  t.setProtocolVersion = (v) => {
    answered = v;
  };
  const c = new Client({ name: 'norv-test', version: '1.0.0' });
  try {
    await c.connect(t);
  } catch (e) {
    fail(revision + ': ' + e.message);
  }
  if (answered !== revision) fail(revision + ': answered ' + answered);
  const listed = await c.listTools();
  const m = await c.callTool({ name: 'norv_map', arguments: {} });
  if (m.isError) fail(revision + ': norv_map ' + JSON.stringify(m));
  console.log('handshake ' + revision + ' tools ' + listed.tools.length);
  await c.close();
}

const transport = spawn();
const client = new Client({ name: 'norv-test', version: '1.0.0' });
await client.connect(transport);
console.log('server ' + client.getServerVersion().name + ' ' + client.getServerVersion().version);

const { tools } = await client.listTools();
const ajv = new Ajv({ strict: true, allErrors: true });
for (const t of tools) {
  if (!ajv.validateSchema(t.inputSchema)) fail(t.name + ': ' + ajv.errorsText(ajv.errors));
  ajv.compile(t.inputSchema);
}
const read = tools.find((t) => t.name === 'norv_note_read');
const validate = ajv.compile(read.inputSchema);
if (!validate({ path: 'a.md', offset: 1 }) || validate({ offset: 1 }) || validate({ path: 'a.md', extra: 1 }))
  fail('norv_note_read schema does not say what it accepts');
console.log('schemas ' + tools.length);

const text = (r) => r.content[0].text;
let r = await client.callTool({ name: 'norv_note_read', arguments: { path: 'a.md' } });
if (r.isError || text(r) !== 'hello from a\n') fail('read: ' + JSON.stringify(r));
console.log('read ' + JSON.stringify(text(r)));

r = await client.callTool({ name: 'norv_note_write', arguments: { path: 'new.md', content: 'first\n', if_match: '' } });
if (r.isError) fail('guarded create: ' + text(r));
const hash = JSON.parse(text(r)).hash;
r = await client.callTool({ name: 'norv_note_write', arguments: { path: 'new.md', content: 'clobber\n', if_match: '' } });
if (!r.isError || !text(r).startsWith('precondition_failed: new.md')) fail('stale write: ' + JSON.stringify(r));
r = await client.callTool({ name: 'norv_note_write', arguments: { path: 'new.md', content: 'second\n', if_match: hash } });
if (r.isError) fail('matching write: ' + text(r));
console.log('guarded write ok');

await client.close();
process.exit(0);
