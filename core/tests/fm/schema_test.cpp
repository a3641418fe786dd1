// Property schema: loading and seeding, warnings, inference, validation, JSON and declaring.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/error.hpp"
#include "core/fm/schema.hpp"
#include "core/vault/schema_file.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace norv::fm::schema;
using norv::FmValue;
using norv::types::PropType;

namespace {
// Takes the property schema through its stages: seeding or importing the file, parsing it with
// warnings, choosing a type for a value, validating properties, writing JSON, and splicing new
// declarations into the file text. Parsing tests work on strings in memory, while loading and
// declaring need TempVault, a temporary folder, because they read and write the schema file. In
// TempVault, path is initialised from tmp, so tmp has to be declared before it.
struct TempVault {
  norv::test_support::TempDir tmp{{.prefix = "norv-schema", .norv_folder = true}};
  fs::path path = tmp.path();
  void put(const std::string& rel, std::string_view bytes) const { tmp.write(rel, bytes); }
  std::string get(const std::string& rel) const { return tmp.read(rel); }
  std::string root() const { return path.string(); }
};

// The path is the one that error messages quote; the Failures test depends on it.
PropertySchema parse(const std::string& s) { return PropertySchema::from_yaml_str(s, "/v/.norv/properties.yaml"); }

// A declaration through the vault's writer into the schema file as it is on disk now (the vault
// is opened on a readable schema, so a broken or missing one can be put there before it runs).
DeclareOutcome declare(const TempVault& v, std::string_view name, PropType type, const std::vector<std::string>& options,
                       const std::vector<std::string>& completed, bool dry_run) {
  // Remember whether the file existed, because the temporary default written below must be removed
  // again if it did not.
  const bool there = fs::exists(v.path / ".norv/properties.yaml");
  const std::string now = there ? v.get(".norv/properties.yaml") : "";
  v.put(".norv/properties.yaml", kDefaultText);
  auto vault = norv::Vault::open_with(v.root());
  // The original bytes go back after the vault is open and before the declaration runs, so the
  // writer meets the file as the test left it.
  if (there) v.put(".norv/properties.yaml", now);
  else fs::remove(v.path / ".norv/properties.yaml");
  return norv::vault::declare_property(*vault, name, type, options, completed, dry_run);
}

std::string error_of(const std::string& s) {
  try {
    parse(s);
  } catch (const norv::Error& e) {
    return e.message();
  }
  // This marker matches no expected message, so a text that parses by mistake fails the caller's
  // prefix checks.
  return "<parsed>";
}
}  // namespace

TEST(SchemaLoad, SeedAndImport) {
  {
    TempVault v;
    PropertySchema s = norv::vault::load_schema(v.root());
    // Loading a vault without a schema file writes the default text to disk as well as returning
    // it parsed.
    EXPECT_EQ(v.get(".norv/properties.yaml"), kDefaultText);
    EXPECT_TRUE(s.properties.empty());
    EXPECT_TRUE(s.warnings.empty());
    EXPECT_EQ(s.order, (std::vector<PropType>{PropType::Checkbox, PropType::Number, PropType::Date, PropType::Datetime,
                                              PropType::List, PropType::Text}));
    EXPECT_EQ(s.date_pattern, kDefaultDatePattern);
    EXPECT_EQ(s.datetime_pattern, kDefaultDatetimePattern);
  }
  {
    TempVault v;
    // Names that are no plain key would leave a file that does not parse; they are skipped.
    v.put(".norv-app/types.json",
          R"({"types": {"due": "date", "aliases": "aliases", "odd": "nonsense", "n": 5, "#bad": "text",
                       "a: b": "text", "x\ny": "text", " pad": "text", "[x": "text"}})");
    PropertySchema s = norv::vault::load_schema(v.root());
    std::string want(kDefaultText);
    // The offset 12 is the length of "properties:" plus its line break, so the text lands as the
    // first lines of that block. The imported names are sorted, with aliases before due although
    // the JSON has them the other way round. The type "aliases" becomes list, while the unknown
    // type "nonsense" and the number 5 are skipped.
    want.insert(want.find("properties:\n") + 12,
                "  # imported from .norv-app/types.json on first open\n  aliases: { type: list }\n  due: { type: date }\n");
    EXPECT_EQ(v.get(".norv/properties.yaml"), want);
    ASSERT_EQ(s.properties.size(), 2u);
    EXPECT_EQ(s.spec("aliases")->type, PropType::List);
    EXPECT_EQ(s.spec("due")->type, PropType::Date);
  }
  {
    TempVault v;
    v.put(".norv/properties.yaml", "properties:\n  a: number\n");
    v.put(".norv-app/types.json", R"({"types": {"due": "date"}})");
    PropertySchema s = norv::vault::load_schema(v.root());
    // An existing schema file turns the import off and must keep its exact bytes.
    EXPECT_EQ(v.get(".norv/properties.yaml"), "properties:\n  a: number\n");
    EXPECT_FALSE(s.spec("due"));
  }
}

// The seeded text is read without the YAML parser; it must read as the parser reads it. The
// same text with one comment line more goes through the parser.
TEST(SchemaParse, SeedReadsAsParsed) {
  PropertySchema seed = parse(std::string(kDefaultText));
  PropertySchema parsed = parse(std::string(kDefaultText) + "# one more comment\n");
  EXPECT_EQ(seed.to_json(), parsed.to_json());
  EXPECT_EQ(seed.order, parsed.order);
  EXPECT_EQ(seed.date_pattern, parsed.date_pattern);
  EXPECT_EQ(seed.datetime_pattern, parsed.datetime_pattern);
  EXPECT_TRUE(seed.warnings.empty());
  EXPECT_TRUE(parsed.warnings.empty());
  EXPECT_TRUE(seed.properties.empty());
  // Compared patterns may look alike and still match differently, so both schemas are also run on
  // values that fit a date, a datetime in either spelling, or neither.
  for (const char* v : {"2024-05-01", "2024-05-01T10:30", "2024-05-01 10:30", "05/01/2024", "x"}) {
    EXPECT_EQ(seed.type_of("x", FmValue::text(v)), parsed.type_of("x", FmValue::text(v))) << v;
    EXPECT_EQ(seed.date_re.matches(v), parsed.date_re.matches(v)) << v;
    EXPECT_EQ(seed.datetime_re.matches(v), parsed.datetime_re.matches(v)) << v;
  }
  // A seed with a declaration added is parsed, declaration and all.
  std::string declared(kDefaultText);
  // The text now differs from the seed, so the shortcut for the seeded text must not drop the new
  // declaration.
  declared.insert(declared.find("properties:\n") + 12, "  due: date\n");
  EXPECT_EQ(parse(declared).spec("due")->type, PropType::Date);
}

TEST(SchemaParse, Declarations) {
  // A declaration may be a bare type name, a mapping or nothing at all. An unknown or missing type
  // falls back to text without a warning, and unknown top-level keys such as "other" are ignored
  // in silence.
  PropertySchema s = parse(
      "properties:\n  a: wibble\n  b:\n  c: number\n  1: text\n  \"1\": checkbox\n"
      "  d: { type: select, options: one, completed: [x, 2, true, null, [y]], default: 3, min: 1, max: .inf,"
      " format: fmt, readonly: true }\n"
      "other: ignored\n");
  EXPECT_TRUE(s.warnings.empty());
  EXPECT_EQ(s.spec("a")->type, PropType::Text);
  EXPECT_EQ(s.spec("b")->type, PropType::Text);
  EXPECT_EQ(s.spec("c")->type, PropType::Number);
  // The integer key 1 and the quoted "1" are one name, and the later declaration replaces the
  // earlier.
  EXPECT_EQ(s.spec("1")->type, PropType::Checkbox);
  // Declared names are looked up with their exact case.
  EXPECT_FALSE(s.spec("C"));
  const PropSpec* d = s.spec("d");
  ASSERT_TRUE(d);
  // A single scalar is not taken as a list of one option.
  EXPECT_TRUE(d->options.empty());
  // Scalars in the list are kept as text, so 2 becomes "2"; the null and the nested list are
  // dropped.
  EXPECT_EQ(d->completed, (std::vector<std::string>{"x", "2", "true"}));
  EXPECT_EQ(d->default_value, FmValue::number(3));
  EXPECT_EQ(d->min, 1.0);
  EXPECT_TRUE(std::isinf(*d->max));
  EXPECT_TRUE(d->readonly);
  EXPECT_TRUE(parse("# only comments\n").properties.empty());
  // With no recognised type name left in the list, the order falls back to the six default types.
  EXPECT_EQ(parse("inference:\n  order: [wibble, 5]\n").order.size(), 6u);
}

TEST(SchemaParse, Warnings) {
  const std::string text =
      "properties:\n"
      "  status:\n"
      "    type: select\n"
      "    colour: red\n"
      "    scopes:\n"
      "      - options: [a]\n"
      "      - path: \"[\"\n"
      "      - path: work/**\n"
      "        extra: 1\n"
      "  flat: { type: text, shade: x }\n";
  PropertySchema s = parse(text);
  struct Want { const char* message; std::optional<uint32_t> line; };
  const Want want[] = {
      {"status: unknown schema key `colour`; recognised keys are type, options, completed, scopes, default, min, max, "
       "format, readonly",
       4},
      {"status: a `scopes` entry has no `path` glob; ignored", 5},
      {"status: scope path \"[\" is not a valid glob (unclosed character class; missing ']'); ignored", 5},
      {"status: unknown key `extra` in a `scopes` entry; recognised keys are path, options, completed", 9},
      {"flat: unknown schema key `shade`; recognised keys are type, options, completed, scopes, default, min, max, "
       "format, readonly",
       std::nullopt},
  };
  // The loop below indexes both lists, so the counts must agree before it runs.
  ASSERT_EQ(s.warnings.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(s.warnings[i].message, want[i].message) << "warning " << i;
    EXPECT_EQ(s.warnings[i].line, want[i].line) << "warning " << i;
    EXPECT_EQ(s.warnings[i].path, ".norv/properties.yaml");
    EXPECT_EQ(s.warnings[i].code, norv::types::DiagnosticCode::SchemaUnknownKey);
  }
  EXPECT_EQ(s.spec("status")->scopes.size(), 1u);
}

TEST(SchemaParse, Failures) {
  std::string bad_date = error_of("inference:\n  date_pattern: '(('\n  datetime_pattern: '(('\n");
  // Both patterns are broken, and the date pattern is the one reported. Only the start of the
  // message is compared, because the regex library's own wording follows it.
  EXPECT_EQ(bad_date.rfind("invalid /v/.norv/properties.yaml: inference.date_pattern \"((\" is not a valid regex (", 0), 0u)
      << bad_date;
  // The message shows the default pattern with its backslashes escaped, so each one appears twice
  // and takes four in this literal.
  EXPECT_NE(bad_date.find("); the default is \"^\\\\d{4}-\\\\d{2}-\\\\d{2}$\""), std::string::npos) << bad_date;
  std::string yaml = error_of("properties: [a\n");
  EXPECT_EQ(yaml.rfind("invalid /v/.norv/properties.yaml: ", 0), 0u) << yaml;
  // The list is still open when the text ends, just after the first line break.
  EXPECT_NE(yaml.find(" at line 2, column 1"), std::string::npos) << yaml;
}

TEST(SchemaInfer, TypeOf) {
  PropertySchema def = parse("");
  // With text first, a boolean is inferred as text. A list is still a list, because text does not
  // take one while list is in the order.
  PropertySchema text_first = parse("inference:\n  order: [text, checkbox, list]\n");
  // Without list in the order, even a list ends up as text.
  PropertySchema no_list = parse("inference:\n  order: [checkbox, text]\n");
  // The value 2024-05-01 has no time part, so it does not fit datetime and falls to text. The
  // declared property skips inference: due is a date even when it holds a number.
  PropertySchema dt_text = parse("inference:\n  order: [datetime, text]\nproperties:\n  due: date\n");
  auto obj = FmValue::object({});
  struct Case { const char* name; const PropertySchema* s; const char* prop; FmValue v; PropType want; bool declared; };
  const Case cases[] = {
      {"date text", &def, "x", FmValue::text("2024-05-01"), PropType::Date, false},
      {"datetime text", &def, "x", FmValue::text("2024-05-01T10:30"), PropType::Datetime, false},
      {"bool", &def, "x", FmValue::boolean(true), PropType::Checkbox, false},
      {"number", &def, "x", FmValue::number(2), PropType::Number, false},
      {"text", &def, "x", FmValue::text("hi"), PropType::Text, false},
      {"empty list", &def, "x", FmValue::list({}), PropType::List, false},
      {"objects", &def, "x", FmValue::list({obj, obj}), PropType::Objects, false},
      {"object", &def, "x", obj, PropType::Object, false},
      {"text before checkbox", &text_first, "x", FmValue::boolean(true), PropType::Text, false},
      {"list still list", &text_first, "x", FmValue::list({}), PropType::List, false},
      {"no list in order", &no_list, "x", FmValue::list({FmValue::number(1)}), PropType::Text, false},
      {"datetime does not fit date", &dt_text, "x", FmValue::date("2024-05-01"), PropType::Text, false},
      {"declared", &dt_text, "due", FmValue::number(1), PropType::Date, true},
  };
  for (const auto& c : cases) {
    auto [t, declared] = c.s->type_of(c.prop, c.v);
    EXPECT_EQ(t, c.want) << c.name;
    // The second half of the pair tells a declared type from a guessed one.
    EXPECT_EQ(declared, c.declared) << c.name;
  }
}

// A date pattern that runs away on a value is an error, not a quiet "does not fit".
TEST(SchemaInfer, PatternHittingTheMatchLimitIsAnError) {
  PropertySchema s = parse("inference:\n  order: [date, text]\n  date_pattern: '(a+)+$'\nproperties:\n  d: date\n");
  // Forty letters can be split into runs in 2^39 ways, and the final "b" makes each of them fail.
  // A backtracking matcher would try them one after another, so the match limit has to end the
  // attempt.
  const FmValue value = FmValue::text(std::string(40, 'a') + "b");
  const std::string want = "the regular expression /(a+)+$/ is too costly to match (match limit exceeded); simplify it";
  try {
    // An undeclared name goes through inference, which tries the date pattern first.
    s.type_of("x", value);
    ADD_FAILURE() << "type_of: expected the matching limit to stop the pattern";
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), want);
  }
  try {
    // A declared date runs the same pattern during validation, so the error must get through there
    // too.
    s.validate("n.md", {{"d", value}});
    ADD_FAILURE() << "validate: expected the matching limit to stop the pattern";
  } catch (const norv::Error& e) {
    EXPECT_EQ(e.message(), want);
  }
  // The same pattern still answers where it can.
  EXPECT_EQ(s.type_of("x", FmValue::text("aaa")).first, PropType::Date);
  // With no "a" to start from, the pattern fails at once and inference moves on to text.
  EXPECT_EQ(s.type_of("x", FmValue::text("b")).first, PropType::Text);
}

TEST(SchemaValidate, Findings) {
  // The two work scopes overlap on purpose, and n has its min above its max so that one value can
  // break both limits.
  PropertySchema s = parse(
      "properties:\n"
      "  sel:\n    type: select\n    options: [a, b]\n"
      "    scopes:\n      - path: work/*\n        options: [w]\n      - path: work/**\n        options: [z]\n"
      "      - path: bare/**\n"
      "  multi: { type: multiselect, options: [a, b, c] }\n"
      "  n: { type: number, min: 10, max: 0 }\n"
      "  d: date\n  lk: link\n  o: objects\n");
  using Code = norv::types::DiagnosticCode;
  struct Case { const char* name; const char* path; norv::types::PropMap props; std::vector<std::pair<std::string, Code>> want; };
  const Case cases[] = {
      {"list in select", "x.md", {{"sel", FmValue::list({FmValue::text("a")})}},
       {{"sel is declared select but holds list", Code::TypeMismatch}}},
      {"unknown options", "x.md", {{"multi", FmValue::list({FmValue::text("x"), FmValue::text("a"), FmValue::number(2)})}},
       {{"multi = \"x\" is not one of [a, b, c]", Code::UnknownOption}, {"multi = \"2\" is not one of [a, b, c]", Code::UnknownOption}}},
      {"first scope wins", "work/n.md", {{"sel", FmValue::text("a")}},
       {{"sel = \"a\" is not one of [w] under scope \"work/*\"", Code::UnknownOption}}},
      {"literal separator", "work/deep/n.md", {{"sel", FmValue::text("a")}},
       {{"sel = \"a\" is not one of [z] under scope \"work/**\"", Code::UnknownOption}}},
      {"scope without options", "bare/n.md", {{"sel", FmValue::text("q")}}, {}},
      {"min and max", "x.md", {{"n", FmValue::number(5)}},
       {{"n = 5 is below min 10", Code::TypeMismatch}, {"n = 5 is above max 0", Code::TypeMismatch}}},
      {"date text", "x.md", {{"d", FmValue::text("soon")}}, {{"d is declared date but holds text", Code::TypeMismatch}}},
      {"null passes", "x.md", {{"d", FmValue::null()}, {"n", FmValue::null()}}, {}},
      {"link number", "x.md", {{"lk", FmValue::number(1)}}, {{"lk is declared link but holds number", Code::TypeMismatch}}},
      {"empty objects", "x.md", {{"o", FmValue::list({})}}, {}},
      {"undeclared", "x.md", {{"zzz", FmValue::number(1)}}, {}},
  };
  for (const auto& c : cases) {
    auto got = s.validate(c.path, c.props);
    // The count must match before got and the expected list are indexed together.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].message, c.want[i].first) << c.name;
      EXPECT_EQ(got[i].code, c.want[i].second) << c.name;
      EXPECT_EQ(got[i].path, c.path) << c.name;
      // Findings name the note but no line, because validation sees property values and not the
      // source text.
      EXPECT_FALSE(got[i].line) << c.name;
    }
  }
}

TEST(SchemaJson, Form) {
  PropertySchema s = parse(
      "properties:\n  z: { type: number, default: 3, max: 5, readonly: false }\n"
      "  a: { type: select, options: [x], scopes: [{ path: p/**, completed: [d] }] }\n");
  // The whole dump is compared, so names are sorted and optional fields show when they are left
  // out: readonly is false and min is unset, and neither appears. The default 3 is written as the
  // text "3", while max stays a number and prints as 5.0. A scope writes its empty options list,
  // but a property without completed values has no such key.
  EXPECT_EQ(s.to_json().dump(),
            R"({"inference":{"date_pattern":"^\\d{4}-\\d{2}-\\d{2}$","datetime_pattern":"^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}",)"
            R"("order":["checkbox","number","date","datetime","list","text"]},"properties":{"a":{"options":["x"],)"
            R"("scopes":[{"completed":["d"],"options":[],"path":"p/**"}],"type":"select"},"z":{"default":"3","max":5.0,"type":"number"}}})");
}

TEST(SchemaDeclare, Splices) {
  struct Case {
    const char* name;
    std::string before;
    const char* prop;
    std::vector<std::string> options;
    std::string after;  // empty: refused with `refusal`
    std::string refusal;
  };
  std::string def(kDefaultText);
  std::string def_after = def;
  // Options that YAML could read as something other than plain text are quoted: "yes", "a:b",
  // "2024" and the empty one. "In Progress" keeps its space without quotes.
  def_after.insert(def_after.find("properties:\n") + 12, "  status:\n    type: select\n    options: [active, In Progress, \"yes\", \"a:b\", \"2024\", \"\"]\n");
  // The new entry goes straight after the properties line and copies the style around it: a
  // four-space block gives four and eight spaces, and a CRLF file gets CRLF. If there is no such
  // line, the block is added at the end, after completing an unfinished last line. Layouts that a
  // text splice cannot extend, such as a flow map or tab indents, are refused. The name "#x" would
  // start a comment, so the spliced text would not declare it.
  const Case cases[] = {
      {"default text", def, "status", {"active", "In Progress", "yes", "a:b", "2024", ""}, def_after, ""},
      {"four-space block", "properties:\n    a: text\n", "b", {}, "properties:\n    b:\n        type: select\n    a: text\n", ""},
      {"crlf", "x: 1\r\nproperties:\r\n  a: text\r\n", "b", {}, "x: 1\r\nproperties:\r\n  b:\r\n    type: select\r\n  a: text\r\n", ""},
      {"no anchor", "x: 1", "b", {}, "x: 1\nproperties:\n  b:\n    type: select\n", ""},
      {"comment after anchor", "properties: # mine\n", "b", {}, "properties: # mine\n  b:\n    type: select\n", ""},
      {"quote and backslash", "properties:\n", "b", {"a\"b\\c"}, "properties:\n  b:\n    type: select\n    options: [\"a\\\"b\\\\c\"]\n", ""},
      {"flow map", "x: 1\nproperties: {}\n", "b", {}, "",
       "`properties:` at line 2 is not a block mapping; declare `b` there by hand"},
      {"tabs", "properties:\n\ta: text\n", "b", {}, "",
       "the `properties:` block is indented with tabs at line 2; declare `b` there by hand"},
      {"already declared", "properties: \n  b: { type: text }\n", "b", {}, "",
       "`b` is already declared in .norv/properties.yaml; edit it there"},
      {"name not a key", "properties:\n", "#x", {}, "",
       "splicing `#x` into .norv/properties.yaml would not declare it as asked; declare it there by hand"},
  };
  for (const auto& c : cases) {
    TempVault v;
    v.put(".norv/properties.yaml", c.before);
    DeclareOutcome o = declare(v, c.prop, PropType::Select, c.options, {}, false);
    if (c.after.empty()) {
      EXPECT_FALSE(o.declared) << c.name;
      EXPECT_EQ(o.message, c.refusal) << c.name;
      // A refusal must leave the file byte for byte as it was.
      EXPECT_EQ(v.get(".norv/properties.yaml"), c.before) << c.name;
    } else {
      EXPECT_TRUE(o.declared) << c.name << ": " << o.message;
      // The whole file is compared, so comments, spacing and line ends around the new entry must
      // survive.
      EXPECT_EQ(v.get(".norv/properties.yaml"), c.after) << c.name;
    }
  }
  TempVault v;
  // The file does not parse even before the splice. That is reported in the outcome, not thrown,
  // and only the start of the message is fixed because the parser's own text follows.
  v.put(".norv/properties.yaml", "properties:\n  a: [\n");
  DeclareOutcome broken = declare(v, "b", PropType::Text, {}, {}, false);
  EXPECT_FALSE(broken.declared);
  EXPECT_EQ(broken.message.rfind("splicing `b` into .norv/properties.yaml would not parse: invalid ", 0), 0u) << broken.message;
  v.put(".norv/properties.yaml", def);
  // A dry run reports the same success as a real one, and the next line checks that nothing was
  // written.
  EXPECT_TRUE(declare(v, "b", PropType::Text, {}, {"done"}, true).declared);
  EXPECT_EQ(v.get(".norv/properties.yaml"), def);
  fs::remove(v.path / ".norv/properties.yaml");
  // A missing schema file is thrown as an Error, unlike the refusals above. The helper removes its
  // temporary default again before the declaration runs, so the file really is absent at that
  // point.
  EXPECT_THROW(declare(v, "b", PropType::Text, {}, {}, false), norv::Error);
}
