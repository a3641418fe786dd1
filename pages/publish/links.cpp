// A user's web links read from .norv/users/<id>/links.json, their expiry and workspace names.
#include "pages/publish/links.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "core/platform/fs.hpp"
#include "core/platform/random.hpp"
#include "core/text/trim.hpp"
#include "core/time/rfc3339.hpp"
#include "core/uuid/uuid.hpp"
#include "core/vault/inside.hpp"
#include "core/write/read.hpp"
#include "service/record.hpp"

namespace norv::pages::links {

using service::error::Error;
using json::Content;
using json::JsonReadError;
namespace record = service::record;

namespace {

// Turns the text of a links.json into checked WebLink values and tells whether one has expired.
// load builds the path with links_path, reads the file and hands the text to from_text, which
// decodes it through the two record shapes and then applies rules the shapes do not hold: version,
// id form, unique ids and path form. The shapes are function-local statics, built on first use and
// shared by later calls. The workspace name functions stand apart and use none of this.
const record::Shape<WebLink>& link_shape() {
  using record::Need;
  static const record::Shape<WebLink> s{
      "struct WebLink",
      {"id", "path", "group_id", "created_at", "expires_at", "public"},
      {Need::Required, Need::Required, Need::Optional, Need::Required, Need::Optional, Need::Defaulted},
      [](WebLink& l, size_t i, const Content& v) {
        // The index is a position in the name list above, so names, needs and these cases must
        // keep the same order.
        switch (i) {
          case 0: l.id = record::text(v); break;
          case 1: l.path = record::text(v); break;
          case 2: l.group_id = record::uuid(v); break;
          case 3: l.created_at = record::text(v); break;
          case 4: l.expires_at = record::text(v); break;
          case 5: l.is_public = record::boolean(v); break;
        }
      }};
  return s;
}

const record::Shape<LinksFile>& file_shape() {
  using record::Need;
  static const record::Shape<LinksFile> s{
      "struct LinksFile",
      {"version", "links"},
      {Need::Required, Need::Defaulted},
      [](LinksFile& f, size_t i, const Content& v) {
        if (i == 0) f.version = record::u32(v);
        else f.links = record::list(v, [](const Content& c) { return record::read(c, link_shape()); });
      }};
  return s;
}

bool id_ok(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

// Expects outer slashes to be stripped already. A segment may not be empty or begin with a dot,
// which rules out `.`, `..` and hidden names alike: `a//b` fails on its empty middle segment and
// `a/.git` on its dot.
bool path_ok(std::string_view p) {
  if (p.empty()) return true;
  if (p.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    std::string_view seg = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg.front() == '.') return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

// The id becomes a folder name, so it must be `local` or parse as a UUID before it is joined into
// the path. The spelling given is kept.
std::string links_path(const std::string& id) {
  bool ok = id == "local";
  if (!ok) {
    try {
      uuid::Uuid::parse(id);
      ok = true;
    } catch (const uuid::UuidParseError&) {
    }
  }
  if (!ok) throw Error::config_unreadable(".norv/users", "`" + id + "` is not an account id or `local`");
  return ".norv/users/" + id + "/links.json";
}

std::vector<WebLink> from_text(std::string_view text, const std::string& shown) {
  LinksFile f;
  try {
    f = record::decode(text, [](const Content& c) { return record::read(c, file_shape()); });
  } catch (const JsonReadError& e) {
    throw Error::config_unreadable(shown, e.what());
  }
  if (f.version != 1) throw Error::config_unreadable(shown, "version " + std::to_string(f.version) + " is not one this build reads");
  for (size_t i = 0; i < f.links.size(); ++i) {
    WebLink& l = f.links[i];
    if (!id_ok(l.id))
      throw Error::config_unreadable(shown, "link id `" + l.id + "` must be 1\u201364 characters of a-z, 0-9, '-' and '_'");
    for (size_t j = 0; j < i; ++j)
      if (f.links[j].id == l.id) throw Error::config_unreadable(shown, "link id `" + l.id + "` appears twice");
    // Trimmed before path_ok, so ` /notes/ ` is stored as `notes` and `/` becomes the empty
    // whole-vault path.
    std::string_view p = text::trim_unicode_ws(l.path);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    l.path = std::string(p);
    if (!path_ok(l.path))
      throw Error::config_unreadable(
          shown, "link `" + l.id + "` path `" + l.path + "` must be vault-relative, with no `..` and no dot segments");
  }
  return std::move(f.links);
}

std::vector<WebLink> load(const std::string& root, const std::string& user_id) {
  std::string rel = links_path(user_id);
  std::string abs = (std::filesystem::path(root) / rel).string();
  std::string text;
  try {
    // Runs before the file is touched, so a path it refuses is not read.
    vault::check_inside(root, rel);
    struct stat st;
    // Only these two errors count as no file. Any other status failure goes on to the read instead
    // of passing for an empty list.
    if (platform::fs::status(abs, st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
    text = write::read_utf8(abs);
  } catch (const norv::error::Error& e) {
    throw Error::core(e);
  }
  return from_text(text, rel);
}

bool WebLink::expired_at(std::chrono::system_clock::time_point now) const {
  if (!expires_at) return false;
  std::string_view t = text::trim_unicode_ws(*expires_at);
  if (t.empty()) return false;
  auto at = time::parse_rfc3339(t);
  if (!at) return true;
  return *at <= std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
}

// Reads the bytes as a little-endian 56-bit number and spends five bits on each character, lowest
// first, leaving the top six bits unused. Bytes 1, 0, 0, 0, 0, 0, 0 give `s-baaaaaaaaa`.
std::string link_workspace_from(const uint8_t b[7]) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  uint64_t n = 0;
  for (int i = 6; i >= 0; --i) n = n << 8 | b[i];
  std::string out = "s-";
  for (int k = 0; k < 10; ++k) out += kAlphabet[(n >> (5 * k)) % 32];
  return out;
}

std::string link_workspace() {
  uint8_t b[7];
  platform::random::fill_entropy(b, sizeof b);
  return link_workspace_from(b);
}

}  // namespace norv::pages::links
