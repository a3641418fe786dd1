// A board as a standalone SVG file and as an HTML page, drawn by a headless browser with the
// built-in stylesheets: group frames are painted with their fill and line, every card covers
// the rectangle its edges end at and keeps its text inside, and edge labels show whole.
#include <gtest/gtest.h>

#include <fstream>

#include "core/canvas/document/json.hpp"
#include "core/canvas/draw/svg.hpp"
#include "core/render/vault_host.hpp"
#include "core/reindex/reindex.hpp"
#include "pages/publish/tests/vault_fixture.hpp"
#include "tests/browser/browser.hpp"
#include "tests/paths.hpp"

namespace norv::pages::testing {
namespace {

namespace browser = norv::testing::browser;

// Draws one board in a real browser and checks the resulting layout and colours, which the markup
// alone cannot show. The board JSON goes into a vault beside the files its cards name, is rendered
// once as an SVG document and once as an HTML page, and both are served from a local server. The
// check script then runs inside each page and returns a list of problems, so an empty list is a
// pass. The board mixes preset, custom and absent colours, labelled and unlabelled groups, and a
// file card whose target, gone.md, is never written.
const char* const kBoard = R"({
  "nodes": [
    {"id": "g1", "type": "group", "x": -40, "y": -80, "width": 1000, "height": 520, "label": "Plot", "color": "4"},
    {"id": "g2", "type": "group", "x": 1020, "y": -80, "width": 460, "height": 520, "label": "Next"},
    {"id": "g3", "type": "group", "x": -40, "y": 480, "width": 400, "height": 200, "color": "#8a5a2b"},
    {"id": "t1", "type": "text", "text": "## Bed\nA line of text long enough to wrap several times inside the card, with a longwordthatdoesnotbreakanywhereatallinthiscard.", "x": 0, "y": 0, "width": 300, "height": 160},
    {"id": "t2", "type": "text", "text": "centred", "x": 520, "y": 0, "width": 300, "height": 160, "color": "2", "textAlign": "center"},
    {"id": "f1", "type": "file", "file": "pics/plan.png", "x": 1060, "y": 0, "width": 120, "height": 80},
    {"id": "f2", "type": "file", "file": "notes/n.md", "x": 1060, "y": 200, "width": 380, "height": 120},
    {"id": "f3", "type": "file", "file": "gone.md", "x": 520, "y": 240, "width": 200, "height": 80},
    {"id": "l1", "type": "link", "url": "https://seeds.example.org/a/very/long/path/that/wraps", "x": 0, "y": 240, "width": 300, "height": 80}
  ],
  "edges": [
    {"id": "e1", "fromNode": "t1", "fromSide": "right", "toNode": "t2", "toSide": "left", "label": "rotation"},
    {"id": "e2", "fromNode": "t2", "fromSide": "right", "toNode": "f1", "toSide": "left", "toEnd": "arrow", "label": "next"},
    {"id": "e3", "fromNode": "f2", "fromSide": "left", "toNode": "t2", "toSide": "bottom", "color": "2", "label": "a label of some length"}
  ]
})";

// Every broken hook of the drawing, as text; nothing when all hold.
const char* const kCheck = R"JS((() => {
  const out = [];
  const box = (el) => el.getBoundingClientRect();
  const near = (a, b) => Math.abs(a - b) <= 1;
  const inside = (a, b) => a.left >= b.left - 1 && a.top >= b.top - 1 && a.right <= b.right + 1 && a.bottom <= b.bottom + 1;
  const svg = document.querySelector('svg.norv-canvas-static');
  if (!svg) return ['no board'];
  for (const r of svg.querySelectorAll('g.norv-canvas-group > rect')) {
    const s = getComputedStyle(r), id = r.parentNode.dataset.id;
    if (s.fill === 'rgb(0, 0, 0)' || s.fill === 'none') out.push('group ' + id + ' filled ' + s.fill);
    if (s.stroke === 'none' || s.strokeWidth !== '1px') out.push('group ' + id + ' stroked ' + s.stroke + ' ' + s.strokeWidth);
  }
  for (const c of svg.querySelectorAll('.norv-canvas-card')) {
    const f = box(c.parentNode), b = box(c), id = c.dataset.id;
    if (!near(f.left, b.left) || !near(f.top, b.top) || !near(f.width, b.width) || !near(f.height, b.height))
      out.push('card ' + id + ' covers ' + [b.left, b.top, b.width, b.height] + ' of ' + [f.left, f.top, f.width, f.height]);
    for (const t of c.querySelectorAll('.norv-note, .norv-canvas-link, .norv-canvas-notice, .norv-canvas-card-title'))
      if (t.scrollWidth > t.clientWidth + 1) out.push('card ' + id + ' text wider than the card: ' + t.className);
    for (const t of c.querySelectorAll('p, h2, .norv-canvas-link-url, .norv-canvas-notice'))
      if (!inside(box(t), b) && t.closest('.norv-note') === null) out.push('card ' + id + ' shows ' + t.localName + ' outside');
  }
  const image = svg.querySelector('[data-file="image"]');
  if (!image) out.push('no image card');
  else if (getComputedStyle(image).backgroundColor !== 'rgba(0, 0, 0, 0)') out.push('image card has a background');
  for (const l of svg.querySelectorAll('.norv-canvas-edge-label')) {
    const f = box(l.closest('foreignObject'));
    if (!inside(box(l), f)) out.push('label ' + l.textContent + ' outside its slot');
    if (l.scrollWidth > l.clientWidth + 1) out.push('label ' + l.textContent + ' clipped');
  }
  for (const e of svg.querySelectorAll('g.norv-canvas-edge')) {
    const s = getComputedStyle(e.querySelector('.norv-canvas-edge-line'));
    if (parseFloat(s.strokeWidth) < 2 || s.fill !== 'none') out.push('edge ' + e.dataset.id + ' line ' + s.strokeWidth + ' ' + s.fill);
    for (const a of e.querySelectorAll('.norv-canvas-edge-arrow[data-fill="true"]'))
      if (getComputedStyle(a).fill !== getComputedStyle(e).color) out.push('edge ' + e.dataset.id + ' head not filled');
  }
  const accent = svg.querySelector('g.norv-canvas-edge[data-norv-accent]');
  if (accent && getComputedStyle(accent).color === getComputedStyle(svg.querySelector('g.norv-canvas-edge:not([data-color])')).color)
    out.push('accent edge drawn in the plain colour');
  return out;
})())JS";

// Needs a browser binary, looked up when the fixture is constructed. Without one, SetUp skips
// before any vault is prepared and the test body does not run, which is why the body may
// dereference chromium unchecked.
struct BoardInBrowser : VaultFixture {
  std::optional<std::string> chromium = browser::find_chromium();
  void SetUp() override {
    if (!chromium) GTEST_SKIP() << "no Chromium on this machine (set NORV_CHROMIUM to its binary)";
    // This override replaces the base SetUp, so the base version has to be called by hand.
    VaultFixture::SetUp();
  }
};

TEST_F(BoardInBrowser, HooksHoldInTheSvgFileAndThePage) {
  // The path starts from the source tree, so the test does not depend on the directory it is run
  // from. Binary mode keeps the PNG bytes unchanged.
  std::ifstream png(std::string(NORV_SOURCE_DIR) + "/examples/vault/attachments/bed-plan.png", std::ios::binary);
  put("pics/plan.png", std::string(std::istreambuf_iterator<char>(png), {}));
  put("notes/n.md", "# Note\n\nSome words in a note that a file card shows.\n");
  put("b.canvas", kBoard);
  // Indexing comes after the last put, because the resolver below answers from the index and has
  // to find the note and the picture there.
  reindex::whole_vault(*v, true);
  auto resolve = [&](std::string_view t) -> std::optional<std::string> { return v->index().resolve_target(t); };
  // Turns a vault path into a root-relative address: "pics/plan.png" becomes "/pics/plan.png", the
  // name the picture is served under further down. If the two drift apart, the image card has
  // nothing to load.
  auto url = [](std::string_view p) { return "/" + std::string(p); };
  render::VaultCallbacks vc(*v);
  // The same url function fills both address slots of the host.
  render::RenderHost host{resolve, url, url, vc.read, vc.diagram};
  host.draw_board = canvas::svg::draw;
  // Parsed once, so both outputs are drawn from the same board and a problem in just one of them
  // points to its wrapper or styles.
  const canvas::CJson board = canvas::json::parse(v->read_to_string("b.canvas"));

  browser::StaticServer server;
  // The SVG media type makes the browser open this as a document of its own, with the svg element
  // as its root, instead of as HTML.
  server.put("b.svg", canvas::svg::to_svg_document(board, "b.canvas", host), "image/svg+xml");
  server.put("b.html", canvas::svg::to_html(board, "b.canvas", host, std::nullopt, true));
  server.put("pics/plan.png", v->read("pics/plan.png"), "image/png");
  // Declared after the server, so it is destroyed first and no page outlives the server it loads
  // from.
  browser::Browser b(*chromium);
  // Each name is at once the server path and the trace label that tells which output failed.
  for (const char* page : {"b.svg", "b.html"}) {
    SCOPED_TRACE(page);
    b.open(server.origin() + "/" + page);
    // A page without the board's svg element returns "no board" at once; otherwise the script
    // collects each broken hook and does not stop at the first, so one run shows them all.
    nlohmann::json problems = b.eval(kCheck);
    // Comparing with an empty array also fails on a null result, so a script that returned nothing
    // cannot pass. The dump prints the problems one to a line.
    EXPECT_EQ(problems, nlohmann::json::array()) << problems.dump(1);
  }
}

}  // namespace
}  // namespace norv::pages::testing
