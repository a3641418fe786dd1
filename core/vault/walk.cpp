// Ignore rules and the vault walk.
#include "core/vault/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>


#include <memory>
#include <mutex>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/pool.hpp"
#include "core/text/unicode.hpp"

namespace norv::vault {

namespace {

constexpr const char* kDefaults[] = {".*", ".*/**", "**/.*", "**/.*/**", "node_modules/**", "**/node_modules/**",
                                     "**/*.norv-tmp-*"};
constexpr const char* kAllowed[] = {".norv/preferences.json", ".norv/vault.yaml", ".norv/properties.yaml",
                                    ".norv/explorer.json",    ".norv/ignore",     ".norv/icons/**",
                                    ".norv/covers/**",        ".norv/users/**"};

glob::Glob compile(std::string_view pattern) {
  std::string err;
  auto g = glob::Glob::compile(pattern, {}, &err);
  if (!g) throw Error::invalid("ignore pattern", std::string(pattern) + ": " + err);
  return std::move(*g);
}

glob::GlobSet build(const std::vector<glob::Glob>& globs) {
  std::string err;
  auto s = glob::GlobSet::build(globs, &err);
  if (!s) throw Error::invalid("ignore set", err);
  return std::move(*s);
}

bool is_users_local(std::string_view r) {
  return r == "users/local" || r.substr(0, 12) == "users/local/";
}

// Some non-empty "/"-separated segment of r after the first `skip` segments begins with ".".
bool dot_segment(std::string_view r, size_t skip) {
  size_t idx = 0, p = 0;
  while (p <= r.size()) {
    size_t s = r.find('/', p);
    std::string_view seg = r.substr(p, s == std::string_view::npos ? std::string_view::npos : s - p);
    if (idx >= skip && !seg.empty() && seg[0] == '.') return true;
    ++idx;
    if (s == std::string_view::npos) break;
    p = s + 1;
  }
  return false;
}

// Whether no built-in rule can match `p`, told without the pattern engine: each of them needs a
// segment starting with ".", a "node_modules" segment or ".norv-tmp-". Only plain ASCII is judged
// here; anything else, and any path with one of those, is left to the compiled rules. Most paths
// of a vault take this way.
bool clear_of_defaults(std::string_view p) {
  if (p.empty()) return false;
  size_t seg = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size()) {
      const unsigned char ch = static_cast<unsigned char>(p[i]);
      if (ch >= 0x80 || ch == 0) return false;
      if (ch == '.') {
        if (i == seg) return false;
        if (p.compare(i, 10, ".norv-tmp-") == 0) return false;
      }
      if (ch != '/') continue;
    }
    if (p.substr(seg, i - seg) == "node_modules") return false;
    seg = i + 1;
  }
  return true;
}

bool is_norv_temp(std::string_view r) {
  size_t t = r.find(".tmp-");
  if (t == std::string_view::npos) return false;
  std::string_view rest = r.substr(t + 5);
  if (rest.empty()) return false;
  for (char c : rest)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string rel_text(std::string_view root, std::string_view abs) {
  std::string_view rest = abs.substr(root.size());
  while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  std::string out = error::display_path(rest);
  for (auto& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool under_root(std::string_view root, std::string_view abs) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (abs.substr(0, root.size()) != root) return false;
  return abs.size() == root.size() || abs[root.size()] == '/' || root == "/";
}

FileType type_of(mode_t m) {
  if (S_ISLNK(m)) return FileType::Symlink;
  if (S_ISDIR(m)) return FileType::Dir;
  if (S_ISREG(m)) return FileType::File;
  return FileType::Other;
}

// A folder's entries in read order, pruned folders left out.
WalkList read_entries(std::string_view root, const Ignores& ig, const std::string& dir) {
  WalkList out;
  const platform::fs::DirListing listed = platform::fs::list_dir(dir);
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  const size_t base = path.size();
  for (const auto& e : listed.entries) {
    path.resize(base);
    path += e.name;
    FileType type;
    struct stat st;
    if (e.type != DT_UNKNOWN) {
      type = e.type == DT_LNK ? FileType::Symlink : e.type == DT_DIR ? FileType::Dir
             : e.type == DT_REG ? FileType::File : FileType::Other;
    } else if (platform::fs::link_status(path, st) == 0) {
      type = type_of(st.st_mode);
    } else {
      continue;  // vanished
    }
    const std::string rel = rel_text(root, path);
    if (type == FileType::Dir && !rel.empty() && ig.is_pruned_dir(rel)) continue;
    out.push(path, rel, type);
  }
  return out;
}

void walk_dir(std::string_view root, const Ignores& ig, const std::string& dir,
              const std::function<void(const WalkEntry&)>& visit) {
  const WalkList here = read_entries(root, ig, dir);
  for (const WalkEntry we : here) {
    // Depth first: the folder, then everything below it, before its next sibling.
    visit(we);
    if (we.type == FileType::Dir) walk_dir(root, ig, std::string(we.path), visit);
  }
}

// The start of a walk: nothing when it is outside the root, missing or pruned; `enter` tells
// whether it is a folder to read (a link to a folder counts).
bool start_entry(std::string_view root, const Ignores& ig, const std::string& start, WalkList& out, bool& enter) {
  struct stat st;
  enter = false;
  // Entries outside the root have no vault path to judge them by.
  if (!under_root(root, start) || platform::fs::link_status(start, st) != 0) return false;
  const FileType type = type_of(st.st_mode);
  const std::string rel = rel_text(root, start);
  enter = type == FileType::Dir || (type == FileType::Symlink && platform::fs::status(start, st) == 0 && S_ISDIR(st.st_mode));
  if (type == FileType::Dir && !rel.empty() && ig.is_pruned_dir(rel)) return false;
  out.push(start, rel, type);
  return true;
}

// walk_dir's order, collected: each subfolder's subtree is read on the worker pool, kept apart,
// and spliced in once at the end where a sequential walk would have visited it. Merging at each
// level instead moved every entry once per folder above it, into fresh memory each time.
struct Collected {
  WalkList here;
  std::vector<size_t> dirs;      // positions in `here` of the folders read below
  std::vector<Collected> below;  // their subtrees, in the same order
  size_t total = 0;              // entries here and below
  size_t bytes = 0;              // and their stored bytes
};

Collected collect_dir(std::string_view root, const Ignores& ig, const std::string& dir) {
  Collected c;
  c.here = read_entries(root, ig, dir);
  for (size_t i = 0; i < c.here.size(); ++i)
    if (c.here[i].type == FileType::Dir) c.dirs.push_back(i);
  c.total = c.here.size();
  c.bytes = c.here.bytes();
  if (c.dirs.empty()) return c;
  c.below.resize(c.dirs.size());
  pool::for_each_index(c.dirs.size(),
                       [&](size_t k) { c.below[k] = collect_dir(root, ig, std::string(c.here[c.dirs[k]].path)); });
  for (const auto& b : c.below) c.total += b.total, c.bytes += b.bytes;
  return c;
}

void splice(Collected& c, WalkList& out) {
  size_t next = 0;
  for (size_t i = 0; i < c.here.size(); ++i) {
    out.push(c.here[i]);
    if (next < c.dirs.size() && c.dirs[next] == i) splice(c.below[next++], out);
  }
  // Freed as it is spliced: the whole tree kept to the end would double the walk's peak.
  c.here = WalkList();
  std::vector<Collected>().swap(c.below);
}

}  // namespace

struct Ignores::Sets {
  std::vector<glob::Glob> user_ignored, user_negated;
  std::once_flag once;
  glob::GlobSet ignored, negated, allowed;
  void build_all() {
    std::vector<glob::Glob> ignored;
    for (auto p : kDefaults) ignored.push_back(compile(p));
    for (auto& g : user_ignored) ignored.push_back(std::move(g));
    std::vector<glob::Glob> allowed;
    for (auto p : kAllowed) allowed.push_back(compile(p));
    this->ignored = build(ignored);
    negated = build(user_negated);
    this->allowed = build(allowed);
    user_ignored.clear();
    user_negated.clear();
  }
};

Ignores Ignores::create(const std::vector<std::string>& user) {
  Ignores out;
  out.sets_ = std::make_shared<Sets>();
  for (size_t i = 0; i < user.size(); ++i) {
    const std::string& p = user[i];
    const bool negation = !p.empty() && p[0] == '!';
    std::optional<glob::Glob> g;
    try {
      g = compile(negation ? std::string_view(p).substr(1) : std::string_view(p));
    } catch (const Error& e) {
      out.skipped_.push_back({i, e.message()});
      continue;
    }
    if (negation) {
      out.sets_->user_negated.push_back(std::move(*g));
      out.has_negations_ = true;
    } else {
      out.sets_->user_ignored.push_back(std::move(*g));
      out.has_user_ignores_ = true;
    }
  }
  // The user's lines can make a set that does not build, which the open reports; the built-in
  // rules alone always build, so those wait until something asks.
  if (!out.sets_->user_ignored.empty() || !out.sets_->user_negated.empty()) out.sets();
  return out;
}

const Ignores::Sets& Ignores::sets() const {
  static const Sets none;  // an Ignores never created matches nothing
  if (!sets_) return none;
  std::call_once(sets_->once, [this] { sets_->build_all(); });
  return *sets_;
}

std::vector<std::pair<uint32_t, std::string>> skipped_lines(const Ignores& ig, const std::vector<uint32_t>& lines) {
  std::vector<std::pair<uint32_t, std::string>> out;
  for (const auto& s : ig.skipped())
    out.emplace_back(s.index < lines.size() ? lines[s.index] : uint32_t(s.index + 1), s.reason);
  return out;
}

bool Ignores::is_ignored(std::string_view p) const {
  if (!has_user_ignores_ && clear_of_defaults(p)) return false;
  const Sets& s = sets();
  const glob::GlobSet& ignored_ = s.ignored;
  const glob::GlobSet& allowed_ = s.allowed;
  if (s.negated.is_match(p)) return false;
  if (p.substr(0, 6) == ".norv/") {
    std::string_view r = p.substr(6);
    if (is_norv_temp(r)) return ignored_.is_match(p);
    if (allowed_.is_match(p) && !is_users_local(r)) {
      if (dot_segment(r, 0)) return ignored_.is_match(p);
      return false;
    }
    return ignored_.is_match(p);
  }
  return ignored_.is_match(p);
}

bool Ignores::is_pruned_dir(std::string_view d) const {
  if (has_negations_) return false;
  if (d == ".norv") return false;
  auto glob_test = [&] {
    if (!has_user_ignores_ && clear_of_defaults(d)) return false;  // "/x" adds nothing a rule needs
    return sets().ignored.is_match(std::string(d) + "/x");
  };
  if (d.substr(0, 6) == ".norv/") {
    std::string_view r = d.substr(6);
    if (is_users_local(r)) return glob_test();
    std::string_view first = r.substr(0, r.find('/'));
    if (first == "covers" || first == "icons" || first == "users") {
      if (r == first) return false;
      return dot_segment(r, 1) ? glob_test() : false;
    }
    return glob_test();
  }
  return glob_test();
}

bool is_indexable(std::string_view root, const Ignores& ig, std::string_view abs) {
  std::string_view last = abs.substr(abs.rfind('/') == std::string_view::npos ? 0 : abs.rfind('/') + 1);
  if (text::valid_utf8(last) && last.find(".norv-tmp-") != std::string_view::npos) return false;
  if (!under_root(root, abs)) return false;
  std::string_view r = root;
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  return !ig.is_ignored(rel_text(r, abs));
}

WalkEntry WalkList::operator[](size_t i) const {
  const Slot& s = slots_[i];
  WalkEntry e;
  e.path = std::string_view(text_.data() + s.at, s.path_len);
  e.rel = s.rel_apart ? std::string_view(text_.data() + s.at + s.path_len + 1, s.rel_len)
                      : e.path.substr(s.path_len - s.rel_len);
  e.type = s.type;
  return e;
}

void WalkList::push(std::string_view path, std::string_view rel, FileType type) {
  Slot s;
  s.at = text_.size();
  s.path_len = uint32_t(path.size());
  s.rel_len = uint32_t(rel.size());
  s.type = type;
  // Mostly the relative name is the path's tail; only a lossy or re-separated one is kept apart.
  s.rel_apart = rel.size() > path.size() || path.substr(path.size() - rel.size()) != rel;
  text_.append(path);
  text_.push_back('\0');
  if (s.rel_apart) text_.append(rel);
  slots_.push_back(s);
}

void WalkList::reserve(size_t entries, size_t bytes) {
  slots_.reserve(entries);
  text_.reserve(bytes);
}

void walk(std::string_view root, const Ignores& ig, const std::string& start,
          const std::function<void(const WalkEntry&)>& visit) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  bool enter;
  WalkList first;
  if (!start_entry(root, ig, start, first, enter)) return;
  visit(first[0]);
  if (enter) walk_dir(root, ig, start, visit);
}

WalkList walk(std::string_view root, const Ignores& ig, const std::string& start) {
  WalkList out;
  walk(root, ig, start, [&](const WalkEntry& e) { out.push(e); });
  return out;
}

WalkList walk_parallel(std::string_view root, const Ignores& ig, const std::string& start) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  WalkList first;
  bool enter;
  if (!start_entry(root, ig, start, first, enter) || !enter) return first;
  Collected below = collect_dir(root, ig, start);
  WalkList out;
  out.reserve(below.total + 1, below.bytes + first.bytes());
  out.push(first[0]);
  splice(below, out);
  return out;
}

bool is_indexable_dir(const Ignores& ig, std::string_view dir) {
  if (dir.empty()) return false;
  if (dir == ".norv" || dir.substr(0, 6) == ".norv/") return false;
  return !ig.is_ignored(std::string(dir) + "/x");
}

std::optional<std::string> indexable_dir_of(const Ignores& ig, const WalkEntry& e) {
  if (e.type != FileType::Dir) return std::nullopt;
  // Walked paths have no "." or ".." segments and are "/"-separated; vault paths are NFC.
  if (e.rel.empty()) return std::nullopt;
  std::string rel = text::nfc(e.rel);
  if (!is_indexable_dir(ig, rel)) return std::nullopt;
  return rel;
}

}  // namespace norv::vault
