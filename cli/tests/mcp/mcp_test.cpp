// Unit tests of the MCP server's pieces: the result cap, the argument readers, the tool table,
// the check of calls against the tools' schemas and the revision answered to a client.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "cli/app/cli.hpp"
#include "cli/mcp/args.hpp"
#include "cli/mcp/call.hpp"
#include "cli/mcp/cap.hpp"
#include "cli/mcp/server.hpp"
#include "cli/mcp/tools.hpp"
#include "core/json/read.hpp"
#include "core/search/grammar.hpp"
#include "core/write/atomic.hpp"
#include "tests/support/temp_vault.hpp"

namespace mcp = norv::cli::mcp;
using norv::json::Value;

namespace {

Value args(const char* text) { return norv::json::parse(text); }

// The message of the JSON-RPC error a reader throws, or "" when it does not throw.
template <class F>
std::string rpc_message(F&& f) {
  // Catches RpcFailure alone, so an exception of another type escapes and fails the test instead
  // of looking like an empty message.
  try {
    f();
  } catch (const mcp::RpcFailure& e) {
    // -32602 is JSON-RPC's "Invalid params". Checking it here holds each case that throws to that
    // code as well as to its text.
    EXPECT_EQ(e.error.code, -32602);
    return e.error.message;
  }
  return "";
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The quoted name is what the cap's notice tells the client to change. Lines paging can also work
// out the next value; Argument paging can just name the argument, and the default has none to
// name.
const mcp::Paging kLines{mcp::Paging::Kind::Lines, "offset"};
const mcp::Paging kKey{mcp::Paging::Kind::Argument, "key"};
const mcp::Paging kNone{};

}  // namespace

TEST(ResultCap, WorkedExamples) {
  // 3,000 lines of 60 characters each, newline included.
  const std::string note = repeat(std::string(60, 'x') + "\n", 3000);
  std::string out = mcp::cap::cap_result(note, kLines, 1);
  const std::string notice =
      "\n\n[norv: truncated after 99430 of 183000 characters; 83570 omitted. Covered lines 1-1630; continue with "
      "\"offset\": 1631.]";
  ASSERT_GE(out.size(), notice.size());
  EXPECT_EQ(out.substr(out.size() - notice.size()), notice);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of nearly 100,000
  // characters.
  EXPECT_TRUE(out.substr(0, out.size() - notice.size()) == note.substr(0, 99430 + 0));

  // One line longer than the cap, read from line 200.
  out = mcp::cap::cap_result(std::string(150000, 'y'), kLines, 200);
  EXPECT_EQ(out.substr(99488),
            "\n\n[norv: truncated after 99488 of 150000 characters; 50512 omitted. Line 200 alone is longer than the "
            "cap, so this cut is mid-line; \"offset\": 201 resumes at the following line and skips the rest of line "
            "200.]");
}

TEST(ResultCap, Boundaries) {
  struct Case {
    const char* name;
    std::string text;
    mcp::Paging paging;
    std::string want_tail;  // the notice, or "" for a text sent unchanged
    // Counted in bytes, while the notice counts characters: 99,488 two-byte characters are 198,976
    // bytes.
    size_t kept_bytes;
  };
  // 150,000 characters in 300,000 bytes. A cap that counted bytes would cut at another place and
  // report other numbers.
  const std::string two_byte = repeat("\u00e9", 150000);
  // The sole newline is the first character, so moving back to a line end keeps 1 character of
  // 100,001, and the covered range is one line, 7-7.
  std::string first_nl = "\n" + std::string(100000, 'z');
  // The newline is character 99,488, the last one that fits, so nothing more is given up: 99,488
  // kept and 600 omitted of 100,088.
  std::string nl_at_end = std::string(99487, 'a') + "\n" + std::string(600, 'b');
  // The first and last cases stand on either side of the limit. 100,000 characters go out
  // unchanged, while one more brings the cut down to 99,488 and omits 513.
  for (const auto& c : std::vector<Case>{
           {"exactly the cap", std::string(100000, 'a'), kNone, "", 100000},
           {"two-byte characters", two_byte, kNone,
            "\n\n[norv: truncated after 99488 of 150000 characters; 50512 omitted. Narrow the request to see the rest; "
            "this tool has no paging argument.]",
            198976},
           {"only newline first", first_nl, kLines,
            "\n\n[norv: truncated after 1 of 100001 characters; 100000 omitted. Covered lines 7-7; continue with "
            "\"offset\": 8.]",
            1},
           {"newline is the last kept character", nl_at_end, kLines,
            "\n\n[norv: truncated after 99488 of 100088 characters; 600 omitted. Covered lines 7-7; continue with "
            "\"offset\": 8.]",
            99488},
           {"argument paging", std::string(100001, 'k'), kKey,
            "\n\n[norv: truncated after 99488 of 100001 characters; 513 omitted. Adjust the \"key\" argument to see "
            "the rest.]",
            99488},
       }) {
    std::string out = mcp::cap::cap_result(c.text, c.paging, 7);
    if (c.want_tail.empty()) {
      EXPECT_TRUE(out == c.text) << c.name;
      continue;
    }
    EXPECT_TRUE(out.substr(0, c.kept_bytes) == c.text.substr(0, c.kept_bytes)) << c.name;
    EXPECT_EQ(out.substr(c.kept_bytes), c.want_tail) << c.name;
  }
}

// Error kinds with a prefix of their own let an agent tell them apart; the invalid value falls
// back to plain "error:". The two longer texts also say how to go on: retry with if_match, or
// patch the raw text. The empty hash passed to Error::changed shows up as an empty place in the
// sentence.
TEST(ToolErrors, TextsByKind) {
  using norv::Error;
  struct Case {
    Error e;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           {Error::not_in_vault("/etc/x"), "outside_vault: /etc/x"},
           {Error::no_such_file("a.md"), "not_found: a.md"},
           {Error::already_exists("b.md"), "already_exists: b.md"},
           {Error::changed("a.md", ""),
            "precondition_failed: a.md changed on disk since the hash you passed. Current hash is . Retry with if_match "
            "\"\" to overwrite that version, or read the note again first."},
           {Error::unsafe_frontmatter("a.md", "flow mapping"),
            "frontmatter_unsupported: a.md was not modified (flow mapping). Edit the YAML block as raw text with "
            "norv_note_patch."},
           {Error::invalid("date", "soon"), "error: invalid date: soon"},
       })
    EXPECT_EQ(mcp::core_error_text(c.e), c.want);
  Value r = mcp::tool_result("x", true);
  // The flag becomes isError, and the text is wrapped as one item of the content array. Members
  // come out in alphabetical order, which the exact comparison relies on.
  EXPECT_EQ(norv::json::compact(r), R"({"content":[{"text":"x","type":"text"}],"isError":true})");
}

TEST(ArgReaders, Messages) {
  struct Case {
    const char* name;
    std::function<void()> read;
    // An empty string means the reader must not throw, which is also what rpc_message returns in
    // that case.
    const char* want;
  };
  Value a = args(R"({"n":5,"s":"","z":null,"t":"true","neg":-1,"frac":1.5,"two":2.0,"exp":1e3,"ids7":7,)"
                 R"("idsnull":[null],"src":"events, soon"})");
  // Null and missing differ by reader: arg_str takes null as not given, while arg_required answers
  // "is required" for a missing member and a type error for null. An integer must be written as
  // one, so 2.0 is refused, and 1e3 is parsed as a fraction type and quoted back as 1000.0.
  for (const auto& c : std::vector<Case>{
           {"str on number", [&] { mcp::arg_str(a, "n"); }, "\"n\" must be a string, got number"},
           {"str on null", [&] { EXPECT_FALSE(mcp::arg_str(a, "z")); }, ""},
           {"str on empty", [&] { EXPECT_EQ(*mcp::arg_str(a, "s"), ""); }, ""},
           {"required missing", [&] { mcp::arg_required(a, "path"); }, "\"path\" is required"},
           {"required null", [&] { mcp::arg_required(a, "z"); }, "\"z\" must be a string, got null"},
           {"bool on string", [&] { mcp::arg_bool(a, "t"); }, "\"t\" must be a boolean, got string"},
           {"uint negative", [&] { mcp::arg_uint(a, "neg"); }, "\"neg\" must be a non-negative integer, got -1"},
           {"uint fraction", [&] { mcp::arg_uint(a, "frac"); }, "\"frac\" must be a non-negative integer, got 1.5"},
           {"uint 2.0", [&] { mcp::arg_uint(a, "two"); }, "\"two\" must be a non-negative integer, got 2.0"},
           {"uint 1e3", [&] { mcp::arg_uint(a, "exp"); }, "\"exp\" must be a non-negative integer, got 1000.0"},
           {"uint string", [&] { mcp::arg_uint(a, "t"); }, "\"t\" must be an integer, got string"},
           {"ids number", [&] { mcp::arg_ids(args(R"({"ids":7})")); }, "\"ids\" must be an array of ids, got number"},
           {"ids null element", [&] { mcp::arg_ids(args(R"({"ids":[null]})")); },
            "\"ids\" must hold strings, got null"},
           {"sources bad name", [&] { mcp::calendar::sources(args(R"({"sources":"events, soon"})")); },
            "invalid sources: \" soon\" is not one of events, tasks, daily, notes, mentions"},
           {"sources object", [&] { mcp::calendar::sources(args(R"({"sources":{}})")); },
            "\"sources\" must be an array of names, got object"},
       })
    EXPECT_EQ(rpc_message(c.read), c.want) << c.name;

  EXPECT_EQ(*mcp::arg_uint(args(R"({"n":0})"), "n"), 0u);
  // A comma-separated string is split, its parts are trimmed and empty parts dropped. Elements of
  // a real array are taken exactly as given, as the next check shows with " a" and "".
  EXPECT_EQ(*mcp::arg_ids(args(R"({"ids":" a , b,,c "})")), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*mcp::arg_ids(args(R"({"ids":[" a",""]})")), (std::vector<std::string>{" a", ""}));
  using S = norv::calendar::Source;
  // Names match whatever their case or surrounding spaces, and the empty part between the two
  // commas is skipped.
  EXPECT_EQ(mcp::calendar::sources(args(R"({"sources":"events,, MENTIONS"})")), (std::vector<S>{S::events, S::mentions}));
  // An empty array asks for no sources, which differs from leaving the member out: that gives the
  // default four, without mentions.
  EXPECT_EQ(mcp::calendar::sources(args(R"({"sources":[]})")), std::vector<S>{});
  EXPECT_EQ(mcp::calendar::sources(args("{}")), (std::vector<S>{S::events, S::tasks, S::daily, S::notes}));
}

TEST(ToolTable, ListingRules) {
  const auto& table = mcp::tool_table();
  ASSERT_FALSE(table.empty());
  // The first and last rows are pinned, so moving either in the table fails here. The exact
  // listing below also relies on norv_note_read being row 0.
  EXPECT_EQ(table.front().name, "norv_note_read");
  EXPECT_EQ(table.back().name, "norv_daily");
  std::set<std::string> names;
  for (const auto& t : table) names.insert(std::string(t.name));
  EXPECT_EQ(names.size(), table.size()) << "two rows share a name";
  std::set<std::string> not_idempotent;
  for (const auto& t : table) {
    // A row names its members, so one that leaves out its handler or its texts still compiles.
    EXPECT_NE(t.run, nullptr) << t.name;
    EXPECT_FALSE(t.title.empty() || t.description.empty()) << t.name;
    Value l = mcp::listed(t);
    EXPECT_EQ(l["annotations"]["title"], l["title"]) << t.name;
    EXPECT_EQ(l["annotations"]["openWorldHint"], false) << t.name;
    // A read-only tool must not be destructive and must be idempotent, since a call that changes
    // nothing can be repeated.
    EXPECT_FALSE(t.read_only && (t.destructive || !t.idempotent)) << t.name;
    // A hint a row leaves out is false: a writer that forgot `.destructive` would promise clients
    // that its writes destroy nothing.
    EXPECT_TRUE(t.read_only || t.destructive) << t.name << " writes but is not marked destructive";
    if (!t.idempotent) not_idempotent.insert(std::string(t.name));
    EXPECT_EQ(t.input_schema["additionalProperties"], false) << t.name;
    EXPECT_TRUE(t.input_schema["required"].is_array()) << t.name;
    // Every tool a description names is in the table.
    std::string d(t.description);
    // From each "norv_" the name runs on over lower-case letters and underscores, so in
    // "norv_note_patch." it ends before the full stop. The cast matters because std::islower is
    // undefined for negative char values, which UTF-8 bytes can be.
    for (size_t at = d.find("norv_"); at != std::string::npos; at = d.find("norv_", at + 1)) {
      size_t end = at;
      while (end < d.size() && (std::islower(static_cast<unsigned char>(d[end])) || d[end] == '_')) ++end;
      EXPECT_TRUE(names.count(d.substr(at, end - at))) << t.name << " names " << d.substr(at, end - at);
    }
  }
  // These three edits can have a further effect when repeated. A new tool that is not idempotent
  // has to be added here on purpose.
  EXPECT_EQ(not_idempotent, (std::set<std::string>{"norv_note_patch", "norv_sheet_edit", "norv_canvas_apply"}));
  // Pins one whole listing byte for byte, so a change to a description, a bound or a member's name
  // shows up here.
  EXPECT_EQ(norv::json::compact(mcp::listed(table[0])),
            R"({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true,)"
            R"("title":"Read a note"},"description":"Read a note's raw source, frontmatter included. Use offset and )"
            R"(limit (1-based lines) to page a large note.","inputSchema":{"additionalProperties":false,"properties":)"
            R"({"limit":{"description":"Line count","minimum":1,"type":"integer"},"offset":{"description":"First line, )"
            R"(1-based","minimum":1,"type":"integer"},"path":{"description":"Note path","type":"string"}},"required":)"
            R"(["path"],"type":"object"},"name":"norv_note_read","title":"Read a note"})");
  EXPECT_EQ(norv::json::compact(mcp::find_tool("norv_shot")->input_schema["properties"]["width"]),
            R"J({"description":"Page width in CSS pixels (default 1200)","maximum":4096,"minimum":16,"type":"integer"})J");
  // The schema gives no type because several JSON types are accepted. broken_arguments skips such
  // a property for that reason.
  EXPECT_EQ(norv::json::compact(mcp::find_tool("norv_prop_set")->input_schema["properties"]["value"]),
            R"({"description":"String, number, boolean or array"})");
  // A tool without arguments still lists empty properties and required members, and refuses
  // unknown ones.
  EXPECT_EQ(norv::json::compact(mcp::find_tool("norv_tags")->input_schema),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
  // Lookup is exact: another case, a trailing space or a mere prefix finds nothing.
  for (const char* near : {"norv_Map", "norv_map ", "norv_ma"}) EXPECT_EQ(mcp::find_tool(near), nullptr) << near;
}

// The search command's help and the search tool's description name every operator the query
// grammar parses, each once, and nothing else that looks like one.
TEST(ToolTable, SearchTextsNameTheGrammarsOperators) {
  // A multiset keeps duplicates, so an operator named twice in a text makes the comparison fail
  // just as a missing one does.
  std::multiset<std::string> grammar;
  for (const auto& op : norv::search::grammar::operators()) grammar.insert(std::string(op.name));
  const norv::cli::app::ParseOutcome help = norv::cli::app::parse({"norv", "search", "--help"});
  // Cuts the help down to the query's own text, so that colons elsewhere in the help are not taken
  // for operators. If the first phrase is missing, from is npos and the second search gives npos
  // too, so the one assertion on to covers both phrases.
  const size_t from = help.out.find("Query. Supports"), to = help.out.find("full-scanned", from);
  ASSERT_NE(to, std::string::npos) << help.out;
  const std::map<std::string, std::string> texts = {
      {"search --help", help.out.substr(from, to - from)},
      {"norv_search", std::string(mcp::find_tool("norv_search")->description)},
  };
  // Takes a lower-case word, hyphens allowed, that follows the start, a space or a slash and ends
  // in a colon. In "a:/b:" it finds both a and b, because a match ends at the colon and leaves the
  // slash for the next.
  const std::regex operator_word("(?:^|[ /])([a-z][a-z-]*):");
  for (const auto& [where, text] : texts) {
    std::multiset<std::string> named;
    for (std::sregex_iterator it(text.begin(), text.end(), operator_word), end; it != end; ++it)
      named.insert((*it)[1].str());
    EXPECT_EQ(named, grammar) << where << ": " << text;
  }
}

// A known revision is answered with itself. An unstated one, or one outside the known set, whether
// older or newer, gets 2026-07-28.
TEST(Revision, AnsweredRevision) {
  struct Case {
    const char* requested;  // nullptr: unstated
    const char* served;
  };
  for (const auto& c : std::vector<Case>{{nullptr, "2026-07-28"},
                                          {"2026-07-28", "2026-07-28"},
                                          {"2025-11-25", "2025-11-25"},
                                          {"2025-06-18", "2025-06-18"},
                                          {"2025-03-26", "2025-03-26"},
                                          {"2024-11-05", "2024-11-05"},
                                          {"2024-10-07", "2026-07-28"},
                                          {"2099-01-01", "2026-07-28"}}) {
    std::string r = c.requested ? c.requested : "";
    EXPECT_EQ(mcp::served_revision(c.requested ? &r : nullptr), c.served) << (c.requested ? c.requested : "unstated");
  }
  // The length is pinned exactly, so any edit that changes the size of the instructions must
  // update this number.
  EXPECT_EQ(mcp::kInstructions.size(), 1750u);
}

namespace {

// Shared by the schema tests as the sentinel's sign that it was reached. It is never cleared by
// the sentinel, so a test must reset it before each call it judges.
bool handler_ran = false;
std::string sentinel(norv::Vault&, const Value&) {
  handler_ran = true;
  return "ran";
}

// A value of the property's own kind that keeps every bound and enum.
Value valid_value(const Value& prop) {
  // Checked before the type, because a string with an enum would be refused if it got the plain
  // "x".
  if (prop.contains("enum")) return prop["enum"][0];
  const std::string type = prop.value("type", "");
  if (type == "string") return "x";
  if (type == "boolean") return true;
  // Uses the lower bound itself, so the value is accepted where the minimum is above 1, such as 16
  // for a page width.
  if (type == "integer") return prop.value("minimum", int64_t(1));
  if (type == "array") {
    const Value& items = prop["items"];
    Value a = Value::array();
    if (items.contains("enum")) a.push_back(items["enum"][0]);
    else if (items["type"] == "object") a.push_back(Value::object());
    else a.push_back("a");
    return a;
  }
  return "any";
}

// A value of another JSON type than the property's.
Value wrong_type(const std::string& type) {
  // The string "3" for an integer and "true" for a boolean look convertible on purpose: the check
  // must refuse them rather than convert them.
  if (type == "string") return 5;
  if (type == "boolean") return "true";
  if (type == "integer") return "3";
  return Value::object();  // array
}

// The text in what is more than a label: "required missing" makes the test erase the member, and
// value is then ignored. Other kinds assign value to the member.
struct Broken {
  std::string what;
  std::string member;
  Value value;
};

// Every way the tool's schema says an argument can be wrong, from the schema itself.
std::vector<Broken> broken_arguments(const Value& schema) {
  // Added whatever the schema lists, so a tool without properties still yields one case. The name
  // is one letter away from if_match, the kind of slip that must not pass silently.
  std::vector<Broken> out{{"unknown member", "if_mach", "x"}};
  for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it) {
    const std::string name = it.key();
    const Value& p = *it;
    // A property without a type accepts any value, so there is nothing to break.
    if (!p.contains("type")) continue;
    const std::string type = p["type"];
    out.push_back({"wrong type", name, wrong_type(type)});
    if (type == "integer") {
      out.push_back({"fraction", name, 1.5});
      // Relies on each integer property listing a minimum; the maximum is optional. A width of 16
      // to 4096 gives 15 here and 4097 below.
      out.push_back({"below minimum", name, p["minimum"].get<int64_t>() - 1});
      if (p.contains("maximum")) out.push_back({"above maximum", name, p["maximum"].get<int64_t>() + 1});
    }
    if (p.contains("enum")) out.push_back({"not in enum", name, "zzz"});
    if (type == "array") {
      const Value& items = p["items"];
      // Picks an element of a type the items do not have: a number where objects are expected, an
      // object otherwise.
      out.push_back({"wrong item type", name, Value::array({items["type"] == "object" ? Value(7) : Value::object()})});
      if (items.contains("enum")) out.push_back({"item not in enum", name, Value::array({"zzz"})});
    }
  }
  for (const auto& r : schema["required"]) out.push_back({"required missing", r, Value()});
  return out;
}

}  // namespace

// Every tool's arguments are held to its listed schema before its handler runs: each broken
// argument is a JSON-RPC error naming the member, and the handler never runs.
TEST(ToolSchemas, BrokenArgumentsNeverReachTheHandler) {
  norv::test_support::TempVault tv("norv-mcp-schema");
  size_t cases = 0;
  for (const mcp::ToolDef& real : mcp::tool_table()) {
    // Works on a copy, so swapping in the sentinel leaves the shared table's own handler in place.
    mcp::ToolDef tool = real;
    tool.run = sentinel;
    const Value& schema = tool.input_schema;
    Value valid = Value::object();
    // Fills in the required members alone, which also shows that the optional ones can be left
    // out.
    for (const auto& r : schema["required"]) valid[r.get<std::string>()] = valid_value(schema["properties"][r.get<std::string>()]);
    // The base call is good, so a refusal below is the broken member's.
    handler_ran = false;
    mcp::CallOutcome base = mcp::call_tool(*tv.v, tool, valid);
    const auto* base_err = std::get_if<mcp::CallError>(&base);
    const auto* base_rpc = base_err ? std::get_if<mcp::RpcError>(base_err) : nullptr;
    // Stops the test at the first tool whose base call fails, since its broken calls would then
    // prove nothing. The message comes from whichever of the two error kinds was returned.
    ASSERT_FALSE(base_err) << tool.name << " " << norv::json::compact(valid) << ": " << (base_rpc ? base_rpc->message : base_err && std::get_if<norv::Error>(base_err) ? std::get<norv::Error>(*base_err).message() : "");
    ASSERT_TRUE(handler_ran) << tool.name;
    for (const Broken& b : broken_arguments(schema)) {
      Value call = valid;
      if (b.what == "required missing") call.erase(b.member);
      else call[b.member] = b.value;
      const std::string label = std::string(tool.name) + " " + b.what + " " + b.member + " " + norv::json::compact(call);
      handler_ran = false;
      mcp::CallOutcome out = mcp::call_tool(*tv.v, tool, call);
      EXPECT_FALSE(handler_ran) << label;
      const auto* err = std::get_if<mcp::CallError>(&out);
      // A refusal is nested twice: the outcome holds a CallError, and that holds either an
      // RpcError or a norv::Error. A schema refusal must be the former.
      const auto* rpc = err ? std::get_if<mcp::RpcError>(err) : nullptr;
      // An assertion rather than an expectation, because the lines after it dereference rpc.
      ASSERT_NE(rpc, nullptr) << label;
      EXPECT_EQ(rpc->code, -32602) << label;
      EXPECT_NE(rpc->message.find(b.member), std::string::npos) << label << ": " << rpc->message;
      ++cases;
    }
  }
  // Each tool gives at least its unknown-member case, so a total above the number of tools shows
  // that cases were also derived from schemas.
  EXPECT_GT(cases, mcp::tool_table().size());
}

// The words of each kind of refusal, and null standing for a member not given.
TEST(ToolSchemas, Messages) {
  norv::test_support::TempVault tv("norv-mcp-schema");
  struct Case {
    const char* tool;
    const char* args;
    const char* want;  // "" when the handler runs
  };
  // Besides single members this covers a rule between them: insert-row needs "at", and that too is
  // refused before the handler runs. Null counts as not given for the optional limit, is a type
  // error for the required path, and reaches the handler for the untyped value.
  for (const auto& c : std::vector<Case>{
           {"norv_note_write", R"({"path":"a.md","content":"x","if_mach":"h"})",
            "\"if_mach\" is not an argument of norv_note_write"},
           {"norv_tags", R"({"x":1})", "\"x\" is not an argument of norv_tags"},
           {"norv_search", R"({"query":"q","limit":0})", "\"limit\" must be at least 1, got 0"},
           {"norv_shot", R"({"path":"p.html","width":5000})", "\"width\" must be at most 4096, got 5000"},
           {"norv_search", R"({"query":"q","offset":-1})", "\"offset\" must be a non-negative integer, got -1"},
           {"norv_canvas_read", R"({"path":"b.canvas","ids":"x"})", "\"ids\" must be an array, got string"},
           {"norv_canvas_apply", R"({"path":"b.canvas","ops":[1]})", "\"ops\" must hold objects, got number"},
           {"norv_links", R"({"direction":"sideways"})",
            "invalid direction: \"sideways\" is not one of backlinks, outgoing, unresolved"},
           {"norv_calendar", R"({"sources":["events","Soon"]})",
            "invalid sources: \"Soon\" is not one of events, tasks, daily, notes, mentions"},
           {"norv_note_read", R"({})", "\"path\" is required"},
           {"norv_note_read", R"({"path":null})", "\"path\" must be a string, got null"},
           {"norv_sheet_edit", R"({"path":"s.csv","edit":"insert-row"})", "\"at\" is required and is 1-based"},
           {"norv_note_read", R"({"path":"a.md","limit":null})", ""},
           {"norv_prop_set", R"({"path":"a.md","key":"k","value":null})", ""},
       }) {
    mcp::ToolDef tool = *mcp::find_tool(c.tool);
    tool.run = sentinel;
    handler_ran = false;
    mcp::CallOutcome out = mcp::call_tool(*tv.v, tool, args(c.args));
    std::string got;
    if (auto* err = std::get_if<mcp::CallError>(&out))
      if (auto* rpc = std::get_if<mcp::RpcError>(err)) got = rpc->message;
    EXPECT_EQ(got, c.want) << c.tool << " " << c.args;
    // An empty want means the handler must have run. This also catches an outcome that is a
    // norv::Error, which leaves got empty just as success does.
    EXPECT_EQ(handler_ran, *c.want == 0) << c.tool << " " << c.args;
  }
  // A hostile member name is quoted in part only.
  Value big = Value::object();
  // 2 << 20 is 2,097,152 bytes, yet the refusal must stay under 400 bytes and say that more bytes
  // were left out.
  big[std::string(2 << 20, 'n')] = 1;
  mcp::ToolDef tags = *mcp::find_tool("norv_tags");
  mcp::CallOutcome out = mcp::call_tool(*tv.v, tags, big);
  const auto& rpc = std::get<mcp::RpcError>(std::get<mcp::CallError>(out));
  EXPECT_LT(rpc.message.size(), 400u);
  EXPECT_NE(rpc.message.find("more bytes"), std::string::npos) << rpc.message;
}

// A handler that reads a member its schema does not list is caught wherever it runs.
TEST(ToolSchemas, HandlersReadOnlyListedMembers) {
  norv::test_support::TempVault tv("norv-mcp-schema");
  mcp::ToolDef tool = *mcp::find_tool("norv_tags");
  // norv_tags lists no members, so reading "path" breaks the rule even though the call does not
  // contain it. The empty arguments pass the schema check, and the read itself is what fails.
  tool.run = [](norv::Vault&, const Value& a) { return std::string(mcp::arg_str(a, "path").value_or("")); };
  mcp::CallOutcome out = mcp::call_tool(*tv.v, tool, Value::object());
  const auto& rpc = std::get<mcp::RpcError>(std::get<mcp::CallError>(out));
  // -32603 is JSON-RPC's "Internal error": the fault lies with the tool and not with the caller's
  // arguments, which would be -32602.
  EXPECT_EQ(rpc.code, -32603);
  EXPECT_EQ(rpc.message, "internal error: a handler reads \"path\", which its tool's schema does not list");
}

namespace {

// Absolute path of the file to overwrite; empty means the hook does nothing.
std::string racing_target;
// A person's save that lands while the tool replaces the file: after the hash was compared,
// before the new bytes take the name.
int save_during_rename(norv::write::testing::Step s) {
  if (s != norv::write::testing::Step::Rename || racing_target.empty()) return 0;
  // The temporary stream is destroyed at the end of this statement, so the bytes are in the file
  // before the write goes on.
  std::ofstream(racing_target, std::ios::binary | std::ios::trunc) << "the person's save\n";
  // Disarms the hook, so one call meets exactly one racing save. Returning 0 lets the step
  // proceed.
  racing_target.clear();
  return 0;
}

}  // namespace

// The version a racing save displaced is named in the tool's result, so the agent is told.
TEST(ToolResults, KeptVersionsAreNamed) {
  norv::test_support::TempVault tv("norv-mcp-kept");
  tv.put("a.md", "one\n");
  racing_target = tv.abs("a.md");
  norv::write::testing::set_fail_hook(save_during_rename);
  mcp::CallOutcome out =
      mcp::call_tool(*tv.v, *mcp::find_tool("norv_note_patch"), args(R"({"path":"a.md","find":"one","replace":"two"})"));
  // The hook is global, so it is removed before the assertions, which could leave the test early
  // and keep it installed for later ones.
  norv::write::testing::set_fail_hook(nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(out));
  Value r = norv::json::parse(std::get<std::string>(out));
  ASSERT_TRUE(r.contains("kept_versions")) << std::get<std::string>(out);
  ASSERT_EQ(r["kept_versions"].size(), 1u);
  EXPECT_EQ(r["kept_versions"][0]["path"], "a.md");
  const std::string copy = r["kept_versions"][0]["copy"];
  // rfind with position 0 can match at the very start alone, so this tests for a prefix.
  EXPECT_EQ(copy.rfind(".norv/conflicts/", 0), 0u) << copy;
  // The copy's path is relative to the vault and holds the person's bytes, while the tool's own
  // write has taken the name.
  EXPECT_EQ(tv.get(copy), "the person's save\n");
  // A call without a race says nothing of the kind.
  out = mcp::call_tool(*tv.v, *mcp::find_tool("norv_note_write"), args(R"({"path":"b.md","content":"x"})"));
  EXPECT_FALSE(norv::json::parse(std::get<std::string>(out)).contains("kept_versions"));
}
