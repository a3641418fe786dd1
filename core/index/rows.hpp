// Writing one file's rows: the files row, its child rows and its full-text rows. The entry
// points are Index::upsert, restamp, remove_path and paths_under; this header adds the
// frontmatter JSON form that upsert stores in files.fm_json.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/types/fm_value.hpp"
#include "core/types/note.hpp"

namespace norv::index::rows {

// Compact JSON object, keys in byte order, values in their FmValue form; nothing when empty.
std::optional<std::string> fm_json(const types::PropMap& fm);
// The headings column of notes_fts: heading texts joined by " • ".
std::string headings_text(const std::vector<types::Heading>& headings);
// The props column of notes_fts: "key searchtext" per entry, joined by blanks.
std::string props_text(const types::PropMap& fm);

}  // namespace norv::index::rows
