/*
 * Turns the shared enums into their fixed names and back, sorts files into kinds by path, and
 * writes, flattens and compares frontmatter values. The name functions index tables by enum value,
 * and the two parsers search those same tables, so tables and enums must change together. The work
 * on FmValue branches on its type tag, which decides which member holds the value, and recurses
 * through lists and objects. Separately, the slugs of a note's headings are made unique in heading
 * order.
 */
#include "core/types.hpp"
#include "core/json/write.hpp"
#include "core/text/number.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace norv::types {

namespace {
// In the order of Kind, with "config" last, because kind_parse_str leaves it out by stopping one
// short.
constexpr std::string_view kKindNames[] = {"md", "html", "table", "base", "sheet", "workbook", "canvas", "asset", "config"};
constexpr std::string_view kPropNames[] = {"text", "number", "checkbox", "date", "datetime", "list", "tags",
                                           "link", "links", "select", "multiselect", "object", "objects"};
// In the order of DiagnosticCode; a code added in the middle of the enum needs its name at the
// same position here.
constexpr std::string_view kDiagNames[] = {
    "invalid_yaml", "type_mismatch", "unknown_option", "path_collision", "unresolved_link",
    "duplicate_block_id", "base_syntax", "base_unknown_view_type", "base_expression", "base_divergence",
    "schema_unknown_key", "sheet_syntax", "sheet_formula", "sheet_cycle", "diagram_unrendered",
    "bom_frontmatter", "stale_temp_file", "unreadable_file", "invalid_ignore"};
constexpr std::string_view kLinkNames[] = {"wiki", "md", "embed", "fm"};
constexpr std::string_view kFmTypeNames[] = {"text", "number", "bool", "date", "datetime", "list", "object", "null"};
}  // namespace

std::string_view kind_name(Kind k) { return kKindNames[static_cast<int>(k)]; }

Kind kind_from_path(std::string_view path) {
  auto dot = path.rfind('.');
  // No dot, or a dot at the very end, means no extension.
  if (dot == std::string_view::npos || dot + 1 == path.size()) return Kind::Asset;
  // Everything after the last dot counts, even across a slash: "notes.d/readme" gives "d/readme",
  // which matches nothing and falls through to Asset.
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "md" || ext == "markdown") return Kind::Md;
  if (ext == "htm" || ext == "html") return Kind::Html;
  if (ext == "table") return Kind::Table;
  if (ext == "base") return Kind::Base;
  if (ext == "csv" || ext == "tsv") return Kind::Sheet;
  if (ext == "xls" || ext == "ods" || ext == "xlsx" || ext == "xlsm" || ext == "xlsb") return Kind::Workbook;
  if (ext == "canvas") return Kind::Canvas;
  return Kind::Asset;
}

Kind vault_file_kind(std::string_view vault_path) {
  // The folder decides before the extension does, so ".norv/x.md" is Config and not Md.
  if (vault_path.substr(0, 6) == ".norv/") return Kind::Config;
  return kind_from_path(vault_path);
}

std::optional<Kind> kind_parse_str(std::string_view s) {
  // Stops before index 8, so "config" is not accepted as a name.
  for (int i = 0; i < 8; ++i)
    if (kKindNames[i] == s) return static_cast<Kind>(i);
  return std::nullopt;
}

std::string_view prop_type_name(PropType t) { return kPropNames[static_cast<int>(t)]; }

std::optional<PropType> prop_type_parse_str(std::string_view s) {
  for (int i = 0; i < 13; ++i)
    if (kPropNames[i] == s) return static_cast<PropType>(i);
  // These spellings are accepted on input only; prop_type_name gives the table's name, so "bool"
  // comes back as "checkbox".
  if (s == "bool" || s == "boolean") return PropType::Checkbox;
  if (s == "multitext") return PropType::List;
  if (s == "list<object>") return PropType::Objects;
  return std::nullopt;
}

std::string_view diagnostic_code_name(DiagnosticCode c) { return kDiagNames[static_cast<int>(c)]; }

std::string_view link_kind_name(LinkKind k) { return kLinkNames[static_cast<int>(k)]; }

std::string_view FmValue::type_name() const { return kFmTypeNames[static_cast<int>(type_)]; }

namespace {

// Without a precision, to_chars writes the fewest digits that read back as the same double, and it
// ignores the locale.
void shortest(std::string& out, double d, std::chars_format f) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, f);
  out.append(buf, r.ptr);
}

}  // namespace

void FmValue::serialize(std::string& out) const {
  out += "{\"t\":";
  json::write_string_unchecked(out, type_name());
  switch (type_) {
    // Null closes the object at once and has no "v" member.
    case Type::Null: out += '}'; return;
    case Type::Text:
    case Type::Date:
    case Type::Datetime: out += ",\"v\":"; json::write_string_unchecked(out, str_); break;
    case Type::Number:
      out += ",\"v\":";
      // JSON has no form for NaN or the infinities, so they are written as null under the type
      // "number".
      if (std::isfinite(num_)) shortest(out, num_, std::chars_format::general);
      else out += "null";
      break;
    case Type::Bool: out += bool_ ? ",\"v\":true" : ",\"v\":false"; break;
    case Type::List:
      out += ",\"v\":[";
      for (size_t i = 0; i < list_.size(); ++i) {
        if (i) out += ',';
        list_[i].serialize(out);
      }
      out += ']';
      break;
    case Type::Object:
      // Pairs are written as two-element arrays, not as a JSON object, which keeps their order and
      // any repeated key. A property a of 1 becomes [["a",{"t":"number","v":1}]].
      out += ",\"v\":[";
      for (size_t i = 0; i < pairs_.size(); ++i) {
        if (i) out += ',';
        out += '[';
        json::write_string_unchecked(out, pairs_[i].first);
        out += ',';
        pairs_[i].second.serialize(out);
        out += ']';
      }
      out += ']';
      break;
  }
  out += '}';
}

std::string FmValue::serialize() const {
  std::string s;
  serialize(s);
  return s;
}

std::string number_search_text(double d) { return text::number(d); }

// Flattens a value to words parted by blanks, with the keys of objects included: a: 1, b: [x, y]
// becomes "a 1 b x y".
std::string FmValue::to_search_text() const {
  switch (type_) {
    case Type::Text:
    case Type::Date:
    case Type::Datetime: return str_;
    case Type::Number: return number_search_text(num_);
    case Type::Bool: return bool_ ? "true" : "false";
    case Type::Null: return {};
    case Type::List: {
      std::string out;
      for (size_t i = 0; i < list_.size(); ++i) {
        // The blank depends on position alone, so an empty item still gets one: [a, null, b] gives
        // two blanks between a and b.
        if (i) out += ' ';
        out += list_[i].to_search_text();
      }
      return out;
    }
    case Type::Object: {
      std::string out;
      for (size_t i = 0; i < pairs_.size(); ++i) {
        if (i) out += ' ';
        out += pairs_[i].first;
        out += ' ';
        out += pairs_[i].second.to_search_text();
      }
      return out;
    }
  }
  return {};
}

bool FmValue::eq(const FmValue& o) const {
  // The type is part of the value: the Text "2025-03-14" differs from the Date with the same
  // characters.
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Null: return true;
    case Type::Number: return num_ == o.num_;
    case Type::Bool: return bool_ == o.bool_;
    case Type::Text:
    case Type::Date:
    case Type::Datetime: return str_ == o.str_;
    case Type::List:
      if (list_.size() != o.list_.size()) return false;
      for (size_t i = 0; i < list_.size(); ++i)
        if (!list_[i].eq(o.list_[i])) return false;
      return true;
    case Type::Object:
      if (pairs_.size() != o.pairs_.size()) return false;
      for (size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].first != o.pairs_[i].first || !pairs_[i].second.eq(o.pairs_[i].second)) return false;
      return true;
  }
  return false;
}

}  // namespace norv::types

namespace norv::parse {

// The first heading with a slug keeps it, and later ones take the first free number. With intro,
// intro-1, intro the third becomes intro-2, because intro-1 is already taken.
void dedupe_slugs(std::vector<types::Heading>& headings) {
  std::unordered_set<std::string> seen;
  // The number each slug's next candidate starts from: a candidate once taken stays taken, so
  // resuming there gives what counting from 1 would, without recounting for every duplicate.
  std::unordered_map<std::string, uint64_t> next;
  for (auto& h : headings) {
    // The insertion is both test and claim: it succeeds only for a slug not used so far.
    if (seen.insert(h.slug).second) continue;
    uint64_t& n = next.try_emplace(h.slug, 1).first->second;
    std::string cand;
    for (;; ++n) {
      cand = h.slug + "-" + std::to_string(n);
      // Candidates are claimed in the same set, so a later heading whose own slug is intro-1 sees
      // it as taken and becomes intro-1-1.
      if (seen.insert(cand).second) break;
    }
    // The number just used is skipped for the next duplicate; `n` refers into the map, so the step
    // is remembered.
    ++n;
    // The slug is replaced last, since until here it serves as the map key and the stem of each
    // candidate.
    h.slug = std::move(cand);
  }
}

}  // namespace norv::parse
