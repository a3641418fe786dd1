// Tests of search over a corpus: matches, refusals, hits and the order of ties across pages.
#include "core/search/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>

#include "core/error.hpp"
#include "core/search/snippet.hpp"
#include "core/vault/vault.hpp"
#include "fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::search {
namespace {

using testing::Vault;

// Runs queries against small vaults whose notes are both on disk and in the index, and checks
// which paths come back, in what order, with which snippets or errors. Plain words are answered
// from the index, while a pattern is also checked against the file's text as the reader returns
// it, so several tests make the two disagree. The SearchCorpus tests share one vault and must
// leave it unchanged; the others build their own. sorted puts a path list in name order where rank
// does not matter, and passes an error through whole, since splitting it would scramble the words.
std::string sorted(std::string paths) {
  if (paths.rfind("error: ", 0) == 0) return paths;
  std::istringstream in(paths);
  std::vector<std::string> v;
  for (std::string p; in >> p;) v.push_back(p);
  std::sort(v.begin(), v.end());
  std::string out;
  for (const auto& p : v) out += (out.empty() ? "" : " ") + p;
  return out;
}

class SearchCorpus : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the notes are written and indexed a single
  // time.
  static void SetUpTestSuite() {
    v = new Vault();
    v->put("notes/alpha.md",
           "---\ntitle: Alpha note\ntags: [project]\nstatus: done\ncount: 3\n---\n# Intro\n\n"
           "The quick brown fox jumps over the lazy dog.\n\n## Details\n\nAlphabet soup\nand colour charts.\n\n"
           "- [x] ship the release\n- [ ] write docs\n");
    // The tag is written with a capital here and in lower case in alpha.md; tag:project has to
    // find both.
    v->put("notes/beta.md",
           "---\ntags: [Project]\nstatus: open\n---\nBeta talks about New York and the quick start.\n"
           "foobar42 appears here.\n");
    // The body never says alpha, only the tag does. That is why "gamma alpha" finds this note and
    // "gamma content:alpha" finds nothing.
    v->put("notes/gamma.md", "---\ntags: [project/alpha]\n---\nGamma mentions Foo in capitals.\n\n- [ ] open task only\n");
    // The tag projects only begins like project, so tag:project must pass this note over, although
    // it does find the nested project/alpha.
    v->put("projects/delta.md",
           "---\ntags: [projects]\ntype: Book\n---\nDelta has a \"lighthouse\" keeper and a color.\n"
           "foobar without digits\n");
    // The words alpha and two stand on different lines, so line:(alpha two) must not match, while
    // line:(one alpha) does.
    v->put("misc/epsilon.md", "Epsilon: nothing in common except zebra.\nline one alpha\nbeta line two\n");
  }
  static void TearDownTestSuite() {
    delete v;
    v = nullptr;
  }
  // A static pointer lets the suite's set-up and tear-down decide when the vault is built and
  // destroyed; each test body reaches it as v.
  static Vault* v;
};
Vault* SearchCorpus::v = nullptr;

TEST_F(SearchCorpus, Matches) {
  struct Case {
    const char* query;
    const char* want;  // sorted paths
  };
  const char* all = "misc/epsilon.md notes/alpha.md notes/beta.md notes/gamma.md projects/delta.md";
  // Unquoted words match as prefixes, so content:alpha finds notes/alpha.md through "Alphabet" in
  // its body. file: looks at the file's name and path: at the folders too, which is why file:notes
  // is empty and path:notes is not. Property numbers compare by value, so 3.0 equals 3. A block
  // runs across a line break, so alphabet and colour meet in one, while section:(intro colour)
  // fails because the words sit under different headings.
  const Case cases[] = {
      {"quick", "notes/alpha.md notes/beta.md"},
      {"qui", "notes/alpha.md notes/beta.md"},
      {"QUICK", "notes/alpha.md notes/beta.md"},
      {"\"quick brown\"", "notes/alpha.md"},
      {"\"New York\"", "notes/beta.md"},
      {"quick fox", "notes/alpha.md"},
      {"quick -beta", "notes/alpha.md"},
      {"zebra OR lighthouse", "misc/epsilon.md projects/delta.md"},
      {"-quick", "misc/epsilon.md notes/gamma.md projects/delta.md"},
      {"alpha", "misc/epsilon.md notes/alpha.md notes/gamma.md"},
      {"content:alpha", "misc/epsilon.md notes/alpha.md"},
      // One ranking query answers every phrase: a body-only phrase beside the same word anywhere.
      {"alpha content:alpha", "misc/epsilon.md notes/alpha.md"},
      {"gamma content:alpha", ""},
      {"gamma alpha", "notes/gamma.md"},
      {"content:alpha OR gamma", "misc/epsilon.md notes/alpha.md notes/gamma.md"},
      {"(quick OR zebra) (fox OR \"New York\" OR nothing)", "misc/epsilon.md notes/alpha.md notes/beta.md"},
      {"foo", "notes/beta.md notes/gamma.md projects/delta.md"},
      {"match-case:Foo", "notes/gamma.md"},
      {"match-case:foo", "notes/beta.md projects/delta.md"},
      {"ignore-case:FOO", "notes/beta.md notes/gamma.md projects/delta.md"},
      {"match-case:(ignore-case:FOO Gamma)", "notes/gamma.md"},
      {"match-case:(ignore-case:FOO gamma)", ""},
      {"tag:project", "notes/alpha.md notes/beta.md notes/gamma.md"},
      {"tag:#PROJECT", "notes/alpha.md notes/beta.md notes/gamma.md"},
      {"tag:project/alpha", "notes/gamma.md"},
      {"tag:project -path:alpha", "notes/beta.md notes/gamma.md"},
      {"tag:(projects OR project/alpha)", "notes/gamma.md projects/delta.md"},
      {"file:alpha", "notes/alpha.md"},
      {"file:notes", ""},
      {"path:notes", "notes/alpha.md notes/beta.md notes/gamma.md"},
      {"path:NOTES", "notes/alpha.md notes/beta.md notes/gamma.md"},
      {"match-case:(path:NOTES)", ""},
      {"kind:md", all},
      {"kind:canvas", ""},
      {"prop:status=done", "notes/alpha.md"},
      {"prop:STATUS=Done", "notes/alpha.md"},
      {"prop:status", "notes/alpha.md notes/beta.md"},
      {"prop:count=3", "notes/alpha.md"},
      {"prop:count=3.0", "notes/alpha.md"},
      {"type:Book", "projects/delta.md"},
      {"/foobar\\d+/", "notes/beta.md"},
      {"/colou?r/", "notes/alpha.md projects/delta.md"},
      {"/lighthouse/", "projects/delta.md"},
      {"/\"lighthouse\"/", "projects/delta.md"},
      {"\"lighthouse\"", "projects/delta.md"},
      {"match-case:/Gamma/", "notes/gamma.md"},
      {"match-case:/GAMMA/", ""},
      {"/GAMMA/", "notes/gamma.md"},
      {"task:", "notes/alpha.md notes/gamma.md"},
      {"task-todo:", "notes/alpha.md notes/gamma.md"},
      {"task-done:", "notes/alpha.md"},
      {"task-done:ship", "notes/alpha.md"},
      {"task-todo:ship", ""},
      {"task:(open task)", "notes/gamma.md"},
      {"line:(one alpha)", "misc/epsilon.md"},
      {"line:(alpha two)", ""},
      {"section:(details colour)", "notes/alpha.md"},
      {"section:(intro colour)", ""},
      {"block:(alphabet colour)", "notes/alpha.md"},
      {"block:(quick colour)", ""},
      {"line:/colou?r charts/", "notes/alpha.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(v->paths(c.query)), c.want) << "query: " << c.query;
}

// Past 63 phrases the ranking query cannot say which phrase a row holds; the terms are then
// queried one by one, with the same hits.
TEST_F(SearchCorpus, ManyPhrasesGiveTheSameHits) {
  std::string q = "(zebra OR lighthouse";
  // With zebra and lighthouse this makes 72 alternatives, past the 63 that one ranking query can
  // tell apart, yet still within the grammar's limit on terms.
  for (int i = 0; i < 70; ++i) q += " OR nosuchword" + std::to_string(i);
  q += ")";
  EXPECT_EQ(sorted(v->paths(q)), "misc/epsilon.md projects/delta.md");
  // The extra word must still narrow the result: of the two notes found above only delta.md
  // mentions a keeper.
  EXPECT_EQ(sorted(v->paths(q + " keeper")), "projects/delta.md");
}

TEST_F(SearchCorpus, Refusals) {
  struct Case {
    const char* query;
    const char* want;
  };
  // The last two rows show that negation alone gives nothing to start from. For a negated pattern
  // the message about its missing literal is the one given, even though abc is three characters
  // long.
  const Case cases[] = {
      {"a OR", "error: expected a term after `OR` (at byte 4 of the query)"},
      {"/a|b/",
       "error: the pattern /a|b/ contains no literal three-character run to prefilter on, so answering it would mean "
       "reading every file in the vault; add a term, a `path:` filter, or a longer literal substring"},
      {"-line:(foo)",
       "error: this query has no positive constraint to search on; add a term or a filter such as `tag:`, `path:` or "
       "`prop:`"},
      {"-/abc/",
       "error: the pattern /abc/ contains no literal three-character run to prefilter on, so answering it would mean "
       "reading every file in the vault; add a term, a `path:` filter, or a longer literal substring"},
  };
  for (const auto& c : cases) EXPECT_EQ(v->paths(c.query), c.want) << "query: " << c.query;
  // Only the start of the message is compared, as the reason after the colon depends on the
  // pattern.
  for (const char* q : {"/(ab/", "/abc\\C/"}) {
    std::string bad = v->paths(q);
    EXPECT_EQ(bad.rfind(std::string("error: invalid regular expression ") + q + ": ", 0), 0u) << bad;
  }
  // A bounded pattern joined to a filter still answers.
  EXPECT_EQ(sorted(v->paths("path:delta /a|b/")), "projects/delta.md");
}

TEST_F(SearchCorpus, LimitZeroStillPlans) {
  EXPECT_TRUE(v->search("quick", 0).empty());
  // The refusal is made while planning, so asking for no results does not hide it.
  EXPECT_THROW(v->search("/a|b/", 0), Error);
}

TEST_F(SearchCorpus, HitsCarryTitleScoreAndSnippets) {
  auto hits = v->search("fox");
  // The assertion guards the hits[0] accesses below, which would be out of range on an empty
  // result.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, "notes/alpha.md");
  EXPECT_EQ(hits[0].title, "Alpha note");
  EXPECT_GT(hits[0].score, 0.0);
  ASSERT_EQ(hits[0].snippets.size(), 1u);
  EXPECT_NE(hits[0].snippets[0].text.find("quick brown fox"), std::string::npos);
  // A filter-only hit has score 0 and gets the body's opening as its snippet.
  auto filtered = v->search("type:Book");
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].score, 0.0);
  ASSERT_EQ(filtered[0].snippets.size(), 1u);
  EXPECT_EQ(filtered[0].snippets[0].text.rfind("Delta has", 0), 0u);
  // With paths_only set, even the opening of the body is left out.
  EXPECT_TRUE(v->search("type:Book", 10, 0, true)[0].snippets.empty());
}

TEST(Search, TiesOrderByNewerThenPathAndOffsetPages) {
  Vault v;
  // b.md goes in before a.md with the same text and time, so an order that followed insertion
  // would show.
  v.put("b.md", "same words here\n", 1000);
  v.put("a.md", "same words here\n", 1000);
  v.put("c.md", "same words here\n", 2000);
  v.put("d.md", "same words here same same\n", 500);
  // c.md is newest, and a.md comes before b.md by path. d.md comes last: its text is longer and it
  // is also the oldest.
  EXPECT_EQ(v.paths("tag:none OR words"), "c.md a.md b.md d.md");
  // d.md has the word three times against once in the others, and the score outranks its older
  // time.
  EXPECT_EQ(v.paths("same"), "d.md c.md a.md b.md");  // more occurrences score higher
  EXPECT_EQ(v.paths("words", 2, 1), "a.md b.md");
  // An offset equal to the number of hits gives an empty page and no error.
  EXPECT_EQ(v.paths("words", 10, 4), "");
  EXPECT_EQ(v.paths("match-case:words", 2, 1), "a.md b.md");
}

// A regex gives every candidate the same score, so the whole candidate set is one run of ties,
// ordered by time and path, and checked in windows.
TEST(Search, LongRunOfTiesKeepsItsOrderAcrossWindows) {
  Vault v;
  std::vector<std::pair<int64_t, std::string>> want;
  for (int i = 0; i < 150; ++i) {
    // 37 and 150 share no factor, so the 150 values of i give 150 different names, inserted out of
    // order.
    std::string path = "n" + std::to_string((i * 37) % 150) + ".md";
    int64_t mtime = 1000 + (i % 7) * 10;  // many equal times: the path decides among them
    // Every third note is a miss, which leaves 100 hits and 50 misses spread through the run.
    bool hit = i % 3 != 0;
    // A miss still contains "tie", so it is a candidate by its letters and is turned down only
    // when the pattern looks for a digit.
    v.put(path, hit ? "tie" + std::to_string(i) + " words\n" : "tie words only\n", mtime);
    if (hit) want.emplace_back(mtime, path);
  }
  // Its time is the newest of all, so if it were counted it would take the first place and shift
  // every page.
  v.put("gone.md", "tie77 words\n", 5000);  // indexed, then deleted: never a hit
  v.remove_file("gone.md");
  // Newest first, then path. Paths compare as text, so n10.md comes before n2.md, and since they
  // are unique the order is fully determined.
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  auto expect = [&](size_t limit, size_t offset) {
    std::string out;
    for (size_t i = offset; i < want.size() && i < offset + limit; ++i) out += (out.empty() ? "" : " ") + want[i].second;
    return out;
  };
  // The pairs cover the first page, a short page from the middle, a page that runs past the end
  // (from 90 only 10 hits remain), and everything at once.
  for (auto [limit, offset] : {std::pair<size_t, size_t>{20, 0}, {7, 45}, {100, 90}, {1000, 0}})
    EXPECT_EQ(v.paths("/tie\\d+/", limit, offset), expect(limit, offset)) << limit << " " << offset;
  auto hits = v.search("/tie\\d+/", 3, 0);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].path, want[0].second);
  EXPECT_FALSE(hits[0].snippets.empty());
}

TEST(Search, CaseSensitiveTermsDoNotCountTowardsOffset) {
  Vault v;
  v.put("a.md", "Apple pie\n", 3000);
  // By time this note lies between the two matches. The index finds it regardless of case, but the
  // case check drops it, so offset 1 must skip a.md and land on c.md.
  v.put("b.md", "apple tart\n", 2000);
  v.put("c.md", "Apple cake\n", 1000);
  EXPECT_EQ(v.paths("match-case:Apple"), "a.md c.md");
  EXPECT_EQ(v.paths("match-case:Apple", 10, 1), "c.md");
}

TEST(Search, DeletedFile) {
  Vault v;
  v.put("gone.md", "zebra crossing\n");
  v.remove_file("gone.md");
  // A plain word is answered from the index alone, so the hit survives the deletion; only its
  // snippets, which need the file, are missing.
  auto exact = v.search("zebra");
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_TRUE(exact[0].snippets.empty());
  // A pattern has to be checked against the text, and without the file there is nothing to check.
  EXPECT_TRUE(v.search("/zebra/").empty());
}

TEST(Search, LiteralRunsReachTheTrigramTableAsSingleTokens) {
  Vault v;
  v.put("log.md", "build foobar2024 passed\nthe \"lighthouse\" keeper\n");
  // Holds the same words without the digits or the quotes, so every query below must leave it out.
  v.put("other.md", "foobar alone and a lighthouse\n");
  struct Case {
    const char* query;
    const char* want;
  };
  const Case cases[] = {
      {"/foobar\\d+/", "log.md"},
      {"/\"lighthouse\"/", "log.md"},          // ten characters between quotes
      {"\"lighthouse\" keeper", "log.md"},
      {"/the \"lighthouse\" keeper/", "log.md"},
      {"/\\Qfoobar2024\\E/", "log.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(v.paths(c.query), c.want) << "query: " << c.query;
}

// The trigram table is asked for a few trigrams of each literal run; files holding those but
// not the run are candidates the pattern then turns down.
TEST(Search, PatternsPrefilteredByAFewTrigramsGiveTheSameFiles) {
  Vault v;
  v.put("run.md", "see abcdefgh here\n");
  // Contains abc, def, fgh and abcde, but never the full run abcdefgh, so only checking the
  // pattern can rule it out.
  v.put("pieces.md", "abc def fgh and abcde apart\n");
  v.put("five.md", "xx abcde yy\n");
  v.put("agenda.md", "the share agenda pattern solution\n");
  // "calendar" and "page" supply pieces of "agenda", and "resolution" contains "solution", yet the
  // word agenda itself is absent.
  v.put("decoy.md", "calendar page, da capo, resolution\n");
  v.put("upper.md", "Budget planning ABCDEFGH\n");
  v.put("lower.md", "budget planner\n");
  v.put("swedish.md", "ett smörgåsbord och Smörgåsbord\n");
  // The same letters as smörgåsbord, broken up by spaces.
  v.put("split.md", "smö rgå sbo ord\n");
  v.put("cafe.md", "un café au lait chaud\n");
  struct Case {
    const char* query;
    const char* want;  // sorted paths
  };
  // Patterns ignore case unless match-case is given, so /abcdefgh/ also finds the capitals in
  // upper.md. In the last row the first pattern wants its words in the opposite order to
  // agenda.md, so only the other side of the OR contributes.
  const Case cases[] = {
      {"/abcdefgh/", "run.md upper.md"},
      {"match-case:/abcdefgh/", "run.md"},
      {"match-case:/ABCDEFGH/", "upper.md"},
      {"/(?i)ABCDEFGH/", "run.md upper.md"},
      {"/abcde/", "five.md pieces.md run.md upper.md"},
      {"/abc[d]ef/", "run.md upper.md"},
      {"/agenda \\w+ solution/", "agenda.md"},
      {"/[Bb]udget plan\\w+/", "lower.md upper.md"},
      {"match-case:/budget plan\\w+/", "lower.md"},
      {"match-case:/smörgåsbord/", "swedish.md"},
      {"match-case:/Smörgåsbord/", "swedish.md"},
      {"smörgåsbord /sm\\w+sbord/", "swedish.md"},
      {"lait /café au lait/", "cafe.md"},
      {"/abcdefgh|zzz/ path:run", "run.md"},
      {"/(abc|def)fgh/ page", ""},
      {"/sol(ution)? \\w+ agenda/ OR /abcdefgh/", "run.md upper.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(v.paths(c.query)), c.want) << "query: " << c.query;
}

// A file that holds the few trigrams asked for but not every one the pattern needs cannot be a
// hit, so the pattern outrunning its limits there does not fail the search; on a file holding
// them all it still does.
TEST(Search, CostlyPatternOnAFileWithoutEveryTrigramIsPassedOver) {
  Vault v;
  v.put("hit.md", "xx aabcdef yy\n", 1000);
  // The newest time puts this note ahead of hit.md in the order. It has abc and def but lacks bcd
  // and cde, which the pattern needs, so it can be dropped without running the pattern.
  v.put("costly.md", std::string(40, 'a') + " abc def\n", 3000);
  // In hit.md the text aabcdef matches: one a for the group, then the literal.
  EXPECT_EQ(v.paths("/(a+)+abcdef/"), "hit.md");
  // Here the whole literal is present, but a space separates it from the run of 40 a's. The group
  // must end right before the literal, so the pattern tries the many ways of splitting the run.
  v.put("all.md", std::string(40, 'a') + " abcdef\n", 2000);
  // One file that exceeds the limit fails the whole search, although hit.md still matches.
  EXPECT_NE(v.paths("/(a+)+abcdef/").find("is too costly to match"), std::string::npos);
}

TEST(Search, RegexChecksTheFileTextAsRead) {
  Vault v;
  // Emphasis splits the literal in the file, whatever the searchable body makes of it.
  v.put("emph.md", "the **foo**bar77 build\n");
  // Only the frontmatter holds the literal.
  v.put("fm.md", "---\ncode: foobar99\n---\nnothing here\n");
  // emph.md is not a hit, because its file text has asterisks between foo and bar.
  EXPECT_EQ(v.paths("/foobar\\d+/"), "fm.md");
  // The frontmatter's lines count as lines for the scope as well.
  EXPECT_EQ(v.paths("line:/foobar\\d+/"), "fm.md");
}

// One note whose markup, line breaks and frontmatter the searchable body changes, and one that
// holds the same words on one line.
class RegexOverFileText : public ::testing::Test {
 protected:
  // Kept as a constant so that the snippet test can compare offsets with the very bytes that were
  // written.
  static constexpr const char* kMarked = "---\nticket: zorblax42\n---\nSome **bold**face text.\nfoo\nbar\n";
  void SetUp() override {
    v.put("marked.md", kMarked);
    v.put("plain.md", "plain foo bar on one line\n");
  }
  Vault v;
};

TEST_F(RegexOverFileText, Matches) {
  struct Case {
    const char* query;
    const char* want;
  };
  // /boldface/ finds nothing because the asterisks stand between the two parts in the file.
  // /foo\nbar/ matches across the line break, but not inside line:, where a single line never
  // contains one.
  const Case cases[] = {
      {"/\\*\\*bold\\*\\*face/", "marked.md"},
      {"/boldface/", ""},
      {"/foo\\nbar/", "marked.md"},
      {"/foo bar/", "plain.md"},
      {"zorblax42", "marked.md"},
      {"/zorblax\\d+/", "marked.md"},
      {"line:/ticket: zorblax/", "marked.md"},
      {"line:/foo\\nbar/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(v.paths(c.query)), c.want) << "query: " << c.query;
}

TEST_F(RegexOverFileText, SnippetsFallOnTheFileBytes) {
  const std::string text = kMarked;
  auto hits = v.search("/\\*\\*bold\\*\\*face/");
  ASSERT_EQ(hits.size(), 1u);
  ASSERT_FALSE(hits[0].snippets.empty());
  const auto& s = hits[0].snippets[0];
  // b_start and b_end are byte offsets into the file, frontmatter included, so cutting the source
  // at them must give the snippet back.
  EXPECT_EQ(text.substr(s.b_start, s.b_end - s.b_start), s.text);
  // These spans are offsets into the snippet's own text, not into the file.
  auto spans = snippet::highlight_spans("/\\*\\*bold\\*\\*face/", s.text);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(s.text.substr(spans[0].first, spans[0].second - spans[0].first), "**bold**face");
}

TEST(Search, CacheWithBodyTrigramsIsRefilledOnce) {
  Vault v;
  const std::string marked = "---\nticket: zorblax42\n---\nSome **bold**face text.\nfoo\nbar\n";
  const std::string plain = "plain foo bar on one line\n";
  v.put("marked.md", marked);
  v.put("plain.md", plain);
  auto marker = [&] {
    return v.index().with_reader([](index::Connection& c) {
      index::Stmt s = c.prepare("SELECT v FROM meta WHERE k = 'trigram_text'");
      return s.step() ? s.col_text(0) : std::string("<none>");
    });
  };
  EXPECT_EQ(marker(), "file");  // a new cache is filled this way from the start
  // What a cache written before held: the searchable bodies in the trigram rows, and no marker.
  v.index().write_tx([&](index::Tx& tx) {
    // The last argument is the parsed body, where Vault::put passes the full file text; this is
    // what gives the rows their earlier content.
    for (const auto& [path, text] : {std::pair{"marked.md", marked}, std::pair{"plain.md", plain}}) {
      types::ParsedNote parsed = parse::parse_md(text);
      index::Index::upsert(tx, path, types::Kind::Md, static_cast<int64_t>(text.size()), 1000, 1000,
                           "h-" + std::string(path), parsed, parsed.body);
    }
    tx.db().exec("DELETE FROM meta WHERE k = 'trigram_text'");
  });
  // If the marker were still there, the refill would not be due and the read counts below would
  // mean nothing.
  ASSERT_EQ(marker(), "<none>");

  std::atomic<int> reads{0};
  // Wraps the vault's reader and counts each call, including calls for files that cannot be read.
  // The inner reader is held by value, so it lives as long as the wrapper.
  ReadFile counting = [&, inner = v.reader()](const FileRow& row) {
    ++reads;
    return inner(row);
  };
  // Vault::paths would use its own uncounted reader, so the search is called directly here.
  auto paths = [&](const std::string& q) {
    SearchOptions opt;
    opt.paths_only = true;
    std::string out;
    for (const auto& h : search(v.index(), counting, q, opt)) out += (out.empty() ? "" : " ") + h.path;
    return out;
  };
  // The first search rewrites every trigram row from its file, then checks its one candidate.
  EXPECT_EQ(paths("/\\*\\*bold\\*\\*face/"), "marked.md");
  // Two reads refill the two rows and one checks the candidate: 2 + 1 = 3.
  EXPECT_EQ(reads.load(), 3);
  EXPECT_EQ(marker(), "file");
  // Later searches read their candidates only.
  reads = 0;
  EXPECT_EQ(paths("/foo bar/"), "plain.md");
  // Only plain.md has "foo bar" on one line, and a second refill would have added two more reads.
  EXPECT_EQ(reads.load(), 1);
  EXPECT_EQ(paths("/boldface/"), "");
  EXPECT_EQ(paths("/foo\\nbar/"), "marked.md");
  // The ticket number is in the frontmatter, which the old rows lacked, so this hit shows that the
  // rows were really rewritten.
  EXPECT_EQ(paths("/zorblax\\d+/"), "marked.md");
}

TEST(Search, RefillReachesEveryFileOfALargeCache) {
  Vault v;
  // More files than one refill batch holds; each literal only in its frontmatter, which the
  // old trigram rows never held.
  constexpr int kFiles = 1100;
  // All the rows go in through one transaction, which spares a commit for each of the 1100 files.
  v.index().write_tx([&](index::Tx& tx) {
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = "n" + std::to_string(i) + ".md";
      const std::string text = "---\ncode: qqx" + std::to_string(i) + "\n---\nbody\n";
      // The file must exist on disk too, since the refill takes the text from there.
      v.write(path, text);
      types::ParsedNote parsed = parse::parse_md(text);
      index::Index::upsert(tx, path, types::Kind::Md, static_cast<int64_t>(text.size()), 1000, 1000, "h", parsed,
                           parsed.body);
    }
    tx.db().exec("DELETE FROM meta WHERE k = 'trigram_text'");
  });
  // The limit of 5000 is above the number of files, so a file missed by the refill shows up as a
  // smaller count.
  EXPECT_EQ(v.search("/qqx\\d+/", 5000, 0, true).size(), static_cast<size_t>(kFiles));
}

TEST(Search, CostlyPatternFailsWithMessage) {
  Vault v;
  // "xyz" gives the prefilter its literal, so the query is planned and the file is read. The !
  // after the 40 a's then keeps the pattern from reaching the end, and it tries the many ways of
  // dividing the run.
  v.put("a.md", "xyz" + std::string(40, 'a') + "!\n");
  try {
    v.search("/xyz(a+)+$/");
    // Reached only when the search returns normally, which would mean that no limit applied.
    FAIL() << "expected the matching limit to stop the pattern";
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("is too costly to match"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace norv::search

namespace norv::search {
namespace {

TEST(SearchVault, ReadsFilesThroughTheVault) {
  test_support::TempDir tmp({.prefix = "norv-search-vault", .pid_name = true});
  const auto& root = tmp.path();
  {
    // The inner block closes the vault before tmp goes out of scope, so the folder is not removed
    // under an open index.
    auto vault = norv::Vault::open_with(root.string());
    auto put = [&](const std::string& path, const std::string& text) {
      // The stream is a temporary and closes at the end of this statement, so the file is complete
      // before it is indexed.
      std::ofstream(root / path, std::ios::binary) << text;
      vault->index().write_tx([&](index::Tx& tx) {
        index::Index::upsert(tx, path, types::Kind::Md, static_cast<int64_t>(text.size()), 1000, 1000, "h",
                             parse::parse_md(text), text);
      });
    };
    put("good.md", "a kestrel hovers\n");
    // The byte \xff cannot occur in UTF-8, so the vault's reader does not return this note, though
    // it can still be indexed.
    put("bad.md", "a kestrel \xff here\n");
    auto hits = search(*vault, "kestrel", 20, 0);
    ASSERT_EQ(hits.size(), 2u);
    // Both notes are hits from the index; only the unreadable one comes without snippets.
    for (const auto& h : hits) EXPECT_EQ(h.snippets.empty(), h.path == "bad.md") << h.path;
    // When the text decides the match, a file that cannot be read is passed over.
    auto verified = search(*vault, "/kestrel/", 20, 0);
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0].path, "good.md");
    // The vault's reader checks a note's UTF-8; patterns over letters beyond ASCII still match
    // it as characters.
    put("swedish.md", "ett Smörgåsbord här\n");
    // In the second pattern \w{4} has to cover örgå: four characters but six bytes, so matching
    // byte by byte would miss it.
    for (const char* q : {"match-case:/Smörgås\\w+/", "match-case:/Sm\\w{4}sbord/", "ett /\\bh\\p{L}r\\b/"}) {
      auto found = search(*vault, q, 20, 0);
      ASSERT_EQ(found.size(), 1u) << q;
      EXPECT_EQ(found[0].path, "swedish.md") << q;
    }
  }
}

}  // namespace
}  // namespace norv::search
