// The state of one apply run and the board access the op handlers share. Handlers refuse by
// throwing a Refusal; the run turns it into "canvas op N (tag)" and drops its working copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/canvas/document/ids.hpp"
#include "core/canvas/document/json.hpp"
#include "core/canvas/document/model.hpp"
#include "core/canvas/edit/ops.hpp"
#include "core/canvas/layout/layout.hpp"
#include "core/error.hpp"

namespace norv::canvas::ops {

struct Refusal {
  std::string text;
};
[[noreturn]] inline void refuse(std::string text) { throw Refusal{std::move(text)}; }

struct ElementRef {
  enum Kind { Node, Edge, Stroke } kind;
  size_t index;
};

struct Board {
  bool has_extent = false;
  Rect extent;
  std::vector<std::string> created, changed, deleted;
  CJson doc;
  ids::IdSet used_ids;
  uint64_t skipped = 0;
  bool ink_touched = false;

  void mark_changed(const std::string& id);
  // A fresh id, never one on the board nor one drawn earlier in this run.
  std::string fresh_id();
  void apply_one(const Op& op);
  void distribute(const Distribute& op);
};

// Board access.
std::optional<ElementRef> find_element(const CJson& board, std::string_view id);
const std::vector<CJson>& ink_strokes(const CJson& board);
CJson& nodes_mut(CJson& board);
CJson& edges_mut(CJson& board);
CJson& ink_mut(CJson& board);
// The id of an element (its first "id" member when a string), or nullptr.
const std::string* element_id(const CJson& e);

// Value checks.
CJson check_color(std::string_view text, bool allow_empty);
// The new "styleAttributes" value, or none when nothing is to be written. `node_type` is set for
// nodes (the node table), unset for edges.
std::optional<CJson> merge_style_attributes(const CJson* current, const CJson& given,
                                            const std::optional<std::string>& node_type);
CJson number_value(double x);
std::string error_text(const Error& e);
// A text as a quoted literal with backslash escapes.
std::string string_literal(std::string_view s);

// Shared handler steps.
std::string take_id(Board& b, const std::optional<std::string>& given);
std::optional<std::string> normalize_subpath(std::string_view s);
double finite(std::string_view field, double v);
void remove_elements(Board& b, const ids::IdSet& nodes, const ids::IdSet& edges, const ids::IdSet& strokes);
struct MoveRequest {
  std::string id;
  bool to = false;
  double x = 0, y = 0;
};
void move_elements(Board& b, const std::vector<MoveRequest>& requests);
Rect place(Board& b, const std::optional<Near>& near, const std::optional<std::string>& inside, double w, double h);
std::optional<Rect> ring(const std::vector<layout::NodeBox>& boxes, const Rect& start,
                         const std::vector<size_t>& exclusion, const std::optional<Rect>& bounds, NearDir dir,
                         bool half_plane);
std::vector<size_t> enclosing_groups(const std::vector<layout::NodeBox>& boxes, size_t target);
std::vector<size_t> resolve_nodes(const CJson& board, const std::vector<layout::NodeBox>& boxes,
                                  const std::vector<std::string>& ids);
void update(Board& b, const std::string& id, const std::optional<CJson>& set, const std::vector<std::string>& unset);
std::string current_name(std::string_view name);
void unset_node_field(CJson& copy, const std::string& kind, const std::string& name);

// Handlers.
void add_node(Board& b, const AddNode& op);
void delete_op(Board& b, const Delete& op);
void move(Board& b, const Move& op);
void move_to(Board& b, const MoveTo& op);
void connect(Board& b, const Connect& op);
void disconnect(Board& b, const Disconnect& op);
void group(Board& b, const Group& op);
void ungroup(Board& b, const Ungroup& op);
void align(Board& b, const Align& op);
void draw(Board& b, const Draw& op);

}  // namespace norv::canvas::ops
