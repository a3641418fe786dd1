// Property rename and survey. The rename edits each note by splicing its frontmatter lines, read
// and written back under one hold of the vault's write lock, so no other norv writer's edit is
// lost; one that another program made meanwhile skips that note. Per-note problems are
// reported, never fatal to the run.

#include "core/vault/props.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/merge.hpp"
#include "core/index/db.hpp"
#include "core/vault/vault.hpp"

namespace norv {

namespace {

// The rename of one note; the new text, or the error that refuses it.
std::string renamed_text(const std::string& path, const std::string& text, std::string_view old_name,
                         std::string_view new_name) {
  FmEdit parsed = FmEdit::parse(text);
  if (!parsed.ok) throw Error::invalid(path, parsed.error.value_or("frontmatter does not parse"));
  auto it = parsed.props.find(std::string(old_name));
  if (it == parsed.props.end()) throw Error::invalid(path, "no longer carries `" + std::string(old_name) + "`");
  if (parsed.props.count(std::string(new_name)))
    throw Error::invalid(path, "already has a `" + std::string(new_name) + "`; merging two values is the caller's decision");
  try {
    std::string with_new = FmEdit::set(text, new_name, it->second);
    return FmEdit::remove(with_new, old_name);
  } catch (const Error& e) {
    throw fm::with_path(e, path);
  }
}

}  // namespace

vault::PropRenameReport Vault::prop_rename(std::string_view old_name, std::string_view new_name, bool dry_run) {
  if (old_name == new_name) throw Error::invalid("prop rename", "the old and new keys are the same");
  index_->writer();
  std::vector<std::string> paths = index_->with_reader([&](index::Connection& db) {
    auto st = db.prepare(
        "SELECT DISTINCT f.path FROM props p\n"
        "  JOIN files f ON f.id = p.file_id\n"
        "  WHERE p.key = ?1 ORDER BY f.path");
    st.bind(1, old_name);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.col_text(0));
    return out;
  });

  vault::PropRenameReport report;
  for (const std::string& path : paths) {
    try {
      fm::ensure_frontmatter_supported(path);
      auto rename = [&](const std::string& text) { return renamed_text(path, text, old_name, new_name); };
      if (dry_run) rename(read_to_string(path));
      else edit_text(path, rename, std::nullopt);  // on the note as it is under the write lock
      report.changed.push_back(path);
    } catch (const Error& e) {
      report.skipped.push_back({path, e.message()});
    }
  }
  return report;
}

vault::PropertySurvey Vault::property_survey(std::string_view key, size_t limit) const {
  index_->writer();
  vault::PropertySurvey survey;
  survey.key = std::string(key);
  index_->with_reader([&](index::Connection& db) {
    auto st = db.prepare(
        "SELECT COALESCE(p.v_text, CASE p.v_bool WHEN 1 THEN 'true' WHEN 0 THEN 'false' END),\n"
        "  f.path\n"
        "  FROM props p JOIN files f ON f.id = p.file_id\n"
        "  WHERE p.key = ?1\n"
        "  ORDER BY 1, f.path");
    st.bind(1, key);
    std::vector<std::string> all_paths;
    std::string prev_path;
    while (st.step()) {
      if (st.is_null(0)) continue;
      std::string value = st.col_text(0);
      std::string path = st.col_text(1);
      all_paths.push_back(path);
      bool new_value = survey.values.empty() || survey.values.back().value != value;
      if (new_value) survey.values.push_back({value, 0, {}});
      auto& pv = survey.values.back();
      if (new_value || path != prev_path) {
        ++pv.count;
        if (pv.samples.size() < limit) pv.samples.push_back(path);
      }
      prev_path = std::move(path);
    }
    std::sort(all_paths.begin(), all_paths.end());
    survey.total = static_cast<uint64_t>(std::unique(all_paths.begin(), all_paths.end()) - all_paths.begin());
  });
  std::stable_sort(survey.values.begin(), survey.values.end(), [](const auto& a, const auto& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.value < b.value;
  });
  return survey;
}

}  // namespace norv
