// The per-vault publish configuration: reading, validating and saving it, its folder and .gitignore,
// the API URLs and site root derived from it, and where the publish token comes from.
#include "service/config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/json/write.hpp"
#include "core/platform/fs.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/inside.hpp"
#include "core/vault/own.hpp"
#include "core/write/atomic.hpp"
#include "core/write/read.hpp"
#include "service/record.hpp"

namespace norv::service::config {

using error::Error;
using json::Content;
using json::JsonReadError;
namespace fs = std::filesystem;

// Moves the publish settings between a JSON file in the vault and a Config, and derives what the
// client needs from them. Loading checks that the path stays inside the vault, parses the text and
// then validates the values; saving validates first, prepares the folder and then writes. Parsing
// accepts any values of the right shape, so the rules on server and workspace are held by validate
// alone. The publish token is resolved separately and is not among the saved members. Failures
// from the core library are rethrown as service errors.
const std::string_view kGitignore =
    "# Which server this vault publishes to, and as which site. Not secret,\n"
    "# but device- and deployment-local: committing it means a clone of this\n"
    "# vault publishes over someone else's site.\n"
    "*\n";

namespace {

// The order must match the enumerators of ConfigScope::Kind: read_kind casts an index to the enum
// and to_text casts it back.
constexpr std::string_view kKinds[] = {"vault", "folder", "links"};

ConfigScope::Kind read_kind(const Content& v) {
  if (!v.is_string()) proto::invalid_type(v, "variant identifier");
  for (size_t i = 0; i < 3; ++i)
    if (kKinds[i] == v.s) return ConfigScope::Kind(i);
  throw JsonReadError("unknown variant `" + v.s + "`, expected one of `vault`, `folder`, `links`");
}

// Takes two forms of the same scope: an object such as {"kind": "folder", "root": "notes"}, or an
// array with the kind first, such as ["folder", "notes"].
ConfigScope read_scope(const Content& v) {
  ConfigScope s;
  if (v.is_array()) {
    if (v.items.empty()) throw JsonReadError("invalid length 0, expected internally tagged enum ConfigScope");
    s.kind = read_kind(v.items[0]);
    size_t want = s.kind == ConfigScope::Kind::Folder ? 2 : 1;
    // The reported length leaves out the kind itself: ["vault", "x"] has two items and fails with
    // "invalid length 1, expected 0 elements in sequence".
    if (v.items.size() != want)
      throw JsonReadError("invalid length " + std::to_string(v.items.size() - 1) + ", expected " +
                          (want == 2 ? "struct variant ConfigScope::Folder with 1 element" : "0 elements in sequence"));
    if (want == 2) s.root = record::text(v.items[1]);
    return s;
  }
  if (!v.is_object()) proto::invalid_type(v, "internally tagged enum ConfigScope");
  const Content* kind = nullptr;
  // Runs through all members instead of stopping at the first match, so that a repeated kind is
  // found and kind may come after root.
  for (const auto& [k, m] : v.members)
    if (k == "kind") {
      if (kind) record::duplicate("kind");
      kind = &m;
    }
  if (!kind) record::missing("kind");
  s.kind = read_kind(*kind);
  // Only a folder scope looks at root; in an object of another kind a root member is passed over.
  if (s.kind == ConfigScope::Kind::Folder) {
    bool have = false;
    for (const auto& [k, m] : v.members)
      if (k == "root") {
        if (have) record::duplicate("root");
        have = true;
        s.root = record::text(m);
      }
    if (!have) record::missing("root");
  }
  return s;
}

const record::Shape<Config>& config_shape() {
  using record::Need;
  // Names, needs and the setter's cases share one order, since the setter gets only the position.
  // The JSON name "template" is a C++ keyword, hence the field template_name.
  static const record::Shape<Config> s{
      "struct Config",
      {"server", "site_id", "workspace", "scope", "template", "site_title", "site_description", "site_origin",
       "links_user"},
      {Need::Required, Need::Required, Need::Required, Need::Defaulted, Need::Optional, Need::Optional, Need::Optional,
       Need::Optional, Need::Optional},
      [](Config& c, size_t i, const Content& v) {
        switch (i) {
          case 0: c.server = record::text(v); break;
          case 1: c.site_id = record::uuid(v); break;
          case 2: c.workspace = record::text(v); break;
          case 3: c.scope = read_scope(v); break;
          case 4: c.template_name = record::text(v); break;
          case 5: c.site_title = record::text(v); break;
          case 6: c.site_description = record::text(v); break;
          case 7: c.site_origin = record::text(v); break;
          case 8: c.links_user = record::text(v); break;
        }
      },
      3};
  return s;
}

std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}


std::string read_token_file(const std::string& path) {
  try {
    return write::read_utf8_named(path);
  } catch (const norv::error::Error& e) {
    throw Error::core(e);
  }
}

}  // namespace

// shown_path serves only the error message. The values are not validated here; Config::load does
// that after this call.
Config from_text(std::string_view text, const std::string& shown_path) {
  try {
    return record::decode(text, [](const Content& c) { return record::read(c, config_shape()); });
  } catch (const JsonReadError& e) {
    throw Error::config_unreadable(shown_path, e.what());
  }
}

std::string config_path(const std::string& root) { return (fs::path(root) / ".norv" / "publish" / "config.json").string(); }

Config Config::load(const std::string& root) {
  std::string path = config_path(root);
  try {
    vault::check_inside(root, ".norv/publish/config.json");
  } catch (const norv::error::Error& e) {
    throw Error::core(e);
  }
  struct stat st;
  // Only a missing file or a missing or non-directory parent means that publishing is not
  // configured. Other failures, such as denied access, go on to the read below.
  if (platform::fs::link_status(path, st) != 0 && (errno == ENOENT || errno == ENOTDIR)) throw Error::not_configured(path);
  std::string text;
  try {
    text = write::read_utf8(path);
  } catch (const norv::error::Error& e) {
    throw Error::core(e);
  }
  Config c = from_text(text, path);
  c.validate(path);
  return c;
}

void Config::validate(const std::string& shown_path) const {
  // fail always throws, so the first broken rule ends the check and later rules can rely on
  // earlier ones.
  auto fail = [&](const char* why) { throw Error::config_unreadable(shown_path, why); };
  if (text::trim_unicode_ws(server).empty()) fail("server is empty");
  // Tests the untrimmed text, so a server with leading white space is rejected here although the
  // test above ignores it.
  if (!server.starts_with("http://") && !server.starts_with("https://")) fail("server must be an http:// or https:// origin");
  std::string_view ws = text::trim_unicode_ws(workspace);
  if (ws.empty()) fail("workspace is empty");
  // site_meta appends the workspace to the server as a single path segment, which a slash would
  // split.
  if (ws.find('/') != std::string_view::npos) fail("workspace is one path segment; it cannot contain '/'");
  if (ws == "_norv") fail("`_norv` is reserved on the apex host");
}

std::string to_text(const Config& c) {
  std::string o = "{\n";
  auto member = [&](std::string_view key, std::string_view value, bool last = false) {
    o += "  ";
    json::write_string(o, key);
    o += ": ";
    json::write_string(o, value);
    o += last ? "\n" : ",\n";
  };
  bool extras = c.template_name || c.site_title || c.site_description || c.site_origin || c.links_user;
  member("server", c.server);
  member("site_id", c.site_id.to_text());
  member("workspace", c.workspace);
  o += "  \"scope\": {\n    \"kind\": ";
  json::write_string(o, kKinds[size_t(c.scope.kind)]);
  if (c.scope.kind == ConfigScope::Kind::Folder) {
    o += ",\n    \"root\": ";
    json::write_string(o, c.scope.root);
  }
  // The comma after scope depends on whether any optional member follows, as JSON allows none
  // before the closing brace.
  o += extras ? "\n  },\n" : "\n  }\n";
  std::pair<std::string_view, const std::optional<std::string>*> rest[] = {
      {"template", &c.template_name}, {"site_title", &c.site_title}, {"site_description", &c.site_description},
      {"site_origin", &c.site_origin}, {"links_user", &c.links_user}};
  // Finds the final member that is set, so that it alone goes without a comma. With only template
  // and site_origin set, last is 3: template gets a comma and site_origin does not.
  size_t last = 0;
  for (size_t i = 0; i < 5; ++i)
    if (*rest[i].second) last = i;
  for (size_t i = 0; i < 5; ++i)
    if (*rest[i].second) member(rest[i].first, **rest[i].second, i == last);
  o += "}";
  return o;
}

void Config::save(const std::string& root) const {
  std::string path = config_path(root);
  // Comes before anything touches the disk, so an invalid configuration neither creates the folder
  // nor replaces a saved file.
  validate(path);
  ensure_publish_dir(root);
  try {
    vault::check_inside(root, ".norv/publish/config.json");
    vault::own::write(path, to_text(*this));
  } catch (const norv::error::Error& e) {
    throw Error::core(e);
  }
}

// Exactly one slash joins the two parts, however many the server ends with or the path begins
// with.
std::string Config::endpoint(std::string_view api_path) const {
  while (!api_path.empty() && api_path.front() == '/') api_path.remove_prefix(1);
  return strip_trailing_slashes(server) + "/" + std::string(api_path);
}

// A non-blank site_origin replaces server and workspace together. Otherwise server `S/` and
// workspace `docs` give `S/docs/`; either way the root ends in one slash.
SiteMeta Config::site_meta() const {
  std::string base;
  std::string_view origin = site_origin ? text::trim_unicode_ws(*site_origin) : std::string_view();
  if (!origin.empty()) base = std::string(origin);
  else base = strip_trailing_slashes(text::trim_unicode_ws(server)) + "/" + std::string(text::trim_unicode_ws(workspace));
  return {site_title.value_or(""), site_description.value_or(""), strip_trailing_slashes(base) + "/"};
}

std::string ensure_publish_dir(const std::string& root) {
  fs::path dir = fs::path(root) / ".norv" / "publish";
  try {
    vault::check_inside(root, ".norv/publish");
  } catch (const norv::error::Error& e) {
    throw Error::core(e);
  }
  std::error_code ec = platform::fs::make_dirs(dir.string());  // 0777 before the umask
  struct stat st;
  if (ec || platform::fs::status(dir.string(), st) != 0 || !S_ISDIR(st.st_mode)) throw Error::core(norv::error::Error::io(dir.string(), ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  std::string gi = (dir / ".gitignore").string();
  // Written only when none is found, so a .gitignore the user has edited is kept.
  if (platform::fs::link_status(gi, st) != 0) {
    try {
      vault::own::write(gi, kGitignore);
    } catch (const norv::error::Error& e) {
      throw Error::core(e);
    }
  }
  return dir.string();
}

void check_token(std::string_view token, std::string_view source) {
  // The unsigned type matters: where char is signed, the bytes of non-ASCII UTF-8 text would be
  // negative and fail the `< 0x20` test. The token ends up in a header line, which a line break
  // would cut short.
  for (unsigned char c : token)
    if (c < 0x20 || c == 0x7f)
      throw Error::core(norv::error::Error::invalid(
          source, "holds a control character (a line break or tab inside the token); it must hold the token alone"));
}

// A given token file takes precedence over the environment, and if it is blank the result is
// no_publish_token, not a fall-back to the variable. A variable that is not valid UTF-8 counts as
// unset.
Credentials Credentials::resolve(const std::optional<std::string>& token_file) {
  std::string token;
  if (token_file) {
    // Trimming comes before the check, so the usual newline at the end of a file is accepted while
    // one inside the token is refused.
    token = std::string(text::trim_unicode_ws(read_token_file(*token_file)));
    check_token(token, "token file " + norv::error::display_path(*token_file));
  } else if (const char* v = std::getenv("NORV_PUBLISH_TOKEN"); v && text::valid_utf8(v)) {
    token = std::string(text::trim_unicode_ws(v));
    check_token(token, "$NORV_PUBLISH_TOKEN");
  }
  if (token.empty()) throw Error::no_publish_token();
  return {token};
}

}  // namespace norv::service::config
