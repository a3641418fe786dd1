// The steps of applying a pulled op that meet something other than a plain write: a delete, an
// op naming another path for a known file, a conflict that did not merge, and the author label.
// They change files through the wave's write batch and record their decisions in the state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/vault/write_lock.hpp"
#include "sync/engine/engine.hpp"

namespace norv::vault {
struct Batch;
}

namespace norv::sync::apply {

using engine::Applied;
using engine::PulledOp;

struct Relocated {
  enum class Kind { Moved, Trashed, Stayed, Taken };
  Kind kind = Kind::Stayed;
  engine::applied::Taken taken;  // Taken only
};

// The op's version in a path state: its content ids, size, times and seq (path, id and hash are
// the caller's).
void take_version(state::PathState& s, const PulledOp& op);

// `ps` is the path state of the op's path id, if any; `from` the version the delete was made
// from (see made_from). Throws the first error of what it calls.
Applied apply_delete(Vault& vault, state::State& st, const PulledOp& op, const std::string& local,
                     const state::PathState* ps, const std::optional<Cid>& from, vault::Batch& batch);

// The op names `local` for the file `ps` knows under another path. `lock` is the vault's write
// lock held for this op; it is let go before a sidecar or copy is written, as those take it.
// `replaces_held`: the incoming version was made from the one `ps` holds, so it may take its
// place; otherwise both are kept.
Relocated relocate(Vault& vault, state::State& st, const PulledOp& op, const state::PathState& ps,
                   const std::string& local, std::string_view incoming, std::string_view incoming_hash,
                   bool replaces_held, vault::Batch& batch, std::optional<vault::WriteLock>& lock);

// When `local` holds a file this device knows under another path id than the op's, for a file
// this device never had, the two are different files (one kept here after its delete elsewhere,
// or made at that path on two devices): merged, either one's text could be taken for the
// other's version. The incoming file is written to a free name beside `local`, and its path
// state recorded there without a content hash, so the next push sends it under that name for
// every device. So too where that known file is gone from `local` (deleted or moved away here,
// not pushed yet): its record there is that change, which the incoming record would replace.
// Nothing when `local` holds no other known file's record, or holds the incoming content.
std::optional<engine::applied::Taken> beside_another_file(Vault& vault, state::State& st, const PulledOp& op,
                                                          const std::string& local, std::string_view incoming,
                                                          std::string_view incoming_hash, vault::Batch& batch);

// When `local` holds a file no state knows, and an incoming op for a file this device never had
// names it, the two are different files: one whose content is that of a known file gone from
// its path (a move made here and not yet pushed, `moved_here`), or one made here while the
// incoming one came to be elsewhere (this device's state is whole, so the local file is no
// earlier version of it). Its bytes are copied to a free name beside `local` (`hash` is theirs),
// so the incoming file can replace them at `local`, guarded by `hash`, and the next push sends
// the copy as a file of its own. Where that replace fails, `take_back` removes the copy again.
struct KeptAside {
  std::string beside;
  std::string hash;
  bool moved_here = false;
};
std::optional<KeptAside> keep_unsynced_aside(Vault& vault, const state::State& st, const PulledOp& op,
                                             const std::string& local, std::string_view incoming_hash,
                                             vault::Batch& batch);
void take_back(Vault& vault, const KeptAside& aside, vault::Batch& batch);

// Keeps the newer version at `local` and saves the other under the conflicts folder.
engine::applied::Settled settle(Vault& vault, state::State& st, const PulledOp& op, const std::string& local,
                                std::string_view local_bytes, std::string_view incoming, bool incoming_newer,
                                vault::Batch& batch);

// The author sidecars and merges name: the op's label, else "sync device" and its id's end.
std::string author(const PulledOp& op);

// The stamp a conflict copy carries, from an RFC 3339 time: "-" and ":" dropped, "+" as "Z".
std::string copy_stamp(std::string_view iso);
// The conflict copy name for `path` with `stamp`; `n` above 1 adds "-n" before the extension.
std::string copy_name(std::string_view path, std::string_view stamp, int n);

}  // namespace norv::sync::apply
