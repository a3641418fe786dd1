// The open vault: the one object through which commands, the MCP server, the watcher and the
// sync engines reach the vault's files, configuration, index and property schema. Opening a
// folder that has never been a vault initialises it, so "open" and "init" are one operation.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fm/schema.hpp"
#include "core/index/index.hpp"
#include "core/template/template.hpp"
#include "core/time/civil.hpp"
#include "core/vault/config.hpp"
#include "core/vault/inferred_types.hpp"
#include "core/vault/walk.hpp"

namespace norv {

// Records of the vault operations, each defined in the header of the module that builds it.
namespace reindex {
struct TreeChanges;   // core/reindex/path.hpp
}  // namespace reindex
namespace bases::view {
struct UniverseSlot;  // core/bases/universe.hpp
}
namespace vault {
struct Batch;         // core/vault/batch.hpp
struct Indexing;      // core/vault/batch.hpp
struct DailyNote;     // core/vault/daily_note.hpp
struct TreeNode;      // core/vault/tree.hpp
struct Backlink;      // core/vault/tree.hpp
struct PropRenameReport;  // core/vault/props.hpp
struct PropertySurvey;    // core/vault/props.hpp
}  // namespace vault

class Vault {
 public:
  // Opens (and when needed initialises) the vault at `root`; the index file defaults to
  // `.norv/cache.sqlite3` under the canonical root.
  static std::shared_ptr<Vault> open_with(const std::string& root, const std::optional<std::string>& index_path = {});

  ~Vault();
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  const std::string& root() const { return root_; }
  const VaultConfig& config() const { return config_; }
  index::Index& index() const { return *index_; }
  const fm::schema::PropertySchema& schema() const { return schema_; }
  const vault::Ignores& ignores() const { return ignores_; }

  std::string abs_path(std::string_view vault_path) const;
  std::string read(std::string_view vault_path) const;
  std::string read_to_string(std::string_view vault_path) const;

  // Configuration read afresh from vault.yaml (the handle's `config()` is the snapshot of the open).
  VaultConfig live_config() const;
  uint32_t migrations_applied() const;
  void set_migrations_applied(uint32_t n);

  // Re-indexing one path, or a subtree ("" is the whole vault). `written`: this handle has just
  // replaced the file (see reindex::prepare_path).
  void reindex_path(std::string_view vault_path, bool written = false);
  reindex::TreeChanges reindex_tree(std::string_view vault_path);

  // Guarded atomic write followed by the re-index of the path; returns the new content hash.
  std::string write(std::string_view vault_path, std::string_view bytes, const std::optional<std::string>& if_match);
  // A read-modify-write of one file: under one hold of the vault's write lock the current bytes
  // are read (nullopt: no file), compared with `if_match` when given ("" = missing), handed to
  // `edit`, and its result replaces them (nullopt or the same bytes: nothing is written; a missing
  // file is created). So no norv writer's change made meanwhile is lost, and none refuses this
  // edit without an expected hash. `edit` runs under the lock: it must not write through this
  // handle. Returns the content hash afterwards ("" when the file is still missing); the re-index
  // follows as after `write`. With `must_exist` a missing file is NoSuchFile before any compare.
  using EditFn = std::function<std::optional<std::string>(const std::optional<std::string>& current)>;
  std::string edit(std::string_view vault_path, const EditFn& edit, const std::optional<std::string>& if_match,
                   bool must_exist = false);
  // The same for a text file that must exist and be UTF-8 (NoSuchFile, Invalid as read_to_string).
  std::string edit_text(std::string_view vault_path, const std::function<std::string(const std::string& current)>& edit,
                        const std::optional<std::string>& if_match);
  bool is_own_echo(std::string_view vault_path, std::string_view hash) const;
  void forget_echo(std::string_view vault_path);

  // Moving and trashing files and folders (index kept in step); with `if_match`, only while the
  // file's content hash is that (a missing file: "").
  void move_path(std::string_view from, std::string_view to, const std::optional<std::string>& if_match = std::nullopt);
  std::string trash(std::string_view vault_path, const std::optional<std::string>& if_match = std::nullopt);

  // The sync write batch: record changes, then commit once. With `expected` (the content hash
  // the caller decided on; "" for no file) a write or trash happens only while the file still
  // holds that, compared under the vault's write lock in the same hold as the change; otherwise
  // Changed and nothing is done.
  std::string write_in(vault::Batch& batch, std::string_view vault_path, std::string_view bytes,
                       const std::optional<std::string>& expected = std::nullopt);
  void move_in(vault::Batch& batch, std::string_view from, std::string_view to);
  std::string trash_in(vault::Batch& batch, std::string_view vault_path,
                       const std::optional<std::string>& expected = std::nullopt);
  void touch_in(vault::Batch& batch, std::string_view vault_path);
  // Removes a file the batch wrote while it still holds `expected` (compared under the write
  // lock, in the same hold as the removal); false when it holds anything else or is gone, so a
  // program that wrote to it meanwhile keeps its bytes.
  bool remove_in(vault::Batch& batch, std::string_view vault_path, std::string_view expected);
  // What a sync decision looks at before it changes a path: whether anything is there (links
  // followed), the content hash of the file there (Io when it cannot be read, as
  // write::hash_file) and when it was changed. A path naming something outside the root is
  // NotInVault.
  bool holds(std::string_view vault_path) const;
  std::string hash_of(std::string_view vault_path) const;
  // The modification time of what is there, in ms since 1970: 0 when nothing is there or it is
  // earlier, the largest value past it.
  int64_t modified_ms(std::string_view vault_path) const;
  // `bytes` kept as an earlier version of `vault_path` under .norv/conflicts/ (write::keep_version);
  // returns the vault path of the copy.
  std::string keep_version(std::string_view vault_path, std::string_view bytes);
  // write_in in steps, for many files at one flush: stage_in writes the temporary (unflushed)
  // and returns the index of the staged entry; flush_staged makes every staged temporary of the
  // batch durable in one pass; finish_staged renames one entry under the write lock while the
  // target still holds `expected` (Changed as write_in, the temporary removed) and records it
  // as write_in does; drop_staged removes the temporaries of entries from `from` on that are
  // not settled. commit drops whatever is left unsettled.
  size_t stage_in(vault::Batch& batch, std::string_view vault_path, std::string_view bytes, std::string expected);
  void flush_staged(vault::Batch& batch);
  std::string finish_staged(vault::Batch& batch, size_t entry);
  void drop_staged(vault::Batch& batch, size_t from = 0);
  void commit(vault::Batch batch);
  // commit in two steps, for a caller that indexes one batch while it makes the next:
  // commit_files makes the batch's changes durable and returns what is left to index, and
  // index_batch writes those rows (on any thread; the caller keeps its other changes away from
  // those paths until it returns). Index failures are handled as in commit.
  vault::Indexing commit_files(vault::Batch batch);
  void index_batch(const vault::Indexing& job);

  // Tree and backlinks (the backlinks in core/parse/backlinks.cpp: their context depends on the
  // kind of the linking file).
  // tree(under, depth) reads only the rows at and below the path `under` (every row when it is
  // empty) and goes at most `depth` levels below it: the folders on the way to `under` are there,
  // so the nodes it names are found as in the whole tree, with the same contents down to `depth`.
  std::vector<vault::TreeNode> tree() const;
  std::vector<vault::TreeNode> tree(std::string_view under, std::optional<uint64_t> depth) const;
  std::vector<vault::Backlink> backlinks(std::string_view vault_path) const;

  // Daily notes and templates.
  vault::DailyNote daily_note(const time::Date& day, bool create);
  templates::TemplateCtx template_ctx(std::string_view title) const;
  std::string expand_template(std::string_view tmpl, std::string_view title) const;

  // Property rename across notes, and the survey of one property's values.
  vault::PropRenameReport prop_rename(std::string_view old_name, std::string_view new_name, bool dry_run);
  vault::PropertySurvey property_survey(std::string_view key, size_t limit) const;

  // Property kinds inferred by table queries, kept while the index generation stays the same.
  vault::InferredTypes& inferred_types() const { return *inferred_types_; }
  // The rows bases run over, kept while the index generation stays the same; made on first use
  // by core/bases/universe.cpp, so the handle does not depend on bases.
  bases::view::UniverseSlot& row_universe() const;

  // The handle's own recent writes (vault path -> content hash), for recognising echoes.
  void remember_write(std::string_view vault_path, std::string_view hash);
  // True when (path, hash) is a recorded own write; the entry is consumed. Any other hash for the
  // path drops the entry, so a later outside edit that restores the same bytes is not skipped.
  bool take_own_write(std::string_view vault_path, std::string_view hash);

 private:
  Vault() = default;
  std::string edit_locked(std::string_view vault_path, const EditFn& edit, const std::optional<std::string>& if_match,
                          bool must_exist, bool text);
  // The record of an own write and the re-index of its path, once the write lock is released.
  void after_write(std::string_view vault_path, const std::string& hash);
  // The re-index of a file this handle is replacing by `bytes` on another thread: the rows are
  // written while the replace runs and committed only when `placed()` (which waits for the
  // replace) is true and the file still holds the bytes. False when nothing was committed; the
  // caller then re-indexes as after_write does.
  bool reindex_beside(std::string_view vault_path, std::string bytes, const std::function<bool()>& placed);
  // After an index step failed behind a change on disk: a damaged database is set aside, else
  // the index is marked stale so the next command that reads it catches up first.
  void index_behind(const std::exception& e);
  std::string root_;
  VaultConfig config_;
  std::unique_ptr<index::Index> index_;
  fm::schema::PropertySchema schema_;
  vault::Ignores ignores_;
  mutable std::mutex last_written_mu_;
  std::unordered_map<std::string, std::string> last_written_;
  std::unique_ptr<vault::InferredTypes> inferred_types_;
  mutable std::once_flag row_universe_once_;
  mutable std::shared_ptr<bases::view::UniverseSlot> row_universe_;  // shared_ptr: the type stays incomplete here
};

namespace vault {
extern const std::string_view kGitignoreSeed;
// The required .gitignore entries the text lacks, in their fixed order.
std::vector<std::string> missing_gitignore_entries(std::string_view text);
}  // namespace vault

}  // namespace norv
