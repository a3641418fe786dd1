// Value forms and wire frames: client frames byte for byte, server frames in both forms, and the
// reader's exact messages.
#include "proto/frames.hpp"

#include <gtest/gtest.h>

#include "core/text/base64.hpp"

using namespace norv::proto;
using namespace norv::proto::frames;
using norv::json::Content;
using norv::json::JsonReadError;

namespace {
// C1 and C2 serve as content ids and, being 64 hex digits, as path hashes too. U1 and U2 differ in
// their last digit alone, so a mix-up of two id fields shows in the comparison.
const std::string C1(64, 'a');
const std::string C2(64, 'b');
const std::string U1 = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const std::string U2 = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";

// Returns the reader's message with its position, or "(decoded)" when the frame was accepted, so
// that a row expecting an error fails with a readable text.
std::string decode_error(std::string_view text) {
  try {
    ServerFrame::decode(text);
  } catch (const JsonReadError& e) {
    return e.what();
  }
  return "(decoded)";
}

// Drops " at line L column C" to compare the bare message.
std::string bare(const std::string& m) {
  // Searches from the end, because the message may quote input that contains the same words.
  auto at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

// Builds the parsed value directly, so the field readers can be tested without a JSON text around
// them.
Content str(std::string s) {
  Content c;
  c.type = Content::Type::String;
  c.s = std::move(s);
  return c;
}

// Catches any std::exception, unlike decode_error, so one helper serves all the field readers
// whatever type they throw.
template <class F>
std::string value_error(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(read)";
}

// An op with just its required fields. The tag stands third on purpose: the decoder cannot count
// on meeting it first. extra goes in before the closing brace and has to begin with a comma.
std::string op_frame(const std::string& extra = "") {
  return R"({"seq":5,"path_id":")" + U1 + R"(","t":"op","path_hash":")" + C1 + R"(","device_id":")" + U2 +
         R"(","enc_path":"AAE","kind":"put","size":3,"mtime_ms":-1,"ctime_ms":2)" + extra + "}";
}
}  // namespace

TEST(Values, Base64AndUuidForms) {
  std::vector<uint8_t> out;
  // Six characters carry 36 bits: four whole bytes and four bits over, which are dropped. The
  // missing padding is accepted.
  ASSERT_TRUE(norv::text::base64_decode_lenient("AAECAw", out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 2, 3}));
  ASSERT_TRUE(norv::text::base64_decode_lenient("AAECAw==", out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 2, 3}));
  // Decoding stops at the first padding sign, so whatever follows it is ignored.
  ASSERT_TRUE(norv::text::base64_decode_lenient("AAECAw=!! not base64", out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 2, 3}));
  // One character holds six bits, too few for a byte. That still counts as success, and the four
  // bytes left in out from the call before are gone.
  ASSERT_TRUE(norv::text::base64_decode_lenient("Q", out));
  EXPECT_TRUE(out.empty());
  // Lenient about padding, but a foreign character before it is refused.
  EXPECT_EQ(value_error([] { base64_decode_field(str("AA EC")); }), "expected base64");
  std::vector<uint8_t> k32(32, 7);
  std::string t = norv::text::base64_encode(k32);
  // 32 bytes are ten groups of three and two bytes left over: 40 characters, then three more and a
  // single padding sign.
  EXPECT_EQ(t.size(), 44u);
  EXPECT_EQ(t.back(), '=');
  EXPECT_NE(t[42], '=');
  EXPECT_EQ(norv::text::base64_encode({}), "");
  std::string field;
  base64_encode_field(field, std::vector<uint8_t>{0xfb, 0xff});
  // The field writer adds the JSON quotes itself. These two bytes give the values 62, 63 and 60,
  // which shows the standard alphabet with plus and slash, not the URL form.
  EXPECT_EQ(field, "\"+/8=\"");

  Uuid u = Uuid::parse(U1);
  EXPECT_EQ(u.to_text(), U1);
  std::string upper = U1;
  for (char& c : upper) c = char(toupper(c));
  std::string plain = U1;
  std::erase(plain, '-');
  // Upper case, no hyphens, braces and the urn prefix all read as the same id; to_text above gives
  // back the lower-case form with hyphens.
  for (const std::string& form : {upper, plain, "{" + U1 + "}", "urn:uuid:" + U1}) EXPECT_EQ(Uuid::parse(form), u) << form;
  // Empty, one digit short, a letter that is not hex, braces that do not match, and a missing
  // hyphen made up for by an extra digit so that the length is still 36. Only the start of the
  // message is compared.
  for (const std::string& bad : {std::string(""), U1.substr(1), U1.substr(0, 35) + "g", "{" + U1 + ")",
                                 U1.substr(0, 8) + U1.substr(9) + "0"})
    EXPECT_EQ(value_error([&] { read_uuid(str(bad)); }).rfind("UUID parsing failed: ", 0), 0u) << bad;
  // A Content left at its default is JSON null, which the messages call a unit value.
  Content n;
  EXPECT_EQ(value_error([&] { read_uuid(n); }), "invalid type: unit value, expected a formatted UUID string");
  EXPECT_EQ(value_error([&] { read_cid(n); }), "invalid type: unit value, expected a string");
  EXPECT_EQ(value_error([] { read_cid(str(std::string(66, '0'))); }), "expected 64 hex characters, got 66");
  EXPECT_EQ(value_error([] { read_cid(str("")); }), "expected 64 hex characters, got 0");
  EXPECT_EQ(value_error([] { read_cid(str(std::string(63, '0') + "+")); }), "expected hex");
  // The two-byte character brings the text to exactly 64 bytes, so it passes the length check and
  // fails on the digits.
  EXPECT_EQ(value_error([] { read_cid(str(std::string(62, '0') + "\xc3\xa9")); }), "expected hex");
}

TEST(ClientFrames, ByteExact) {
  // Everything optional is empty and the epoch is 0; such fields are left out of the JSON. The
  // copy named full sets them all, so the two rows cover both forms of each field.
  FileOp bare_op{Uuid::parse(U1), cas::Cid::from_hex(C1).bytes, {1, 2}, OpKind::Del, {}, {}, {}, 0, -5, 7, 0};
  FileOp full = bare_op;
  full.kind = OpKind::Mv;
  full.cid = cas::Cid::from_hex(C2);
  full.chunks = {cas::Cid::from_hex(C1), cas::Cid::from_hex(C2)};
  full.prev_cid = cas::Cid::from_hex(C1);
  full.epoch = 3;
  // The part that both ops share, up to the kind. "AQI=" is the path's two bytes, 1 and 2.
  const std::string op_head = R"({"path_id":")" + U1 + R"(","path_hash":")" + C1 + R"(","enc_path":"AQI=",)";
  client::Hello hello{1, "tok\"\\\t\x01é", Uuid::parse(U1), std::vector<uint8_t>(32, 0), -1, Uuid::parse(U2),
                      "dev\b\f\n\r", {}, 0};
  client::Hello space = hello;
  space.epoch = 3;
  space.caps = {"a"};
  // Left without its closing brace so that rows can continue it. The second row also cuts the
  // final two characters, the empty caps list, to put in its own list and the epoch.
  const std::string hello_text = R"({"t":"hello","v":1,"token":"tok\"\\\t\u0001é","vault_id":")" + U1 +
                                 R"(","key_hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","since_seq":-1,"device_id":")" +
                                 U2 + R"(","device_name":"dev\b\f\n\r","caps":[])";
  // Empty lists are not all treated alike: caps, ops and cids are written as [], while an op
  // leaves out chunks when there are none.
  struct Case {
    ClientFrame frame;
    std::string text;
  } cases[] = {
      {{hello}, hello_text + "}"},
      {{space}, hello_text.substr(0, hello_text.size() - 2) + R"(["a"],"epoch":3})"},
      {{client::Commit{Uuid::parse(U2), 9, {bare_op}}},
       R"({"t":"commit","client_op_id":")" + U2 + R"(","base_seq":9,"ops":[)" + op_head +
           R"("kind":"del","size":0,"mtime_ms":-5,"ctime_ms":7}]})"},
      {{client::Commit{Uuid::parse(U2), 0, {full}}},
       R"({"t":"commit","client_op_id":")" + U2 + R"(","base_seq":0,"ops":[)" + op_head + R"("kind":"mv","cid":")" +
           C2 + R"(","chunks":[")" + C1 + R"(",")" + C2 + R"("],"prev_cid":")" + C1 +
           R"(","size":0,"mtime_ms":-5,"ctime_ms":7,"epoch":3}]})"},
      {{client::Commit{Uuid::parse(U2), 1, {}}}, R"({"t":"commit","client_op_id":")" + U2 + R"(","base_seq":1,"ops":[]})"},
      {{client::Blob{cas::Cid::from_hex(C1), 10, 1}}, R"({"t":"blob","cid":")" + C1 + R"(","size":10,"n_frames":1})"},
      {{client::Want{{cas::Cid::from_hex(C1), cas::Cid::from_hex(C2)}}},
       R"({"t":"want","cids":[")" + C1 + R"(",")" + C2 + R"("]})"},
      {{client::Want{}}, R"({"t":"want","cids":[]})"},
      {{client::History{Uuid::parse(U1), -9223372036854775807 - 1, 4294967295u}},
       R"({"t":"history","path_id":")" + U1 + R"(","before_seq":-9223372036854775808,"limit":4294967295})"},
      {{client::Restore{Uuid::parse(U1), 4}}, R"({"t":"restore","path_id":")" + U1 + R"(","seq":4})"},
      {{client::Ping{}}, R"({"t":"ping"})"},
  };
  // Compares whole strings, so the order of the fields and the absence of spaces are part of what
  // is fixed here.
  for (const auto& c : cases) EXPECT_EQ(c.frame.to_json(), c.text);

  // The commit's op reads back equal through the state-file reader.
  std::string w;
  full.write(w);
  // The full op is used because each optional field has to survive the way there and back.
  EXPECT_EQ(FileOp::read(norv::json::parse_content(w)), full);
}

TEST(ServerFrames, Decodes) {
  const auto cid1 = cas::Cid::from_hex(C1);
  // The limit is the largest unsigned 64-bit number; going through a signed integer or a double
  // would not keep it.
  server::Ready ready{-3, 10, 18446744073709551615ull, 1700000000000};
  server::Op op;
  op.seq = 5;
  op.device_id = Uuid::parse(U2);
  op.op = FileOp{Uuid::parse(U1), cid1.bytes, {0, 1}, OpKind::Put, {}, {}, {}, 3, -1, 2, 0};
  // The same op with the optional fields set. The rows for op itself show that a null author, cid
  // or prev_cid reads the same as a missing one.
  server::Op op_author = op;
  op_author.author = Uuid::parse(U1);
  op_author.op.epoch = 2;
  op_author.op.chunks = {cid1};
  // The rows cover objects with the tag in any place, arrays with the tag first, unknown fields
  // that are skipped however deep, and enum values written as a plain string or as a map with one
  // key.
  struct Case {
    std::string text;
    ServerFrame frame;
  } cases[] = {
      {R"({"t":"ready","seq":-3,"storage_used":10,"storage_limit":18446744073709551615,"server_time_ms":1700000000000})",
       {ready}},
      {R"({"seq":-3,"storage_used":10,"x":{"deep":[1,{}]},"storage_limit":18446744073709551615,"server_time_ms":1700000000000,"t":"ready"})"
       " \t\r\n",
       {ready}},
      {R"(["ready",-3,10,18446744073709551615,1700000000000])", {ready}},
      {op_frame(), {op}},
      {op_frame(R"(,"author":null,"cid":null,"prev_cid":null)"), {op}},
      {op_frame(R"(,"author":")" + U1 + R"(","epoch":2,"chunks":[")" + C1 + R"("])"), {op_author}},
      {R"({"t":"ops_end","seq":7})", {server::OpsEnd{7}}},
      {R"(["ops_end",7])", {server::OpsEnd{7}}},
      {R"({"t":"accepted","client_op_id":")" + U1 + R"(","seq":4})", {server::Accepted{Uuid::parse(U1), 4, {}}}},
      {R"(["accepted",")" + U1 + R"(",4])", {server::Accepted{Uuid::parse(U1), 4, {}}}},
      {R"({"t":"accepted","need":[")" + C1 + R"("],"client_op_id":")" + U1 + R"(","seq":4})",
       {server::Accepted{Uuid::parse(U1), 4, {cid1}}}},
      {R"({"t":"rejected","client_op_id":")" + U1 + R"(","code":"too_big","head_seq":2,"head_cid":null})",
       {server::Rejected{Uuid::parse(U1), RejectCode::TooBig, 2, {}}}},
      {R"({"t":"rejected","client_op_id":")" + U1 + R"(","code":{"quota":{}},"head_seq":2,"head_cid":")" + C1 + R"("})",
       {server::Rejected{Uuid::parse(U1), RejectCode::Quota, 2, cid1}}},
      {R"({"t":"blob","cid":")" + C1 + R"(","size":5,"n_frames":0})", {server::Blob{cid1, 5, 0}}},
      {R"({"t":"url","cid":")" + C1 + R"(","method":{"put":null},"url":"https://h/x","expires_at":9})",
       {server::Url{cid1, UrlMethod::Put, "https://h/x", 9}}},
      {R"({"t":"history","items":[{"seq":1,"kind":"mv","size":2,"mtime_ms":3,"device_id":")" + U1 +
           R"(","z":0},[2,"del",0,0,")" + U2 + R"(",")" + C1 + R"("]],"more":true})",
       {server::History{{HistoryItem{1, OpKind::Mv, 2, 3, Uuid::parse(U1), {}},
                         HistoryItem{2, OpKind::Del, 0, 0, Uuid::parse(U2), cid1}},
                        true}}},
      {R"({"t":"pong","seq":0})", {server::Pong{0}}},
      {R"({"t":"err","code":"bad_token","msg":"no \"way\"","fatal":true})", {server::Err{"bad_token", "no \"way\"", true}}},
  };
  for (const auto& c : cases) {
    ServerFrame f;
    // decode_error runs a second time just to put the reason into the failure text. The assertion
    // ends the test, so rows behind a failing one are not tried.
    ASSERT_NO_THROW(f = ServerFrame::decode(c.text)) << c.text << ": " << decode_error(c.text);
    EXPECT_EQ(f, c.frame) << c.text;
  }
}

TEST(ServerFrames, RefusesWithExactMessages) {
  const std::string ten = "one of `ready`, `op`, `ops_end`, `accepted`, `rejected`, `blob`, `url`, `history`, `pong`, `err`";
  // Left open after seq: each row adds its need field and the closing brace.
  const std::string acc = R"({"t":"accepted","client_op_id":")" + U1 + R"(","seq":4)";
  // Ends right behind the method key, so each row supplies the value and the closing brace.
  const std::string url = R"({"t":"url","cid":")" + C1 + R"(","url":"u","expires_at":1,"method":)";
  // Numbers fail in two ways. An integer outside the field's range is an invalid value, such as
  // 4294967296 for a u32. Something that is not an integer is an invalid type, and that includes
  // 18446744073709551616, which is too large for 64 bits and is read as floating point. Array
  // lengths do not count the tag, so ["ops_end"] has length 0.
  struct Case {
    std::string text, message;
  } cases[] = {
      {R"({"seq":1})", "missing field `t`"},
      {R"([])", "missing field `t`"},
      {R"({"t":"pong","t":"pong","seq":1})", "duplicate field `t`"},
      {R"({"t":"PONG","seq":1})", "unknown variant `PONG`, expected " + ten},
      {R"({"t":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"("ready")", "invalid type: string \"ready\", expected internally tagged enum ServerFrame"},
      {R"(null)", "invalid type: unit value, expected internally tagged enum ServerFrame"},
      {R"({"t":"pong"})", "missing field `seq`"},
      {R"({"t":"pong","seq":1,"seq":2})", "duplicate field `seq`"},
      {op_frame(R"(,"path_id":")" + U1 + R"(")"), "duplicate field `path_id`"},
      {R"({"t":"op","seq":1,"path_id":")" + U1 + R"("})", "missing field `device_id`"},
      {R"({"t":"op","seq":1,"device_id":")" + U1 + R"(","path_hash":")" + C1 + R"("})", "missing field `path_id`"},
      {R"(["op",1])", "invalid type: sequence, expected struct variant ServerFrame::Op"},
      {acc + R"(,"need":null})", "invalid type: unit value, expected a sequence"},
      {acc + R"(,"need":["x"]})", "expected 64 hex characters, got 1"},
      {url + R"("GET"})", "unknown variant `GET`, expected `get` or `put`"},
      {url + R"({"get":null,"put":null}})", "invalid value: map, expected map with a single key"},
      {url + R"({"get":1}})", "invalid type: integer `1`, expected unit"},
      {url + R"(true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"t":"rejected","client_op_id":")" + U1 + R"(","code":"late","head_seq":1})",
       "unknown variant `late`, expected one of `stale`, `quota`, `too_big`"},
      {R"({"t":"err","code":"x","msg":"y","fatal":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"t":"err","code":1,"msg":"y","fatal":true})", "invalid type: integer `1`, expected a string"},
      {R"({"t":"ready","seq":1,"storage_used":-1,"storage_limit":1,"server_time_ms":1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"t":"ready","seq":1.0,"storage_used":1,"storage_limit":1,"server_time_ms":1})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"t":"ready","seq":9223372036854775808,"storage_used":1,"storage_limit":1,"server_time_ms":1})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"t":"ready","seq":1,"storage_used":18446744073709551616,"storage_limit":1,"server_time_ms":1})",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"t":"blob","cid":")" + C1 + R"(","size":1,"n_frames":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"blob","cid":")" + C1 + R"(","size":1,"n_frames":"1"})", "invalid type: string \"1\", expected u32"},
      {op_frame(R"(,"kind":"put")").substr(0), "duplicate field `kind`"},
      {op_frame(R"(,"epoch":-1)"), "invalid value: integer `-1`, expected u32"},
      {R"(["ops_end"])", "invalid length 0, expected struct variant ServerFrame::OpsEnd with 1 element"},
      {R"(["ready",1,2])", "invalid length 2, expected struct variant ServerFrame::Ready with 4 elements"},
      {R"(["accepted",")" + U1 + R"("])", "invalid length 1, expected struct variant ServerFrame::Accepted with 3 elements"},
      {R"(["pong",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["ready",1,2,3,4,5])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"t":"history","items":[[1,"put",0,0]],"more":false})",
       "invalid length 4, expected struct HistoryItem with 6 elements"},
      {R"({"t":"history","items":["x"],"more":false})", "invalid type: string \"x\", expected struct HistoryItem"},
      {R"({"t":"history","items":[{"seq":1,"seq":1}],"more":false})", "duplicate field `seq`"},
      {R"({"t":"pong","seq":1} {"t":"pong","seq":2})", "trailing characters"},
      {R"({"t":"pong","seq":1)", "EOF while parsing an object"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded"},
  };
  // The position is dropped here, since the rows are about the wording; the last check below
  // covers the position.
  for (const auto& c : cases) EXPECT_EQ(bare(decode_error(c.text)), c.message) << c.text;

  // 127 levels of nesting below the frame's own object are still read (and ignored).
  std::string deep = R"({"t":"pong","seq":1,"x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  // The object and its 126 arrays make 127 open levels, while the 128 arrays in the table's last
  // row are refused, so the two together pin the limit from both sides.
  EXPECT_NO_THROW(ServerFrame::decode(deep));
  // Errors of the second pass stand at the end of the value, line counted from 1.
  EXPECT_EQ(decode_error("\n{\"t\":\"pong\"}  "), "missing field `seq` at line 2 column 12");
}
