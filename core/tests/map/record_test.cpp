// The vault map's JSON text: members in declared order, nulls where a member is absent, and the
// empty record.
#include <gtest/gtest.h>

#include "core/map/record.hpp"

using namespace norv::map;

// Fills VaultMap records by hand and compares the whole text from map_json_text, so member order,
// indentation and the spelling of empty and absent values are all pinned. No vault or index is
// involved: a change in the output format shows up here, apart from any change in how the map is
// gathered.
TEST(MapJson, EmptyRecord) {
  VaultMap m;
  m.generated_at = "2026-03-01T09:05:00Z";
  EXPECT_EQ(map_json_text(m),
            "{\n  \"generated_at\": \"2026-03-01T09:05:00Z\",\n  \"notes\": 0,\n  \"bytes\": 0,\n  \"folders\": [],\n"
            "  \"properties\": [],\n  \"tags\": [],\n  \"note_types\": [],\n  \"bases\": [],\n"
            "  \"design_systems\": [],\n  \"unresolved_links\": 0,\n  \"conflicts\": 0\n}");
}

TEST(MapJson, EveryListFilled) {
  VaultMap m;
  // The time is written as the text it holds, so a value that is no timestamp passes through
  // unchanged.
  m.generated_at = "unknown";
  m.notes = 2;
  m.bytes = 30;
  // The records are filled by position: folder, notes, bytes. Swapping two neighbouring counts in
  // the struct would still compile, and only the expected text would reveal it.
  m.folders = {{"/", 1, 10}, {"a/b", 1, 20}};
  m.properties = {{"rating", "number", false, 2, 2}};
  m.tags = {{"x", 1}};
  m.note_types = {{"project", 1}};
  m.bases = {{"Broken.base", true, {}},
             {"V.base", false, {{"All", "table", {"file.name", "note.rating"}, std::nullopt, 0},
                                {"By", "cards", {}, "note.rating", 5}}}};
  // The three absent values are js, guidelines and assets, which must appear as null and not be
  // left out. The final true is vault_default.
  m.design_systems = {{"plain", "design/plain", "design/plain/system.css", std::nullopt, std::nullopt, std::nullopt,
                       {"notes"}, true}};
  m.unresolved_links = 3;
  m.conflicts = 1;
  // The count runs over all bases: none in Broken.base plus two in V.base.
  EXPECT_EQ(view_count(m), 2u);
  EXPECT_EQ(map_json_text(m), R"({
  "generated_at": "unknown",
  "notes": 2,
  "bytes": 30,
  "folders": [
    {
      "folder": "/",
      "notes": 1,
      "bytes": 10
    },
    {
      "folder": "a/b",
      "notes": 1,
      "bytes": 20
    }
  ],
  "properties": [
    {
      "key": "rating",
      "type": "number",
      "declared": false,
      "notes": 2,
      "distinct_values": 2
    }
  ],
  "tags": [
    {
      "tag": "x",
      "notes": 1
    }
  ],
  "note_types": [
    {
      "type": "project",
      "notes": 1
    }
  ],
  "bases": [
    {
      "path": "Broken.base",
      "broken": true,
      "views": []
    },
    {
      "path": "V.base",
      "broken": false,
      "views": [
        {
          "name": "All",
          "type": "table",
          "columns": [
            "file.name",
            "note.rating"
          ],
          "group_by": null,
          "limit": 0
        },
        {
          "name": "By",
          "type": "cards",
          "columns": [],
          "group_by": "note.rating",
          "limit": 5
        }
      ]
    }
  ],
  "design_systems": [
    {
      "name": "plain",
      "dir": "design/plain",
      "css": "design/plain/system.css",
      "js": null,
      "guidelines": null,
      "assets": null,
      "folders": [
        "notes"
      ],
      "vault_default": true
    }
  ],
  "unresolved_links": 3,
  "conflicts": 1
})");
}
