// Whole-binary tests of the tags command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TempDir;

namespace fs = std::filesystem;

// Builds a throwaway vault per case, runs the tags command in it, and compares exit status and
// output exactly. The text run comes first, then the same vault is read again with --json. Tags
// are ordered by falling use count, equal counts by name.
TEST(TagsCommand, CountsTextAndJson) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string text, json;
  };
  // Sixteen notes give 12 + 3 + 3 + 1 = 19 uses of 4 tags. The two-digit 12 makes the smaller
  // counts pad to width two, and small and zeta tie at 3.
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 12; ++i) many.push_back({"n" + std::to_string(i) + ".md", "#big\n"});
  for (int i = 0; i < 3; ++i) many.push_back({"m" + std::to_string(i) + ".md", "#small and #zeta\n"});
  many.push_back({"x.md", "#alpha\n"});
  for (const auto& c : std::vector<Case>{
           {"no tags", {{"a.md", "plain\n"}}, "no tags\n",
            "{\n  \"tags\": [],\n  \"total_tags\": 0,\n  \"total_uses\": 0\n}\n"},
           {"one tag once", {{"a.md", "#solo\n"}}, "1  #solo\n\n1 tag, 1 use\n",
            "{\n  \"tags\": [\n    {\n      \"count\": 1,\n      \"tag\": \"solo\"\n    }\n  ],\n  \"total_tags\": 1,\n"
            "  \"total_uses\": 1\n}\n"},
           {"two tags three uses", {{"a.md", "#x #y\n"}, {"b.md", "#y\n"}}, "2  #y\n1  #x\n\n2 tags, 3 uses\n", ""},
           {"width and ties", many, "12  #big\n 3  #small\n 3  #zeta\n 1  #alpha\n\n4 tags, 19 uses\n", ""},
       }) {
    TempDir t;
    fs::create_directories(t.path / ".norv");
    for (const auto& [p, body] : c.files) std::ofstream(t.path / p) << body;
    auto r = run_norv({"tags"}, in_dir(t.str()));
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.text) << c.name;
    // An empty json field means the case checks text only.
    if (c.json.empty()) continue;
    r = run_norv({"--json", "tags"}, in_dir(t.str()));
    EXPECT_EQ(r.out, c.json) << c.name;
  }
}
