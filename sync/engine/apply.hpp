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

// `ps` is the path state of the op's path id, if any. Throws the first error of what it calls.
Applied apply_delete(Vault& vault, state::State& st, const PulledOp& op, const std::string& local,
                     const state::PathState* ps, vault::Batch& batch);

// The op names `local` for the file `ps` knows under another path. `lock` is the vault's write
// lock held for this op; it is let go before a sidecar or copy is written, as those take it.
Relocated relocate(Vault& vault, state::State& st, const PulledOp& op, const state::PathState& ps,
                   const std::string& local, std::string_view incoming, std::string_view incoming_hash,
                   vault::Batch& batch, std::optional<vault::WriteLock>& lock);

// When `local` holds a file no state knows whose content is that of a known file that is gone
// from its path (a move made here and not yet pushed), moves it to a free name beside `local`
// and returns that name, so an incoming file can take `local` and the next push moves the note.
std::optional<std::string> move_aside_unsynced(Vault& vault, state::State& st, const PulledOp& op,
                                               const std::string& local, vault::Batch& batch);

// Keeps the newer version at `local` and saves the other under the conflicts folder.
engine::applied::Settled settle(Vault& vault, state::State& st, const PulledOp& op, const std::string& local,
                                std::string_view local_bytes, std::string_view incoming, bool incoming_newer,
                                vault::Batch& batch);

// The author sidecars and merges name: the op's label, else "sync device" and its id's start.
std::string author(const PulledOp& op);

// The stamp a conflict copy carries, from an RFC 3339 time: "-" and ":" dropped, "+" as "Z".
std::string copy_stamp(std::string_view iso);
// The conflict copy name for `path` with `stamp`; `n` above 1 adds "-n" before the extension.
std::string copy_name(std::string_view path, std::string_view stamp, int n);

}  // namespace norv::sync::apply
