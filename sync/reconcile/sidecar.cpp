// Sidecar names count up from the plain stamped name; the content is built before a name is
// chosen, so nothing is written when every name is taken.
#include "sync/reconcile/sidecar.hpp"

#include <ctime>

#include <fmt/format.h>

#include "core/canvas/document/format.hpp"
#include "core/canvas/document/json.hpp"
#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/platform/clock.hpp"
#include "core/text/unicode.hpp"
#include "core/types/fm_value.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"

namespace norv::sync::reconcile {

namespace {

// Looks for what would stop a plain YAML scalar from reading back as the same text: "a: b" and "a
// #b" need quotes, "a:b" and "a#b" do not. The emptiness test must come first, as back() and
// front() need a character.
bool needs_quotes(std::string_view r) {
  if (r.empty()) return true;
  if (r.find(": ") != std::string_view::npos || r.find(" #") != std::string_view::npos ||
      r.find('\n') != std::string_view::npos || r.back() == ':')
    return true;
  return std::string_view("!\"#%&'*,-:>?[]`{|}@").find(r.front()) != std::string_view::npos;
}

}  // namespace

std::string sidecar_scalar(std::string_view value) {
  std::string r = fm::yaml_value(types::FmValue::text(std::string(value)), 0);
  // A scalar yaml_value has already quoted is passed through; quoting it again would make its
  // quotes part of the value.
  if (!needs_quotes(r) || r.front() == '"' || r.front() == '\'') return r;
  std::string out = "\"";
  for (char c : r) {
    // Inside double quotes a backslash starts an escape and a quote ends the scalar, so both get a
    // backslash in front: `#a"b` becomes `"#a\"b"`.
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

std::string write_conflict_sidecar(Vault& vault, std::string_view path, std::string_view incoming,
                                   std::string_view base_hash, std::string_view by) {
  auto now = platform::clock::now();
  std::string norm = vault::normalize_path(vault.root(), path);
  size_t slash = norm.rfind('/');
  // The folder keeps its trailing slash and is empty at the vault root, so it can be put straight
  // in front of the name.
  std::string folder = slash == std::string::npos ? "" : norm.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? norm : norm.substr(slash + 1);
  // A file that is neither board nor ".md" keeps its full name in the stem and gets a note beside
  // it: "a.txt" leads to "a.txt.conflict-<stamp>.md".
  std::string stem = name, ext = ".md";
  bool board = name.size() >= 7 && text::ascii_lower(std::string_view(name).substr(name.size() - 7)) == ".canvas";
  if (board) {
    stem = name.substr(0, name.size() - 7);
    ext = ".canvas";
  } else if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0) {
    stem = name.substr(0, name.size() - 3);
  }

  // The clock is read once, so the stamp in the name and the `at` value state the same UTC second.
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  if (!::gmtime_r(&secs, &tm)) throw Error::invalid("timestamp", "the time is out of range");
  std::string stamp, at;
  try {
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    stamp = fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                        tm.tm_min, tm.tm_sec);
    at = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
  } catch (const std::exception& e) {
    throw Error::invalid("timestamp", e.what());
  }

  std::string content;
  if (!board) {
    // The incoming text follows the new block whole, so any frontmatter of its own becomes part of
    // the sidecar's body. `at` can stay unquoted because none of its colons is followed by a
    // space.
    content = fmt::format("---\nnorv_conflict:\n  of: {}\n  at: {}\n  by: {}\n  base_hash: {}\n---\n\n{}",
                          sidecar_scalar(norm), at, sidecar_scalar(by), sidecar_scalar(base_hash), incoming);
  } else {
    std::optional<canvas::CJson> parsed;
    try {
      parsed = canvas::json::parse(incoming);
    } catch (const Error&) {
    }
    // Only a JSON object has room for the marker member; any other incoming content is written
    // unchanged, without a marker.
    if (parsed && parsed->is_object()) {
      std::vector<canvas::CJson::Member> members;
      members.emplace_back("norv_conflict", canvas::CJson::object({{"of", canvas::CJson::string(norm)},
                                                                   {"at", canvas::CJson::string(at)},
                                                                   {"by", canvas::CJson::string(std::string(by))},
                                                                   {"base_hash", canvas::CJson::string(std::string(base_hash))}}));
      // An older marker in the incoming board is dropped, as when that board was itself a sidecar;
      // otherwise the key would appear twice.
      for (auto& m : parsed->members)
        if (m.first != "norv_conflict") members.push_back(std::move(m));
      content = canvas::format::format(canvas::CJson::object(std::move(members)));
    } else {
      content = std::string(incoming);
    }
  }

  // The first try has no number and later ones run from "-2" to "-999".
  for (unsigned n = 1; n <= 999; ++n) {
    std::string candidate = n == 1 ? fmt::format("{}{}.conflict-{}{}", folder, stem, stamp, ext)
                                   : fmt::format("{}{}.conflict-{}-{}{}", folder, stem, stamp, n, ext);
    if (vault.holds(candidate)) continue;
    try {
      // Only as a creation: a file that took the name since the look above is never replaced.
      vault.write(candidate, content, std::string());
      return candidate;
    } catch (const Error& e) {
      // Changed means the name was taken between the look and the write, so the next number is
      // tried. Any other error goes to the caller at once.
      if (e.kind() != error::Kind::Changed) throw;
    }
  }
  throw Error::invalid("conflict sidecar", fmt::format("999 sidecars already exist for {} at {}", norm, stamp));
}

}  // namespace norv::sync::reconcile
