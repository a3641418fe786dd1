// `note new`: a file that does not exist yet, from a template or empty, with an optional title
// heading and properties. The write expects the empty hash, so a file created meanwhile by
// someone else is never overwritten.
#include <sys/stat.h>

#include <optional>
#include <string>

#include "cli/commands/note_common.hpp"
#include "cli/output/print.hpp"
#include "cli/output/text.hpp"
#include "cli/runtime/errors.hpp"
#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/infer.hpp"
#include "core/fm/merge.hpp"
#include "core/platform/fs.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/prop_edit.hpp"

namespace norv::cli::commands::note {

namespace {

// True for anything at the path, directories included, so a new note cannot take the name of a
// folder either.
bool exists(const std::string& abs) {
  struct stat st;
  return platform::fs::status(abs, st) == 0;
}

// Stricter than exists: a directory that shares a template's name is passed over and the next
// candidate is tried.
bool is_regular_file(const std::string& abs) {
  struct stat st;
  return platform::fs::status(abs, st) == 0 && S_ISREG(st.st_mode);
}

// Last path segment without its final extension: "work/plan.v2.md" gives "plan.v2", and a name
// without a dot is kept whole.
std::string note_name(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view seg = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = seg.rfind('.');
  return std::string(dot == std::string_view::npos ? seg : seg.substr(0, dot));
}

// Lets the configured templates folder be written as "/templates/" or "templates"; both give
// "templates", ready for the single slash that run_new adds.
std::string strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// End of a leading "---" block, its closing line's line feed included; 0 without a block.
size_t frontmatter_end(std::string_view body) {
  size_t pos;
  // The position starts just past the opening line, five bytes with CRLF and four with LF. An
  // opening line with anything after the dashes is not a block.
  if (body.rfind("---\r\n", 0) == 0) pos = 5;
  else if (body.rfind("---\n", 0) == 0) pos = 4;
  else return 0;
  // For "---\na: 1\n---\nx" the scan starts at 4, passes "a: 1" to 9, meets the closing line and
  // returns 13, the offset of "x".
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    size_t next = nl == std::string_view::npos ? body.size() : nl + 1;
    std::string_view line = body.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line == "---") return next;
    pos = next;
  }
  // A block that is never closed counts as no block, so a title then goes to the top of the text.
  return 0;
}

// Decodes whole characters so that multi-byte white space is skipped too, advancing by each
// character's byte length.
std::string_view trim_leading_ws(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = text::decode_utf8(s, i, cp);
    if (!text::is_white_space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

// Adds a level-one heading after the frontmatter unless the text already opens with one. A
// template's own "# " heading therefore wins over the title given, while "## " does not count as
// one.
void add_title(std::string& body, std::string_view title) {
  size_t end = frontmatter_end(body);
  std::string_view rest = trim_leading_ws(std::string_view(body).substr(end));
  if (rest == "#" || rest.rfind("# ", 0) == 0 || rest.rfind("#\n", 0) == 0) return;
  // Existing line breaks after the block stay above the heading. `rest` views the same string and
  // must not be used once the insert has changed it.
  size_t at = end;
  while (at < body.size() && (body[at] == '\r' || body[at] == '\n')) ++at;
  body.insert(at, "# " + std::string(title) + "\n\n");
}

std::string_view trim_ws(std::string_view s) { return text::trim_unicode_ws(s); }

}  // namespace

void run_new(Vault& vault, const app::note::NewArgs& a, bool json) {
  const std::string path = vault::writable_path(vault, a.path);
  // Stops early, before any template work. It does not replace the check made by the write, since
  // a file can still appear between the two.
  if (exists(vault.abs_path(path))) throw Error::already_exists(path);

  std::string body;
  if (a.template_) {
    const std::string folder = strip_slashes(vault.config().templates);
    const std::string base = folder + "/" + *a.template_;
    std::optional<std::string> found;
    // The name as given is tried before the one with the extension, so "daily" finds a file called
    // "daily" first and "daily.md" second.
    for (const std::string& candidate : {base, base + ".md"}) {
      std::string vp = vault_path(vault, candidate);
      if (is_regular_file(vault.abs_path(vp))) {
        found = vp;
        break;
      }
    }
    if (!found) throw Error::no_such_file(base + ".md");
    // The template is expanded with the new note's name, not the template's.
    body = vault.expand_template(vault.read_to_string(*found), note_name(path));
  }
  if (a.title) add_title(body, *a.title);

  // One type covers all assignments of the command. It is checked even when there are none, so a
  // misspelled type is still reported.
  std::optional<types::PropType> type;
  if (a.prop_type) {
    type = types::prop_type_parse_str(*a.prop_type);
    if (!type) throw runtime::invalid_error("type", "unknown property type `" + *a.prop_type + "`");
  }
  if (!a.props.empty()) {
    fm::ensure_frontmatter_supported(path);
    for (const auto& assignment : a.props) {
      // Splits at the first "=", so "url=a=b" sets `url` to "a=b".
      size_t eq = assignment.find('=');
      if (eq == std::string::npos) throw runtime::invalid_error("prop", "`" + assignment + "` is not key=value");
      std::string key(trim_ws(std::string_view(assignment).substr(0, eq)));
      if (key.empty()) throw runtime::invalid_error("prop", "empty property key");
      types::FmValue value = fm::parse_prop_value(std::string_view(assignment).substr(eq + 1), type);
      try {
        // Each assignment edits the text left by the one before. Everything stays in memory until
        // the single write below, so a bad later assignment leaves no file behind.
        body = FmEdit::set(body, key, value);
      } catch (const Error& e) {
        throw fm::with_path(e, path);
      }
    }
  }

  std::string hash;
  try {
    // The empty expected hash creates only: a note that appeared meanwhile is never replaced.
    hash = vault.write(path, body, std::string());
  } catch (const Error& e) {
    // Changed means that the file is no longer absent, which for this command is the same as
    // finding it at the start. Other errors pass through untouched.
    if (e.kind() != error::Kind::Changed) throw;
    throw Error::already_exists(path);
  }
  if (json) {
    json::Value o = json::Value::object();
    o["hash"] = hash;
    o["path"] = path;
    o["size"] = body.size();
    output::print_json(o);
  } else {
    output::print_line(path + "  " + output::format_size(body.size()) + "  " + hash);
  }
}

}  // namespace norv::cli::commands::note
