// Tests of the base row universe: rows, tags, the cache, file fields and index errors.
#include "core/bases/universe.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/error.hpp"
#include "core/fm/schema.hpp"
#include "core/tests/index/fixture.hpp"

namespace norv::bases::view {
namespace {

using index::testing::Fixture;
using index::testing::Note;
using types::FmValue;
using types::LinkKind;

// Checks what expressions can learn about files from a real index. The fixture writes a few notes,
// resolves their links and loads a `VaultRows`, and the tests compare its answers as text through
// `show`, which prints links and lists in more detail than plain display would. The tests also
// cover when a loaded universe is shared or replaced, and that a damaged index throws. The last
// test needs no index and checks the conversion of millisecond times to dates.
std::string show(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is_error()) return "error:" + v.get<ErrorValue>()->message;
  // Prints target, resolved path and display text, with "~" for an absent one, so an empty target
  // stays distinct from a missing display: `[[]]` gives "link:|~|~".
  if (auto l = v.get<Link>()) return "link:" + l->target + "|" + l->resolved.value_or("~") + "|" + l->display.value_or("~");
  if (auto l = v.get<List>()) {
    std::string out = "[";
    for (size_t i = 0; i < l->items.size(); ++i) out += (i ? "," : "") + show(l->items[i]);
    return out + "]";
  }
  return std::string(v.kind_name()) + ":" + v.display();
}

// GoogleTest builds a new object for each test, so index and slot start fresh and no cached
// universe leaks from one test to the next.
class Universe : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("NORV_TZ_OFFSET_MINUTES");
    // The first note repeats links on purpose: three forms point at the same file, one of them an
    // embed, and "ghost" appears twice. `FileFields` relies on this to show that duplicates
    // collapse.
    f.ix->write_tx([&](index::Tx& tx) {
      Fixture::upsert(tx, "Notes/Plan.md",
                      Note()
                          .prop("Status", FmValue::text("Closed"))
                          .prop("owner", FmValue::text("[[Projects/Alpha#Goals|the plan]]"))
                          .prop("pipe", FmValue::text("[[a\\|b]]"))
                          .prop("spaced", FmValue::text(" [[x]] "))
                          .prop("empty", FmValue::text("[[]]"))
                          .prop("half", FmValue::text("[[x]"))
                          .prop("bad", FmValue::datetime("2024-13-01T00:00"))
                          .prop("nothing", FmValue::null())
                          .tag("project/alpha")
                          .tag("Project")
                          .link("Projects/Alpha")
                          .link("Projects/Alpha.md", LinkKind::Md)
                          .link("Projects/Alpha", LinkKind::Embed)
                          .link("ghost")
                          .link("ghost")
                          .link("other ghost"));
      Fixture::upsert(tx, "Projects/Alpha.md", Note().prop("status", FmValue::text("open")).tag("projects").link("Notes/Plan"));
      Fixture::upsert(tx, "data/table.csv", Note());
      Fixture::upsert(tx, "board.canvas", Note());
      // Must not surface as a row, and its link to the plan must not appear among the plan's
      // backlinks.
      Fixture::upsert(tx, ".norv/vault.yaml", Note().tag("config-tag").link("Notes/Plan"));
    });
    // Has to follow the writes, because the plan links to "Projects/Alpha" before that note is
    // added.
    f.ix->resolve_links();
  }
  // Passing the same slot each time is what lets a later load reuse an earlier universe.
  VaultRows load() { return VaultRows::load(*f.ix, schema, slot); }

  Fixture f;
  // The order of `options` supplies the sort position: open is 0, active 1, closed 2. The note
  // holds "Closed" with a capital, so the tests also cover matching that ignores case.
  fm::schema::PropertySchema schema = fm::schema::PropertySchema::from_yaml_str(
      "properties:\n  Status:\n    type: select\n    options: [open, active, closed]\n    completed: [closed]\n",
      "properties.yaml");
  UniverseSlot slot;
};

TEST_F(Universe, RowsTagsAndCache) {
  VaultRows r = load();
  std::vector<std::string> paths;
  for (const auto& row : r.universe().rows) paths.push_back(row.path);
  // Paths sort by byte value, so names with a capital come before lower-case ones.
  EXPECT_EQ(paths, (std::vector<std::string>{"Notes/Plan.md", "Projects/Alpha.md", "board.canvas", "data/table.csv"}));
  EXPECT_EQ(r.universe().find("board.canvas")->kind, types::Kind::Canvas);
  EXPECT_TRUE(r.universe().find("board.canvas")->props.empty());
  EXPECT_EQ(r.universe().find("Notes/Plan.md")->tags, (std::vector<std::string>{"Project", "project/alpha"}));
  // No change: the same universe is shared.
  EXPECT_EQ(load().shared_universe(), r.shared_universe());
  f.put("new.md");
  VaultRows after = load();
  // `r` still holds the old universe, which must stay as it was: the new note appears in `after`
  // but not in `r`.
  EXPECT_NE(after.shared_universe(), r.shared_universe());
  EXPECT_NE(after.universe().find("new.md"), nullptr);
  EXPECT_EQ(r.universe().find("new.md"), nullptr);
}

TEST_F(Universe, AnotherProcessWriteInvalidatesTheCache) {
  // Fills the slot; without this load the later one would have no stale universe to reject.
  VaultRows first = load();
  // A second handle on the same file stands for another process.
  auto other = index::Index::open(f.ix->path());
  other->write_tx([&](index::Tx& tx) { Fixture::upsert(tx, "elsewhere.md", Note()); });
  // The write went through another handle, so noticing it cannot depend on writes made through
  // `f.ix` alone.
  EXPECT_NE(load().universe().find("elsewhere.md"), nullptr);
}

TEST_F(Universe, FileFields) {
  VaultRows r = load();
  struct Case {
    const char* path;
    const char* field;
    const char* want;
  };
  // Several paths are not in the index. Fields derived from the path still answer for them, while
  // `size` is null. A known extension matters for `name`, which drops ".md" in either case but
  // keeps ".csv", whereas `basename` drops the last extension. A leading dot does not start an
  // extension. Field names are case-sensitive, so "Name" is an error.
  for (const Case& c : std::initializer_list<Case>{
           {"Notes/Plan.md", "name", "string:Plan"},
           {"Notes/Plan.MD", "name", "string:Plan"},
           {"data/table.csv", "name", "string:table.csv"},
           {"archive.tar.gz", "basename", "string:archive.tar"},
           {".hidden", "basename", "string:.hidden"},
           {".hidden", "name", "string:.hidden"},
           {".hidden", "ext", "string:"},
           {"README", "ext", "string:"},
           {"Photo.JPG", "ext", "string:jpg"},
           {"a/b/c.md", "folder", "string:a/b"},
           {"c.md", "folder", "string:/"},
           {"not/here.md", "path", "string:not/here.md"},
           {"not/here.md", "size", "null"},
           {"not/here.md", "nope", "error:Cannot find \"nope\" on type File"},
           {"Notes/Plan.md", "Name", "error:Cannot find \"Name\" on type File"},
           {"Notes/Plan.md", "size", "number:100"},
           {"Notes/Plan.md", "tags", "[string:#Project,string:#project/alpha]"},
           {"Notes/Plan.md", "links", "[link:Projects/Alpha|Projects/Alpha.md|~,link:ghost|~|~,link:other ghost|~|~]"},
           {"Notes/Plan.md", "embeds", "[link:Projects/Alpha|Projects/Alpha.md|~]"},
           {"Notes/Plan.md", "backlinks", "[link:Projects/Alpha.md|Projects/Alpha.md|~]"},
           {"data/table.csv", "links", "[]"},
           {"data/table.csv", "backlinks", "[]"},
           {"data/table.csv", "tags", "[]"},
           {"data/table.csv", "properties", "object:"},
       })
    EXPECT_EQ(show(r.file_field(c.path, c.field)), c.want) << c.path << " " << c.field;
}

TEST_F(Universe, PropertiesAndLinks) {
  VaultRows r = load();
  struct Case {
    const char* name;
    const char* want;
  };
  // Property names ignore case, so "status" finds "Status". Text becomes a link when the trimmed
  // value is a complete `[[...]]`, and an escaped pipe still separates target from display. The
  // heading stays in the target of `owner` but plays no part in resolving it. Month 13 is no valid
  // date, so that value stays text.
  for (const Case& c : std::initializer_list<Case>{
           {"status", "string:Closed"},
           {"owner", "link:Projects/Alpha#Goals|Projects/Alpha.md|the plan"},
           {"pipe", "link:a|~|b"},
           {"spaced", "link:x|~|~"},
           {"empty", "link:|~|~"},
           {"half", "string:[[x]"},
           {"bad", "string:2024-13-01T00:00"},
           {"nothing", "null"},
           {"missing", "null"},
       })
    EXPECT_EQ(show(r.note_property("Notes/Plan.md", c.name)), c.want) << c.name;
  EXPECT_EQ(show(r.note_property("Projects/Alpha.md", "status")), "string:open");

  EXPECT_TRUE(r.has_link("Notes/Plan.md", "Projects/Alpha.md"));
  // An unresolved link matches by its written target. A resolved one matches by path, which is why
  // "Projects/Alpha" without its extension fails on the next line.
  EXPECT_TRUE(r.has_link("Notes/Plan.md", "ghost"));
  EXPECT_FALSE(r.has_link("Notes/Plan.md", "Projects/Alpha"));
  EXPECT_FALSE(r.has_link("nowhere.md", "ghost"));

  EXPECT_TRUE(r.has_tag("Notes/Plan.md", {"#project"}));
  EXPECT_TRUE(r.has_tag("Notes/Plan.md", {"##PROJECT"}));
  // "projects" is a different tag, not a child of "project". Likewise "pro" is no whole segment,
  // and an empty list of wanted tags matches nothing.
  EXPECT_FALSE(r.has_tag("Projects/Alpha.md", {"project"}));
  EXPECT_FALSE(r.has_tag("Notes/Plan.md", {"pro"}));
  EXPECT_FALSE(r.has_tag("Notes/Plan.md", {}));

  EXPECT_EQ(show(r.prop_order("Notes/Plan.md", "Status")), "number:2");
  EXPECT_EQ(show(r.prop_order("Projects/Alpha.md", "Status")), "number:0");
  EXPECT_EQ(show(r.prop_completed("Notes/Plan.md", "Status")), "boolean:true");
  EXPECT_EQ(show(r.prop_completed("Projects/Alpha.md", "Status")), "boolean:false");
  // `owner` is not in the schema, so the answer is null rather than false; "open" gives false
  // because its property does define completed values.
  EXPECT_EQ(show(r.prop_completed("Notes/Plan.md", "owner")), "null");

  // Wraps the same rows but answers no questions about a single row: fields are errors, properties
  // null and tags absent, even for a note that `r` knows. Links still resolve.
  SummaryRows s(r);
  EXPECT_EQ(show(s.file_field("Notes/Plan.md", "name")), "error:Cannot find \"name\" on type File");
  EXPECT_EQ(show(s.note_property("Notes/Plan.md", "status")), "null");
  EXPECT_FALSE(s.has_tag("Notes/Plan.md", {"project"}));
  EXPECT_EQ(s.resolve_link("Projects/Alpha"), std::optional<std::string>("Projects/Alpha.md"));
}

// A broken index must fail the run, not read as "no links".
TEST_F(Universe, IndexErrorsFailInsteadOfLookingEmpty) {
  // Loaded while the index is intact, so the throws below come from queries made at the time of
  // the call.
  VaultRows r = load();
  // Renaming the table makes queries on `links` fail, unlike emptying it, which would look like a
  // vault without links.
  f.ix->write_tx([](index::Tx& tx) { tx.db().exec("ALTER TABLE links RENAME TO links_gone"); });
  EXPECT_THROW(r.has_link("Notes/Plan.md", "ghost"), Error);
  EXPECT_THROW(r.file_field("Notes/Plan.md", "backlinks"), Error);
  f.ix->write_tx([](index::Tx& tx) { tx.db().exec("ALTER TABLE tags RENAME TO tags_gone"); });
  // To throw here, `load` must read the index again instead of reusing the universe in the slot.
  EXPECT_THROW(load(), Error);
}

TEST(UniverseHelpers, FileTimes) {
  // A value that is not a date comes back as 0-0-0, so the comparison fails with a message instead
  // of following a null pointer.
  auto at = [](int64_t ms, time::UtcOffset off) {
    auto v = date_of_ms(ms, off);  // kept: the pointer below points into it
    const DateTime* d = v.get<DateTime>();
    return d ? *d : DateTime{0, 0, 0};
  };
  EXPECT_EQ(at(0, {}), (DateTime{1970, 1, 1}));
  // Times before the epoch round down: one millisecond earlier is the last second of 1969 plus 999
  // ms, held as 999000000 nanoseconds.
  EXPECT_EQ(at(-1, {}), (DateTime{1969, 12, 31, 23, 59, 59, 999000000}));
  // The offset moves the clock time to 02:00 and is kept in the value as 7200 seconds.
  EXPECT_EQ(at(0, time::UtcOffset{2, 0, 0}), (DateTime{1970, 1, 1, 2, 0, 0, 0, 7200}));
  // This is the first second of year 10000 in UTC, which is out of range; the second before it, in
  // 9999, is still a date.
  EXPECT_TRUE(date_of_ms(253402300800LL * 1000, {}).is_null());
  EXPECT_FALSE(date_of_ms(253402300799LL * 1000, {}).is_null());
}

}  // namespace
}  // namespace norv::bases::view
