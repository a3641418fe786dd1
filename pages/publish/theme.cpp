// Site templates: the built-in ones, user templates and their settings, and the shared assets.
#include "pages/publish/theme.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <fmt/format.h>

#include "core/design/embedded.hpp"
#include "core/json/read.hpp"
#include "core/platform/fs.hpp"
#include "core/text/unicode.hpp"
#include "core/write/read.hpp"
#include "pages/publish/site_files.hpp"
#include "service/error.hpp"

namespace norv::pages::theme {

namespace fs = std::filesystem;
using service::error::Error;

namespace {

// Held in place: a table of pointers would be relocated when every process starts.
struct Row {
  // The size includes the closing zero: "portfolio" needs 10 of the 12 bytes. A longer literal
  // than fits does not compile.
  char name_[12];
  // Counted in UTF-8 bytes, where the dash takes three: the blog text is 58 bytes plus the closing
  // zero.
  char description_[64];
  IndexMode mode;
  // The view ends at the first zero, so the unused tail of the array is not part of it. It points
  // into the row and is valid as long as the row is.
  constexpr std::string_view name() const { return name_; }
  constexpr std::string_view description() const { return description_; }
};

// The row order is the listing order, both in built_ins() and in the message for an unknown name.
constexpr Row kRows[] = {
    {"docs", "Docs — left nav, right table of contents, prev/next", IndexMode::Auto},
    {"blog", "Blog — reverse-chronological index, per-post pages, tags", IndexMode::Auto},
    {"garden", "Digital garden — backlinks per page, no hierarchy", IndexMode::Auto},
    {"landing", "Landing — one long page of full-width bands", IndexMode::Auto},
    {"portfolio", "Portfolio — project grid, image-forward", IndexMode::Auto},
    {"single", "Single page — one note, no nav, no chrome", IndexMode::None},
};

// The file names of a built-in row, in the order they are listed.
constexpr std::string_view kRowFiles[] = {"page.html", "index.html", "style.css"};

// An empty file gives an empty string, while nullopt means failure. A read that breaks off midway
// drops the bytes it got. `why` is written only on failure.
std::optional<std::string> read_file(const std::string& path, std::string* why = nullptr) {
  write::FileBytes r = write::read_whole(path);
  if (!r.opened) {
    if (why) *why = std::strerror(r.err);
    return std::nullopt;
  }
  if (r.err) {
    if (why) *why = "read error";
    return std::nullopt;
  }
  return std::move(r.bytes);
}

// Gives nullopt for whatever is not a readable regular file of valid UTF-8, without saying which.
// The caller decides what that means: load() requires page.html but treats the home skeleton and
// settings as optional.
std::optional<std::string> read_utf8(const std::string& path) {
  struct stat st {};
  // Tested before opening, so that folders and special files such as pipes are not read.
  if (platform::fs::status(path, st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = read_file(path);
  if (!text || !text::valid_utf8(*text)) return std::nullopt;
  return text;
}

// A JSON string literal of the value, so the message shows exactly what was written.
std::string json_quoted(std::string_view s) {
  std::string out = "\"";
  // Unsigned, because where char is signed the bytes of a UTF-8 sequence would be negative and
  // land in the control character branch below.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// A name that could lead out of the themes folder names no user template.
bool names_user_folder(std::string_view name) {
  // An empty name would mean the themes folder itself, and the leading dot rule covers "." and
  // "..". A name refused here is still looked up among the built-ins.
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.front() != '.';
}

// Both arguments must already be resolved, since this compares text only. The check for a slash
// after the prefix keeps siblings out: with the root /v/t, /v/t/a is below it but /v/tx/a is not.
bool real_path_below(const std::string& real_root, const std::string& real) {
  return real == real_root || (real.size() > real_root.size() && real.compare(0, real_root.size(), real_root) == 0 &&
                               real[real_root.size()] == '/');
}

// An empty string stands for a path that could not be resolved; callers have to test for it.
std::string real_path_of(const std::string& path) {
  return platform::fs::real_path(path).value_or(std::string());
}

// Goes depth first and appends files in listing order; collect() sorts them afterwards. `on_walk`
// holds the device and inode of each folder from the start down to the current one, and `rel_dir`
// is the published path so far.
void walk(const std::string& real_root, const std::string& dir, const std::string& rel_dir,
          std::vector<std::pair<dev_t, ino_t>>& on_walk, std::vector<std::pair<std::string, std::string>>& out) {
  const platform::fs::DirListing listed = platform::fs::list_dir(dir);
  if (!listed.opened) throw Error::protocol(fmt::format("cannot read {}: {}", dir, std::strerror(listed.err)));
  // A listing that broke off is an error, so a site is not published with files silently left out.
  if (listed.err) throw Error::protocol(fmt::format("cannot read an entry in {}: {}", dir, std::strerror(listed.err)));
  for (const auto& [raw, type] : listed.entries) {
    std::string name = text::lossy_utf8(raw, text::Replace::MaximalSubpart);
    if (name.starts_with(".")) continue;
    // The file is opened by its raw name; the converted name serves only for the published path
    // and the dot test.
    std::string path = dir + "/" + raw;
    std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
    std::string real = real_path_of(path);
    // Checked before descending or reading, so a link to a folder outside is refused without being
    // entered. A path that does not resolve passes here and is left to the read below.
    if (!real.empty() && !real_path_below(real_root, real)) throw Error::protocol("template file escaped its directory");
    struct stat st {};
    if (platform::fs::status(path, st) == 0 && S_ISDIR(st.st_mode)) {
      // Device and inode identify a folder whichever path led to it, so a link and its target
      // compare equal.
      auto id = std::make_pair(st.st_dev, st.st_ino);
      // A link back to a folder already being walked would never end.
      if (std::find(on_walk.begin(), on_walk.end(), id) != on_walk.end()) continue;
      on_walk.push_back(id);
      walk(real_root, path, rel, on_walk, out);
      // Only folders above the current one block entry. A folder that is finished can be walked
      // again through another link, and its files then appear under both paths.
      on_walk.pop_back();
      continue;
    }
    std::string why;
    auto bytes = read_file(path, &why);
    if (!bytes) throw Error::protocol(fmt::format("cannot read {}: {}", path, why));
    // Done after the read, because the file on disk keeps its backslash: `a\b.css` is published as
    // a/b.css.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.emplace_back(std::move(rel), std::move(*bytes));
  }
}

const Row* row_of(std::string_view name) {
  for (const Row& r : kRows)
    if (r.name() == name) return &r;
  return nullptr;
}

}  // namespace

const std::vector<BuiltIn>& built_ins() {
  // Built once, on the first call. The views point into kRows, which lasts as long as the program.
  static const std::vector<BuiltIn> list = [] {
    std::vector<BuiltIn> v;
    for (const Row& r : kRows) v.push_back({r.name(), r.description()});
    return v;
  }();
  return list;
}

bool is_built_in(std::string_view name) { return row_of(name) != nullptr; }

void collect(const std::string& root, const std::string& dir, std::vector<std::pair<std::string, std::string>>& out) {
  std::string real_root = real_path_of(root);
  if (real_root.empty()) throw Error::protocol(fmt::format("cannot read {}: {}", root, std::strerror(errno)));
  std::string real_dir = real_path_of(dir);
  if (real_dir.empty()) throw Error::protocol(fmt::format("cannot read {}: {}", dir, std::strerror(errno)));
  if (!real_path_below(real_root, real_dir)) throw Error::protocol("template file escaped its directory");
  // With the root /v/t and the folder /v/t/css this gives "css"; the extra one skips the slash.
  std::string rel_dir = real_dir == real_root ? std::string() : real_dir.substr(real_root.size() + 1);
  std::vector<std::pair<dev_t, ino_t>> on_walk;
  struct stat st {};
  // walk() adds only the subfolders it enters, so the starting folder is entered here. Without it,
  // a link back to the start would be followed one round.
  if (platform::fs::status(dir, st) == 0) on_walk.emplace_back(st.st_dev, st.st_ino);
  walk(real_root, dir, rel_dir, on_walk, out);
  // Makes the result independent of the order in which the file system lists entries. It sorts the
  // whole of `out`, including pairs that were there before the call.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

Theme Theme::load(const std::string& vault_root, std::string_view name) {
  Theme t;
  t.name = std::string(name);
  std::string folder = vault_root + "/.norv/publish/themes/" + t.name;
  struct stat st {};
  // The name is tested first, so a climbing name is not even looked up on disk. Once the folder is
  // found, every problem in it throws; there is no way back to the built-in.
  if (names_user_folder(name) && platform::fs::status(folder, st) == 0 && S_ISDIR(st.st_mode)) {
    // The entries are checked against the folder's own real path, so a template folder that is
    // itself a link out of the themes folder would otherwise publish whatever it points at.
    std::string real_themes = real_path_of(vault_root + "/.norv/publish/themes");
    // A folder that cannot be resolved gives an empty path, which is not below the themes folder,
    // so it is refused too.
    if (real_themes.empty() || !real_path_below(real_themes, real_path_of(folder)))
      throw Error::protocol("template file escaped its directory");
    auto page = read_utf8(folder + "/page.html");
    if (!page) throw Error::protocol(fmt::format("{}/page.html is missing, and page.html is the one required file", folder));
    t.page_html = std::move(*page);
    // Stays empty when template.json is absent or unreadable; member() then finds nothing and the
    // defaults hold.
    std::optional<json::Content> settings;
    if (auto text = read_utf8(folder + "/template.json")) {
      try {
        settings = json::parse_content(*text);
      } catch (const json::JsonReadError& e) {
        throw Error::protocol(fmt::format("{}/template.json is not JSON: {}", folder, e.what()));
      }
    }
    // Of a repeated member the last one counts.
    auto member = [&](std::string_view key) -> const json::Content* {
      if (!settings || !settings->is_object()) return nullptr;
      const json::Content* found = nullptr;
      for (const auto& [k, v] : settings->members)
        if (k == key) found = &v;
      // The type is judged after the last one is picked: with "label": "A" followed by "label": 5,
      // the label counts as absent. The pointer refers into `settings`.
      return found && found->is_string() ? found : nullptr;
    };
    t.label = member("label") ? member("label")->s : t.name;
    if (const auto* index = member("index")) {
      if (index->s == "none") {
        t.index_mode = IndexMode::None;
      } else if (index->s != "auto") {
        throw Error::protocol(
            fmt::format("{}/template.json: \"index\" must be \"auto\" or \"none\", not {}", folder, json_quoted(index->s)));
      }
    }
    std::vector<std::pair<std::string, std::string>> files;
    collect(folder, folder, files);
    if (const auto* prev = member("label_prev")) t.label_prev = prev->s;
    if (const auto* next = member("label_next")) t.label_next = next->s;
    t.index_html = read_utf8(folder + "/index.html");
    for (auto& [rel, bytes] : files) {
      // These are compared as paths relative to the template folder, so files of the same names in
      // subfolders remain assets.
      if (rel == "page.html" || rel == "index.html" || rel == "template.json") continue;
      t.assets.push_back({"_assets/" + rel, std::move(bytes)});
    }
    return t;
  }

  // Reached when the name is not allowed as a folder name or no such folder exists.
  const Row* row = row_of(name);
  if (!row) {
    std::string names;
    for (const Row& r : kRows) names += (names.empty() ? "" : ", ") + std::string(r.name());
    throw Error::protocol(fmt::format(
        "no template named `{0}`. Built in: {1}. A directory at .norv/publish/themes/{0}/ would override one.", name, names));
  }
  auto file_of = [&](std::string_view file) { return site_file(fmt::format("{}/{}", row->name(), file)); };
  auto page = file_of("page.html");
  if (!page) throw Error::protocol(fmt::format("built-in template `{}` has no page.html", name));
  t.page_html = std::string(*page);
  // A built-in without a home skeleton, such as single, leaves the field unset.
  if (auto index = file_of("index.html")) t.index_html = std::string(*index);
  t.label = std::string(row->description());
  if (row->name() == "blog") {
    t.label_prev = "Older";
    t.label_next = "Newer";
  }
  t.index_mode = row->mode;
  for (std::string_view file : kRowFiles) {
    // The HTML files already have their own fields, so of the current list only style.css passes.
    if (!(file.ends_with(".css") || file.ends_with(".js"))) continue;
    if (auto bytes = file_of(file)) t.assets.push_back({fmt::format("_assets/{}", file), std::string(*bytes)});
  }
  return t;
}

std::vector<ThemeAsset> Theme::shared_assets(bool with_script) {
  std::vector<ThemeAsset> out;
  out.push_back({"_assets/tokens.css", std::string(*design::design_file("tokens.css"))});
  out.push_back({"_assets/components.css", std::string(*design::design_file("components.css"))});
  // The list order is the publishing order. A font added here must also be embedded under the same
  // fonts/ name.
  for (std::string_view font : {"InterVariable", "InterVariable-Italic", "Literata", "Literata-Italic", "JetBrainsMono",
                                "JetBrainsMono-Italic"}) {
    std::string file = fmt::format("fonts/{}.woff2", font);
    out.push_back({"_assets/" + file, std::string(*site_file(file))});
  }
  if (with_script) out.push_back({"_assets/components.js", std::string(*site_file("components.js"))});
  return out;
}

}  // namespace norv::pages::theme
