// Vault configuration reading, in-place key rewriting and the daily-note import.
#include "core/vault/config.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/error.hpp"
#include "core/fm/schema.hpp"
#include "core/fm/text.hpp"
#include "core/json/read.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/write_lock.hpp"
#include "core/write/atomic.hpp"
#include "core/write/read.hpp"

namespace norv::vault::config {

namespace text = fm::text;

// Reads a vault's settings from plain `key: value` lines, and the ignore rules beside them, into a
// VaultConfig, and writes settings back one line at a time. Loading goes through parse_keys, which
// starts from the struct's defaults and overlays the keys it knows; writing goes through line_key
// and pair_line, and copies every other line unchanged. import_daily_notes joins the two sides: it
// looks for a daily_folder line, reads the JSON settings, stores them with set_keys and only then
// updates the caller's config. The seed text has no daily_folder line, so a freshly seeded vault
// can still take that import.
const std::string_view kSeedText =
    "# norv vault configuration. Committed on purpose: this is your intent, not cache.\n"
    "version: 1\nattachments: attachments\ntemplates: templates\ndesign: design\nmigrations: 0\n";

namespace {

// The text of a file that may well be missing, or nothing when it cannot be read or is not UTF-8:
// a missing file is the usual case and no error.
std::optional<std::string> read_optional_text(const std::string& path) {
  write::FileBytes r = write::read_whole(path);
  if (r.err || !::norv::text::valid_utf8(r.bytes)) return std::nullopt;
  return std::move(r.bytes);
}

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// Accepts one optional plus sign and then digits only. The limit is tested after each digit, so
// the 64-bit total cannot overflow however long the input is: 4294967295 passes, 4294967296 fails.
// On failure `out` is left untouched, which lets parse_keys keep its default.
bool parse_u32(std::string_view s, uint32_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  out = uint32_t(v);
  return true;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Decides whether a bare value could be misread: outer blanks would be trimmed away on reading,
// and a leading indicator such as `#` or `[`, a `: ` or a ` #` inside has a meaning of its own in
// YAML. pair_line asks this only for values without a double quote.
bool needs_quoting(std::string_view v) {
  if (text::trim(v).size() != v.size()) return true;
  static constexpr std::string_view first = "&[{*!|>%'@`#-?";
  if (!v.empty() && first.find(v[0]) != std::string_view::npos) return true;
  return v.find(": ") != std::string_view::npos || v.find(" #") != std::string_view::npos;
}

// Builds one complete line, ending included. An empty value becomes `key: ""`, `journal` stays
// bare, and `#inbox` becomes `"#inbox"`. Nothing is escaped, in keeping with parse_keys, which
// strips outer quotes and does not unescape.
std::string pair_line(std::string_view key, std::string_view value, std::string_view eol) {
  std::string out(key);
  out += ':';
  if (value.empty()) out += " \"\"";
  else if (value.find('"') != std::string_view::npos) out += " " + std::string(value);
  else if (needs_quoting(value)) out += " \"" + std::string(value) + "\"";
  else out += " " + std::string(value);
  out += eol;
  return out;
}

// The key of a line: the text before its first colon, trimmed; nullopt without a colon.
std::optional<std::string_view> line_key(std::string_view content) {
  size_t c = content.find(':');
  if (c == std::string_view::npos) return std::nullopt;
  return text::trim(content.substr(0, c));
}

}  // namespace

namespace {

// The keys of vault.yaml's text; nothing in it is ever refused.
VaultConfig parse_keys(std::string_view s) {
  VaultConfig cfg;
  for (std::string_view raw : text::lines(s)) {
    std::string_view line = text::trim(raw);
    // Blank lines, comments and lines without a colon are passed over, so hand-written text around
    // the settings does no harm.
    if (line.empty() || line[0] == '#') continue;
    // Splitting at the first colon keeps later ones in the value: `daily_format: HH:mm` gives the
    // value `HH:mm`.
    size_t c = line.find(':');
    if (c == std::string_view::npos) continue;
    std::string_view key = text::trim(line.substr(0, c));
    std::string_view value = trim_char(trim_char(text::trim(line.substr(c + 1)), '"'), '\'');
    if (key == "version" || key == "migrations") {
      uint32_t n;
      // A number that does not parse leaves the field as it was, so `version: abc` on its own
      // still loads as version 1.
      if (parse_u32(value, n)) (key == "version" ? cfg.version : cfg.migrations) = n;
    } else if (key == "attachments") cfg.attachments = value;
    else if (key == "templates") cfg.templates = value;
    else if (key == "design") cfg.design = value;
    else if (key == "daily_template") cfg.daily_template = value;
    else if (key == "daily_folder") cfg.daily_folder = trim_char(value, '/');
    else if (key == "events_folder") cfg.events_folder = trim_char(value, '/');
    else if (key == "daily_format") {
      // An empty pattern is ignored because daily notes take their file name from it; an empty
      // daily_folder, in contrast, is kept and means the vault's root.
      if (!value.empty()) cfg.daily_format = value;
    }
  }
  return cfg;
}

}  // namespace

VaultConfig VaultConfig::load(const std::string& path) {
  std::string text;
  return load(path, text);
}

VaultConfig VaultConfig::load(const std::string& path, std::string& yaml_text) {
  yaml_text = write::read_utf8(path);
  VaultConfig cfg = parse_keys(yaml_text);
  std::string ignore_path = path;
  size_t slash = ignore_path.rfind('/');
  // Swaps the last path part for `ignore`: `/v/.norv/vault.yaml` becomes `/v/.norv/ignore`, and a
  // path without a slash gives plain `ignore`.
  ignore_path = (slash == std::string::npos ? std::string() : ignore_path.substr(0, slash + 1)) + "ignore";
  // An ignore file that cannot be read as text adds no rules.
  std::optional<std::string> ig = read_optional_text(ignore_path);
  if (!ig) return cfg;
  uint32_t number = 0;
  for (std::string_view raw : text::lines(*ig)) {
    ++number;
    std::string_view line = text::trim(raw);
    if (line.empty() || line[0] == '#') continue;
    cfg.ignore.emplace_back(line);
    // Pushed together with the rule above: `ignore` and `ignore_lines` must stay the same length,
    // index for index.
    cfg.ignore_lines.push_back(number);
  }
  return cfg;
}

// Takes no lock itself. Since it reads the file, changes the text and replaces the whole file, a
// caller has to hold the vault's WriteLock around it, as import_daily_notes does.
std::string set_keys(const std::string& path, const Pairs& pairs) {
  std::string s = write::read_utf8(path);
  // A line break inside a value would write extra lines (a foreign file could add keys).
  for (const auto& [k, v] : pairs)
    if (has_line_break(v)) throw Error::invalid(k, "value contains a line break");
  // One CRLF anywhere makes the lines written here end in CRLF; copied lines keep the ending they
  // have.
  std::string eol = s.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<bool> written(pairs.size(), false);
  std::string out;
  out.reserve(s.size() + 64);
  size_t p = 0;
  while (p < s.size()) {
    size_t nl = s.find('\n', p);
    size_t end = nl == std::string::npos ? s.size() : nl + 1;
    std::string_view line(s.data() + p, end - p);
    p = end;
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
    bool replaced = false;
    if (auto key = line_key(content)) {
      for (size_t i = 0; i < pairs.size(); ++i) {
        // Keys are compared whole, so a commented-out `# design: x` has the key `# design` and is
        // left alone. `written` stops a pair from being put in twice, and shows the loop below
        // which pairs found no line.
        if (!written[i] && pairs[i].first == *key) {
          out += pair_line(pairs[i].first, pairs[i].second, eol);
          written[i] = true;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.append(line);
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (written[i]) continue;
    // Without this, a file whose last line has no newline would get the first appended key glued
    // onto that line.
    if (!out.empty() && out.back() != '\n') out += eol;
    out += pair_line(pairs[i].first, pairs[i].second, eol);
  }
  return write::write_atomic(path, out);
}

void import_daily_notes(const std::string& root, const std::string& yaml_path, VaultConfig& cfg) {
  import_daily_notes(root, yaml_path, write::read_utf8(yaml_path), cfg);
}

void import_daily_notes(const std::string& root, const std::string& yaml_path, std::string_view yaml_text,
                        VaultConfig& cfg) {
  for (std::string_view raw : text::lines(yaml_text))
    if (auto key = line_key(raw); key && *key == "daily_folder") return;
  // Missing or unreadable: nothing to import; bytes that are not UTF-8 would not parse as JSON either.
  std::optional<std::string> js = read_optional_text(root + "/.norv-app/daily-notes.json");
  if (!js) return;
  nlohmann::json j = nlohmann::json::parse(*js, nullptr, false);
  // Parsing was told not to throw, so broken JSON arrives here as a discarded value and ends the
  // import quietly.
  if (j.is_discarded() || !j.is_object()) return;
  std::string folder = "journal", format = "YYYY-MM-DD", tmpl;
  // Values with a line break inside are skipped: they cannot be one line of vault.yaml.
  auto str = [&](const char* k) -> std::optional<std::string> {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    std::string v = it->get<std::string>();
    std::string t(text::trim(v));
    if (has_line_break(t)) return std::nullopt;
    return t;
  };
  // An empty folder string is taken as given, while an empty format keeps the default.
  if (auto f = str("folder")) folder = trim_char(*f, '/');
  if (auto f = str("format"); f && !f->empty()) format = *f;
  if (auto f = str("template")) {
    std::string t(trim_char(*f, '/'));
    if (t.size() >= 3 && t.compare(t.size() - 3, 3, ".md") == 0) t.resize(t.size() - 3);
    // Reduces the template to a bare name inside the templates folder: `templates/daily.md` loses
    // its extension, then its prefix, and becomes `daily`. `templates/sub/daily.md` still holds a
    // slash after that and is cleared, which leaves no daily template.
    std::string prefix = std::string(trim_char(cfg.templates, '/')) + "/";
    if (t.rfind(prefix, 0) == 0) t = t.substr(prefix.size());
    if (t.find('/') != std::string::npos || t.find("..") != std::string::npos) t.clear();
    tmpl = t;
  }
  {
    // set_keys reads vault.yaml again: under the lock no other norv writer's keys are lost.
    WriteLock lock(root);
    set_keys(yaml_path, {{"daily_folder", folder}, {"daily_format", format}, {"daily_template", tmpl}});
  }
  // Assigned after set_keys has returned, so a failed write leaves `cfg` matching the file.
  cfg.daily_folder = folder;
  cfg.daily_format = format;
  cfg.daily_template = tmpl;
}

bool is_config_seed(std::string_view vault_path, std::string_view bytes) {
  if (!norv::text::valid_utf8(bytes)) return false;
  auto same = [](std::string_view a, std::string_view b, bool drop_migrations) {
    auto keep = [&](std::string_view s) {
      std::vector<std::string_view> out;
      // `migrations:` lines are dropped from both sides, so a seed whose count has moved from 0 to
      // 4 still counts as untouched. Any other changed, added or reordered line makes the lists
      // differ.
      for (auto l : text::lines(s))
        if (!drop_migrations || l.substr(0, 11) != "migrations:") out.push_back(l);
      return out;
    };
    return keep(a) == keep(b);
  };
  if (vault_path == ".norv/vault.yaml") return same(bytes, kSeedText, true);
  if (vault_path == ".norv/properties.yaml") return same(bytes, fm::schema::kDefaultText, false);
  return false;
}

void refuse_unreadable_config(const std::string& root, std::string_view vault_path, std::string_view bytes) {
  const std::string abs = root + "/" + std::string(vault_path);
  const bool yaml = vault_path == ".norv/vault.yaml" || vault_path == ".norv/properties.yaml";
  const bool json = vault_path == ".norv/explorer.json" || vault_path == ".norv/preferences.json";
  if (!yaml && !json) return;
  if (!norv::text::valid_utf8(bytes)) throw Error::io(abs, "stream did not contain valid UTF-8");
  if (vault_path == ".norv/vault.yaml") {
    // The open refuses a vault of a newer format; writing one would lock this program out.
    if (parse_keys(bytes).version >= 2) throw Error::newer_vault(root);
  } else if (vault_path == ".norv/properties.yaml") {
    // Parsed only for the error it may throw; the resulting schema is discarded.
    fm::schema::PropertySchema::from_yaml_str(bytes, abs);
  } else {
    try {
      json::parse(bytes);
    } catch (const json::JsonReadError& e) {
      // Rethrown as the program's own error type, naming the vault path, so callers need not know
      // the JSON reader's exception.
      throw Error::invalid(vault_path, e.what());
    }
  }
}

}  // namespace norv::vault::config
