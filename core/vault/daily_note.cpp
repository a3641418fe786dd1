// Finding and creating daily notes, and the template context of the vault (title, daily date
// pattern, local date and time). Creation is guarded by an expected-empty hash, so a note made by
// someone else in the meantime is never overwritten.

#include "core/vault/daily_note.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/platform/fs.hpp"
#include "core/template/template.hpp"
#include "core/text/trim.hpp"
#include "core/time/offset.hpp"
#include "core/time/pattern.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"

namespace norv {

namespace {

// Turns a date into a note path using the live configuration, and creates the note when asked.
// Vault::daily_note formats the file name, normalizes the path, refuses anything under .norv and
// returns early if the note exists or creation was not requested. Otherwise the text comes from
// the configured template, or from a short dated skeleton when none is found, and is stored
// through Vault::write.
std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// A folder bearing the note's or template's name does not count, and a failed status call reads as
// absent.
bool is_regular_file(const std::string& abs) {
  struct stat st;
  return platform::fs::status(abs, st) == 0 && S_ISREG(st.st_mode);
}

// Folds ASCII case because `.NORV` can name the same folder on a case-insensitive file system. The
// slash in the prefix test keeps a sibling such as `.norvish` out of the match.
bool in_norv_folder(std::string_view path) {
  std::string lower(path);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == ".norv" || lower.starts_with(".norv/");
}

// The vault path of the daily template, when one of its candidates is a file.
std::optional<std::string> find_template(const Vault& v, const VaultConfig& cfg) {
  std::string_view name = text::trim_unicode_ws(cfg.daily_template);
  if (name.empty()) return std::nullopt;
  std::string_view folder = strip_slashes(cfg.templates);
  std::string base = folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
  // For the name `daily` this tries `templates/daily.md`, then `templates/daily`. The second form
  // serves a setting that already carries its extension.
  for (const std::string& candidate : {base + ".md", base}) {
    std::string path;
    try {
      path = vault::normalize_path(v.root(), candidate);
    } catch (const Error&) {
      // A candidate that is no valid vault path is passed over, so a bad setting leads to the
      // default text instead of an error.
      continue;
    }
    if (is_regular_file(v.abs_path(path))) return path;
  }
  return std::nullopt;
}

std::string default_text(const time::Date& day) {
  return "---\ndate: " + time::format(day, std::nullopt, "YYYY-MM-DD") + "\n---\n\n# " +
         time::format(day, std::nullopt, "dddd, D MMMM YYYY") + "\n";
}

}  // namespace

vault::DailyNote Vault::daily_note(const time::Date& day, bool create) {
  VaultConfig cfg = live_config();
  // Outer slashes go, inner ones stay, so a pattern may spread notes over subfolders.
  std::string name(strip_slashes(time::format(day, std::nullopt, cfg.daily_format)));
  std::string text = cfg.daily_folder.empty() ? name + ".md" : cfg.daily_folder + "/" + name + ".md";
  std::string path = vault::normalize_path(root_, text);
  if (in_norv_folder(path)) throw Error::invalid("daily note path", path + " is inside .norv");

  vault::DailyNote out{path, is_regular_file(abs_path(path)), false};
  if (out.exists || !create) return out;

  std::string_view title = path;
  if (size_t slash = title.rfind('/'); slash != std::string_view::npos) title.remove_prefix(slash + 1);
  while (title.ends_with(".md")) title.remove_suffix(3);

  std::string note;
  if (auto tmpl = find_template(*this, cfg)) {
    std::string body = read_to_string(*tmpl);
    auto now = time::now_local();
    // The date is the requested day but the time is the current one, so a note made for another
    // day carries that day's date.
    note = templates::expand(body, templates::TemplateCtx{std::string(title), cfg.daily_format, day, now.time});
  } else {
    note = default_text(day);
  }

  try {
    write(path, note, std::string());
    out.created = true;
  } catch (const Error& e) {
    // Changed means somebody else created the note first: their file stands, `created` remains
    // false and the call still succeeds. Other errors reach the caller.
    if (e.kind() != error::Kind::Changed) throw;
  }
  out.exists = true;
  return out;
}

// Unlike daily_note, this takes the date from the clock as well as the time.
templates::TemplateCtx Vault::template_ctx(std::string_view title) const {
  auto now = time::now_local();
  VaultConfig cfg = live_config();
  return templates::TemplateCtx{std::string(title), cfg.daily_format, now.date, now.time};
}

std::string Vault::expand_template(std::string_view tmpl, std::string_view title) const {
  return templates::expand(tmpl, template_ctx(title));
}

}  // namespace norv
