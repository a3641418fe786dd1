// Property values parsed from command-line text and JSON, their renderings, and the guard of the
// single-property edits against an edit made on disk between the read and the write.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands/prop_values.hpp"
#include "cli/records/prop.hpp"
#include "core/error.hpp"
#include "core/vault/testing.hpp"
#include "core/vault/vault.hpp"
#include "core/write.hpp"

namespace {

namespace fs = std::filesystem;
using norv::Error;
using norv::FmValue;
using norv::types::FmList;
using norv::types::PropType;
using namespace norv::cli::commands::prop_values;
using norv::cli::records::prop_display;
using nlohmann::json;

FmValue num(double d) { return FmValue::number(d); }
FmValue txt(const char* s) { return FmValue::text(s); }

TEST(ParsePropValue, TextToValue) {
  struct Case {
    const char* text;
    std::optional<PropType> type;
    FmValue want;
  };
  const std::vector<Case> cases = {
      {"a, b", {}, FmValue::list({txt("a"), txt("b")})},
      {"Hello, world", PropType::Text, txt("Hello, world")},
      {" 1, true, 2024-05-01, x ", {}, FmValue::list({num(1), FmValue::boolean(true), FmValue::date("2024-05-01"), txt("x")})},
      {"True", {}, txt("True")},
      {"On", PropType::Checkbox, FmValue::boolean(true)},
      {"0", PropType::Checkbox, FmValue::boolean(false)},
      {"+5", {}, num(5)},
      {"5-", {}, txt("5-")},
      {"1-2", {}, txt("1-2")},
      {"1e3", {}, num(1000)},
      {"5.", PropType::Number, num(5)},
      {"-INF", PropType::Number, num(-std::numeric_limits<double>::infinity())},
      {"2024-05-01 09:30", {}, FmValue::datetime("2024-05-01 09:30")},
      {"#", PropType::Tags, FmValue::list({txt("")})},
      {" , ,", PropType::Tags, FmValue::list({})},
      {",,", PropType::Links, FmValue::list({})},
      {"x", PropType::Select, txt("x")},
      {"\u00a0tight\u3000", {}, txt("tight")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_prop_value(c.text, c.type), c.want);
  }
  // NaN never equals itself; check its kind instead.
  FmValue nan = parse_prop_value("NaN", PropType::Number);
  EXPECT_TRUE(nan.is_number() && std::isnan(nan.num()));
}

TEST(ParsePropValue, Refusals) {
  struct Case {
    const char* text;
    std::optional<PropType> type;
    std::string message;
  };
  const std::string empty = "invalid value: empty value; a null property is an omitted key — use `norv prop rm`";
  const std::vector<Case> cases = {
      {"  ", {}, empty},
      {"\t\n", PropType::List, empty},
      {"{a: 1}", PropType::Object, "invalid value: an object property cannot be set from the command line; edit the YAML block directly"},
      {"x", PropType::Objects, "invalid value: an object property cannot be set from the command line; edit the YAML block directly"},
      {".", PropType::Number, "invalid value: `.` is not a number"},
      {"1e", PropType::Number, "invalid value: `1e` is not a number"},
      {"2024-5-01", PropType::Date, "invalid value: `2024-5-01` is not a date; expected YYYY-MM-DD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_prop_value(c.text, c.type);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(PropFromJson, Values) {
  EXPECT_EQ(prop_from_json("k", json("2024-05-01")), FmValue::date("2024-05-01"));
  EXPECT_EQ(prop_from_json("k", json("2024-05-01 ")), txt("2024-05-01 "));
  EXPECT_EQ(prop_from_json("k", json("2024-05-01T10:00Z")), FmValue::datetime("2024-05-01T10:00Z"));
  EXPECT_EQ(prop_from_json("k", json::parse("[1, false, \"a\"]")), FmValue::list({num(1), FmValue::boolean(false), txt("a")}));
  struct Case {
    const char* json_text;
    std::string message;
  };
  const std::string null_msg = "invalid property k: null is not a value; a null property is an omitted key — use op `prop_remove`";
  const std::vector<Case> cases = {
      {"null", null_msg},
      {"[1, null]", null_msg},
      {"[[1]]", "invalid property k: nested lists and objects are not frontmatter values"},
      {"[{}]", "invalid property k: nested lists and objects are not frontmatter values"},
      {"{}", "invalid property k: objects are not frontmatter values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json_text);
    try {
      prop_from_json("k", json::parse(c.json_text));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(PropDisplay, QuotesItemsThatWouldBeAmbiguous) {
  struct Case {
    FmValue value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {FmValue::list({txt("a, b"), txt("c")}), "[\"a, b\", c]"},
      {FmValue::list({txt("say \"hi\"\\")}), "[\"say \\\"hi\\\"\\\\\"]"},
      {FmValue::list({txt("[x]\t\n"), txt("tab\there")}), "[\"[x]\\t\\n\", tab\there]"},
      {FmValue::list({txt("e\xcc\x81,\xe2\x80\x8b")}), "[\"e\\u{301},\\u{200b}\"]"},
      {FmValue::list({num(1.5), FmValue::boolean(true)}), "[1.5, true]"},
      {FmValue::list({}), "[]"},
      {FmValue::null(), "(null)"},
      {FmValue::object({{"a", num(1)}, {"b", txt("x")}}), "a: 1, b: x"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].want);
    EXPECT_EQ(prop_display(cases[i].value), cases[i].want);
  }
  EXPECT_EQ(norv::cli::records::prop_to_json(num(std::numeric_limits<double>::infinity())), json(nullptr));
}

struct TempVault {
  fs::path dir;
  std::shared_ptr<norv::Vault> v;
  TempVault() {
    char tmpl[] = "/tmp/norv-prop-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / ".norv");
    v = norv::Vault::open_with(dir.string());
  }
  ~TempVault() {
    norv::vault::testing::before_write = nullptr;
    v.reset();
    fs::remove_all(dir);
  }
  void put(const std::string& rel, const std::string& s) const { std::ofstream(dir / rel, std::ios::binary) << s; }
  std::string get(const std::string& rel) const {
    std::ifstream f(dir / rel, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

// Without an expected hash from the caller, an edit made between the read and the write must
// still not be overwritten.
TEST(PropEdits, EditRacingTheWriteIsKept) {
  struct Case {
    const char* name;
    std::function<std::string(norv::Vault&)> edit;
  };
  const std::vector<Case> cases = {
      {"set", [](norv::Vault& v) { return set_prop_at(v, "n.md", "a", num(2), std::nullopt); }},
      {"remove", [](norv::Vault& v) { return remove_prop_at(v, "n.md", "a", std::nullopt); }},
      {"set in note", [](norv::Vault& v) { return set_prop_in_note(v, "n.md", "a", json(2)); }},
  };
  const std::string outside = "---\na: 1\n---\nwritten elsewhere\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault t;
    t.put("n.md", "---\na: 1\n---\nbody\n");
    norv::vault::testing::before_write = [&](std::string_view) { t.put("n.md", outside); };
    try {
      c.edit(*t.v);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), norv::error::Kind::Changed);
      EXPECT_EQ(e.current_hash(), norv::write::hash_bytes(outside));
    }
    EXPECT_EQ(t.get("n.md"), outside);
  }
}

}  // namespace
