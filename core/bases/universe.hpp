// The rows every view of a base runs over: one per indexed file that is not configuration, read
// from the index in two whole-table statements and cached per vault until the index changes.
// VaultRows is one run's row source; it answers the expression layer's row questions over it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bases/rows.hpp"
#include "core/bases/value.hpp"
#include "core/time/offset.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/kind.hpp"

namespace norv {
class Vault;
namespace index {
class Index;
}
namespace fm::schema {
class PropertySchema;
}
}  // namespace norv

namespace norv::bases::view {

struct FileRow {
  std::string path;
  types::Kind kind = types::Kind::Asset;
  uint64_t size = 0;
  int64_t mtime_ms = 0;
  int64_t ctime_ms = 0;
  types::PropMap props;
  std::vector<std::string> tags;  // sorted by bytes, unique, no leading "#"
};

struct RowUniverse {
  std::vector<FileRow> rows;  // by path bytes
  std::unordered_map<std::string, size_t> by_path;
  std::unordered_map<int64_t, size_t> by_id;

  std::optional<std::string> path_of_id(int64_t id) const;
  const FileRow* find(std::string_view path) const;
};

// The vault handle's cache of the last universe read and the index generation read before it.
struct UniverseSlot {
  std::shared_mutex lock;
  uint64_t generation = 0;
  std::shared_ptr<const RowUniverse> universe;
};

struct OutLink {
  std::string target;
  std::optional<std::string> resolved;
  bool embed = false;
};

struct LinkGraph {
  std::vector<std::vector<OutLink>> out;
  std::vector<std::vector<std::string>> backlinks;
};

class VaultRows : public Rows {
 public:
  // Reuses the slot's universe while the index generation (which also counts other processes'
  // commits) is unchanged; else reads the index and stores the new universe. Index errors throw.
  static VaultRows load(index::Index& ix, const fm::schema::PropertySchema& schema, UniverseSlot& slot);
  static VaultRows load(const Vault& vault);

  const RowUniverse& universe() const { return *universe_; }
  std::shared_ptr<const RowUniverse> shared_universe() const { return universe_; }
  const time::UtcOffset& offset() const { return offset_; }

  // Built on first use; a failure to read the links throws, so a broken index never looks like
  // a vault without links.
  const LinkGraph& link_graph();
  Value links_of(size_t row);
  Value to_value(const types::FmValue& v);
  std::optional<std::string> prop_text(std::string_view path, std::string_view name);

  Value note_property(std::string_view path, std::string_view name) override;
  Value file_field(std::string_view path, std::string_view field) override;
  std::optional<std::string> resolve_link(std::string_view target) override;
  bool has_link(std::string_view from, std::string_view to) override;
  bool has_tag(std::string_view path, const std::vector<std::string>& tags) override;
  Value prop_completed(std::string_view path, std::string_view prop) override;
  Value prop_order(std::string_view path, std::string_view prop) override;

 private:
  VaultRows(index::Index& ix, const fm::schema::PropertySchema& schema, std::shared_ptr<const RowUniverse> u)
      : ix_(&ix), schema_(&schema), universe_(std::move(u)) {}
  const types::FmValue* find_prop(std::string_view path, std::string_view name) const;

  index::Index* ix_;
  const fm::schema::PropertySchema* schema_;
  std::shared_ptr<const RowUniverse> universe_;
  std::optional<LinkGraph> graph_;
  std::unordered_map<std::string, std::optional<std::string>> link_memo_;
  time::UtcOffset offset_;
};

// What a summary expression sees: no row of its own, only link resolution of the run.
class SummaryRows : public Rows {
 public:
  explicit SummaryRows(VaultRows& rows) : rows_(rows) {}
  Value note_property(std::string_view, std::string_view) override { return Value(); }
  Value file_field(std::string_view path, std::string_view field) override;
  std::optional<std::string> resolve_link(std::string_view target) override { return rows_.resolve_link(target); }
  bool has_link(std::string_view, std::string_view) override { return false; }
  bool has_tag(std::string_view, const std::vector<std::string>&) override { return false; }
  Value prop_completed(std::string_view, std::string_view) override { return Value(); }
  Value prop_order(std::string_view, std::string_view) override { return Value(); }

 private:
  VaultRows& rows_;
};

// The lower-cased extension of a path's file name; empty for "README", ".hidden" and "a.".
std::string ext_of(std::string_view path);
// A file time as a Date at the offset; Null outside years -9999..9999.
Value date_of_ms(int64_t ms, const time::UtcOffset& offset);
Value link_list(const std::vector<OutLink>& links, bool embed);
std::vector<Value> tag_list(const std::vector<std::string>& tags);

}  // namespace norv::bases::view
