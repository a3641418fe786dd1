// Tests of the JSON forms of search hits.
#include "core/search/hit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/json/write.hpp"

namespace norv::search {
namespace {

// Writes the same two hits through both JSON forms and compares the exact text; the compact form
// orders keys alphabetically, the pretty one puts path and title first.
TEST(HitJson, Forms) {
  // The second hit covers the gaps: no title, no snippets, and an infinite score, which JSON
  // cannot express and which is written as null.
  std::vector<types::Hit> hits{{"a.md", "A", 1.5, {{0, 3, "abc"}}}, {"b.md", std::nullopt, HUGE_VAL, {}}};
  EXPECT_EQ(json::compact(search_hits_json(hits)),
            "[{\"path\":\"a.md\",\"score\":1.5,\"snippets\":[{\"b_end\":3,\"b_start\":0,\"text\":\"abc\"}],\"title\":\"A\"},"
            "{\"path\":\"b.md\",\"score\":null,\"snippets\":[],\"title\":null}]");
  json::PrettyWriter w;
  hits_to_pretty(w, hits);
  EXPECT_EQ(w.take(),
            "[\n  {\n    \"path\": \"a.md\",\n    \"title\": \"A\",\n    \"score\": 1.5,\n    \"snippets\": [\n      {\n"
            "        \"b_start\": 0,\n        \"b_end\": 3,\n        \"text\": \"abc\"\n      }\n    ]\n  },\n  {\n"
            "    \"path\": \"b.md\",\n    \"title\": null,\n    \"score\": null,\n    \"snippets\": []\n  }\n]");
}

}  // namespace
}  // namespace norv::search
