// Whole-binary tests of `norv schema`: the declared-keys table, scope lines, the inference
// block and the problem block in text, and the JSON form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// A throwaway vault on disk that stands as long as the object does. Each test or case builds its
// own, so a schema never carries over, and the command starts inside the folder, so no --vault is
// needed.
struct Vault {
  TempDir dir;
  // With nullopt no properties.yaml is written at all, which is a different case from an empty
  // file. The .norv folder is made either way, since vault discovery looks for it.
  explicit Vault(const std::optional<std::string>& schema) {
    fs::create_directories(dir.path / ".norv");
    if (schema) std::ofstream(dir.path / ".norv/properties.yaml", std::ios::binary) << *schema;
  }
  norv::e2e::Run run(std::vector<std::string> args) const { return run_norv(args, in_dir(dir.str())); }
};

// The block opens with a line feed, so it carries the blank line that sets it off from whatever
// comes before. Tests can append it whole or search for it as a separator.
const std::string kInference =
    "\ninference for undeclared keys\n"
    "  order     checkbox > number > date > datetime > list > text\n"
    "  date      ^\\d{4}-\\d{2}-\\d{2}$\n"
    "  datetime  ^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}\n";

}  // namespace

TEST(Schema, SeededVaultDeclaresNothing) {
  Vault v(std::nullopt);
  auto r = v.run({"schema"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no declared properties; every key's type is inferred from its value\n" + kInference);
  auto j = v.run({"--json", "schema"});
  EXPECT_EQ(j.status, 0);
  // Checked on the raw text, because parsing into nlohmann::json sorts the members and would hide
  // the order they were printed in. The expected prefix is 22 characters long.
  EXPECT_EQ(j.out.substr(0, 22), "{\n  \"diagnostics\": [],") << "members in byte order, diagnostics first";
  auto doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc["inference"]["order"], nlohmann::json::parse(R"(["checkbox","number","date","datetime","list","text"])"));
}

TEST(Schema, Table) {
  // Keys are declared out of order to show that the table sorts them. The number keys cover a
  // lower bound, an upper bound, both and neither.
  Vault v(std::string("properties:\n"
                      "  stage: { type: select, options: [a, b, c], readonly: true }\n"
                      "  effort: { type: number, min: 0 }\n"
                      "  size: { type: number, min: 1, max: 10.5 }\n"
                      "  cap: { type: number, max: 3 }\n"
                      "  plain: { type: number, default: 2 }\n"
                      "  labels:\n"
                      "    type: multiselect\n"
                      "    options: [x, y]\n"
                      "    scopes:\n"
                      "      - path: \"Work/**\"\n"
                      "        options: [w]\n"));
  auto r = v.run({"schema"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Columns are padded by characters, not bytes: "≤ 3" counts as 3 although it takes 5 bytes. The
  // scope's options start at column 21, under OPTIONS, as 8 + 13 columns precede them.
  EXPECT_EQ(r.out,
            "KEY     VALUE TYPE   OPTIONS    DEFAULT\n"
            "cap     number       \u2264 3        -\n"
            "effort  number       \u2265 0        -\n"
            "labels  multiselect  x | y      -\n"
            "  \u21b3 Work/**          w\n"
            "plain   number       -          2\n"
            "size    number       1 \u2026 10.5   -\n"
            "stage   select (ro)  a | b | c  -\n" +
                kInference);
}

TEST(Schema, Problems) {
  // One problem the loader places on its line, one it cannot place.
  const std::string tail_placed =
      "\n1 problem(s) in this file\n"
      "  line 6  owner: unknown schema key `colour`; recognised keys are type, options, completed, scopes, default, "
      "min, max, format, readonly\n"
      "\n`norv check` exits non-zero while any of these stand.\n";
  const std::string tail_unplaced =
      "\n1 problem(s) in this file\n"
      "  owner: unknown schema key `colour`; recognised keys are type, options, completed, scopes, default, "
      "min, max, format, readonly\n"
      "\n`norv check` exits non-zero while any of these stand.\n";
  struct Case {
    const char* name;
    std::string schema;
    const std::string& tail;
    nlohmann::json line;
  };
  std::vector<Case> cases = {
      {"placed", "properties:\n  effort: { type: number }\n\n  owner:\n    type: link\n    colour: red\n", tail_placed, 6},
      {"unplaced", "properties:\n  owner: { type: link, colour: red }\n", tail_unplaced, nullptr},
  };
  for (const auto& c : cases) {
    Vault v(c.schema);
    auto r = v.run({"schema"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The tail is cut by the position of this block, so a missing block must stop the test before
    // the offset is computed from npos.
    ASSERT_NE(r.out.find(kInference), std::string::npos) << c.name << ": " << r.out;
    EXPECT_EQ(r.out.substr(r.out.find(kInference) + kInference.size()), c.tail) << c.name;
    auto j = nlohmann::json::parse(v.run({"--json", "schema"}).out);
    ASSERT_EQ(j["diagnostics"].size(), 1u) << c.name;
    EXPECT_EQ(j["diagnostics"][0]["code"], "schema_unknown_key") << c.name;
    EXPECT_EQ(j["diagnostics"][0]["line"], c.line) << c.name;
  }
}
