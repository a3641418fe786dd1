// Reconciling a pulled version of a file with the local one against the version both last agreed
// on: boards by the board merge, the vault's JSON settings key by key, notes as text with their
// frontmatter merged property by property. Pure; never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/canvas/document/json.hpp"
#include "core/types/reconciled.hpp"
#include "sync/reconcile/text.hpp"

namespace norv::sync::reconcile {

using norv::types::Conflict;
using norv::types::KeepOurs;
using norv::types::Merged;
using norv::types::Reconciled;
using norv::types::TakeTheirs;

struct ReconcileCtx {
  std::string path;
  std::string author;  // carried for the caller
  bool theirs_newer = false;
  // Where both sides inserted lines at one place, ours' go first: ours is the earlier version
  // on the server. Two devices that merge the same two versions, each from its own side, then
  // write one order, and a later merge of their results writes no line twice.
  bool ours_first = false;
};

Reconciled reconcile(std::string_view base, std::string_view ours, std::string_view theirs, const ReconcileCtx& ctx);
TextMerge merge_text(std::string_view base, std::string_view ours, std::string_view theirs, bool prose,
                     bool ours_first = false);
bool is_prose_path(std::string_view path);
std::vector<canvas::CJson::Member> merge_objects(const std::vector<canvas::CJson::Member>& base,
                                                 const std::vector<canvas::CJson::Member>& ours,
                                                 const std::vector<canvas::CJson::Member>& theirs, bool descend);

}  // namespace norv::sync::reconcile
