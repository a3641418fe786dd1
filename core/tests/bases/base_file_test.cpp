// Tests of the .base file model: reading, defaults and warnings, fatal errors, filters and column ids.
#include "core/bases/base_file.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace norv::bases::file {
namespace {

using parse::parse_base;
using serialize::quote;
using serialize::serialize_base;

// Writes the tree as nested calls, for example and(a,or(b,c)), by calling itself for each child. A
// leaf is its own text, so grouping and order both show in a comparison.
std::string show_filter(const Filter& f) {
  if (f.kind == Filter::Kind::Leaf) return f.leaf;
  std::string out = f.kind == Filter::Kind::And ? "and(" : f.kind == Filter::Kind::Or ? "or(" : "not(";
  for (size_t i = 0; i < f.children.size(); ++i) out += (i ? "," : "") + show_filter(f.children[i]);
  return out + ")";
}

// Every field of the model that a reader fills, as one text, for comparing two reads.
std::string describe(const BaseFile& b) {
  // "-" stands for a missing optional. This line comes first and the folder line last, and
  // DefaultsAndWarnings cuts the view lines out between the two, so moving either one breaks that
  // test.
  std::string out = fmt::format("filters={} default={}\n", b.filters ? show_filter(*b.filters) : "-", b.default_view);
  for (const auto& [n, e] : b.formulas) out += fmt::format("formula {}={}\n", n, e);
  for (const auto& [n, e] : b.summaries) out += fmt::format("summary {}={}\n", n, e);
  // Only the number of extra keys is written for a property, while views and the base list their
  // extra keys by name.
  for (const auto& p : b.properties) out += fmt::format("prop {} {} extra={}\n", p.id, p.display_name.value_or("-"), p.extra.size());
  for (const auto& v : b.views) {
    out += fmt::format("view {}:{} filters={} limit={}", v.name, v.view_type, v.filters ? show_filter(*v.filters) : "-", v.limit);
    // The columns come from order(), not from the stored order_list, so a view without an order
    // shows the default file.name here.
    for (const auto& o : v.order()) out += " o:" + o;
    for (const auto& s : v.sort) out += fmt::format(" s:{}{}", s.property, s.direction == SortDirection::Desc ? "-" : "+");
    if (v.group_by) out += fmt::format(" g:{}{}", v.group_by->property, v.group_by->direction == SortDirection::Desc ? "-" : "+");
    for (const auto& [c, n] : v.summaries) out += fmt::format(" sum:{}={}", c, n);
    for (const auto& [k, _] : v.extra) out += " x:" + k;
    out += "\n";
  }
  for (const auto& [k, _] : b.extra) out += "extra " + k + "\n";
  out += fmt::format("folder={} template={}\n", b.new_item_folder.value_or("-"), b.new_item_template.value_or("-"));
  return out;
}

// Joins the messages in the order they were reported, one per line. Fatal errors arrive through
// the same warnings list, so the FatalErrors test uses this as well.
std::string messages(const ParsedBase& p) {
  std::string out;
  for (const auto& d : p.warnings) out += (out.empty() ? "" : "\n") + d.message;
  return out;
}

// A sample with CRLF line ends, a comment, block and flow style, nested filters, and keys the
// model does not know at three levels: width in a property, unknown at the top and cardSize in a
// view. The round trip test expects it back byte for byte, so an edit here also changes the texts
// expected in ReadsTheModel.
const char* kFull =
    "# crops\r\n"
    "filters:\r\n"
    "  and:\r\n"
    "    - file.ext == \"md\"\r\n"
    "    - or:\r\n"
    "        - status == \"open\"\r\n"
    "        - not: [done]\r\n"
    "formulas:\r\n"
    "  total: price * qty\r\n"
    "properties:\r\n"
    "  note.status:\r\n"
    "    displayName: Status\r\n"
    "    width: 200\r\n"
    "unknown: [1, 2]\r\n"
    "views:\r\n"
    "  - type: table\r\n"
    "    name: All\r\n"
    "    order: [status, file.name, formula.total]\r\n"
    "    sort:\r\n"
    "      - property: price\r\n"
    "        direction: DESC\r\n"
    "    groupBy:\r\n"
    "      property: status\r\n"
    "      direction: ASC\r\n"
    "    limit: 25\r\n"
    "    summaries:\r\n"
    "      price: Sum\r\n"
    "    cardSize: 3\r\n"
    "  - type: cards\r\n"
    "    name: Cards\r\n"
    "    filters: 'status != \"done\"'\r\n"
    "newItemFolder: crops\r\n";

TEST(BaseFile, ReadsTheModel) {
  ParsedBase p = parse_base(kFull);
  EXPECT_EQ(messages(p), "");
  EXPECT_EQ(p.base.line_ending, "\r\n");
  // Bare names gain their prefix on reading: status becomes note.status, while file.name and
  // formula.total stay as they are. The second view gives neither limit nor order, so it shows
  // limit=0 and the column file.name.
  EXPECT_EQ(describe(p.base),
            "filters=and(file.ext == \"md\",or(status == \"open\",not(done))) default=false\n"
            "formula total=price * qty\n"
            "prop note.status Status extra=1\n"
            "view All:table filters=- limit=25 o:note.status o:file.name o:formula.total s:note.price- g:note.status+ "
            "sum:note.price=Sum x:cardSize\n"
            "view Cards:cards filters=status != \"done\" limit=0 o:file.name\n"
            "extra unknown\n"
            "folder=crops template=-\n");
  // The spans follow the order of the source and include the unknown key, not just the keys the
  // model understands.
  std::vector<std::string> keys;
  for (const auto& s : p.base.key_spans) keys.push_back(s.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"filters", "formulas", "properties", "unknown", "views", "newItemFolder"}));
  EXPECT_EQ(p.base.view_texts.size(), 2u);
}

TEST(BaseFile, DefaultsAndWarnings) {
  struct Case {
    const char* text;
    const char* views;  // the views as describe() writes them
    const char* warnings;
  };
  // A missing or null views key gives one Table view, while an explicit empty list gives none. In
  // the same way a missing order means file.name, but order: [] means no columns. A limit of 2.9
  // is cut to 2, and one that cannot be used becomes 0 with a warning. A sort entry whose column
  // is not a string falls back to its property.
  for (const Case& c : std::initializer_list<Case>{
           {"", "view Table:table filters=- limit=0 o:file.name\n", ""},
           {"views:\n", "view Table:table filters=- limit=0 o:file.name\n", ""},
           {"views: []\n", "", ""},
           {"views:\n  - {type: table, name: T, order: []}\n", "view T:table filters=- limit=0\n", ""},
           {"views:\n  - {type: table, name: T, limit: \"25\"}\n", "view T:table filters=- limit=25 o:file.name\n",
            "\"limit\" in view \"T\" is the string \"25\"; the reference implementation discards it; norv reads it as a number"},
           {"views:\n  - {type: table, name: T, limit: 2.9}\n", "view T:table filters=- limit=2 o:file.name\n", ""},
           {"views:\n  - {type: table, name: T, limit: -3}\n", "view T:table filters=- limit=0 o:file.name\n",
            "\"limit\" in view \"T\" is not a positive number; ignored"},
           {"views:\n  - {type: table, name: T, limit: \"+\"}\n", "view T:table filters=- limit=0 o:file.name\n",
            "\"limit\" in view \"T\" is not a positive number; ignored"},
           {"views:\n  - {type: table, name: T, sort: [{property: a, direction: desc}]}\n",
            "view T:table filters=- limit=0 o:file.name s:note.a-\n",
            "`sort.direction` in view \"T\" is \"desc\"; the reference implementation accepts only `ASC`/`DESC` and "
            "discards the entry; norv accepts it"},
           {"views:\n  - {type: table, name: T, sort: [{property: a, direction: Descending}]}\n",
            "view T:table filters=- limit=0 o:file.name s:note.a+\n",
            "`sort.direction` in view \"T\" is \"Descending\", which is neither ASC nor DESC; treated as ASC"},
           {"views:\n  - {type: table, name: T, sort: [{column: c, property: p, direction: ASC}, {column: 1, property: p, direction: ASC}]}\n",
            "view T:table filters=- limit=0 o:file.name s:note.c+ s:note.p+\n", ""},
           {"views:\n  - {type: table, name: T, query: x, filters: null}\n", "view T:table filters=- limit=0 o:file.name x:query\n",
            "view \"T\" has a key named `query`, which the reference implementation silently deletes on save because it "
            "collides with an own property of its view config; we keep it"},
           {"properties:\n  status:\n    displayName: S\n", "view Table:table filters=- limit=0 o:file.name\n",
            "`properties.status` is inert in the reference implementation: the config is stored under the raw key while "
            "every consumer looks up `note.status`. We canonicalise it, so it takes effect"},
       }) {
    ParsedBase p = parse_base(c.text);
    std::string views;
    for (const auto& v : p.base.views) {
      // Each view is described alone in an otherwise empty base, so just the filters line stands
      // before it and the folder line after it. The substr keeps what lies between: it starts
      // after the first line end and stops before "folder=".
      std::string one = describe(BaseFile{.views = {v}});
      views += one.substr(one.find('\n') + 1, one.find("folder=") - one.find('\n') - 1);
    }
    // Odd values are warned about and replaced, but they must not make the base invalid.
    EXPECT_FALSE(p.base.invalid) << c.text;
    EXPECT_EQ(views, c.views) << c.text;
    EXPECT_EQ(messages(p), c.warnings) << c.text;
  }
}

TEST(BaseFile, FatalErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each of these texts must give an invalid base without views and exactly the message shown. A
  // view without a name is reported by its position, counted from 1; once the name is known, the
  // message uses it.
  for (const Case& c : std::initializer_list<Case>{
           {"- a\n", "Query is an invalid format. It should be a YAML object.\nthe reference implementation accepts a "
                     "root-level YAML sequence and silently reshapes it into a mapping with the keys \"0\", \"1\", …; we reject it"},
           {"5\n", "Query is an invalid format. It should be a YAML object."},
           {"views: 3\n", "Views must be an array"},
           {"views:\n  - table\n", "Missing or invalid \"name\" in view 1"},
           {"views:\n  - {name: V}\n", "\"type\" is required in view \"V\""},
           {"views:\n  - {name: V, type: table, order: x}\n", "\"order\" must be a array in view \"V\""},
           {"views:\n  - {name: V, type: table, groupBy: x}\n", "\"groupBy\" must be a object in view \"V\""},
           {"views:\n  - {name: V, type: table, filters: 5}\n",
            "Unable to parse filters in view \"V\": \"filters\" must be a string or an object"},
           {"filters: {and: [a], or: [b]}\n", "\"filters\" may only have one of an \"and\", \"or\", or \"not\" keys."},
           {"filters: {and: x}\n", "\"and\" filter must be an array"},
           {"formulas: [a]\n", "\"formulas\" must be a object"},
           {"formulas: {a: 1}\n", "Formula values must be strings. Value for property a is not."},
           {"newItemFolder: 3\n", "\"newItemFolder\" must be a string"},
       }) {
    ParsedBase p = parse_base(c.text);
    EXPECT_TRUE(p.base.invalid) << c.text;
    EXPECT_TRUE(p.base.views.empty()) << c.text;
    EXPECT_EQ(messages(p), c.message) << c.text;
  }
  // An unclosed flow sequence is a YAML syntax error. Just the start of its message is pinned, but
  // there must be a single warning and it must carry a line and a column.
  ParsedBase bad = parse_base("views: [\n");
  ASSERT_EQ(bad.warnings.size(), 1u);
  EXPECT_TRUE(bad.warnings[0].message.starts_with("Unable to parse your base file: "));
  EXPECT_TRUE(bad.warnings[0].line && bad.warnings[0].column);
}

TEST(BaseFile, DeepFilterTreesAreRefused) {
  std::string text = "filters:\n";
  std::string open, close;
  // The comma operator grows both strings in one statement, so the brackets stay paired. Two
  // rounds around x would give {and: [{and: [x]}]}. Five levels beyond the limit are built here,
  // so the test does not pin the exact edge.
  for (int i = 0; i < kMaxFilterDepth + 5; ++i) open += "{and: [", close += "]}";
  text = "filters: " + open + "x" + close + "\n";
  ParsedBase p = parse_base(text);
  EXPECT_TRUE(p.base.invalid);
  EXPECT_EQ(messages(p), fmt::format("\"filters\" nest deeper than {} levels", kMaxFilterDepth));
  open.clear(), close.clear();
  // Ten levels must still be read, which shows that the refusal above comes from the depth and not
  // from nesting itself. Both strings are emptied first because they are reused.
  for (int i = 0; i < 10; ++i) open += "{or: [", close += "]}";
  EXPECT_FALSE(parse_base("filters: " + open + "x" + close + "\n").base.invalid);
}

TEST(BaseFile, FilterTest) {
  // Returns a copy of the filter, since the parsed base is a temporary that ends with the
  // statement; a reference into it would dangle. The dereference needs a text that yields a
  // filter.
  auto f = [](const char* yaml) { return *parse_base(std::string("filters: ") + yaml + "\n").base.filters; };
  auto yes = [](const std::string& leaf) { return leaf == "y"; };
  // An empty and holds, an empty or does not, and an empty not holds. not means that none of its
  // children hold, so [n, y] fails because of y alone.
  EXPECT_TRUE(f("{and: []}").test(yes));
  EXPECT_FALSE(f("{or: []}").test(yes));
  EXPECT_TRUE(f("{not: []}").test(yes));
  EXPECT_FALSE(f("{not: [n, y]}").test(yes));
  EXPECT_TRUE(f("{or: [n, {and: [y, y]}]}").test(yes));
  // Leaves are collected depth first, in the order they are written, and the groups themselves add
  // nothing.
  std::vector<std::string> leaves;
  f("{and: [a, {or: [b, c]}, d]}").leaves(leaves);
  EXPECT_EQ(leaves, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(BaseFile, FenceTabs) {
  // YAML does not allow tabs as indentation, so the fence reader is compared with the plain reader
  // given four spaces for each tab.
  EXPECT_EQ(describe(parse::parse_base_fence("views:\n\t- type: table\n\t\tname: T\n").base),
            describe(parse_base("views:\n    - type: table\n        name: T\n").base));
}

TEST(ColumnIds, Conversions) {
  struct Case {
    const char* id;
    const char* canonical;
  };
  // The prefixes are case sensitive, so "Note.x" is an ordinary name and becomes note.Note.x. A
  // bare "file" means file.file, but a bare "formula" or "note" is a property of that name.
  for (const Case& c : std::initializer_list<Case>{{"note.x", "note.x"}, {"file.size", "file.size"}, {"formula.x", "formula.x"},
                                                   {"formula", "note.formula"}, {"file", "file.file"}, {"note", "note.note"},
                                                   {"Note.x", "note.Note.x"}, {"", "note."}})
    EXPECT_EQ(canonical_column_id(c.id), c.canonical) << c.id;
  // The note. prefix is dropped only where the short form still reads back as the same column.
  // note.file keeps it because "file" would mean file.file, and note.formula.y keeps it because
  // "formula.y" would mean a formula. The second check in the loop holds this rule for each case.
  for (const Case& c : std::initializer_list<Case>{{"note.file", "note.file"}, {"note.files", "files"}, {"file.file", "file"},
                                                   {"note.", "note."}, {"note.a.b", "a.b"}, {"note.formula.y", "note.formula.y"}}) {
    EXPECT_EQ(denormalize_column_id(c.id), c.canonical) << c.id;
    EXPECT_EQ(canonical_column_id(denormalize_column_id(c.id)), c.id) << c.id;
  }
  // Only a known prefix is split off, at the first dot: note.a.b names the property a.b. With an
  // unknown prefix, as in x.y, the whole id is the property name.
  EXPECT_EQ(split_column_id("note.a.b"), std::make_pair(ColumnKind::Note, std::string_view("a.b")));
  EXPECT_EQ(split_column_id("x.y"), std::make_pair(ColumnKind::Note, std::string_view("x.y")));
  EXPECT_EQ(split_column_id("formula.total"), std::make_pair(ColumnKind::Formula, std::string_view("total")));
  // Which summaries exist depends on the kind of value as well as the name: there is no Sum for
  // dates, and Range differs between numbers and dates. Names are case sensitive, so "sum" finds
  // nothing.
  EXPECT_FALSE(builtin_summary("Sum", SummaryKind::date));
  EXPECT_NE(builtin_summary("Range", SummaryKind::number), builtin_summary("Range", SummaryKind::date));
  EXPECT_FALSE(builtin_summary("Checked", SummaryKind::other));
  EXPECT_FALSE(builtin_summary("sum", SummaryKind::number));
  EXPECT_EQ(builtin_summary("Empty", SummaryKind::other), "values.filter(value.isType(\"null\")).length");
}

TEST(BaseWriter, Quote) {
  // A colon needs quotes only before a space or at the end of the text, so a:b stays plain while
  // the cases below quote "a: b" and "x:".
  for (const char* plain : {"status", "note.status", "Done", "a:b", "x y"}) EXPECT_EQ(quote(plain), plain);
  struct Case {
    const char* text;
    const char* quoted;
  };
  // Unquoted, these would read back as something else: " x" would lose its space, " #" would start
  // a comment, and yes, No, 1.5, 1e3 and inf can be taken for booleans or numbers.
  for (const Case& c : std::initializer_list<Case>{
           {"", "\"\""}, {" x", "\" x\""}, {"a: b", "\"a: b\""}, {"a #b", "\"a #b\""}, {"-x", "\"-x\""}, {"yes", "\"yes\""},
           {"No", "\"No\""}, {"1.5", "\"1.5\""}, {"1e3", "\"1e3\""}, {"inf", "\"inf\""}, {"x:", "\"x:\""},
           {"a\nb", "\"a\\nb\""}, {"say \"hi\"\n", "\"say \\\"hi\\\"\\n\""},
           // Reserved indicators and control characters: plain or raw they would not read back.
           {"@home", "\"@home\""}, {"`code`", "\"`code`\""}, {"a\rb", "\"a\\rb\""}, {"bell\x07", "\"bell\\x07\""},
       })
    EXPECT_EQ(quote(c.text), c.quoted) << c.text;
}

TEST(BaseWriter, SplicesAndRoundTrips) {
  ParsedBase p = parse_base(kFull);
  // An unchanged model must be written back byte for byte, with the comment, the CRLF line ends
  // and the unknown keys intact.
  EXPECT_EQ(serialize_base(p.base), kFull);

  // The display map is read as display names and written as a properties block, so its own line
  // disappears from the output. The comment, the view and the blank line around it must survive,
  // and reading the output must give the same model.
  ParsedBase d = parse_base("# top\nviews:\n  - type: table\n    name: T\n\ndisplay: { status: Shown }\n");
  std::string out = serialize_base(d.base);
  EXPECT_EQ(out, "# top\nviews:\n  - type: table\n    name: T\n\nproperties:\n  status:\n    displayName: Shown\n");
  EXPECT_EQ(describe(parse_base(out).base), describe(d.base));
}

TEST(BaseWriter, GeneratedBaseReadsBackToTheSameModel) {
  ParsedBase p = parse_base(kFull);
  BaseFile b = p.base;
  // With the source, the spans and the view texts emptied, there is no earlier text to copy from,
  // so the writer has to build the whole file from the model. A field left filled here could hide
  // a gap in what it generates.
  b.source.clear();
  b.key_spans.clear();
  b.view_texts.clear();
  b.views_head.clear();
  b.line_ending = "\n";
  // Both additions need quoting to survive: the formula name contains ": ", and a view named yes
  // could read back as a boolean.
  b.formulas.emplace_back("odd: name", "\"@x\" + `y`");
  b.views[1].name = "yes";
  std::string text = serialize_base(b);
  ParsedBase back = parse_base(text);
  EXPECT_FALSE(back.base.invalid) << text;
  EXPECT_EQ(describe(back.base), describe(b)) << text;
  // In generated text the unknown key comes ahead of filters, and its flow list [1, 2] is written
  // in block style.
  EXPECT_TRUE(text.starts_with("unknown:\n  - 1\n  - 2\nfilters:\n")) << text;

  // Reading an empty text fills in a Table view, yet writing that model gives an empty text again,
  // so the default never lands in the file.
  BaseFile only_default = parse_base("").base;
  EXPECT_EQ(serialize_base(only_default), "");
  // The model holds note.status, but the file gets the short form status, as denormalize_column_id
  // gives it.
  ViewDef v{.name = "V", .view_type = "table", .order_list = std::vector<std::string>{"note.status", "file.name"}, .limit = 25};
  BaseFile gen{.views = {v}};
  EXPECT_EQ(serialize_base(gen), "views:\n  - type: table\n    name: V\n    order:\n      - status\n      - file.name\n    limit: 25\n");
}

}  // namespace
}  // namespace norv::bases::file

namespace norv::bases::file {
namespace {

// Shows a parsed leaf as operator, property and values, or "-" when there is no structured
// reading. Each value has its own brackets, so one value [x,y] cannot be confused with two values
// [a] [b].
std::string reading(std::string_view leaf) {
  auto s = filter::parse_leaf(leaf);
  if (!s) return "-";
  std::string out = std::string(filter::op_name(s->op)) + " " + s->property;
  for (const auto& v : s->values) out += " [" + v + "]";
  return out;
}

TEST(FilterLeaf, Readings) {
  struct Case {
    const char* leaf;
    const char* want;
  };
  // Ordering against a bare word such as ten has no reading, and numbers keep their spelling, as
  // in 1.50 and +3. Parentheses around a whole comparison are dropped, but in (a == 1) && (b == 2)
  // the first and last do not belong together, so that leaf gets "-". In the last string case the
  // backslash escapes the closing quote, which leaves the string open.
  for (const Case& c : std::initializer_list<Case>{
           {"status == \"done\"", "eq note.status [done]"},
           {"(status == \"done\")", "eq note.status [done]"},
           {"!(status == \"done\")", "-"},
           {"price >= 10", "ge note.price [10]"},
           {"price >= ten", "-"},
           {"price < 1.50", "lt note.price [1.50]"},
           {"done == true", "checked note.done"},
           {"done == false", "unchecked note.done"},
           {"done != true", "-"},
           {"n != +3", "ne note.n [+3]"},
           {"file.hasTag(\"a\", \"b\")", "hasTag file.tags [a]"},
           {"file.inFolder(\"Projects/X\")", "inFolder file.folder [Projects/X]"},
           {"tags.contains(\"x\")", "contains note.tags [x]"},
           {"!tags.contains(\"x\")", "notContains note.tags [x]"},
           {"[\"a\", \"b\"].contains(status)", "anyOf note.status [a] [b]"},
           {"![\"a\", \"b\"].contains(status)", "noneOf note.status [a] [b]"},
           {"[].contains(status)", "-"},
           {"due < date(\"2024-01-01\")", "lt note.due [2024-01-01]"},
           {"title.startsWith(\"A\")", "startsWith note.title [A]"},
           {"title.lower().startsWith(\"a\")", "-"},
           {"a.contains(\"x,y\")", "contains note.a [x,y]"},
           {"(a == 1) && (b == 2)", "-"},
           {"x.isEmpty()", "isEmpty note.x"},
           {"!x.isEmpty()", "isNotEmpty note.x"},
           {"s == \"say \\\"hi\\\"\"", "eq note.s [say \"hi\"]"},
           {"s == \"a\\\"", "-"},
           {"", "-"},
       })
    EXPECT_EQ(reading(c.leaf), c.want) << c.leaf;
  // Spaces around arguments are trimmed, and a trailing comma yields an empty last argument
  // instead of being ignored.
  EXPECT_EQ(filter::split_args("a, b,"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_TRUE(filter::balanced(""));
  // The closing parenthesis stands inside the quoted string and does not count, so the opening one
  // stays unmatched.
  EXPECT_FALSE(filter::balanced("(\"x)\""));
}

}  // namespace
}  // namespace norv::bases::file
