// A file's rows: upsert, restamp, remove_path and paths_under.
#include <gtest/gtest.h>

#include "core/index/rows.hpp"
#include "core/tests/index/fixture.hpp"

namespace norv::index::testing {
namespace {

using V = std::vector<std::string>;

// Gathers what one file id owns in the six child tables, each row prefixed with its table name, so
// a mismatch shows which table it came from. The order of the names fixes the order of the result.
V child_rows(Fixture& f, int64_t id) {
  std::string i = std::to_string(id);
  V out;
  for (const char* t : {"props", "tags", "headings", "blocks", "dates"})
    for (auto& r : f.rows(std::string("SELECT '") + t + "', * FROM " + t + " WHERE file_id = " + i)) out.push_back(r);
  // Links name their owner `src` instead of `file_id`, so they need a query of their own. Links
  // from other files that point at this id are not counted.
  for (auto& r : f.rows("SELECT 'links', * FROM links WHERE src = " + i)) out.push_back(r);
  return out;
}

// `match` is pasted between single quotes in the SQL, so it must not hold a quote itself. A plain
// word or a column filter such as `props:due` works.
V fts_rowids(Fixture& f, const std::string& table, const std::string& match) {
  return f.rows("SELECT rowid FROM " + table + " WHERE " + table + " MATCH '" + match + "'");
}

TEST(Upsert, RewriteKeepsIdAndPathIdAndDropsOldRows) {
  Fixture f;
  // The first version puts at least one row in each child table, so the rewrite has something to
  // delete everywhere.
  int64_t id = f.put("n.md", Note().title("One").body("alpha words").tag("old").link("x").heading("H").block("b1")
                                  .date("2024-01-01").prop("k", FmValue::text("v")));
  auto first = f.rows("SELECT id, path_id FROM files WHERE path = 'n.md'");
  ASSERT_EQ(first.size(), 1u);
  // The row is the id, one separator and a path_id of 36 characters: a one-digit id gives a length
  // of 38.
  EXPECT_EQ(first[0].size(), std::to_string(id).size() + 1 + 36);
  int64_t again = f.put("n.md", Note().title("Two").body("beta words").tag("new"), "h2");
  EXPECT_EQ(again, id);
  EXPECT_EQ(f.rows("SELECT id, path_id FROM files WHERE path = 'n.md'"), first);
  // The second note carries a tag and none of the other child kinds, so one row is all that may be
  // left. Anything more is a leftover of the first version.
  EXPECT_EQ(child_rows(f, id), V{"tags|" + std::to_string(id) + "|new"});
  EXPECT_TRUE(fts_rowids(f, "notes_fts", "alpha").empty());
  EXPECT_EQ(fts_rowids(f, "notes_fts", "beta"), V{std::to_string(id)});
  EXPECT_TRUE(fts_rowids(f, "notes_tri", "alp").empty());
  EXPECT_EQ(fts_rowids(f, "notes_tri", "bet"), V{std::to_string(id)});
  // The query has no WHERE, so it also proves that the rewrite did not add a second file row.
  EXPECT_EQ(f.rows("SELECT title, hash FROM files"), V{"Two|h2"});
}

TEST(Upsert, SeveralChangesInOneTransactionLeaveTheLastText) {
  // Full-text rows are written when the transaction commits; each row id must end with the text
  // of its last change, whatever happened to it before in the same transaction.
  Fixture f;
  // A bystander that the transaction below never touches: its text must survive the commit.
  f.put("keep.md", Note().body("zulu"));
  int64_t b = f.put("b.md", Note().body("delta"));
  int64_t a = 0, c = 0;
  // The steps cover a new path rewritten twice, a committed path removed, a new path that may
  // reuse the freed id, and a path both created and removed before the commit.
  f.ix->write_tx([&](Tx& tx) {
    a = Fixture::upsert(tx, "a.md", Note().body("alpha"));
    Fixture::upsert(tx, "a.md", Note().body("beta"), "h2");
    Fixture::upsert(tx, "a.md", Note().body("gamma"), "h3");
    EXPECT_TRUE(Index::remove_path(tx, "b.md"));
    c = Fixture::upsert(tx, "c.md", Note().body("epsilon"));  // may take b's freed id
    Fixture::upsert(tx, "gone.md", Note().body("omega"));
    // The removal must see a row written earlier in the same open transaction, or it would return
    // false here.
    EXPECT_TRUE(Index::remove_path(tx, "gone.md"));
  });
  (void)b;
  for (std::string table : {"notes_fts", "notes_tri"}) {
    SCOPED_TRACE(table);
    // The trigram table takes three-character probes (it refuses phrases).
    auto ids = [&](std::string word) { return fts_rowids(f, table, table == "notes_tri" ? word.substr(0, 3) : word); };
    EXPECT_TRUE(ids("alpha").empty());
    EXPECT_TRUE(ids("beta").empty());
    EXPECT_EQ(ids("gamma"), V{std::to_string(a)});
    // If c.md took the id of b.md, stale text would show up here as a match on the id of c.md.
    EXPECT_TRUE(ids("delta").empty());
    EXPECT_EQ(ids("epsilon"), V{std::to_string(c)});
    EXPECT_TRUE(ids("omega").empty());
    EXPECT_EQ(ids("zulu").size(), 1u);
  }
  // A transaction that fails writes none of its texts.
  EXPECT_ANY_THROW(f.ix->write_tx([&](Tx& tx) {
    Fixture::upsert(tx, "a.md", Note().body("kappa"), "h4");
    throw std::runtime_error("stop");
  }));
  EXPECT_TRUE(fts_rowids(f, "notes_fts", "kappa").empty());
  // The old text must still be found: a failed transaction may not drop the previous full-text row
  // either.
  EXPECT_EQ(fts_rowids(f, "notes_fts", "gamma"), V{std::to_string(a)});
}

TEST(Upsert, FrontmatterRowsAndJson) {
  Fixture f;
  Note n;
  n.prop("tags", FmValue::list({FmValue::text("a"), FmValue::text("b")}))
      .prop("due", FmValue::date("2024-05-01"))
      .prop("done", FmValue::boolean(true))
      .prop("n", FmValue::number(3));
  int64_t id = f.put("n.md", n);
  std::string i = std::to_string(id);
  // A scalar gives one row with idx 0, a list one row per item, so `tags` has idx 0 and 1. The
  // number 3 fills both v_text (`3`) and v_num (`3.0`), while a boolean fills v_bool and leaves
  // v_text without a value.
  EXPECT_EQ(f.rows("SELECT key, idx, v_text, v_num, v_bool, v_date FROM props ORDER BY key, idx"),
            (V{"done|0|~|~|1|~", "due|0|2024-05-01|~|~|2024-05-01", "n|0|3|3.0|~|~", "tags|0|a|~|~|~",
               "tags|1|b|~|~|~"}));
  // A date property also feeds the dates table, with source `prop` and its key. It has no position
  // in the body, so b_start and b_end stay unset.
  EXPECT_EQ(f.rows("SELECT day, at, source, key, b_start, b_end FROM dates"), V{"2024-05-01|~|prop|due|~|~"});
  // The JSON lists the keys in sorted order, although `tags` was added first.
  EXPECT_EQ(f.rows("SELECT fm_json, fm_ok FROM files"),
            V{"{\"done\":{\"t\":\"bool\",\"v\":true},\"due\":{\"t\":\"date\",\"v\":\"2024-05-01\"},"
              "\"n\":{\"t\":\"number\",\"v\":3},\"tags\":{\"t\":\"list\",\"v\":[{\"t\":\"text\",\"v\":\"a\"},"
              "{\"t\":\"text\",\"v\":\"b\"}]}}|1"});
  EXPECT_EQ(rows::props_text(n.parsed().fm), "done true due 2024-05-01 n 3 tags a b");
  // The probe is a property name, not a value: keys are part of the searchable props text too.
  EXPECT_EQ(fts_rowids(f, "notes_fts", "props:due"), V{i});
}

TEST(Upsert, PropertyValueKinds) {
  // One property per case; the props and dates rows it must give.
  struct Case {
    const char* name;
    FmValue value;
    V props;  // idx|v_text|v_num|v_bool|v_date
    V dates;  // day|at
  };
  // A datetime is split at the `T`, so `2024-05-02T09:30` gives day `2024-05-02` and at `09:30`.
  // Month 13 does not split, so that text stays in props but gives no dates row. Null still gives
  // a props row, an empty list gives none, and a nested list or object is flattened to words in
  // one row.
  const Case cases[] = {
      {"two dates in a list", FmValue::list({FmValue::date("2024-05-01"), FmValue::datetime("2024-05-02T09:30")}),
       {"0|2024-05-01|~|~|2024-05-01", "1|2024-05-02T09:30|~|~|2024-05-02T09:30"},
       {"2024-05-01|~", "2024-05-02|09:30"}},
      {"empty list", FmValue::list({}), {}, {}},
      {"date text that does not split", FmValue::date("2024-13-45"), {"0|2024-13-45|~|~|2024-13-45"}, {}},
      {"null", FmValue::null(), {"0|~|~|~|~"}, {}},
      {"object", FmValue::object({{"x", FmValue::number(2.5)}}), {"0|x 2.5|~|~|~"}, {}},
      {"list in a list", FmValue::list({FmValue::list({FmValue::text("p"), FmValue::text("q")})}), {"0|p q|~|~|~"}, {}},
      {"false", FmValue::boolean(false), {"0|~|~|0|~"}, {}},
  };
  for (const auto& c : cases) {
    // A fresh index for each case keeps the rows of the previous one out of these unfiltered
    // queries.
    Fixture f;
    f.put("n.md", Note().prop("k", c.value));
    EXPECT_EQ(f.rows("SELECT idx, v_text, v_num, v_bool, v_date FROM props ORDER BY idx"), c.props) << c.name;
    // Rowid order is insertion order here, so the dates must have been written in list order.
    EXPECT_EQ(f.rows("SELECT day, at FROM dates WHERE source = 'prop' AND key = 'k' ORDER BY rowid"), c.dates) << c.name;
  }
}

TEST(Upsert, NoteWithoutFrontmatter) {
  Fixture f;
  f.put("n.md", Note().body("text").fm_failed());
  // Failed frontmatter is stored as a missing fm_json with fm_ok 0, and the note still gets its
  // file row.
  EXPECT_EQ(f.rows("SELECT fm_json, fm_ok FROM files"), V{"~|0"});
  EXPECT_TRUE(f.rows("SELECT * FROM props").empty());
  EXPECT_TRUE(f.rows("SELECT * FROM dates").empty());
}

TEST(Upsert, ChildRowsInParsedOrder) {
  Fixture f;
  int64_t id = f.put("n.md", Note().title("T").tag("x").tag("x").link("a").link("a", LinkKind::Embed)
                                  .heading("A").heading("B", 2).heading("C", 3).block("blk").date("2024-06-01", "08:15")
                                  .tasks(3, 1));
  // The tag was added twice but is stored once.
  EXPECT_EQ(f.rows("SELECT tag FROM tags"), V{"x"});
  // Links are not merged by target: two links to `a` of different kinds keep two rows in parsed
  // order. dst_file is unset because resolve_links has not run.
  EXPECT_EQ(f.rows("SELECT dst_path, dst_file, kind, b_start, b_end FROM links ORDER BY rowid"),
            (V{"a|~|wiki|0|5", "a|~|embed|10|15"}));
  EXPECT_EQ(f.rows("SELECT level, text FROM headings ORDER BY rowid"), (V{"1|A", "2|B", "3|C"}));
  EXPECT_EQ(f.rows("SELECT block_id, line_start FROM blocks"), V{"blk|6"});
  // A date in the body has no key but does have a range. 60 to 70 spans ten, the length of
  // `2024-06-01`, so b_end lies just past the last character.
  EXPECT_EQ(f.rows("SELECT day, at, source, key, b_start, b_end FROM dates"), V{"2024-06-01|08:15|body|~|60|70"});
  EXPECT_EQ(f.rows("SELECT tasks_total, tasks_done, kind FROM files"), V{"3|1|md"});
  auto h = Note().heading("A").heading("B").heading("C").parsed().headings;
  // Headings are joined by a bullet between two spaces.
  EXPECT_EQ(rows::headings_text(h), "A \xE2\x80\xA2 B \xE2\x80\xA2 C");
  EXPECT_EQ(fts_rowids(f, "notes_fts", "headings:B"), V{std::to_string(id)});
}

TEST(Upsert, AssetsAndConfigHaveNoFullText) {
  Fixture f;
  int64_t id = f.put("pic.md", Note().body("visible"));
  // Shows that the text was indexed at first, so the empty results below mean it was removed.
  ASSERT_EQ(fts_rowids(f, "notes_fts", "visible").size(), 1u);
  // The same path rewritten as an asset loses its full-text rows.
  f.ix->write_tx([](Tx& tx) {
    // The body text is still passed in, so it is the kind, not a lack of text, that keeps the file
    // out of the full-text tables.
    Index::upsert(tx, "pic.md", Kind::Asset, 1, 1, 1, "h", Note().body("visible").parsed(), "visible");
    Index::upsert(tx, ".norv/vault.yaml", Kind::Config, 1, 1, 1, "h", Note().body("configured").parsed(), "configured");
  });
  EXPECT_EQ(f.rows("SELECT id FROM files WHERE path = 'pic.md'"), V{std::to_string(id)});
  EXPECT_TRUE(fts_rowids(f, "notes_fts", "visible").empty());
  EXPECT_TRUE(fts_rowids(f, "notes_tri", "vis").empty());
  EXPECT_TRUE(fts_rowids(f, "notes_fts", "configured").empty());
}

TEST(Restamp, ChangesOnlyTheStamp) {
  Fixture f;
  f.put("n.md", Note().tag("t"));
  f.ix->write_tx([](Tx& tx) {
    // The three numbers are size, mtime and ctime, in that order. The hash and the child rows must
    // stay as they were.
    Index::restamp(tx, "n.md", 7, 8, 9);
    // Restamping an unknown path does not throw and must not create a row: the query below expects
    // a single file.
    Index::restamp(tx, "missing.md", 1, 2, 3);
  });
  EXPECT_EQ(f.rows("SELECT path, size, mtime_ms, ctime_ms, hash FROM files"), V{"n.md|7|8|9|h-n.md"});
  EXPECT_EQ(f.rows("SELECT tag FROM tags"), V{"t"});
}

TEST(RemovePath, RemovesEveryRowAndUnresolvesLinksToIt) {
  Fixture f;
  f.put("src.md", Note().link("gone"));
  // The two notes link to each other, so the removal meets both directions: the outgoing link goes
  // with the file, the incoming one belongs to src.md and stays.
  int64_t gone = f.put("gone.md", Note().body("word").tag("t").link("src"));
  // Backlinks depend on resolved links, so this has to run before the check that one exists.
  f.ix->resolve_links();
  ASSERT_EQ(f.ix->backlinks("gone.md").size(), 1u);
  EXPECT_FALSE(f.remove("unknown.md"));
  EXPECT_TRUE(f.remove("gone.md"));
  EXPECT_TRUE(child_rows(f, gone).empty());
  EXPECT_TRUE(fts_rowids(f, "notes_fts", "word").empty());
  // The link of src.md keeps its written target and loses the resolved file, so it can be resolved
  // again later.
  EXPECT_EQ(f.rows("SELECT dst_path, dst_file FROM links"), V{"gone|~"});
  // SQLite hands the freed id to the next new file: it must not inherit the old backlinks.
  int64_t next = f.put("other.md");
  // Reuse of the id is the condition for the next check: with a different id, empty backlinks
  // would prove nothing.
  EXPECT_EQ(next, gone);
  EXPECT_TRUE(f.ix->backlinks("other.md").empty());
  EXPECT_EQ(f.ix->unresolved(), (std::vector<std::pair<std::string, std::string>>{{"src.md", "gone"}}));
}

TEST(PathsUnder, SelectsTheSubtreeOnly) {
  Fixture f;
  // `ab/z.md` and `a.md` share the leading letter but not the `a/` prefix, and `a` is the path
  // itself, not something under it.
  for (const char* p : {"a/x.md", "a/b/y.md", "ab/z.md", "a", "a.md"}) f.put(p);
  std::vector<std::string> got;
  f.ix->write_tx([&](Tx& tx) { got = Index::paths_under(tx, "a"); });
  // The result is in path order, not in the order the files were put.
  EXPECT_EQ(got, (V{"a/b/y.md", "a/x.md"}));
  f.ix->write_tx([&](Tx& tx) { got = Index::paths_under(tx, ""); });
  // An empty directory selects nothing instead of the whole index, and the call replaces the
  // earlier contents of `got`.
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace norv::index::testing
