// Tests of table specs read from and written to YAML, and their JSON records.
#include "core/query/serde.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/query/records.hpp"

namespace norv::query {
namespace {

using json::Value;

// Turns the outcome of a parse into one string, so a table row compares whole messages. A document
// that parses gives "<no error>", which equals no wanted text and so fails its row. Exceptions
// that are not Error pass through and fail the test.
std::string error_of(const std::string& yaml) {
  try {
    serde::parse_spec(yaml);
  } catch (const Error& e) {
    return e.message();
  }
  return "<no error>";
}

TEST(ParseSpec, Errors) {
  struct Case {
    const char* yaml;
    const char* want;
  };
  // Rows compare the full message, so a new top-level key changes each row that lists the known
  // keys. Kinds match by exact case, so "MD" is refused and echoed as typed, while the operator
  // "LIKE" is lowercased before it is looked up and comes back as "like". With two unknown keys,
  // the row with `nope` and `x` expects the first one to be named.
  const Case cases[] = {
      {"a: [1\n", "invalid YAML at line 2, column 1: did not find expected ',' or ']'"},
      {"a: 1\n---\nb: 2\n", "multi-document YAML is not a valid view definition"},
      {"- a\n", "a .table file must be a mapping, found a list"},
      {"3: x\n", ".table key must be a string, found an integer"},
      {"nope: 1\n", "unknown .table key \"nope\"; known keys: name, from, where, select, relations, sort, group, view, limit"},
      {"name: [a]\n", "name must be a string, found a list"},
      {"from: x\n", "from must be a mapping, found a string"},
      {"from: {kind: MD}\n", "unknown kind \"MD\"; use md, html, table, base, sheet, workbook, canvas or asset"},
      {"from: {kind: config}\n", "unknown kind \"config\"; use md, html, table, base, sheet, workbook, canvas or asset"},
      {"from: {place: x}\n", "unknown `from` key \"place\"; known keys: kind, folder, tags"},
      {"from: {folder: 3}\n", "from.folder must be a string, found an integer"},
      {"from: {tags: {a: 1}}\n", "from.tags must be a string or a list of strings, found a mapping"},
      {"from: {tags: [a, 2.5]}\n", "from.tags must be a string, found a number"},
      {"where:\n", "where must be a list, found null"},
      {"where: [3]\n", "a `where` entry must be a mapping, found an integer"},
      {"where: [{op: eq}]\n",
       "a `where` entry must have one of `prop`, `search`, `tag`, `link`, `all`, `any` or `not` (found: op)"},
      {"where: [{}]\n", "a `where` entry must have one of `prop`, `search`, `tag`, `link`, `all`, `any` or `not` (found: )"},
      {"where: [{tag: a, prop: b}]\n", "a `tag` predicate does not take \"prop\"; it takes tag"},
      {"where: [{tag: a, op: eq}]\n", "a `tag` predicate does not take \"op\"; it takes tag"},
      {"where: [{search: a, tag: b}]\n", "a `search` predicate does not take \"tag\"; it takes search"},
      {"where: [{prop: a, target: b}]\n", "a `prop` predicate does not take \"target\"; it takes prop, op, value"},
      {"where: [{prop: a, op: LIKE}]\n",
       "unknown operator \"like\"; known: eq, ne, gt, gte, lt, lte, in, nin, contains, starts, ends, empty, notempty"},
      {"where: [{prop: a, op: 1}]\n", "op must be a string, found an integer"},
      {"where: [{prop: 1}]\n", "prop must be a string, found an integer"},
      {"where: [{prop: a, value: {x: 1}}]\n", "a predicate value cannot be a mapping"},
      {"where: [{prop: a, value: [1, {x: 1}]}]\n", "a predicate value cannot be a mapping"},
      {"where: [{link: out, target: x}]\n", "unknown link direction \"out\"; use to or from"},
      {"where: [{link: to}]\n", "a link predicate needs `target`"},
      {"where: [{link: to, target: [x]}]\n", "link target must be a string, found a list"},
      {"where: [{all: x}]\n", "all must be a list, found a string"},
      {"where: [{not: [x]}]\n", "a `where` entry must be a mapping, found a list"},
      {"where: [{any: [{tag: 1}]}]\n", "tag must be a string, found an integer"},
      {"select: [title, 3]\n", "select must be a string, found an integer"},
      {"select: {a: 1}\n", "select must be a string or a list of strings, found a mapping"},
      {"relations: [a]\n", "relations must be a mapping, found a list"},
      {"relations: {author: x}\n", "relation author must be a mapping, found a string"},
      {"relations: {a: {via: link}}\n", "unknown relation via \"link\"; only `prop` is supported"},
      {"relations: {a: {kind: x}}\n", "unknown relation key \"kind\"; known keys: via, prop"},
      {"relations: {a: {prop: 1}}\n", "relation prop must be a string, found an integer"},
      {"relations: {a.b: {}}\n", "relation name \"a.b\" must be a single identifier without a dot"},
      {"relations: {\"\": {}}\n", "relation name \"\" must be a single identifier without a dot"},
      {"relations: {a: {prop: \"\"}}\n", "relation \"a\" has an empty `prop`"},
      {"sort: 3\n", "sort must be a list, found an integer"},
      {"sort: [[a]]\n", "a sort entry must be a string or a mapping, found a list"},
      {"sort: [{dir: desc}]\n", "a sort entry needs `prop`"},
      {"sort: {prop: a, dir: up}\n", "unknown sort direction \"up\"; use asc or desc"},
      {"sort: {prop: a, by: x}\n", "unknown sort key \"by\"; known keys: prop, dir"},
      {"view: kanban\n", "unknown view \"kanban\"; use table, board, calendar or list"},
      {"view: Board\n", "a board view needs `group` to say which property forms its columns"},
      {"view: calendar\n", "a calendar view needs `group` to say which property forms its columns"},
      {"limit: 0\n", "limit must be between 1 and 10000 (got 0)"},
      {"limit: 10001\n", "limit must be between 1 and 10000 (got 10001)"},
      {"limit: -1\n", "limit must not be negative"},
      {"limit: '10'\n", "limit must be an integer"},
      {"limit: 1.5\n", "limit must be an integer"},
      {"name: \"a\\tb\"\nnope: 1\nx: 2\n", "unknown .table key \"nope\"; known keys: name, from, where, select, relations, sort, group, view, limit"},
      {"\"a\\nb\": 1\n", "unknown .table key \"a\\nb\"; known keys: name, from, where, select, relations, sort, group, view, limit"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.yaml), c.want) << c.yaml;
}

TEST(ParseSpec, DefaultsAndConveniences) {
  // Four ways to write a document with no content: no bytes, only a comment, and the two spellings
  // of null. Each must give the default spec, not the "must be a mapping" error that a list gets.
  for (const char* empty : {"", "# only a comment\n", "~\n", "null\n"}) {
    TableSpec s = serde::parse_spec(empty);
    EXPECT_EQ(s, TableSpec{}) << empty;
    // The view and the limit are written even at their defaults; empty or unset fields are left
    // out.
    EXPECT_EQ(s.to_yaml(), "view: table\nlimit: 500\n") << empty;
  }
  // A bare string is short for a list of one ascending key, so both spellings must give equal
  // specs, and the writer always produces the long form.
  TableSpec a = serde::parse_spec("sort: title\n");
  TableSpec b = serde::parse_spec("sort: [{prop: title}]\n");
  EXPECT_EQ(a.sort, (std::vector<SortKey>{{"title", false}}));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.to_yaml(), "sort:\n  - prop: title\n    dir: asc\nview: table\nlimit: 500\n");
  // A single mapping also stands for a list of one, and the direction is read in any letter case.
  // The `true` in the expected key means descending.
  EXPECT_EQ(serde::parse_spec("sort: {prop: due, dir: DESC}\n").sort, (std::vector<SortKey>{{"due", true}}));
  // A null `sort` counts as empty, whereas a null `where` is refused in the error table above.
  EXPECT_TRUE(serde::parse_spec("sort:\n").sort.empty());
  EXPECT_EQ(serde::parse_spec("select: title\n").select, std::vector<std::string>{"title"});

  // View names are read in any letter case and written back in lower case. The group is needed
  // here, since a board without one is refused.
  TableSpec board = serde::parse_spec("view: Board\ngroup: status\n");
  EXPECT_EQ(board.view, TableView::Board);
  EXPECT_EQ(board.to_yaml(), "group: status\nview: board\nlimit: 500\n");

  // The input names `b` before `a`, but relations are kept sorted by name, so both the first entry
  // and the written text start with `a`. The order in the source file is not preserved.
  TableSpec rel = serde::parse_spec("relations:\n  b: {via: prop, prop: owner}\n  a: {}\n");
  ASSERT_EQ(rel.relations.size(), 2u);
  EXPECT_EQ(rel.relations.begin()->first, "a");
  // An empty mapping is a valid relation: its `prop` stays unset, and the writer still gives it
  // `via: prop`.
  EXPECT_FALSE(rel.relations.at("a").prop);
  EXPECT_EQ(rel.to_yaml(), "relations:\n  a:\n    via: prop\n  b:\n    via: prop\n    prop: owner\nview: table\nlimit: 500\n");

  TableSpec w = serde::parse_spec(
      "where:\n  - {prop: status}\n  - {prop: status, op: EMPTY}\n  - {link: To, target: a.md}\n"
      "  - {prop: n, value: [1, [2, x]]}\n  - {prop: x, value: .inf}\n  - {prop: y, value: 2.5}\n");
  ASSERT_EQ(w.where.size(), 6u);
  // A predicate with neither `op` nor `value` means "equals null".
  EXPECT_EQ(w.where[0], Predicate::prop("status", CmpOp::Eq, nullptr));
  EXPECT_EQ(w.where[1], Predicate::prop("status", CmpOp::Empty, nullptr));
  EXPECT_EQ(w.where[2], Predicate::link("a.md", LinkDirection::To));
  EXPECT_EQ(w.where[3].value, Value::parse(R"([1,[2,"x"]])"));
  // An infinite number has no JSON form, so `.inf` is kept as text while 2.5 on the next line
  // becomes a number.
  EXPECT_EQ(w.where[4].value, Value(".inf"));
  EXPECT_EQ(w.where[5].value, Value(2.5));
}

TEST(ParseSpec, DeepNestingIsRefused) {
  std::string deep = "where:\n  - ";
  // Wraps one tag in 100 `not` mappings: more than the 64 levels that `where` allows, yet few
  // enough for the YAML reader to accept, so the refusal has to come from the parser's own depth
  // check.
  for (int i = 0; i < 100; ++i) deep += "{not: ";
  deep += "{tag: a}";
  for (int i = 0; i < 100; ++i) deep += "}";
  deep += "\n";
  EXPECT_EQ(error_of(deep), "`where` entries nest more than 64 levels deep");
  // Nesting far beyond any stack is stopped by the YAML reader before anything recurses.
  std::string deeper = "where: " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  // Only the start of the message is compared, because the rest is the YAML reader's own wording.
  EXPECT_NE(error_of(deeper).find("invalid YAML at line 1"), std::string::npos);
}

TEST(YamlScalar, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Text stays plain only if it reads back as the same string. "No" and "~" would turn into a
  // boolean and a null, and "- x" into a list entry, while "-x" has no space after its dash and
  // needs no quotes.
  const Case cases[] = {
      {"Work", "Work"},
      {"Projects/Active", "Projects/Active"},
      {"due date", "due date"},
      {"file.name", "file.name"},
      {"Müller", "Müller"},
      {"", "\"\""},
      {"true", "\"true\""},
      {"No", "\"No\""},
      {"~", "\"~\""},
      {"2024-01-01", "\"2024-01-01\""},
      {"a:b", "\"a:b\""},
      {"x#y", "\"x#y\""},
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      // Texts that would read back as numbers or as a sequence entry are quoted too.
      {"-5", "\"-5\""},
      {".5", "\".5\""},
      {"-.inf", "\"-.inf\""},
      {".NaN", "\".NaN\""},
      {"- x", "\"- x\""},
      {"-", "\"-\""},
      {"-x", "-x"},
      {"line\nfeed", "\"line\\nfeed\""},
      {"tab\there", "\"tab\\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(serde::yaml_scalar(c.in), c.want) << c.in;
}

TEST(WhereToYaml, Layouts) {
  struct Case {
    const char* name;
    Predicate p;
    const char* want;
  };
  const Case cases[] = {
      {"empty writes no value", Predicate::prop("status", CmpOp::Empty, Value("x")), "  - prop: status\n    op: empty\n"},
      {"list value", Predicate::prop("n", CmpOp::In, Value::parse(R"([1,"a b",null])")),
       "  - prop: n\n    op: in\n    value:\n      - 1\n      - a b\n      - null\n"},
      {"nested list", Predicate::prop("n", CmpOp::In, Value::parse(R"([[1,2]])")),
       "  - prop: n\n    op: in\n    value:\n      - [1,2]\n"},
      {"empty list", Predicate::prop("n", CmpOp::In, Value::array()), "  - prop: n\n    op: in\n    value: []\n"},
      {"whole number", Predicate::prop("n", CmpOp::Gt, Value(3.0)), "  - prop: n\n    op: gt\n    value: 3\n"},
      {"null value", Predicate::prop("n", CmpOp::Eq), "  - prop: n\n    op: eq\n    value: null\n"},
      {"tag quoted", Predicate::tag("a#b"), "  - tag: \"a#b\"\n"},
      {"link", Predicate::link("x.md", LinkDirection::From), "  - link: from\n    target: x.md\n"},
      {"not", Predicate::negate(Predicate::prop("status", CmpOp::Eq, Value("done"))),
       "  - not:\n      prop: status\n      op: eq\n      value: done\n"},
      {"not of all", Predicate::negate(Predicate::all({Predicate::tag("a"), Predicate::search("b c")})),
       "  - not:\n      all:\n        - tag: a\n        - search: b c\n"},
      {"any", Predicate::any({Predicate::tag("a")}), "  - any:\n      - tag: a\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    // Level 1 means one step of two spaces before the dash, which is where entries stand below a
    // top-level `where:`.
    serde::where_to_yaml(out, c.p, 1);
    EXPECT_EQ(out, c.want) << c.name;
    TableSpec s;
    // The same predicate then goes through a whole document as the only entry of an otherwise
    // default spec. For the whole number row this also needs the `3` that is read back to compare
    // equal to the 3.0 that was written.
    s.where.push_back(c.p);
    TableSpec back = serde::parse_spec(s.to_yaml());
    // The `empty` operator writes no value, so the "x" of the first row cannot come back from the
    // text. It is put back by hand so that the comparison covers everything else.
    if (c.p.type == Predicate::Type::Prop && c.p.op == CmpOp::Empty) back.where[0].value = c.p.value;
    EXPECT_EQ(back, s) << c.name << " reads back";
  }
}

// ---- round trip over generated specs --------------------------------------------------------

class Gen {
 public:
  // A seed fixes the whole sequence of draws, so a failing seed can be run again. Adding, removing
  // or reordering a draw changes the specs that the seeds stand for, and so may another standard
  // library, whose distributions can differ.
  explicit Gen(uint32_t seed) : rng_(seed) {}
  // Gives 0 to n - 1. The argument must be at least 1: for 0 the subtraction wraps round to the
  // largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string text() {
    // Pieces that YAML could take for something other than text, such as numbers, nulls, comments,
    // anchors, block markers and line breaks. Joining them also makes mixtures that no single
    // piece shows, for example "-" followed by " lead".
    static const char* const kPieces[] = {"a", "Status", "due date", "-5", ".5", "1e3", "true", "~", "No",
                                          "x:y", "#tag", " lead", "trail ", "line\nfeed", "tab\t", "é",
                                          "\"q\"", "back\\slash", "-", "- item", "null", "2024-01-01", "@today",
                                          "[x]", "{y}", "a/b.md", "", "0x1F", ".inf", "&anchor", "*ref", "!tag",
                                          "%", "`tick`", "?", "|", ">", "\xc2\x85", "\xe2\x80\xa8"};
    std::string out;
    size_t n = pick(3);
    // The `<=` gives one to three pieces for a draw of 0 to 2. The text can still be empty,
    // because one of the pieces is.
    for (size_t i = 0; i <= n; ++i) out += kPieces[pick(std::size(kPieces))];
    return out;
  }

  Value scalar() {
    switch (pick(6)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return int64_t(pick(2000)) - 1000;
      // Eighths are exact in binary and need at most three decimals, so no rounding can disturb
      // the comparison. The range is -1250 to 1249.875, whole numbers included.
      case 3: return (double(pick(20000)) - 10000) / 8;
      default: return text();
    }
  }

  Value value(int depth) {
    // Lists occur at depths 0 and 1 only, so the deepest value is a scalar inside a list inside a
    // list. A list holds up to three entries and may be empty.
    if (depth < 2 && pick(4) == 0) {
      Value list = Value::array();
      size_t n = pick(4);
      for (size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
      return list;
    }
    return scalar();
  }

  Predicate predicate(int depth) {
    // From depth 3 on only the four kinds without children are drawn, which ends the recursion and
    // keeps the nesting far below the limit of 64.
    size_t kind = depth < 3 ? pick(7) : pick(4);
    switch (kind) {
      case 0: {
        // The 13 is the number of operators that the parser's error message lists. A new operator
        // is not generated until this count is raised.
        CmpOp op = static_cast<CmpOp>(pick(13));
        // These two operators are written without a value, so any value other than null would be
        // lost on the way back and fail the comparison.
        Value v = op == CmpOp::Empty || op == CmpOp::NotEmpty ? Value(nullptr) : value(0);
        return Predicate::prop(text(), op, v);
      }
      case 1: return Predicate::search(text());
      case 2: return Predicate::link(text(), pick(2) ? LinkDirection::From : LinkDirection::To);
      case 3: return Predicate::tag(text());
      case 4:
      case 5: {
        std::vector<Predicate> children;
        size_t n = pick(3);
        for (size_t i = 0; i < n; ++i) children.push_back(predicate(depth + 1));
        return kind == 4 ? Predicate::all(std::move(children)) : Predicate::any(std::move(children));
      }
      default: return Predicate::negate(predicate(depth + 1));
    }
  }

  TableSpec spec() {
    TableSpec s;
    if (pick(2)) s.name = text();
    // Eight kinds can be named in a `from`. The cast relies on them being the first eight enum
    // values, with `config`, which the parser refuses, outside that range.
    if (pick(2)) s.from.kind = static_cast<types::Kind>(pick(8));
    if (pick(2)) s.from.folder = text();
    // The draw is made once, when the loop starts, so it fixes the count: here 0 to 2 tags.
    for (size_t i = pick(3); i > 0; --i) s.from.tags.push_back(text());
    for (size_t i = pick(4); i > 0; --i) s.where.push_back(predicate(0));
    for (size_t i = pick(3); i > 0; --i) s.select.push_back(text());
    for (size_t i = pick(3); i > 0; --i) {
      // The "r" and a number give a name without a dot, as the parser demands. The empty substring
      // adds nothing to it, but its text() call still draws from the generator, so dropping it
      // would change what follows for a seed. A repeated number replaces the earlier relation.
      std::string name = "r" + std::to_string(pick(100)) + text().substr(0, 0);
      Relation r;
      // The added "p" keeps the property from being empty, which the parser refuses.
      if (pick(2)) r.prop = text() + "p";
      s.relations[name] = r;
    }
    for (size_t i = pick(3); i > 0; --i) s.sort.push_back(SortKey{text(), pick(2) == 1});
    if (pick(2)) s.group = text();
    s.view = static_cast<TableView>(pick(4));
    // Boards and calendars without a group are refused by the parser, so one is filled in when
    // none was drawn.
    if ((s.view == TableView::Board || s.view == TableView::Calendar) && !s.group) s.group = "status";
    // Covers exactly the accepted range, 1 to 10000.
    s.limit = 1 + pick(10000);
    return s;
  }

 private:
  std::mt19937 rng_;
};

TEST(SpecYaml, RoundTripsGeneratedSpecs) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    Gen g(seed);
    TableSpec s = g.spec();
    std::string yaml = s.to_yaml();
    TableSpec back;
    // A refused spec is reported with its seed and its text, and the loop goes on to the next
    // seed.
    try {
      back = serde::parse_spec(yaml);
    } catch (const Error& e) {
      ADD_FAILURE() << "seed " << seed << ": " << e.message() << "\n" << yaml;
      continue;
    }
    EXPECT_EQ(back, s) << "seed " << seed << "\n" << yaml;
    // Writing the spec that was read must give the same text again, which also catches a
    // difference in form that the equality of specs would let pass.
    EXPECT_EQ(back.to_yaml(), yaml) << "seed " << seed;
  }
}

TEST(SpecRecords, PrettyJson) {
  TableSpec s = serde::parse_spec(
      "name: Tasks\nfrom: {kind: md, tags: [work]}\nwhere:\n  - {prop: n, op: in, value: [1, b]}\n"
      "  - not: {any: []}\n  - {link: from, target: a.md}\nrelations: {a: {}, b: {prop: owner}}\n"
      "sort: {prop: due, dir: desc}\nlimit: 5\n");
  json::PrettyWriter w;
  spec_to_pretty(w, s);
  // Unlike the YAML, this form writes unset and empty fields too: `folder` and `group` as null,
  // `select` as an empty list. Only a relation without a `prop` leaves that key out.
  EXPECT_EQ(w.take(), R"({
  "name": "Tasks",
  "from": {
    "kind": "md",
    "folder": null,
    "tags": [
      "work"
    ]
  },
  "where": [
    {
      "prop": "n",
      "op": "in",
      "value": [
        1,
        "b"
      ]
    },
    {
      "not": {
        "any": []
      }
    },
    {
      "link": "from",
      "target": "a.md"
    }
  ],
  "select": [],
  "relations": {
    "a": {
      "via": "prop"
    },
    "b": {
      "via": "prop",
      "prop": "owner"
    }
  },
  "sort": [
    {
      "prop": "due",
      "dir": "desc"
    }
  ],
  "group": null,
  "view": "table",
  "limit": 5
})");
}

}  // namespace
}  // namespace norv::query
