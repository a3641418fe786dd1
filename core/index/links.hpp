// Link resolution: which indexed file each stored link points at (links.dst_file). Targets
// match exactly first, then by a unique "/"-suffix with ASCII case folding; "%" and "_" in a
// target are ordinary characters. A link or embed whose target begins with "./" or "../" names
// the file relative to its note's folder instead, as the renderer reads it; any other Markdown
// target names the file in its note's folder first, and the vault-wide match only when there is
// none. In the folder, a file of the written case wins over one matching with A to Z folded.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::index {
class Connection;
class Tx;
}

// Whether the links row `l` names a vault file and resolves to none (an SQL condition): what
// `links --unresolved`, `check`, the map and the MCP tools count, and what `links --outgoing`
// and the page show as unresolved. Markdown links and pictures with a URL scheme lead out of the
// vault; a wiki link is never an address.
#define NORV_UNRESOLVED_LINK(l)                                                                        \
  "(" l ".dst_file IS NULL AND " l ".dst_path != '' AND NOT (" l ".kind IN ('md', 'embed') AND external_target(" l \
  ".dst_path)))"

namespace norv::index::links {

// The last step of a per-path run: the unique suffix match.
extern const char* const kUniqueSuffix;

// Creates the indexes on the leaf names of files (kResolveTarget looks suffix matches up there)
// and of link targets (per-path runs find the links a path can change there).
extern const char* const kLeafIndex;
// The file a link target names (Index::resolve_target).
extern const char* const kResolveTarget;
// The stored answer of one link of a note (?1 the note, ?2 the kind, ?3 the target), looked up
// through links_src_target: a render or listing of a note asks once per link, so a scan of the
// note's links per question would grow with the square of their number.
extern const char* const kStoredAnswer;

// P, P without ".md", the leaf of P, the leaf without ".md".
std::array<std::string, 4> name_forms(std::string_view path);
// Escapes "\", "%" and "_" for LIKE ... ESCAPE '\'.
std::string like_escape(std::string_view s);

// The vault path a Markdown destination names from the file at `src`: the target's segments
// taken from `src`'s folder, "." dropped, ".." going up one, each segment in NFC. Nothing for an
// empty or external target, or one that climbs above the root.
std::optional<std::string> folder_target(std::string_view src, std::string_view target);
// folder_target of a target beginning with "./" or "../", which names its file by the note's
// folder alone; nothing for any other target.
std::optional<std::string> relative_target(std::string_view src, std::string_view target);
// Whether a link of this kind (its name in the links table) reads its target from its note's
// folder first: Markdown links and images; wiki links name notes anywhere in the vault unless
// written with "./" or "../".
bool reads_relative(std::string_view kind);

// Re-resolves every link a change at `path` (written, removed, or renamed from or to) can alter,
// as the whole-index run would: after such a run for each changed path, every link holds what
// a rebuild gives it.
void resolve_links_touching_path(Tx& tx, std::string_view path, const char* last_step);
// Resolves only the links the file at `path` holds, for a row rewritten in place (same path,
// kind and id): every file that can be a target is still there under the same id, so the links
// of other files keep their answers.
void resolve_own_links(Tx& tx, std::string_view path);
// The whole-index run on the writer connection, inside the caller's transaction.
void resolve_all_links(Connection& db);
// The per-path run for every path of `paths` at once, with the same result as running it for
// each in turn.
void resolve_links_touching_batch_tx(Tx& tx, const std::vector<std::string>& paths);

}  // namespace norv::index::links
