// The listing records of diagnostics, links, hits, the tree and sync; cached frontmatter read whole
// or not at all; and a JSON value that cannot be written failing the run.
#include <gtest/gtest.h>

#include <cmath>

#include "cli/records/frontmatter.hpp"
#include "cli/records/listing.hpp"
#include "core/json/read.hpp"
#include "core/search/hit.hpp"
#include "core/types/diagnostic.hpp"
#include "core/types/json.hpp"
#include "core/types/kind.hpp"
#include "core/types/note.hpp"

using namespace norv::cli::records;
using norv::types::Diagnostic;
using norv::types::DiagnosticCode;

TEST(ListingRecords, Diagnostics) {
  // The initializer order is path, message, line, column, code. The first entry has no position,
  // which must print as null and not drop the members.
  std::vector<Diagnostic> ds = {{"a.md", "bad", std::nullopt, std::nullopt, DiagnosticCode::BaseUnknownViewType},
                                {"b.md", "x", 3, 4, DiagnosticCode::DiagramUnrendered}};
  EXPECT_EQ(norv::json::compact(diagnostics_json(ds)),
            R"([{"code":"base_unknown_view_type","column":null,"line":null,"message":"bad","path":"a.md"},)"
            R"({"code":"diagram_unrendered","column":4,"line":3,"message":"x","path":"b.md"}])");
  norv::json::PrettyWriter w;
  w.begin_object();
  // This writes a "diagnostics" member, not a whole document, so the caller must have an object
  // open. Members keep the order in which they are written, code first, unlike the sorted value
  // form above.
  norv::types::diagnostics_to_pretty(w, {ds[0]});
  w.end_object();
  EXPECT_EQ(w.take(),
            "{\n  \"diagnostics\": [\n    {\n      \"code\": \"base_unknown_view_type\",\n      \"path\": \"a.md\",\n"
            "      \"message\": \"bad\",\n      \"line\": null,\n      \"column\": null\n    }\n  ]\n}");
  // An absent scope prints as null, and with no diagnostics `ok` is true and `counts` is an empty
  // object.
  EXPECT_EQ(norv::json::pretty(check_json(std::nullopt, {})),
            "{\n  \"counts\": {},\n  \"diagnostics\": [],\n  \"ok\": true,\n  \"scope\": null\n}");
  // Counts are grouped by code: the repeated first entry gives 2 and the other 1.
  auto counted = check_json("notes", {ds[0], ds[1], ds[0]});
  EXPECT_EQ(norv::json::compact(counted["counts"]), R"({"base_unknown_view_type":2,"diagram_unrendered":1})");
  EXPECT_EQ(pair_text(check_counts({ds[0], ds[0]})), std::vector<std::string>{"2 base_unknown_view_type"});
}

TEST(ListingRecords, LinksAndHits) {
  struct Case { const char* target; bool external; };
  for (auto c : {Case{"https://x.org", true}, Case{"a://b", true}, Case{"notes/x://y", true}, Case{"mailto:a@b", true},
                 Case{"tel:123", true}, Case{"#top", true}, Case{"notes/a.md", false}, Case{"", false},
                 Case{"x#y", false}})
    EXPECT_EQ(is_external(c.target), c.external) << c.target;

  norv::types::LinkRef l{"b", std::nullopt, "B", norv::types::LinkKind::Embed, 1, 5};
  // Here each link is paired with its resolved path, so the record adds `resolved` and `external`.
  // The outgoing form below has no resolution to report and omits both.
  EXPECT_EQ(norv::json::compact(link_json({{l, std::nullopt}})),
            R"([{"alias":"B","anchor":null,"b_end":5,"b_start":1,"external":false,"kind":"embed","resolved":null,"target":"b"}])");
  EXPECT_EQ(norv::json::compact(outgoing_links_json({l})),
            R"([{"alias":"B","anchor":null,"b_end":5,"b_start":1,"kind":"embed","target":"b"}])");
  // JSON has no NaN, so such a score is written as null and the hit itself is kept.
  EXPECT_EQ(norv::json::compact(norv::search::search_hits_json(
                {{"a.md", std::nullopt, std::nan(""), {}}, {"b.md", "B", 1.5, {{0, 2, "hi"}}}})),
            R"([{"path":"a.md","score":null,"snippets":[],"title":null},)"
            R"({"path":"b.md","score":1.5,"snippets":[{"b_end":2,"b_start":0,"text":"hi"}],"title":"B"}])");
  // The optional path filters on the linking note, not on the target. Without it both pairs are
  // kept.
  EXPECT_EQ(norv::json::compact(link_pairs_json({{"a.md", "x"}, {"b.md", "y"}}, std::string("b.md"))),
            R"([{"from":"b.md","target":"y"}])");
  EXPECT_EQ(link_pairs_json({{"a.md", "x"}, {"b.md", "y"}}, std::nullopt).size(), 2u);
  EXPECT_EQ(norv::json::compact(backlinks_json({{"c.md", std::nullopt, norv::types::LinkKind::Fm, "h", 2, 9, "ctx"}})),
            R"([{"anchor":"h","b_end":9,"b_start":2,"context":"ctx","from":"c.md","kind":"fm","title":null}])");
}

TEST(ListingRecords, TreeSyncAndLabels) {
  // The negative time checks that mtime_ms is written as a signed number.
  std::vector<TreeNode> tree = {{"a.md", "a.md", false, norv::types::Kind::Md, -5, 12, {}}};
  norv::json::PrettyWriter w;
  tree_node_to_pretty(w, tree);
  EXPECT_EQ(w.take(), "[\n  {\n    \"path\": \"a.md\",\n    \"name\": \"a.md\",\n    \"is_dir\": false,\n    \"kind\": \"md\",\n"
                      "    \"mtime_ms\": -5,\n    \"size\": 12,\n    \"children\": []\n  }\n]");
  // The server's form: members in key order, as the same tree parsed into a value prints.
  std::vector<TreeNode> nested = {{"d \"q\"", "d \"q\"", true, norv::types::Kind::Asset, 0, 0, tree}, tree[0]};
  // The quotes in the folder name make both `path` and `name` go through string escaping, at the
  // top level and in a child.
  nested[0].children[0].path = "d \"q\"/a.md";
  norv::json::PrettyWriter by_key;
  tree_by_key_to_pretty(by_key, nested);
  const std::string text = by_key.take();
  // Parsing and printing again sorts the members, so equality shows that the direct writer already
  // uses key order and the same layout. It says nothing about the values, which the next check
  // fixes.
  EXPECT_EQ(text, norv::json::pretty(norv::json::parse(text)));
  EXPECT_EQ(norv::json::compact(norv::json::parse(text)),
            R"([{"children":[{"children":[],"is_dir":false,"kind":"md","mtime_ms":-5,"name":"a.md",)"
            R"("path":"d \"q\"/a.md","size":12}],"is_dir":true,"kind":"asset","mtime_ms":0,"name":"d \"q\"",)"
            R"("path":"d \"q\"","size":0},)"
            R"({"children":[],"is_dir":false,"kind":"md","mtime_ms":-5,"name":"a.md","path":"a.md","size":12}])");
  // No block prints as a bare null. Otherwise the fields are used, limit and since, and `reason`
  // is added by the function.
  EXPECT_EQ(norv::json::compact(quota_block_json(std::nullopt)), "null");
  EXPECT_EQ(norv::json::compact(quota_block_json(QuotaBlock{5, 9, "2024-01-01"})),
            R"({"limit":9,"reason":"quota","since":"2024-01-01","used":5})");
  // The flag picks the side that was kept: false gives "ours", true gives "theirs". A missing
  // author leaves out `author_name` entirely instead of printing null.
  EXPECT_EQ(norv::json::compact(conflicts_json({{"a.md", "a (conflict).md", false, "t", "u", std::nullopt},
                                                {"b.md", "s", true, "t", "u", "Kim"}})),
            R"([{"at":"t","from_device":"u","kept":"ours","path":"a.md","saved":"a (conflict).md"},)"
            R"({"at":"t","author_name":"Kim","from_device":"u","kept":"theirs","path":"b.md","saved":"s"}])");
  EXPECT_EQ(norv::json::compact(daily_note_json({"journal/x.md", true, false})),
            R"({"created":false,"exists":true,"path":"journal/x.md"})");
  EXPECT_EQ(norv::json::compact(link_fix_json({{"a.md", 1, 2, "x", "y"}})),
            R"([{"b_end":2,"b_start":1,"from":"x","path":"a.md","to":"y"}])");

  // A column means nothing without its line, so the 7 is dropped.
  EXPECT_EQ(format_location("a.md", std::nullopt, 7), "a.md");
  EXPECT_EQ(format_location("a.md", 3, std::nullopt), "a.md:3");
  EXPECT_EQ(format_location("a.md", 3, 4), "a.md:3:4");
  // An empty list has no width, which is kept distinct from a width of 0.
  EXPECT_EQ(location_width({}), std::nullopt);
  // The width covers the whole location and counts characters: "été.md" is 6 and ":10" adds 3,
  // giving 9, although the text takes 11 bytes.
  EXPECT_EQ(location_width({{"\xC3\xA9t\xC3\xA9.md", "m", 10, std::nullopt, DiagnosticCode::InvalidYaml}}), 9u);
  EXPECT_EQ(max_chars_width({"\xC3\xA9", "ab"}), 2u);
  EXPECT_EQ(max_chars_width({}), std::nullopt);
}

TEST(CachedFrontmatter, WholeTextOrNothing) {
  // Two stored forms are accepted, an object with "t" and "v" and a two-element array of type and
  // value. Properties keep the order of the text.
  auto props = read_cached_frontmatter(R"({"a":{"t":"number","v":1e15},"b":["text","x"]})");
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].second, norv::FmValue::number(1e15));
  EXPECT_EQ(props[1].second, norv::FmValue::text("x"));
  // A non-finite number is stored as null and reads back as a number.
  auto nan = read_cached_frontmatter(R"({"a":{"t":"text","v":"x"},"b":{"t":"number","v":null}})");
  ASSERT_EQ(nan.size(), 2u);
  EXPECT_TRUE(nan[1].second.is_number());
  // The bad texts are a "Text" tag with a numeric value, a number held as a string, trailing
  // characters after a complete object, and an empty text. The third one has a readable property,
  // but nothing may be returned from it.
  for (const char* bad : {R"({"k":{"t":"Text","v":1}})", R"({"b":{"t":"number","v":"1"}})",
                          R"({"a":{"t":"null"}} x)", ""}) {
    // Captured anew for each text, so the comparison also shows that one unreadable note gives
    // exactly one warning.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cached_frontmatter_or_warn("a.md", bad), std::nullopt) << bad;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "norv: cached frontmatter for a.md is unreadable; skipped in map\n");
  }
}

#include "cli/output/print.hpp"

// A result that cannot be written leaves standard output alone and fails the run.
TEST(PrintJson, UnwritableValueFailsTheRun) {
  // The failure flag outlives a single print call, so this first check makes sure that the failure
  // seen at the end comes from the print below.
  EXPECT_FALSE(norv::cli::output::output_failed());
  testing::internal::CaptureStderr();
  // The byte 0xff cannot occur in UTF-8, so the string has no valid JSON form. The call reports
  // this on standard error and sets the flag instead of throwing.
  norv::cli::output::print_json(norv::json::Value{{"k", "\xff"}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "norv: cannot serialize output: string is not valid UTF-8\n");
  EXPECT_TRUE(norv::cli::output::output_failed());
}
