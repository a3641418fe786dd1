#include "core/vault/vault.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "core/error.hpp"
#include "core/index/notice.hpp"
#include "core/platform/fs.hpp"
#include "core/text/trim.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/path.hpp"
#include "core/write/atomic.hpp"
#include "core/text/unicode.hpp"
#include "core/write/read.hpp"

namespace norv {

namespace vault {

const std::string_view kGitignoreSeed =
    "# Derived, disposable, machine-local. Never commit or sync these.\n"
    "cache.sqlite3\ncache.sqlite3-wal\ncache.sqlite3-shm\nlocks/\ntrash/\npublish/\nthumbs/\nlinks/\ncache/\n"
    "conflicts/\nwindow.json\nlocal.json\nenv.json\n";

std::vector<std::string> missing_gitignore_entries(std::string_view text) {
  static const char* kRequired[] = {"thumbs/", "links/", "cache/", "conflicts/"};
  std::vector<std::string_view> lines;
  size_t b = 0;
  while (b <= text.size()) {
    size_t nl = text.find('\n', b);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text::trim_unicode_ws(text.substr(b, nl - b)));
    b = nl + 1;
  }
  std::vector<std::string> missing;
  for (const char* e : kRequired) {
    std::string neg = std::string("!") + e;
    bool present = false;
    for (auto l : lines)
      if (l == e || l == neg) present = true;
    if (!present) missing.emplace_back(e);
  }
  return missing;
}

}  // namespace vault

namespace {

// Whether the file is missing; any other failure to look at it ends the open, so a file that
// exists but cannot be read is never overwritten by its seed.
bool missing(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return false;
  if (errno == ENOENT) return true;
  throw Error::io_errno(path, errno);
}

// A seed never replaces a file another norv process made (and perhaps edited) since the check.
void seed(const std::string& path, std::string_view text) {
  try {
    write::write_atomic_new(path, text);
  } catch (const Error& e) {
    if (e.kind() != error::Kind::AlreadyExists) throw;
  }
}

// A failed read reads as EIO, as it did when this went through a stream.
std::string read_file(const std::string& path, int& err, bool* regular = nullptr) {
  write::FileBytes r = write::read_whole(path);
  err = r.err && r.opened ? EIO : r.err;
  if (regular) *regular = r.regular;
  return std::move(r.bytes);
}

// Each left-out line of .norv/ignore is told once per process, however often the vault opens.
void tell_skipped_ignore_lines(const Vault& v) {
  static std::mutex mu;
  static std::set<std::string> told;
  for (const auto& [line, why] : vault::skipped_lines(v.ignores(), v.config().ignore_lines)) {
    std::string text = "warning: .norv/ignore line " + std::to_string(line) + " is left out: " + why;
    {
      std::lock_guard lock(mu);
      if (!told.insert(v.root() + '\n' + text).second) continue;
    }
    index::notice(text);
  }
}

}  // namespace

Vault::~Vault() = default;

std::shared_ptr<Vault> Vault::open_with(const std::string& root, const std::optional<std::string>& index_path) {
  std::shared_ptr<Vault> v(new Vault());
  v->inferred_types_ = std::make_unique<vault::InferredTypes>();
  if (root.find('\0') != std::string::npos) throw Error::io(root, "file name contains a NUL byte");
  char buf[PATH_MAX];
  if (!::realpath(root.c_str(), buf)) throw Error::io_errno(root, errno);
  v->root_ = buf;
  const std::string norv_dir = v->root_ + "/.norv";
  std::error_code ec;
  std::filesystem::create_directories(norv_dir, ec);
  if (ec) throw Error::io(norv_dir, ec);

  const std::string yaml = norv_dir + "/vault.yaml";
  if (missing(yaml)) seed(yaml, vault::config::kSeedText);

  const std::string gi = norv_dir + "/.gitignore";
  int gi_err;
  std::string gi_text = read_file(gi, gi_err);
  // Read first and look only when that fails: a link to nowhere is not a missing file. Another
  // norv opening the same new vault may make the file between the read and the look, or beat
  // this one to the seed: then what it made is read.
  if (gi_err == ENOENT) {
    if (missing(gi)) seed(gi, vault::kGitignoreSeed);
    gi_text = read_file(gi, gi_err);
  }
  {
    std::string& text = gi_text;
    if (gi_err || !text::valid_utf8(text)) throw Error::io_errno(gi, gi_err ? gi_err : EILSEQ);
    auto need = vault::missing_gitignore_entries(text);
    if (!need.empty()) {
      if (text.empty() || text.back() != '\n') text += '\n';
      for (auto& e : need) text += e + "\n";
      write::write_atomic(gi, text);
    }
  }

  std::string yaml_text;
  v->config_ = VaultConfig::load(yaml, yaml_text);
  if (v->config_.version >= 2) throw Error::newer_vault(v->root_);
  vault::config::import_daily_notes(v->root_, yaml, yaml_text, v->config_);

  v->index_ = index_path ? index::Index::open(*index_path) : index::Index::open(norv_dir + "/cache.sqlite3", true);
  v->schema_ = fm::schema::PropertySchema::load(v->root_);  // an unreadable schema file fails the open
  v->ignores_ = vault::Ignores::create(v->config_.ignore);
  tell_skipped_ignore_lines(*v);
  return v;
}

std::string Vault::abs_path(std::string_view p) const { return vault::abs_path(root_, p); }

std::string Vault::read(std::string_view p) const {
  // Every reader comes through here, so a link out of the vault is refused for all of them.
  // A path of plain names below the resolved root, opened by a call that refuses a link on any
  // part of the way, is inside: one system call instead of a look at each part, and nothing
  // can be swapped in between. Any failure there is judged the thorough way.
  if (vault::plain_parts(p)) {
    int fd = platform::fs::open_read_no_links(abs_path(p));
    if (fd >= 0) {
      write::FileBytes r = write::read_whole_fd(fd);
      if (r.err) throw write::read_failure(abs_path(p), r);
      return std::move(r.bytes);
    }
  }
  vault::check_inside_resolved_root(root_, p);
  std::string abs = abs_path(p);
  int err;
  bool regular = true;
  std::string bytes = read_file(abs, err, &regular);
  if (!regular) throw Error::io(abs, "not a regular file");
  if (err == ENOENT) throw Error::no_such_file(p);
  if (err) throw Error::io_errno(abs, err);
  return bytes;
}

std::string Vault::read_to_string(std::string_view p) const {
  std::string bytes = read(p);
  if (!text::valid_utf8(bytes)) throw Error::invalid(p, "file is not valid UTF-8");
  return bytes;
}

void Vault::remember_write(std::string_view p, std::string_view hash) {
  std::lock_guard lock(last_written_mu_);
  last_written_[std::string(p)] = std::string(hash);
}

bool Vault::take_own_write(std::string_view p, std::string_view hash) {
  std::lock_guard lock(last_written_mu_);
  auto it = last_written_.find(std::string(p));
  if (it == last_written_.end()) return false;
  bool own = it->second == hash;
  last_written_.erase(it);
  return own;
}

}  // namespace norv

namespace norv {

bool Vault::is_own_echo(std::string_view p, std::string_view hash) const {
  std::lock_guard lock(last_written_mu_);
  auto it = last_written_.find(std::string(p));
  return it != last_written_.end() && it->second == hash;
}

void Vault::forget_echo(std::string_view p) {
  std::lock_guard lock(last_written_mu_);
  last_written_.erase(std::string(p));
}

}  // namespace norv
