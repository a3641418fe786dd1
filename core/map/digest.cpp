// The map digest: the vault map as short Markdown tables for an agents' instruction file.
#include "core/map/digest.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/text/terminal.hpp"

namespace norv::map {

namespace {

// Renders a VaultMap as Markdown: a generated line, a line of totals, then a fixed sequence of
// sections that all append to one string. Most tables stop at kRowCap rows and let rest_footnote
// say how many were left out, while declared properties are listed in full. Names from the vault
// pass through name_span or plain before they reach write_markdown_table, which only pads. Only
// the top-level folders are sorted here; the other lists keep the order in which the map holds
// them, and their footnotes rely on it.
constexpr size_t kRowCap = 20;
constexpr size_t kFolderCap = 3;
constexpr const char* kDash = "\xE2\x80\x94";  // an empty cell

// Counts code points by skipping UTF-8 continuation bytes, which have the bit form 10xxxxxx. An é
// takes two bytes and counts as one, so padding by byte length would shift the columns.
size_t chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A text wider than width is written whole; nothing is cut.
void pad_right(std::string& out, std::string_view s, size_t width) {
  out += s;
  for (size_t n = chars(s); n < width; ++n) out += ' ';
}

void pad_left(std::string& out, std::string_view s, size_t width) {
  for (size_t n = chars(s); n < width; ++n) out += ' ';
  out += s;
}

// The text before it ends in a newline, so the leading one here produces the empty line that sets
// the heading apart.
void section(std::string& out, std::string_view heading) {
  out += '\n';
  out += heading;
  out += "\n\n";
}

void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

std::string num(uint64_t n) { return std::to_string(n); }

// A vault name in a code span, and one written as plain text.
std::string name_span(std::string_view s) { return code_span(inert_text(s)); }
std::string plain(std::string_view s) { return inert_text(s); }

// Folds the flat folder list into one group per first path component, adding up notes and bytes,
// and then ranks the groups by notes.
void top_level_folders(std::string& out, const VaultMap& m) {
  section(out, "### Top-level folders");
  if (m.folders.empty()) return line(out, "_no notes_");
  std::map<std::string, std::pair<uint64_t, uint64_t>> groups;
  for (const auto& f : m.folders) {
    // The root is named by a lone slash, which the cut would turn into an empty name, so it is
    // kept as it is. a/b/c becomes a, and a name without a slash is taken whole, since find then
    // returns npos.
    std::string name = f.folder == "/" ? f.folder : f.folder.substr(0, f.folder.find('/'));
    auto& g = groups[name];
    // Nested folders add to their top folder: 2 notes in a and 3 in a/b give 5 for a. This holds
    // as long as each entry counts only the notes directly in its folder; otherwise nested notes
    // would be added twice.
    g.first += f.notes;
    g.second += f.bytes;
  }
  std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> sorted(groups.begin(), groups.end());
  // The groups come out of the std::map in name order, and the stable sort keeps that order among
  // folders with equal note counts.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < sorted.size() && i < kRowCap; ++i)
    rows.push_back({name_span(sorted[i].first), num(sorted[i].second.first), size_text(sorted[i].second.second)});
  write_markdown_table(out, {"folder", "notes", "bytes"}, {Align::Left, Align::Right, Align::Right}, rows);
  rest_footnote(out, sorted.size(), rows.size(), "top-level folders", "most used first");
  out += '\n';
  line(out, "Counts are recursive. " + num(m.folders.size()) + " folders in total hold notes; `norv tree` walks them.");
}

// Joins the default mark and the first kFolderCap folders with commas. Five folders give three
// names and +2 more; the default mark does not use up one of the three. With neither a default nor
// folders the cell is a dash.
std::string applies_to(const DesignSystem& d) {
  std::vector<std::string> parts;
  if (d.vault_default) parts.emplace_back("vault default");
  for (size_t i = 0; i < d.folders.size() && i < kFolderCap; ++i)
    parts.push_back(name_span(d.folders[i].empty() ? std::string("/") : d.folders[i]));
  if (d.folders.size() > kFolderCap) parts.push_back("+" + num(d.folders.size() - kFolderCap) + " more");
  if (parts.empty()) return kDash;
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) s += ", ";
    s += parts[i];
  }
  return s;
}

void design_systems(std::string& out, const VaultMap& m) {
  section(out, "### Design systems");
  if (m.design_systems.empty()) return line(out, "_no design systems_");
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < m.design_systems.size() && i < kRowCap; ++i) {
    const auto& d = m.design_systems[i];
    rows.push_back({name_span(d.name), name_span(d.dir), applies_to(d)});
  }
  write_markdown_table(out, {"system", "folder", "applies to"}, {Align::Left, Align::Left, Align::Left}, rows);
  rest_footnote(out, m.design_systems.size(), rows.size(), "design systems", "in name order");
  out += '\n';
  line(out,
       "Run `norv design system PATH` for the one that applies to a folder, and read its `GUIDELINES.md` before "
       "writing HTML or CSS.");
}

void note_types(std::string& out, const VaultMap& m) {
  section(out, "### Note types");
  if (m.note_types.empty())
    return line(out,
                "_no note declares a `type`. It is the reserved property for what a note is; `norv migrate` "
                "declares it and `norv schema` lists the vocabulary._");
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < m.note_types.size() && i < kRowCap; ++i)
    rows.push_back({name_span(m.note_types[i].type), num(m.note_types[i].notes)});
  write_markdown_table(out, {"type", "notes"}, {Align::Left, Align::Right}, rows);
  rest_footnote(out, m.note_types.size(), rows.size(), "note types", "most used first");
  out += '\n';
  line(out,
       "`type` is the reserved property for what a note is. `norv search type:VALUE` finds them; the declared "
       "vocabulary is in `norv schema`.");
}

void declared_properties(std::string& out, const VaultMap& m) {
  section(out, "### Declared properties");
  std::vector<std::vector<std::string>> rows;
  // No cap and no footnote here: the sentence below the table tells writers to match these types,
  // so every declared property has to be visible.
  for (const auto& p : m.properties)
    if (p.declared) rows.push_back({name_span(p.key), plain(p.type), num(p.notes)});
  if (rows.empty())
    return line(out,
                "_none declared. Every property below is inferred from its values, and nothing rewrites a note; "
                "declare one in `.norv/properties.yaml` to get a typed editor and validation._");
  write_markdown_table(out, {"property", "value type", "notes"}, {Align::Left, Align::Left, Align::Right}, rows);
  out += '\n';
  line(out, "Writes must match these value types. `norv schema --json` has options and defaults.");
}

void undeclared_properties(std::string& out, const VaultMap& m) {
  section(out, "### Most-used undeclared properties");
  std::vector<std::vector<std::string>> rows;
  uint64_t total = 0;
  for (const auto& p : m.properties) {
    if (p.declared) continue;
    // total goes on counting after the rows stop. 27 undeclared properties give 20 rows and a
    // total of 27, which the footnote needs.
    if (++total <= kRowCap) rows.push_back({name_span(p.key), plain(p.type), num(p.notes), num(p.distinct_values)});
  }
  if (total == 0) return line(out, "_every property in use is declared_");
  write_markdown_table(out, {"property", "inferred type", "notes", "distinct values"},
                       {Align::Left, Align::Left, Align::Right, Align::Right}, rows);
  rest_footnote(out, total, rows.size(), "undeclared properties", "most used first");
}

void tags(std::string& out, const VaultMap& m) {
  section(out, "### Tags");
  if (m.tags.empty()) return line(out, "_no tags_");
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < m.tags.size() && i < kRowCap; ++i)
    rows.push_back({name_span("#" + m.tags[i].tag), num(m.tags[i].notes)});
  write_markdown_table(out, {"tag", "notes"}, {Align::Left, Align::Right}, rows);
  rest_footnote(out, m.tags.size(), rows.size(), "tags", "most used first");
}

void base_views(std::string& out, const VaultMap& m) {
  section(out, "### Base views");
  if (m.bases.empty()) return line(out, "_no `.base` files_");
  std::vector<std::vector<std::string>> rows;
  uint64_t entries = 0;
  // Counts each row offered but stores only the first kRowCap, so entries is the true total for
  // the footnote.
  auto add = [&](std::vector<std::string> row) {
    if (++entries <= kRowCap) rows.push_back(std::move(row));
  };
  for (const auto& b : m.bases) {
    // A file that does not parse still takes one row, so it shows up in the table. A parsed file
    // takes one row per view, and none when it has no views.
    if (b.broken) {
      add({name_span(b.path), "(does not parse)", kDash, kDash});
      continue;
    }
    for (const auto& v : b.views)
      add({name_span(b.path), name_span(v.name), plain(v.type), v.group_by ? plain(*v.group_by) : kDash});
  }
  write_markdown_table(out, {"file", "view", "type", "grouped by"},
                       {Align::Left, Align::Left, Align::Left, Align::Left}, rows);
  rest_footnote(out, entries, rows.size(), "views", "in file order");
  out += '\n';
  line(out, "Run one with `norv base FILE.base --view NAME --json`.");
}

}  // namespace

// The fence is one backtick longer than the longest run inside, so no run in the text can close
// the span. A text with two backticks in a row gets a fence of three.
std::string code_span(std::string_view text) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string fence(longest + 1, '`');
  // A backtick at either edge would merge with the fence and lengthen it. The space keeps them
  // apart, and Markdown drops one space from each side when it shows the span.
  bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  std::string s = fence;
  if (pad) s += ' ';
  s += text;
  if (pad) s += ' ';
  s += fence;
  return s;
}

// Makes a vault name harmless to the surrounding text. A newline would end the table row, so it
// becomes a space. The opening of an HTML comment loses its first character to an entity, because
// a name holding one of the block markers would otherwise be taken for the real marker by
// splice_block on the next run.
std::string inert_text(std::string_view text) {
  std::string safe = text::terminal_safe(text);
  std::string out;
  out.reserve(safe.size());
  for (size_t i = 0; i < safe.size(); ++i) {
    if (safe[i] == '\n') out += ' ';
    else if (safe.compare(i, 4, "<!--") == 0) out += "&lt;";
    else out += safe[i];
  }
  return out;
}

// align and each row need at least as many cells as there are headers, since they are indexed by
// header column without a check.
void write_markdown_table(std::string& out, const std::vector<std::string>& headers, const std::vector<Align>& align,
                          const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width(headers.size());
  for (size_t c = 0; c < headers.size(); ++c) {
    width[c] = chars(headers[c]);
    // A column is as wide as its widest cell or its header, so all widths must be known before the
    // first line is written.
    for (const auto& r : rows) width[c] = std::max(width[c], chars(r[c]));
  }
  // Draws the bars of one line and leaves each cell to the callback, so header, rule and rows
  // share the same borders.
  auto frame = [&](auto&& cell) {
    out += "| ";
    for (size_t c = 0; c < headers.size(); ++c) {
      if (c) out += " | ";
      cell(c);
    }
    out += " |\n";
  };
  frame([&](size_t c) { pad_right(out, headers[c], width[c]); });
  frame([&](size_t c) {
    if (align[c] == Align::Left) {
      out.append(std::max<size_t>(width[c], 3), '-');
    } else {
      // The colon takes one place of the column and marks right alignment: width 5 gives four
      // dashes and a colon. The lower bound of 2 keeps at least one dash before it.
      out.append(std::max<size_t>(width[c], 2) - 1, '-');
      out += ':';
    }
  });
  for (const auto& r : rows)
    frame([&](size_t c) {
      if (align[c] == Align::Left) pad_right(out, r[c], width[c]);
      else pad_left(out, r[c], width[c]);
    });
}

void rest_footnote(std::string& out, uint64_t total, uint64_t shown, std::string_view what, std::string_view order) {
  // Nothing was left out, so no footnote is written.
  if (shown >= total) return;
  out += "\n_" + num(shown) + " of " + num(total) + " " + std::string(what) + ", " + std::string(order) +
         "; the rest are in `" + std::string(kFullMapPath) + "`._\n";
}

std::string render_map_digest(const VaultMap& m) {
  std::string out;
  out.reserve(8192);
  // The time has to stay on this one line, behind kGeneratedPrefix. block_unchanged drops lines
  // that start with that prefix; a time placed elsewhere would make each run look like a change
  // and rewrite the file.
  line(out, std::string(kGeneratedPrefix) + m.generated_at +
                " \xE2\x80\x94 every number here is computed from the index; edit outside the fences, never inside. "
                "The complete map, with every folder, property, tag and base view, is `" +
                std::string(kFullMapPath) + "`._");
  out += '\n';
  const char* dot = " \xC2\xB7 ";
  // These totals come from the full lists, not from the capped tables below, so they can exceed
  // the number of rows shown.
  line(out, num(m.notes) + " notes" + dot + size_text(m.bytes) + dot + num(m.folders.size()) + " folders" + dot +
                num(m.properties.size()) + " properties" + dot + num(m.tags.size()) + " tags" + dot +
                num(view_count(m)) + " base views" + dot + num(m.unresolved_links) + " unresolved links" + dot +
                num(m.conflicts) + " conflict files");
  top_level_folders(out, m);
  design_systems(out, m);
  note_types(out, m);
  declared_properties(out, m);
  undeclared_properties(out, m);
  tags(out, m);
  base_views(out, m);
  section(out, "### Diagnostics");
  line(out, "- unresolved links: " + num(m.unresolved_links));
  line(out, "- conflict files: " + num(m.conflicts));
  section(out, "### Getting the rest");
  line(out, "- `norv map --json` \xE2\x80\x94 this map in full, every row");
  line(out, "- `norv tree --depth N [--path PATH]` \xE2\x80\x94 below the top level");
  line(out, "- `norv schema --json` \xE2\x80\x94 the declared property schema");
  line(out,
       "- `norv search 'QUERY' --json` \xE2\x80\x94 ranked search; supports `type:`, `tag:`, `prop:key=value`, "
       "`line:(\xE2\x80\xA6)` and `/regex/`");
  line(out, "- `norv base FILE.base --view NAME` \xE2\x80\x94 run one of the views above");
  line(out, "- `norv check --json` \xE2\x80\x94 the per-file detail behind the diagnostics");
  return out;
}

}  // namespace norv::map
