// The per-file records and the commit in flight: what their readers accept and refuse, and the
// exact text their writers give back.
#include "sync/state_records.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace norv::sync::state;
using norv::json::PrettyWriter;

namespace {

// Each is the hex text of a 32-byte content id. They differ so that swapped members would show.
const std::string A(64, 'a'), B(64, 'b'), C(64, 'c');
const std::string ID = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";

struct Case {
  std::string input;
  std::string want;  // the text written back, or the error when `fails`
  bool fails = false;
};

// Reads each input and either expects the error or writes the record back compactly enough
// to compare: the pretty text with line breaks and indentation removed.
template <class R, class W>
void run(const std::vector<Case>& cases, R read, W write) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Parsing stands outside the try block, so each input has to be valid JSON. An expected error
    // can then come only from the record's reader, not from a syntax fault.
    auto content = norv::json::parse_content(c.input);
    if (c.fails) {
      try {
        read(content);
        ADD_FAILURE() << "read";
      } catch (const norv::json::JsonReadError& e) {
        // The whole message is compared, so the wording of a refusal is part of what these tables
        // fix.
        EXPECT_EQ(e.what(), c.want);
      }
      continue;
    }
    PrettyWriter w;
    write(w, read(content));
    std::string flat;
    // Every quote flips this flag, with no regard to a backslash before it. Inputs that are
    // written back must therefore hold no escaped quotes in their strings, or spaces would be kept
    // and dropped in the wrong places.
    bool in_str = false;
    for (char ch : w.take()) {
      if (ch == '"') in_str = !in_str;
      // Blanks go only outside strings: `"size": 1` becomes `"size":1`, while a space within a
      // value would stay.
      if (!in_str && (ch == '\n' || ch == ' ')) continue;
      flat += ch;
    }
    EXPECT_EQ(flat, c.want);
  }
}

// Puts `extra` between `path` and `hash`. It must be empty or end with its own comma, and a member
// already in the text, such as `path`, makes a duplicate.
std::string ps(const std::string& extra) {
  return R"({"path_id":")" + ID + R"(","path":"a.md",)" + extra + R"("hash":"h","size":1,"mtime_ms":2,"ctime_ms":3,"seq":4})";
}

}  // namespace

TEST(PathStateJson, ReadAndWriteBack) {
  // The shortest written form: a missing cid and empty chunks or lineage are left out, so several
  // different inputs come back as this one text.
  std::string base = R"({"path_id":")" + ID + R"(","path":"a.md","hash":"h","size":1,"mtime_ms":2,"ctime_ms":3,"seq":4})";
  // A null cid counts as absent, but null chunks or lineage are refused, since a list may be
  // missing yet not null. Unknown members are skipped. The length of a cid is checked before its
  // digits: `abc` is reported as 3 characters, whereas 63 letters `a` and one `g` pass the length
  // and fail as hex. Times and `seq` may be negative, `size` may not.
  run({
          {ps(""), base},
          {ps(R"("cid":null,)"), base},
          {ps(R"("cid":")" + std::string(64, 'A') + R"(",)"),
           R"({"path_id":")" + ID + R"(","path":"a.md","cid":")" + A + R"(","hash":"h","size":1,"mtime_ms":2,"ctime_ms":3,"seq":4})"},
          {ps(R"("chunks":[],"lineage":[],"note":{"x":[1]},)"), base},
          // Another standard form of the id is written back hyphenated in lower case.
          {R"({"path_id":"0190A0B0C0D07E0F8A1B2C3D4E5F6A7B","path":"a.md","hash":"h","size":1,"mtime_ms":2,"ctime_ms":3,"seq":4})", base},
          {R"({"path_id":"{0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b}","path":"a.md","hash":"","size":0,"mtime_ms":-5,"ctime_ms":0,"seq":-1,"lineage":[")" + B + R"("]})",
           R"({"path_id":")" + ID + R"(","path":"a.md","hash":"","size":0,"mtime_ms":-5,"ctime_ms":0,"seq":-1,"lineage":[")" + B + R"("]})"},
          {ps(R"("chunks":null,)"), "invalid type: null, expected a sequence", true},
          {ps(R"("lineage":null,)"), "invalid type: null, expected a sequence", true},
          {ps(R"("cid":"abc",)"), "expected 64 hex characters, got 3", true},
          {ps(R"("cid":")" + std::string(63, 'a') + R"(g",)"), "expected hex", true},
          {ps(R"("path":"b.md",)"), "duplicate field `path`", true},
          {R"({"path":"a.md","hash":"h"})", "missing field `path_id`", true},
          {R"({"path_id":")" + ID + R"(","path":"a.md","hash":"h","size":-1,"mtime_ms":2,"ctime_ms":3,"seq":4})",
           "invalid value: integer `-1`, expected u64", true},
          {R"({"path_id":")" + ID + R"(","path":"a.md","hash":"h","size":1.5,"mtime_ms":2,"ctime_ms":3,"seq":4})",
           "invalid type: floating point `1.5`, expected u64", true},
          {R"({"path_id":"not-a-uuid","path":"a.md","hash":"h","size":1,"mtime_ms":2,"ctime_ms":3,"seq":4})",
           "invalid value: string \"not-a-uuid\", expected a UUID", true},
          {"[]", "invalid type: sequence, expected struct PathState", true},
      },
      read::path_state, write::path_state);
}

TEST(PathStateJson, ContentIds) {
  // A whole-content id takes precedence over chunks. With neither the list is empty, with chunks
  // alone it is the chunks in order, and once `cid` is set it is that id alone, though the chunks
  // are still there.
  PathState p;
  auto a = Cid::from_hex(A), b = Cid::from_hex(B), c = Cid::from_hex(C);
  EXPECT_TRUE(p.content_ids().empty());
  p.chunks = {b, c};
  EXPECT_EQ(p.content_ids(), (std::vector<Cid>{b, c}));
  p.cid = a;
  EXPECT_EQ(p.content_ids(), (std::vector<Cid>{a}));
}

TEST(ConflictAndResolvedJson, ReadAndWriteBack) {
  // Has no comma on either side, so each case places its own and can put the member in the middle
  // or at the end.
  std::string dev = R"("from_device":")" + ID + R"(")";
  // Members are accepted in any order and written in a fixed one. A null `author_name` is dropped
  // on writing, but `from_device` has to be present.
  run({
          {R"({"path":"a.md","sidecar":"a.conflict.md","at":"t",)" + dev + R"(,"author_name":null})",
           R"({"path":"a.md","sidecar":"a.conflict.md","at":"t",)" + dev + "}"},
          {R"({"author_name":"Ann","at":"t","sidecar":"s","path":"p",)" + dev + "}",
           R"({"path":"p","sidecar":"s","at":"t",)" + dev + R"(,"author_name":"Ann"})"},
          {R"({"path":"a.md","sidecar":"s","at":"t"})", "missing field `from_device`", true},
      },
      read::conflict, write::conflict);
  // `kept` is required and its spelling is exact: `Ours` with a capital is an unknown variant.
  run({
          {R"({"path":"a.md","saved":".norv/conflicts/x/a.md","kept":"theirs","at":"t",)" + dev + "}",
           R"({"path":"a.md","saved":".norv/conflicts/x/a.md","kept":"theirs","at":"t",)" + dev + "}"},
          {R"({"path":"a","saved":"s","kept":"Ours","at":"t",)" + dev + "}",
           "unknown variant `Ours`, expected `ours` or `theirs`", true},
          {R"({"path":"a","saved":"s","at":"t",)" + dev + "}", "missing field `kept`", true},
      },
      read::resolved, write::resolved);
  // The input gives `at` before `size`, and the writer puts `size` first.
  run({{R"({"at":"t","size":7})", R"({"size":7,"at":"t"})"}, {R"({"size":7})", "missing field `at`", true}},
      read::blocked, write::blocked);
}

namespace {

// Already in the writer's order with nothing optional left empty, so the same text serves as input
// and as expected output.
std::string op() {
  return R"({"path_id":")" + ID + R"(","path_hash":")" + A + R"(","enc_path":"AAEC","kind":"put","cid":")" + B +
         R"(","size":3,"mtime_ms":1,"ctime_ms":1})";
}

// `extra` closes the object, so it must hold at least one member and no trailing comma. `attempts`
// is left to it on purpose, which lets a case omit that member.
std::string pending(const std::string& extra) {
  return R"({"client_op_id":")" + ID + R"(","base_seq":-1,"ops":[],"sources":[],"outcomes":[],"fingerprint":"f",)" +
         extra + "}";
}

}  // namespace

TEST(PendingJson, ReadAndWriteBack) {
  // `needs_replan` is written even when the input lacked it, as false, while an absent
  // `accepted_seq` is left out.
  std::string eight = R"({"client_op_id":")" + ID +
                      R"(","base_seq":-1,"ops":[],"sources":[],"outcomes":[],"fingerprint":"f","attempts":2,"needs_replan":false})";
  // A null is fine for `accepted_seq` but not for the boolean. 4294967296 is 2^32, one more than a
  // u32 can hold. The input without `client_op_id` lacks `ops` too, and the message names
  // `client_op_id`. The `ops` in the duplicate case is refused because `pending` has already put
  // one in.
  run({
          {pending(R"("attempts":2)"), eight},
          {pending(R"("attempts":2,"accepted_seq":null)"), eight},
          {pending(R"("attempts":2,"accepted_seq":9,"needs_replan":true)"),
           R"({"client_op_id":")" + ID +
               R"(","base_seq":-1,"ops":[],"sources":[],"outcomes":[],"fingerprint":"f","attempts":2,"accepted_seq":9,"needs_replan":true})"},
          {pending(R"("attempts":2,"needs_replan":null)"), "invalid type: null, expected a boolean", true},
          {pending(R"("x":1)"), "missing field `attempts`", true},
          {pending(R"("attempts":4294967296)"), "invalid value: integer `4294967296`, expected u32", true},
          {R"({"base_seq":1,"sources":[],"outcomes":[],"fingerprint":"f","attempts":0})", "missing field `client_op_id`", true},
          {pending(R"("attempts":0,"ops":[])"), "duplicate field `ops`", true},
          {"\"x\"", "invalid type: string \"x\", expected struct Pending", true},
      },
      read::pending, write::pending);
}

TEST(PendingJson, OpsSourcesOutcomes) {
  // Cutting the last character of `op()` removes its closing brace so that members can be
  // appended. An epoch of 0, an empty chunk list and a null `prev_cid` all vanish on writing, and
  // an epoch of 3 stays.
  run({
          {op(), R"({"path_id":")" + ID + R"(","path_hash":")" + A + R"(","enc_path":"AAEC","kind":"put","cid":")" + B +
                     R"(","size":3,"mtime_ms":1,"ctime_ms":1})"},
          {op().substr(0, op().size() - 1) + R"(,"epoch":0,"chunks":[],"prev_cid":null})", R"({"path_id":")" + ID +
               R"(","path_hash":")" + A + R"(","enc_path":"AAEC","kind":"put","cid":")" + B + R"(","size":3,"mtime_ms":1,"ctime_ms":1})"},
          {op().substr(0, op().size() - 1) + R"(,"epoch":3})", R"({"path_id":")" + ID + R"(","path_hash":")" + A +
               R"(","enc_path":"AAEC","kind":"put","cid":")" + B + R"(","size":3,"mtime_ms":1,"ctime_ms":1,"epoch":3})"},
          {R"({"path_id":")" + ID + R"(","path_hash":")" + A + R"(","enc_path":"AAEC","kind":"copy","size":3,"mtime_ms":1,"ctime_ms":1})",
           "unknown variant `copy`, expected one of `put`, `del`, `mv`", true},
          {R"({"path_id":")" + ID + R"(","path_hash":")" + A + R"(","enc_path":"AAEC","kind":"del","mtime_ms":1,"ctime_ms":1})",
           "missing field `size`", true},
      },
      read::file_op, write::file_op);
  // 18446744073709551615 is 2^64 - 1, the largest u64. It must come back digit for digit, which a
  // detour through a double would not give.
  run({
          {R"({"cid":")" + A + R"(","path":"p","start":0,"len":18446744073709551615})",
           R"({"cid":")" + A + R"(","path":"p","start":0,"len":18446744073709551615})"},
          {R"({"cid":")" + A + R"(","path":"p","start":-1,"len":1})", "invalid value: integer `-1`, expected u64", true},
      },
      read::source, write::source);
  // This text is in written form and stands on both sides of the first case. `deleted` is false
  // here and still written, and leaving it out of the input is an error.
  std::string out = R"({"path_id":")" + ID + R"(","path":"p","hash":"h","size":1,"mtime_ms":1,"ctime_ms":1,"deleted":false})";
  run({
          {out, out},
          {R"({"path_id":")" + ID + R"(","path":"p","chunks":null,"hash":"h","size":1,"mtime_ms":1,"ctime_ms":1,"deleted":false})",
           "invalid type: null, expected a sequence", true},
          {R"({"path_id":")" + ID + R"(","path":"p","hash":"h","size":1,"mtime_ms":1,"ctime_ms":1})", "missing field `deleted`", true},
      },
      read::outcome, write::outcome);
}

// A pending commit's ops are the commit frame's: the state file's pretty form, flattened, is
// the text the frame carries for the same op.
TEST(PendingJson, OpsAreTheFrameForm) {
  // Ends with a comma, so each op only adds its `kind` and what follows.
  std::string base = R"({"path_id":")" + ID + R"(","path_hash":")" + A + R"(","enc_path":"AAEC",)";
  // One op of each kind: the `mv` carries chunks, `prev_cid` and an epoch but no cid, and the
  // `del` carries none of the optional members.
  for (const std::string& in :
       {base + R"("kind":"put","cid":")" + B + R"(","size":3,"mtime_ms":1,"ctime_ms":1})",
        base + R"("kind":"mv","chunks":[")" + B + R"(",")" + C + R"("],"prev_cid":")" + A +
            R"(","size":0,"mtime_ms":-1,"ctime_ms":2,"epoch":4})",
        base + R"("kind":"del","size":0,"mtime_ms":5,"ctime_ms":5})"}) {
    SCOPED_TRACE(in);
    FileOp op = read::file_op(norv::json::parse_content(in));
    // `op.write` gives the frame's text in compact form. Comparing it with the input first means
    // the later check against the pretty writer rests on a known text.
    std::string frame;
    op.write(frame);
    EXPECT_EQ(frame, in);
    PrettyWriter w;
    write::file_op(w, op);
    std::string flat;
    // Blanks can be dropped without tracking strings here, because none of these ops has a space
    // or line break inside a value.
    for (char ch : w.take())
      if (ch != '\n' && ch != ' ') flat += ch;
    EXPECT_EQ(flat, frame);
  }
}

TEST(PushBlockJson, ReadAndWriteBack) {
  // `reason` selects the variant and `quota` is the one accepted, in that exact case. It may come
  // last in the input, but is written first.
  std::string want = R"({"reason":"quota","used":5,"limit":4,"since":"t"})";
  run({
          {R"({"since":"t","limit":4,"used":5,"reason":"quota"})", want},
          {R"({"reason":"quota","used":5,"limit":4,"since":"t","extra":[]})", want},
          {R"({"reason":"stale","used":5,"limit":4,"since":"t"})", "unknown variant `stale`, expected `quota`", true},
          {R"({"reason":"Quota","used":5,"limit":4,"since":"t"})", "unknown variant `Quota`, expected `quota`", true},
          {R"({"reason":"quota","used":5,"limit":4})", "missing field `since`", true},
          {R"({"used":5,"limit":4,"since":"t"})", "missing field `reason`", true},
          {R"({"reason":"quota","reason":"quota","used":5,"limit":4,"since":"t"})", "duplicate field `reason`", true},
          {"7", "invalid type: integer `7`, expected internally tagged enum PushBlock", true},
      },
      read::push_block, write::push_block);
}

TEST(ReservedJson, LaterEntryWinsAndNullFails) {
  std::string other = "0190a0b0-c0d0-7e0f-8a1b-000000000000";
  // `reserved` is a map with free keys, so a repeated key replaces the earlier value. This differs
  // from the records above, where a repeated field is refused.
  auto r = read::reserved(norv::json::parse_content(R"({"a":")" + ID + R"(","a":")" + other + R"("})"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(norv::json::uuid_text(r["a"]), other);
  // Null is not taken for an empty map.
  EXPECT_THROW(read::reserved(norv::json::parse_content("null")), norv::json::JsonReadError);
}
