// Tests of file kinds, frontmatter values, error messages and heading slugs.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "core/error.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/kind.hpp"
#include "core/types/note.hpp"
#include "core/types/prop_type.hpp"
#include "tests/paths.hpp"

using namespace norv;
using namespace norv::types;

// Checks how paths map to file kinds, how the format table backs that mapping, and the exact texts
// and numbers that frontmatter values, errors and heading slugs produce. Two tests walk formats()
// itself, so a new row is tested without a new case here. One of those also reads the source tree,
// to hold the table against the fuzz targets and their seed script, and so needs NORV_SOURCE_DIR
// to point at it.
TEST(Kind, FromPath) {
  struct Case { const char* path; Kind want; };
  // The extension is what follows the last dot of the last segment, compared whole and without
  // regard to case. So a/b.d/readme has none, .mdx is not .md, and a file called just .md still
  // counts as Markdown.
  for (auto c : {Case{"notes/Plan.MD", Kind::Md}, Case{"notes/plan.Markdown", Kind::Md}, Case{"notes/plan.mdx", Kind::Asset},
                 Case{".md", Kind::Md}, Case{"README", Kind::Asset}, Case{"notes/file.", Kind::Asset},
                 Case{"a/b.d/readme", Kind::Asset}, Case{"data/report.XLSB", Kind::Workbook},
                 Case{"data/list.TSV", Kind::Sheet}, Case{"page.htm", Kind::Html}, Case{"page.html", Kind::Html},
                 Case{".norv/vault.yaml", Kind::Asset}})
    EXPECT_EQ(kind_from_path(c.path), c.want) << c.path;
  // vault_file_kind puts a folder rule before the extension: anything tried under .norv is Config,
  // even a .md file. kind_from_path has no such rule and calls the same vault.yaml an Asset. The
  // folder name is matched with its case, so .NORV is an ordinary folder.
  EXPECT_EQ(vault_file_kind(".norv/vault.yaml"), Kind::Config);
  EXPECT_EQ(vault_file_kind(".norv/notes/a.md"), Kind::Config);
  EXPECT_EQ(vault_file_kind(".NORV/a.md"), Kind::Md);
}

TEST(Kind, NamesReadBack) {
  for (Kind k : {Kind::Md, Kind::Html, Kind::Table, Kind::Base, Kind::Sheet, Kind::Workbook, Kind::Canvas, Kind::Asset})
    EXPECT_EQ(kind_parse_str(kind_name(k)), k) << kind_name(k);
  // Config is left out of the loop above because its name goes one way only: kind_name writes it,
  // but kind_parse_str refuses it.
  EXPECT_EQ(kind_name(Kind::Config), "config");
}

TEST(Formats, OneRowPerExtensionAndTheKindsFollow) {
  std::set<std::string_view> seen;
  for (const Format& f : formats()) {
    // insert reports false in second when the extension is already in the set.
    EXPECT_TRUE(seen.insert(f.ext).second) << f.ext << " listed twice";
    // Rows hold lower-case extensions; the case of a path is levelled in the lookup, as the XLSB
    // check below shows.
    for (char c : f.ext) EXPECT_FALSE(c >= 'A' && c <= 'Z') << f.ext;
    const std::string path = "a/b." + std::string(f.ext);
    // Compares addresses, so format_of has to return the row inside the table that formats()
    // gives, not a copy. A second row with the same extension would fail here too.
    ASSERT_EQ(format_of(path), &f) << f.ext;
    EXPECT_EQ(kind_from_path(path), f.kind) << f.ext;
    // Asset is what a path gets when no row matches, and Config comes from the folder, so neither
    // may be the kind of a row.
    EXPECT_NE(f.kind, Kind::Asset) << f.ext;
    EXPECT_NE(f.kind, Kind::Config) << f.ext;
    // Only the readers of grids are edited as grids; text formats go to their kind's parser.
    EXPECT_EQ(f.reader == Reader::Text, f.kind != Kind::Sheet && f.kind != Kind::Workbook) << f.ext;
    // The rule runs one way: a format edited in place needs a grid reader, but a grid reader does
    // not have to allow editing in place.
    if (f.edit_in_place) EXPECT_NE(f.reader, Reader::Text) << f.ext;
  }
  EXPECT_EQ(format_of("a/b.XLSB"), format_of("b.xlsb"));
  EXPECT_EQ(format_of("a/b.mdx"), nullptr);
  EXPECT_EQ(format_of("a/b."), nullptr);
  EXPECT_EQ(format_of("README"), nullptr);
}

// A file that cannot be opened gives an empty string and no error, so callers test for empty.
std::string source_text(const std::string& rel) {
  std::ifstream in(std::string(NORV_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fuzz list is the fuzz/ folder (fuzz/CMakeLists.txt builds every *_fuzz.cpp there) and the
// seeds scripts/fuzz gives each target: every reader of grid bytes needs its target, the target
// must call that reader, and its seeds must include files of each extension it reads.
TEST(Formats, EveryReaderHasItsFuzzTarget) {
  // The text that a target's source must contain for each reader. Text has no entry, so a text
  // format that names a fuzz target skips this check but still needs its source file and seeds. A
  // new grid reader needs an entry here, or its call goes unchecked.
  const std::map<Reader, std::string> call{{Reader::Delimited, "csv::"},      {Reader::Ooxml, "read_ooxml"},
                                           {Reader::Xlsb, "read_xlsb"},       {Reader::Xls, "read_xls"},
                                           {Reader::Ods, "read_ods"}};
  const std::string script = source_text("scripts/fuzz");
  // Stops the test at once, since with no script every row that has a target would report missing
  // seeds.
  ASSERT_FALSE(script.empty()) << "scripts/fuzz not found under " << NORV_SOURCE_DIR;
  for (const Format& f : formats()) {
    if (f.reader != Reader::Text) EXPECT_FALSE(f.fuzz.empty()) << f.ext << " has a reader but no fuzz target";
    // Only text formats may go without a target; a grid reader has already failed on the line
    // above.
    if (f.fuzz.empty()) continue;
    const std::string target(f.fuzz);
    const std::string src = source_text("fuzz/" + target + ".cpp");
    EXPECT_FALSE(src.empty()) << f.ext << ": no fuzz/" << target << ".cpp";
    // Looks the reader up once and keeps the iterator for the check; a reader without an entry is
    // passed over.
    if (auto it = call.find(f.reader); it != call.end())
      EXPECT_NE(src.find(it->second), std::string::npos) << target << " does not call " << it->second;
    // The closing quote is part of the pattern, so that '*.xls' is not found inside '*.xlsx'.
    const std::string pattern = "'*." + std::string(f.ext) + "'";
    bool seeded = false;
    std::istringstream lines(script);
    // Target and pattern must be on the same line of the script. The space after the target name
    // keeps a target from matching a longer name that begins with it.
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("take " + target + " ", 0) == 0 && line.find(pattern) != std::string::npos) seeded = true;
    EXPECT_TRUE(seeded) << "scripts/fuzz seeds " << target << " with no " << pattern << " files";
  }
}

TEST(Kind, ParseStr) {
  // Names are matched exactly, with no trimming and no change of case.
  EXPECT_FALSE(kind_parse_str("config"));
  EXPECT_FALSE(kind_parse_str("MD"));
  EXPECT_FALSE(kind_parse_str(" md"));
  EXPECT_EQ(kind_parse_str("workbook"), Kind::Workbook);
  EXPECT_FALSE(prop_type_parse_str("Checkbox"));
  EXPECT_FALSE(prop_type_parse_str("bools"));
  EXPECT_FALSE(prop_type_parse_str("list<objects>"));
  // Property types accept some second spellings, such as "boolean" for Checkbox, but only in the
  // exact form: list<object> is read and list<objects> is not.
  EXPECT_EQ(prop_type_parse_str("boolean"), PropType::Checkbox);
  EXPECT_EQ(prop_type_parse_str("list<object>"), PropType::Objects);
}

TEST(FmValue, SerializeExamples) {
  EXPECT_EQ(FmValue::text("idea").serialize(), R"({"t":"text","v":"idea"})");
  EXPECT_EQ(FmValue::number(2.5).serialize(), R"({"t":"number","v":2.5})");
  EXPECT_EQ(FmValue::list({FmValue::text("a"), FmValue::boolean(true)}).serialize(),
            R"({"t":"list","v":[{"t":"text","v":"a"},{"t":"bool","v":true}]})");
  // An object is written as an array of key and value pairs, not as a JSON object, which lets the
  // order of its keys survive.
  EXPECT_EQ(FmValue::object({{"status", FmValue::null()}}).serialize(), R"({"t":"object","v":[["status",{"t":"null"}]]})");
  // JSON has no infinity, so the value becomes null while the tag still says number.
  EXPECT_EQ(FmValue::number(1.0 / 0.0).serialize(), R"({"t":"number","v":null})");
  // The keys are out of alphabetical order on purpose for the round trip through text.
  auto obj = FmValue::object({{"b", FmValue::number(1)}, {"a", FmValue::number(2)}});
  EXPECT_EQ(FmValue::deserialize(obj.serialize()), obj);
}

TEST(FmValue, SearchText) {
  // A null adds no text but keeps its place between separators, which leaves two spaces between
  // "a" and "2".
  EXPECT_EQ(FmValue::list({FmValue::text("a"), FmValue::null(), FmValue::number(2)}).to_search_text(), "a  2");
  EXPECT_EQ(FmValue::object({{"status", FmValue::text("done")},
                             {"tags", FmValue::list({FmValue::text("x"), FmValue::text("y")})}})
                .to_search_text(),
            "status done tags x y");
  // Numbers are written without an exponent at any size tried here, and negative zero loses its
  // sign. 1e300 becomes a 1 and 300 zeros, the shortest digits padded out, not the exact binary
  // value of the double.
  struct Case { double d; std::string want; };
  for (auto c : {Case{3.0, "3"}, Case{-0.0, "0"}, Case{2.5, "2.5"}, Case{1e15, "1000000000000000"},
                 Case{1e-7, "0.0000001"}, Case{999999999999999.0, "999999999999999"},
                 Case{999999999999999.5, "999999999999999.5"}, Case{1e300, "1" + std::string(300, '0')},
                 Case{-1.5e17, "-150000000000000000"}, Case{0.00125, "0.00125"}, Case{-2.5e-7, "-0.00000025"}})
    EXPECT_EQ(FmValue::number(c.d).to_search_text(), c.want) << c.d;
}

TEST(Error, Messages) {
  struct Case { Error e; const char* want; };
  // The message is built from the current path, so with_path can fill in a path that was unknown
  // when the error was made. A path byte that is not UTF-8 shows as U+FFFD, and an empty hash or
  // path simply leaves a gap.
  for (auto& c : {Case{Error::invalid("path", "empty vault path"), "invalid path: empty vault path"},
                  Case{Error::changed("notes/a.md", ""), "notes/a.md changed on disk (current hash )"},
                  Case{Error::unsafe_frontmatter("", "x"), "cannot safely edit frontmatter of : x"},
                  Case{Error::unsafe_frontmatter("", "x").with_path("notes/a.md"),
                       "cannot safely edit frontmatter of notes/a.md: x"},
                  Case{Error::other("quota", "over quota"), "over quota"},
                  Case{Error::io("/v/\xff", "boom"), "io error at /v/\xEF\xBF\xBD: boom"},
                  Case{Error::newer_vault("/Users/a/notes"),
                       "vault at /Users/a/notes was written by a newer norv; update the app"}})
    EXPECT_EQ(c.e.message(), c.want);
}

// The error number travels with an Io error, so callers need not read the message text.
TEST(Error, OsErrorNumber) {
  struct Case { Error e; int want; };
  // The number comes only from an errno or an error_code: the same failure given as text yields 0.
  // The 10 of an index error is kept apart, so os_error() does not return it.
  for (auto& c : {Case{Error::io_errno("a.md", ENAMETOOLONG), ENAMETOOLONG},
                  Case{Error::io("a.md", std::error_code(EISDIR, std::system_category())), EISDIR},
                  Case{Error::io("a.md", "File name too long"), 0},
                  Case{Error::index("disk I/O error", 10), 0},
                  Case{Error::invalid("path", "contains a NUL byte"), 0}})
    EXPECT_EQ(c.e.os_error(), c.want) << c.e.message();
  EXPECT_EQ(Error::index("disk I/O error", 10).index_code(), 10);
  EXPECT_EQ(Error::io_errno("a.md", ENOENT).index_code(), 0);
}

// Slugs are settled in order and in place. The first use of a slug keeps it, and a later one takes
// the first free -1, -2 and so on. Here the second "intro" takes intro-1, so the heading that was
// really spelled intro-1 comes too late and becomes intro-1-1.
TEST(ParsedNote, DedupeSlugs) {
  std::vector<Heading> hs(4);
  for (int i = 0; i < 3; ++i) hs[i].slug = "intro";
  hs[3].slug = "intro-1";
  parse::dedupe_slugs(hs);
  EXPECT_EQ(hs[0].slug, "intro");
  EXPECT_EQ(hs[1].slug, "intro-1");
  EXPECT_EQ(hs[2].slug, "intro-2");
  EXPECT_EQ(hs[3].slug, "intro-1-1");
  struct Case { std::vector<const char*> in, want; };
  // Only slugs already given out count as taken. In {a-1, a, a} the third finds a-1 in use and
  // moves on to a-2, while in {a, a, a-1} the second takes a-1 before the heading spelled that way
  // is reached.
  for (const auto& c : {Case{{"a", "a", "a-1"}, {"a", "a-1", "a-1-1"}},
                        Case{{"a-1", "a", "a"}, {"a-1", "a", "a-2"}},
                        Case{{"a", "a", "a-2", "a"}, {"a", "a-1", "a-2", "a-3"}},
                        Case{{"a", "a", "a-1", "a-1", "a"}, {"a", "a-1", "a-1-1", "a-1-2", "a-2"}},
                        Case{{"a", "a-1-1", "a", "a-1", "a"}, {"a", "a-1-1", "a-1", "a-1-2", "a-2"}},
                        Case{{"b", "a", "b", "a", "b-1"}, {"b", "a", "b-1", "a-1", "b-1-1"}}}) {
    std::vector<Heading> got(c.in.size());
    for (size_t i = 0; i < c.in.size(); ++i) got[i].slug = c.in[i];
    parse::dedupe_slugs(got);
    std::string label;
    for (auto s : c.in) label += std::string(s) + " ";
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(got[i].slug, c.want[i]) << label << "#" << i;
  }
  // Many equal headings keep the plain count; the odd one that spells a later candidate is
  // stepped over.
  std::vector<Heading> many(3000);
  for (auto& h : many) h.slug = "x";
  many[1500].slug = "x-1600";
  parse::dedupe_slugs(many);
  EXPECT_EQ(many[1499].slug, "x-1499");
  // The heading at 1500 has its own spelling and uses up no number, so from here the suffix is one
  // behind the index.
  EXPECT_EQ(many[1501].slug, "x-1500");
  EXPECT_EQ(many[1600].slug, "x-1599");
  // x-1600 is taken by the heading at 1500, so this one moves on to x-1601 and the suffix equals
  // the index again up to the end.
  EXPECT_EQ(many[1601].slug, "x-1601");
  EXPECT_EQ(many[2999].slug, "x-2999");
  // A fresh note counts as having good frontmatter, with fm_ok true and no error, until something
  // sets them otherwise.
  ParsedNote empty;
  EXPECT_TRUE(empty.fm_ok);
  EXPECT_FALSE(empty.fm_error);
}
