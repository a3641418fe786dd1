// Frontmatter repair for `norv check --fix`: a block the YAML reader rejects is most often a
// top-level value that YAML reads as syntax; re-quoting that value as text, and keeping the
// repair only when the block then parses, never invents a value.
#include "core/check/repair.hpp"

#include <algorithm>
#include <optional>

#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/merge.hpp"
#include "core/index/db.hpp"
#include "core/index/index.hpp"
#include "core/text/trim.hpp"
#include "core/vault/vault.hpp"
#include "core/write/hash.hpp"
#include "core/yaml/reader.hpp"

namespace norv::check {

namespace {

// Lines of the block between its fences, each with the offset of its first byte, line endings
// stripped, empty lines left out.
std::vector<std::pair<size_t, std::string>> block_lines(std::string_view text) {
  std::vector<std::pair<size_t, std::string>> out;
  auto block = FmEdit::block(text);
  if (!block) return out;
  size_t pos = block->first, end = block->second;
  while (pos < end) {
    size_t nl = text.find('\n', pos);
    size_t stop = (nl == std::string_view::npos || nl >= end) ? end : nl;
    std::string_view line = text.substr(pos, stop - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(pos, std::string(line));
    pos = stop + 1;
  }
  return out;
}

bool yaml_suspect(std::string_view v) {
  if (v.find(": ") != std::string_view::npos || v.find("[[") != std::string_view::npos || v.back() == ':') return true;
  return std::string_view("!%&*>@[`{|").find(v.front()) != std::string_view::npos;
}

// A value that reads as a flow list or mapping on its own (`[work, meeting]`, `{a: 1}`) is
// likely what its author meant, unlike a wiki link (`[[Ideas]]`, a list of a list to YAML).
bool valid_flow_collection(std::string_view v) {
  if (v.front() != '[' && v.front() != '{') return false;
  if (v.find("[[") != std::string_view::npos) return false;
  yaml::LoadResult r = yaml::load_all(v);
  return r.ok && r.documents.size() == 1 && (r.documents[0].is_seq() || r.documents[0].is_map());
}

std::string parse_error_of(const FmEdit& fm, std::string_view fallback) {
  return fm.error ? *fm.error : std::string(fallback);
}

}  // namespace

std::vector<RequoteCandidate> requote_candidates(std::string_view text) {
  std::vector<RequoteCandidate> out;
  for (const auto& [start, line] : block_lines(text)) {
    char c0 = line.front();
    if (c0 == '\t' || c0 == ' ' || c0 == '#' || c0 == '-' || c0 == '"' || c0 == '\'') continue;
    size_t sep = line.find(": ");
    if (sep == std::string::npos || sep == 0) continue;
    std::string_view key = std::string_view(line).substr(0, sep);
    if (key.find(':') != std::string_view::npos) continue;
    std::string_view value = text::trim_ascii_ws(std::string_view(line).substr(sep + 2));
    if (value.empty() || value.front() == '"' || value.front() == '\'' || !yaml_suspect(value)) continue;
    auto lineno = static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(start), '\n') + 1);
    out.push_back({std::string(key), std::string(value), line, lineno});
  }
  return out;
}

std::vector<LineChange> line_changes(const std::vector<RequoteCandidate>& candidates, std::string_view repaired) {
  std::vector<LineChange> out;
  auto lines = block_lines(repaired);
  for (const auto& c : candidates) {
    std::string prefix = c.key + ":";
    for (const auto& [start, line] : lines) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      if (line != c.line_text) out.push_back({c.line_text, line, c.line});
      break;
    }
  }
  return out;
}

RepairResult repair_frontmatter(Vault& vault, const std::optional<std::string>& scope, bool yes) {
  std::vector<std::string> targets;
  if (scope) {
    targets.push_back(*scope);
  } else {
    auto& ix = vault.index();
    ix.writer();
    targets = ix.with_reader([](index::Connection& db) {
      std::vector<std::string> paths;
      auto s = db.prepare("SELECT path FROM files WHERE kind = 'md' AND fm_ok = 0 ORDER BY path");
      while (s.step()) paths.push_back(s.col_text(0));
      return paths;
    });
  }

  RepairResult r;
  for (const auto& path : targets) {
    std::string text;
    try {
      text = vault.read_to_string(path);
    } catch (const Error& e) {
      r.skipped.push_back({path, e.message()});
      continue;
    }
    auto fm = FmEdit::parse(text);
    if (fm.ok) continue;
    std::string parse_error = parse_error_of(fm, "frontmatter does not parse");
    auto candidates = requote_candidates(text);
    if (candidates.empty()) {
      r.skipped.push_back({path, parse_error +
                                     "; no top-level `key: value` line holds an unquoted scalar that explains it, and "
                                     "inventing a value is unrecoverable \u2014 edit the YAML by hand"});
      continue;
    }
    // Valid flow collections keep their values unless the block fails without re-quoting them
    // too: a title that needs quotes must not turn the note's tags into text.
    auto requote = [&](bool all) {
      std::string out = text;
      for (const auto& c : candidates)
        if (all || !valid_flow_collection(c.value)) out = FmEdit::set(out, c.key, FmValue::text(c.value));
      return out;
    };
    std::string repaired;
    std::optional<FmEdit> again;
    try {
      repaired = requote(false);
      again = FmEdit::parse(repaired);
      if (!again->ok) {
        repaired = requote(true);
        again = FmEdit::parse(repaired);
      }
    } catch (const Error& e) {
      r.skipped.push_back({path, fm::with_path(e, path).message()});
      continue;
    }
    if (!again->ok) {
      r.skipped.push_back({path, parse_error_of(*again, "still does not parse after re-quoting")});
      continue;
    }
    auto changes = line_changes(candidates, repaired);
    if (changes.empty()) continue;
    r.repairs.push_back({path, std::move(changes), std::move(repaired), write::hash_bytes(text)});
  }

  if (!yes) return r;
  for (const auto& rep : r.repairs) {
    // Guarded by the hash of the bytes the repair was planned from: an edit made meanwhile is
    // reported as a conflict instead of being overwritten.
    vault.write(rep.path, rep.text, rep.read_hash);
    auto back = FmEdit::parse(vault.read_to_string(rep.path));
    if (back.ok)
      ++r.repaired;
    else
      r.skipped.push_back({rep.path, "written but still does not parse: " + parse_error_of(back, "unknown parser error")});
  }
  return r;
}

}  // namespace norv::check
