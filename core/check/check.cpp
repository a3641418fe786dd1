// The vault health check: each kind of finding read from the index, the schema and the folders.
#include "core/check/check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include "core/types/diagnostic.hpp"
#include "core/types/fm_value.hpp"
#include "core/types/json.hpp"
#include "core/types/kind.hpp"

#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/index/db.hpp"
#include "core/index/index.hpp"
#include "core/index/links.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/names.hpp"
#include "core/vault/entries.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/vault/walk.hpp"
#include "core/reindex/unreadable.hpp"
#include "core/vault/vault.hpp"
#include "core/write/within.hpp"

namespace norv::check {

using types::Diagnostic;
using types::DiagnosticCode;

Diagnostic invalid_yaml(std::string_view path, const std::optional<std::string>& detail) {
  Diagnostic d;
  d.path = std::string(path);
  d.message = detail ? "frontmatter is not valid YAML: " + *detail : "frontmatter is not valid YAML";
  d.code = DiagnosticCode::InvalidYaml;
  return d;
}

std::vector<UnresolvedLink> unresolved_links(Vault& vault, const std::optional<std::string>& path) {
  auto& ix = vault.index();
  ix.writer();
  return ix.with_reader([&](index::Connection& db) {
    std::vector<UnresolvedLink> out;
    auto s = db.prepare(
        "SELECT f.path, l.dst_path, l.b_start, l.b_end FROM links l JOIN files f ON f.id = l.src "
        "WHERE " NORV_UNRESOLVED_LINK("l") " AND (?1 IS NULL OR f.path = ?1) "
        "ORDER BY f.path, l.b_start");
    s.bind(1, path);
    while (s.step())
      out.push_back({s.col_text(0), s.col_text(1), static_cast<uint64_t>(s.col_int(2)),
                     static_cast<uint64_t>(s.col_int(3))});
    return out;
  });
}

const std::string* cached_text(Vault& vault, LineCache& cache, std::string_view path) {
  auto it = cache.find(path);
  if (it == cache.end()) {
    std::optional<std::string> text;
    try {
      text = vault.read_to_string(path);
    } catch (const Error&) {
    }
    it = cache.emplace(std::string(path), CachedFile{std::move(text), {}}).first;
  }
  return it->second.text ? &*it->second.text : nullptr;
}

std::optional<uint32_t> line_of(Vault& vault, LineCache& cache, std::string_view path, uint64_t offset) {
  const std::string* text = cached_text(vault, cache, path);
  if (!text) return std::nullopt;
  size_t at = std::min<uint64_t>(offset, text->size());
  // An offset inside a multi-byte character counts as that character's start.
  while (at > 0 && at < text->size() && (static_cast<unsigned char>((*text)[at]) & 0xC0) == 0x80) --at;
  // One pass over the file for all its links, not one count from the start per link.
  auto& starts = cache.find(path)->second.line_starts;
  if (starts.empty()) {
    starts.push_back(0);
    for (size_t i = text->find('\n'); i != std::string::npos; i = text->find('\n', i + 1)) starts.push_back(i + 1);
  }
  return static_cast<uint32_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin());
}

namespace {

void frontmatter_one(Vault& vault, const std::string& path, std::vector<Diagnostic>& out) {
  if (types::vault_file_kind(path) != Kind::Md) return;
  std::string text;
  try {
    text = vault.read_to_string(path);
  } catch (const Error& e) {
    // An unreadable file is reported as such (see unreadable below).
    if (e.kind() == error::Kind::NoSuchFile || e.kind() == error::Kind::Io) return;
    throw;
  }
  auto fm = FmEdit::parse(text);
  if (!fm.ok) out.push_back(invalid_yaml(path, fm.error));
  auto found = vault.schema().validate(path, fm.props);
  out.insert(out.end(), found.begin(), found.end());
}

// The index keeps each note's properties as a JSON object of FmValue forms; one that does not
// read back is passed over.
std::optional<types::PropMap> props_from_json(const std::string& text) {
  try {
    return types::fm_map_from_json(text);
  } catch (const json::JsonReadError&) {
    return std::nullopt;
  }
}

void frontmatter_all(Vault& vault, std::vector<Diagnostic>& out) {
  struct Row {
    std::string path;
    std::optional<std::string> fm_json;
    bool fm_ok;
  };
  auto& ix = vault.index();
  ix.writer();
  auto rows = ix.with_reader([](index::Connection& db) {
    std::vector<Row> rows;
    auto s = db.prepare("SELECT path, fm_json, fm_ok FROM files WHERE kind = 'md' ORDER BY path");
    while (s.step()) rows.push_back({s.col_text(0), s.col_opt_text(1), s.col_int(2) != 0});
    return rows;
  });
  for (const auto& r : rows) {
    if (!r.fm_ok) out.push_back(invalid_yaml(r.path, std::nullopt));
    if (!r.fm_json) continue;
    auto props = props_from_json(*r.fm_json);
    if (!props || props->empty()) continue;
    auto found = vault.schema().validate(r.path, *props);
    out.insert(out.end(), found.begin(), found.end());
  }
}

void duplicate_blocks(Vault& vault, const std::optional<std::string>& path, std::vector<Diagnostic>& out) {
  struct Row {
    std::string id, path;
    int64_t line;
  };
  auto& ix = vault.index();
  ix.writer();
  auto rows = ix.with_reader([](index::Connection& db) {
    std::vector<Row> rows;
    auto s = db.prepare(
        "SELECT b.block_id, f.path, b.line_start FROM blocks b JOIN files f ON f.id = b.file_id "
        "WHERE b.block_id IN (SELECT block_id FROM blocks GROUP BY block_id HAVING count(*) > 1) "
        "ORDER BY b.block_id, f.path, b.line_start");
    while (s.step()) rows.push_back({s.col_text(0), s.col_text(1), s.col_int(2)});
    return rows;
  });
  for (size_t g = 0; g < rows.size();) {
    size_t end = g;
    while (end < rows.size() && rows[end].id == rows[g].id) ++end;
    for (size_t i = g; i < end; ++i) {
      const Row& r = rows[i];
      if (path && r.path != *path) continue;
      std::string places;
      for (size_t j = g; j < end; ++j) {
        if (rows[j].path == r.path && rows[j].line == r.line) continue;
        if (!places.empty()) places += ", ";
        places += rows[j].path + ":" + std::to_string(rows[j].line);
      }
      Diagnostic d;
      d.path = r.path;
      d.message = "^" + r.id + " is also declared in " + places;
      d.line = static_cast<uint32_t>(r.line);
      d.code = DiagnosticCode::DuplicateBlockId;
      out.push_back(std::move(d));
    }
    g = end;
  }
}

Diagnostic bom_note(std::string_view path) {
  Diagnostic d;
  d.path = std::string(path);
  d.message = "starts with a byte-order mark before its `---` line, so its frontmatter is not read; remove the mark";
  d.line = 1;
  d.code = DiagnosticCode::BomFrontmatter;
  return d;
}

// The first bytes of a note, enough to see a mark and a "---" line; empty when unreadable.
std::string head_of(Vault& vault, const std::string& path) {
  std::string head;
  try {
    vault::check_inside(vault.root(), path);
  } catch (const Error&) {
    return head;
  }
  // Never blocks on a FIFO, and reads nothing that is not a plain file.
  int fd = platform::fs::open_read(vault.abs_path(path), O_NONBLOCK);
  if (fd < 0) return head;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return head;
  }
  char buf[8];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n > 0) head.assign(buf, size_t(n));
  return head;
}

// Notes whose frontmatter hides behind a byte-order mark: the index saw no frontmatter there,
// so only those notes are looked at.
void bom_frontmatter(Vault& vault, const std::optional<std::string>& path, std::vector<Diagnostic>& out) {
  if (path) {
    if (types::vault_file_kind(*path) == Kind::Md && fm::bom_before_block(head_of(vault, *path)))
      out.push_back(bom_note(*path));
    return;
  }
  auto& ix = vault.index();
  ix.writer();
  auto paths = ix.with_reader([](index::Connection& db) {
    std::vector<std::string> paths;
    auto s = db.prepare("SELECT path FROM files WHERE kind = 'md' AND fm_json IS NULL ORDER BY path");
    while (s.step()) paths.push_back(s.col_text(0));
    return paths;
  });
  for (const auto& p : paths)
    if (fm::bom_before_block(head_of(vault, p))) out.push_back(bom_note(p));
}

constexpr std::string_view kTempMark = ".norv-tmp-";
// A writer that has not finished within a day is gone, whatever its process id says now.
constexpr auto kTempMaxAge = std::chrono::hours(24);

// Whether `name` is the temporary file of an atomic write that no live writer can own: its
// process is not running here, or it was last written long ago.
bool stale_temp_name(std::string_view name, const std::string& file) {
  size_t mark = name.rfind(kTempMark);
  if (name.empty() || name[0] != '.' || mark == std::string_view::npos) return false;
  std::string_view rest = name.substr(mark + kTempMark.size());
  size_t dash = rest.find('-');
  std::string_view pid_text = rest.substr(0, dash);
  int64_t pid = 0;
  auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (ec == std::errc() && end == pid_text.data() + pid_text.size() && !platform::fs::process_alive(pid)) return true;
  struct stat st;
  if (platform::fs::status(file, st) != 0) return false;
  const auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - mtime > kTempMaxAge;
}

// For one note, only its own temporary files count: those beside it named after it.
bool temp_of_note(std::string_view temp_name, std::string_view note_name) {
  size_t mark = temp_name.rfind(kTempMark);
  std::string_view stem = temp_name.substr(1, mark - 1);
  return !stem.empty() && note_name.starts_with(stem);
}

Diagnostic stale_temp(const std::string& path) {
  Diagnostic d;
  d.path = path;
  d.message = "temporary file left by an interrupted write; `norv check --fix --yes` removes it";
  d.code = DiagnosticCode::StaleTempFile;
  return d;
}

// Files the index had to leave out: nothing else would show that they are missing from it.
void unreadable(Vault& vault, const std::optional<std::string>& path, std::vector<Diagnostic>& out) {
  for (auto& [p, why] : reindex::unreadable_files(vault, path)) {
    Diagnostic d;
    d.path = std::move(p);
    d.message = "file cannot be read: " + why;
    d.code = DiagnosticCode::UnreadableFile;
    out.push_back(std::move(d));
  }
}

// Lines of .norv/ignore that the rules left out: the vault still opens, so only this shows them.
void skipped_ignore_lines(const Vault& vault, std::vector<Diagnostic>& out) {
  for (auto& [line, why] : vault::skipped_lines(vault.ignores(), vault.config().ignore_lines)) {
    Diagnostic d;
    d.path = ".norv/ignore";
    d.message = why + "; the line is left out";
    d.line = line;
    d.code = DiagnosticCode::InvalidIgnore;
    out.push_back(std::move(d));
  }
}

// Names in one folder that differ only by their Unicode normal form name one vault path; only
// one of the files (the name of the path's exact bytes, else the first) can be read by it.
Diagnostic shared_name(std::string path) {
  Diagnostic d;
  d.path = std::move(path);
  d.message = d.path + " collides with another name on disk that differs only by Unicode normalization";
  d.code = DiagnosticCode::PathCollision;
  return d;
}

void shared_names(Vault& vault, const std::optional<std::string>& path, std::vector<Diagnostic>& out) {
  const std::string& root = vault.root();
  auto report = [&](const std::string& parent_abs, const std::string& form) {
    try {
      std::string vp = vault::normalize_path(root, parent_abs + "/" + form);
      if (!vault.ignores().is_ignored(vp)) out.push_back(shared_name(std::move(vp)));
    } catch (const Error&) {
      // A folder without a vault path holds nothing the vault names.
    }
  };
  if (path) {
    const std::string abs = vault.abs_path(*path);
    const size_t slash = abs.rfind('/');
    const std::string name = path->substr(path->rfind('/') == std::string::npos ? 0 : path->rfind('/') + 1);
    if (platform::names::only_itself(name)) return;
    const std::string parent = abs.substr(0, slash);
    struct stat st;
    const bool exact = platform::fs::link_status((parent + "/" + name), st) == 0;
    if (platform::names::others_in(parent, name).size() + (exact ? 1 : 0) > 1) out.push_back(shared_name(*path));
    return;
  }
  // Only names that may stand for another are gathered, per folder.
  std::map<std::string, std::vector<std::string>> by_folder;
  for (const vault::WalkEntry e : vault::walk_parallel(root, vault.ignores(), root)) {
    const size_t slash = e.path.rfind('/');
    if (slash == std::string::npos || e.path.size() <= root.size()) continue;
    std::string name(e.path.substr(slash + 1));
    if (!platform::names::only_itself(name)) by_folder[std::string(e.path.substr(0, slash))].push_back(std::move(name));
  }
  for (const auto& [folder, names] : by_folder)
    for (const auto& [form, group] : platform::names::same_nfc(names)) report(folder, form);
}

}  // namespace

std::vector<std::string> stale_temp_files(Vault& vault, const std::optional<std::string>& path) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  const fs::path root = vault.root();
  // A plain file only, never one reached through a link.
  auto consider = [&](const std::string& abs, const std::string& name, std::string_view note_name) {
    struct stat st;
    if (platform::fs::link_status(abs, st) != 0 || !S_ISREG(st.st_mode)) return;
    if (!note_name.empty() && !temp_of_note(name, note_name)) return;
    if (stale_temp_name(name, abs)) out.push_back(fs::path(abs).lexically_relative(root).generic_string());
  };
  auto below = [](const fs::path& dir, const std::string& name) { return (dir / name).string(); };
  if (path) {
    fs::path note = root / *path;
    const std::string note_name = note.filename().string();
    const fs::path dir = note.parent_path();
    for (const auto& [name, type] : platform::fs::list_dir(dir.string()).entries)
      if (name.find(kTempMark) != std::string::npos) consider(below(dir, name), name, note_name);
  } else {
    platform::fs::walk_tree(root.string(), [&](const std::string& abs, const platform::fs::DirEntry& e) {
      // Nothing of ours is ever written inside a git repository's own folder.
      if (e.name == ".git") return false;
      if (e.name.find(kTempMark) != std::string::npos) consider(abs, e.name, "");
      return true;
    });
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> remove_stale_temp_files(Vault& vault, const std::optional<std::string>& path) {
  std::vector<std::string> removed;
  for (const auto& p : stale_temp_files(vault, path))
    try {
      // Through its folder reached inside the vault: a folder swapped for a link meanwhile
      // leads to no outside file of the same name.
      if (vault::remove_entry(vault.root() + "/" + p) == 0) removed.push_back(p);
    } catch (const Error&) {
    }
  return removed;
}

void require_in_vault(Vault& vault, std::string_view path) {
  // Its folders must lie inside; lstat then leaves a link itself to be judged where it is read.
  vault::check_parents_inside(vault.root(), path);
  struct stat st;
  if (platform::fs::link_status(vault.abs_path(path), st) == 0) return;
  const int err = errno;
  if (err != ENOENT && err != ENOTDIR) throw Error::io_errno(vault.abs_path(path), err);
  // Gone from disk but still indexed: its rows are findings to report.
  if (!vault.index().file_id(path)) throw Error::no_such_file(path);
}

std::vector<Diagnostic> collect(Vault& vault, const std::optional<std::string>& path, const Progress& progress) {
  // Nothing found about a file that is not there would read as a clean bill of health.
  if (path) require_in_vault(vault, *path);
  std::vector<Diagnostic> out;
  if (!path) out = vault.schema().warnings;
  if (!path || *path == ".norv/ignore") skipped_ignore_lines(vault, out);

  for (auto& d : vault.index().path_collisions())
    if (!path || d.path == *path) out.push_back(std::move(d));
  shared_names(vault, path, out);

  if (path)
    frontmatter_one(vault, *path, out);
  else
    frontmatter_all(vault, out);

  LineCache cache;
  for (const auto& l : unresolved_links(vault, path)) {
    Diagnostic d;
    d.path = l.path;
    d.message = "link target `" + l.dst_path + "` does not resolve to a file";
    d.line = line_of(vault, cache, l.path, l.b_start);
    d.code = DiagnosticCode::UnresolvedLink;
    out.push_back(std::move(d));
  }

  duplicate_blocks(vault, path, out);
  bom_frontmatter(vault, path, out);
  for (const auto& p : stale_temp_files(vault, path)) out.push_back(stale_temp(p));
  unreadable(vault, path, out);
  sheets(vault, path, out);
  diagrams(vault, path, out, progress);

  std::stable_sort(out.begin(), out.end(), [](const Diagnostic& a, const Diagnostic& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.line < b.line;  // an absent line orders first
  });
  return out;
}

}  // namespace norv::check
