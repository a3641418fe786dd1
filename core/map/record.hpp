// The vault map: a one-call summary of a vault's shape (notes and folders, properties in use,
// tags, note types, base views, design systems, two health counts) for agents and people, and
// its fixed JSON text. Gathered by map/gather, rendered by map/digest, kept on disk by map/block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/design/use.hpp"
#include "core/json/write.hpp"

namespace norv::map {

struct MapFolder {
  std::string folder;  // the notes' parent folder; "/" for the vault root
  uint64_t notes = 0;
  uint64_t bytes = 0;
};

struct MapProperty {
  std::string key;
  std::string type;  // a property type name
  bool declared = false;
  uint64_t notes = 0;
  uint64_t distinct_values = 0;
};

struct MapTag {
  std::string tag;
  uint64_t notes = 0;
};

struct MapNoteType {
  std::string type;
  uint64_t notes = 0;
};

struct MapView {
  std::string name;
  std::string type;
  std::vector<std::string> columns;
  std::optional<std::string> group_by;
  uint64_t limit = 0;  // 0: the view sets none
};

struct MapBase {
  std::string path;
  bool broken = false;
  std::vector<MapView> views;
};

// One design system of the vault, as the design listing reports it.
using DesignSystem = design::DesignSystemInfo;

struct VaultMap {
  std::string generated_at;  // YYYY-MM-DDTHH:MM:SSZ, or "unknown"
  uint64_t notes = 0;
  uint64_t bytes = 0;
  std::vector<MapFolder> folders;          // by folder, byte order
  std::vector<MapProperty> properties;     // most used first, then key
  std::vector<MapTag> tags;                // most used first, then tag
  std::vector<MapNoteType> note_types;     // most used first, then type
  std::vector<MapBase> bases;              // by path
  std::vector<DesignSystem> design_systems;
  uint64_t unresolved_links = 0;
  uint64_t conflicts = 0;
};

// Views over all bases (a broken base has none).
uint64_t view_count(const VaultMap& m);

// The record as one object at the writer's position, members in declared order.
void map_json_to_pretty(const VaultMap& m, json::PrettyWriter& w);
// The same on a fresh writer: the text of .norv/map.json (no line feed after the brace).
// Throws json::WriteError.
std::string map_json_text(const VaultMap& m);

}  // namespace norv::map
