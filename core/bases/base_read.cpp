// Reading a .base file into its model: column ids, filters, formulas, summaries and views from the YAML.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/bases/base_file.hpp"
#include "core/text/quote.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::bases::file {

// ---- column ids ----

std::pair<ColumnKind, std::string_view> split_column_id(std::string_view id) {
  // Only the first dot counts, and only the three known heads are cut off: "note.a.b" gives Note
  // and "a.b". The returned view points into `id`, so the caller's text must outlive it.
  size_t dot = id.find('.');
  if (dot == std::string_view::npos) return {ColumnKind::Note, id};
  std::string_view head = id.substr(0, dot);
  if (head == "note") return {ColumnKind::Note, id.substr(dot + 1)};
  if (head == "file") return {ColumnKind::File, id.substr(dot + 1)};
  if (head == "formula") return {ColumnKind::Formula, id.substr(dot + 1)};
  // With an unknown head the dot belongs to the property name: "price.usd" is the note property
  // "price.usd".
  return {ColumnKind::Note, id};
}

std::string canonical_column_id(std::string_view id) {
  // An id that already has a known prefix is returned unchanged, so applying this twice gives the
  // same result as once. A bare "note." passes too.
  if ((id.size() > 4 && (id.starts_with("note.") || id.starts_with("file."))) ||
      (id.size() > 7 && id.starts_with("formula.")))
    return std::string(id);
  // Without this case the plain word would become the note property "note.file".
  // `denormalize_column_id` turns "file.file" back into "file".
  if (id == "file") return "file.file";
  return "note." + std::string(id);
}

std::string denormalize_column_id(std::string_view id) {
  // "note." alone has five characters; stripping its prefix would leave an empty id.
  if (id.size() < 6) return std::string(id);
  if (id.starts_with("note.")) {
    std::string_view rest = id.substr(5);
    std::string_view head = rest.substr(0, rest.find('.'));
    // The prefix stays where the rest would be read as something else without it: "note.file.size"
    // cut to "file.size" would name a file column. "note.status" has no such clash and becomes
    // "status".
    if (head == "file" || head == "note" || head == "formula") return std::string(id);
    return std::string(rest);
  }
  if (id == "file.file") return "file";
  return std::string(id);
}

std::optional<std::string_view> builtin_summary(std::string_view name, SummaryKind kind) {
  // These three apply to every kind of value. The names below depend on the kind, and "Range" has
  // a different expression for numbers and for dates. Names match case-sensitively; a name that
  // does not fit the kind, such as "Sum" for dates, gives nothing. The views refer to string
  // literals, so they stay valid.
  if (name == "Empty") return "values.filter(value.isType(\"null\")).length";
  if (name == "Filled") return "values.filter(!value.isType(\"null\")).length";
  if (name == "Unique") return "values.unique().length";
  if (kind == SummaryKind::number) {
    if (name == "Average") return "values.mean().round(2)";
    if (name == "Min") return "values.min()";
    if (name == "Max") return "values.max()";
    if (name == "Sum") return "values.sum().round(2)";
    if (name == "Median") return "values.median()";
    if (name == "Stddev") return "values.stddev().round(2)";
    if (name == "Range") return "values.max() - values.min()";
  }
  if (kind == SummaryKind::date) {
    if (name == "Range") return "(values.latest() - values.earliest())";
    if (name == "Earliest") return "values.earliest()";
    if (name == "Latest") return "values.latest()";
  }
  if (kind == SummaryKind::boolean) {
    if (name == "Checked") return "values.filter(value == true).length";
    if (name == "Unchecked") return "values.filter(value == false).length";
  }
  return std::nullopt;
}

// ---- filters ----

bool Filter::test(const std::function<bool(const std::string&)>& leaf_test) const {
  // Groups recurse into their children and leaves go to the callback. The recursion is as deep as
  // the tree, which `filter_at` bounds when the filter comes from a file.
  switch (kind) {
    case Kind::And:
      for (const auto& c : children)
        if (!c.test(leaf_test)) return false;
      // Also the answer for an empty "and": no child failed.
      return true;
    case Kind::Or:
      for (const auto& c : children)
        if (c.test(leaf_test)) return true;
      // An empty "or" is false, since no child held.
      return false;
    case Kind::Not:
      // "not" over several children means none of them may hold: with one true and one false child
      // the result is false. An empty "not" is true.
      for (const auto& c : children)
        if (c.test(leaf_test)) return false;
      return true;
    case Kind::Leaf: break;
  }
  return leaf_test(leaf);
}

// Appends the leaf texts in written order, repeats included, and does not clear `out` first.
// Groups without children add nothing.
void Filter::leaves(std::vector<std::string>& out) const {
  if (kind == Kind::Leaf) {
    out.push_back(leaf);
    return;
  }
  for (const auto& c : children) c.leaves(out);
}

std::vector<std::string> ViewDef::order() const {
  // An order list that is present but empty is returned empty; only a view without the key gets
  // the file name column.
  if (order_list) return *order_list;
  return {"file.name"};
}

namespace {

using yaml::Node;
using types::Diagnostic;
using types::DiagnosticCode;

// YAML keys need not be strings: 2024 becomes "2024" and a boolean key "true" or "false". Other
// kinds, such as floats, lists and maps, have no text here, and the callers either skip such an
// entry or fail on it.
std::optional<std::string> key_text(const Node& k) {
  switch (k.kind) {
    case Node::Kind::Int: return std::to_string(k.i);
    case Node::Kind::Str: return k.text;
    case Node::Kind::Bool: return std::string(k.b ? "true" : "false");
    default: return std::nullopt;
  }
}

// A double-quoted literal with backslash escapes, as messages show a text as written.
std::string literal(std::string_view s) {
  return text::quoted(s, {text::Letters::Lines, text::Hidden::None});
}

// Thrown to give up on the whole file from any depth of `Reader` and caught in `parse_base`, which
// turns it into an invalid base. It must not be thrown where no such handler is on the stack.
struct Fatal {
  Diagnostic d;
};

// Leaves the position at its defaults; `parse_base` adds line and column for YAML errors, the only
// ones that get one here.
Diagnostic diag(std::string message, DiagnosticCode code) {
  Diagnostic d;
  d.message = std::move(message);
  d.code = code;
  return d;
}

// Because this never returns, callers can use a pointer right after the check that calls it,
// without an else branch.
[[noreturn]] void fatal(std::string message) { throw Fatal{diag(std::move(message), DiagnosticCode::BaseSyntax)}; }

// Returns errors as text and does not throw, so that the caller can put the view's name in front.
// `depth` is the number of groups around this node, 0 at the root.
std::variant<Filter, std::string> filter_at(const Node& n, int depth) {
  if (n.kind == Node::Kind::Str) {
    Filter f;
    f.leaf = n.text;
    return f;
  }
  if (n.kind != Node::Kind::Map) return std::string("\"filters\" must be a string or an object");
  std::optional<std::string> k = n.entries.size() == 1 ? key_text(n.entries[0].key) : std::nullopt;
  // `!k` has to come first: it is true for an empty map, which has no `entries[0]` to look at. The
  // kind check then insists on a real string key, as `key_text` gives text for numbers and
  // booleans too.
  if (!k || n.entries[0].key.kind != Node::Kind::Str || (*k != "and" && *k != "or" && *k != "not"))
    return std::string("\"filters\" may only have one of an \"and\", \"or\", or \"not\" keys.");
  const Node& v = n.entries[0].value;
  if (v.kind != Node::Kind::Seq) return fmt::format("\"{}\" filter must be an array", *k);
  // The root group has depth 0, so 64 nested groups pass and the 65th is refused. The check stands
  // before the loop so that recursion stops here. A leaf inside the 64th group is still accepted,
  // since strings return earlier.
  if (depth >= kMaxFilterDepth) return fmt::format("\"filters\" nest deeper than {} levels", kMaxFilterDepth);
  Filter f;
  f.kind = *k == "and" ? Filter::Kind::And : *k == "or" ? Filter::Kind::Or : Filter::Kind::Not;
  for (const auto& item : v.items) {
    auto c = filter_at(item, depth + 1);
    // The first error ends the reading of the tree; children read so far are dropped with it.
    if (auto* e = std::get_if<std::string>(&c)) return std::move(*e);
    f.children.push_back(std::move(std::get<Filter>(c)));
  }
  return f;
}

// Strips the line break in either style, so the scanners below treat LF and CRLF files alike.
std::string_view content_of(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool is_ws(char c) { return c == ' ' || c == '\t'; }

// Each piece keeps its line break, so the pieces joined give back the exact text. `scan_keys`
// relies on that to get byte offsets by adding up sizes. A final line break does not produce an
// extra empty line: "a\nb\n" gives two pieces.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// `c` must not be empty, as its first character is read straight away; `scan_keys` skips blank
// lines before calling.
std::optional<std::string> key_of_line(std::string_view c) {
  if (c[0] == '"' || c[0] == '\'') {
    // A quoted key ends at the next quote of the same sort, and a colon must follow directly. For
    // "a b": 1 the closing quote is at index 4, so the three characters from index 1 are the key.
    // Escapes are not decoded.
    size_t close = c.find(c[0], 1);
    if (close == std::string_view::npos || close + 1 >= c.size() || c[close + 1] != ':') return std::nullopt;
    return std::string(c.substr(1, close - 1));
  }
  size_t colon = c.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (colon + 1 < c.size() && c[colon + 1] != ' ') return std::nullopt;
  std::string_view k = c.substr(0, colon);
  while (!k.empty() && is_ws(k.back())) k.remove_suffix(1);
  if (k.empty()) return std::nullopt;
  return std::string(k);
}

// Finds the byte range of each top-level key, end exclusive. Blank and comment lines are skipped,
// but a later continuation line stretches the range across them. In "a: 1\n\nb: 2\n" the ranges
// are 0 to 5 and 6 to 11, with the blank line in neither.
std::vector<KeySpan> scan_keys(std::string_view text) {
  std::vector<KeySpan> spans;
  size_t at = 0;
  for (std::string_view line : lines_of(text)) {
    size_t start = at;
    at += line.size();
    std::string_view c = content_of(line);
    std::string_view t = text::trim_unicode_ws(c);
    if (t.empty() || t.starts_with('#')) continue;
    // YAML lets list items stand at the same column as their key, so a dash at the line start
    // belongs to the key above, just as an indented line does.
    bool continues = is_ws(c[0]) || t.starts_with("- ") || t == "-";
    std::optional<std::string> key = continues ? std::nullopt : key_of_line(c);
    if (key) {
      spans.push_back(KeySpan{*key, start, at});
    } else if (!spans.empty()) {
      // Lines before the first key, such as a leading "---", have no range to extend and are left
      // out.
      spans.back().end = at;
    }
  }
  return spans;
}

// Splits the views block into its head and one text per item; false when it has no items.
bool split_views(std::string_view block, std::string& head, std::vector<std::string>& items) {
  // The first dash line fixes the indent of the views; later dashes start a new view only at that
  // same indent. With views at indent 2, a dash at indent 6 is an entry of an inner list and stays
  // in its view's text.
  std::optional<size_t> first_indent;
  for (std::string_view line : lines_of(block)) {
    std::string_view c = content_of(line);
    size_t indent = 0;
    while (indent < c.size() && is_ws(c[indent])) ++indent;
    std::string_view t = c.substr(indent);
    bool dash = t.starts_with("- ") || t == "-";
    if (dash && (!first_indent || indent == *first_indent)) {
      if (!first_indent) first_indent = indent;
      items.emplace_back(line);
    } else if (!first_indent) {
      head += line;
    } else {
      // Anything after the first item goes to the item above, blank and comment lines too, so the
      // head and the items joined equal the block. `back()` is valid because `first_indent` is set
      // only together with a first item.
      items.back() += line;
    }
  }
  // A views list written in brackets on one line has no dash lines and ends up here without items.
  return !items.empty();
}

// Holds the warnings of one parse while `read` fills the model. Problems that can be worked around
// are collected here; the others leave through `fatal`, and then these warnings are lost.
struct Reader {
  std::vector<Diagnostic> warnings;

  void warn(std::string message, DiagnosticCode code) { warnings.push_back(diag(std::move(message), code)); }

  // Gives a usable direction for any input. `key` is "sort" or "groupBy" and serves only the
  // wording of the warnings.
  SortDirection direction(const Node* v, std::string_view key, std::string_view view) {
    if (!v || v->kind != Node::Kind::Str) {
      if (key == "groupBy")
        warn(fmt::format("`groupBy` in view \"{}\" has no `direction`; the reference implementation throws `\"groupBy\" "
                         "must be a object` and renders no view at all; norv defaults to ASC",
                         view),
             DiagnosticCode::BaseDivergence);
      else
        warn(fmt::format("`{}` in view \"{}\" has no `direction`; the reference implementation discards the entry; norv "
                         "defaults to ASC",
                         key, view),
             DiagnosticCode::BaseDivergence);
      return SortDirection::Asc;
    }
    const std::string& d = v->text;
    if (d == "ASC") return SortDirection::Asc;
    if (d == "DESC") return SortDirection::Desc;
    // The exact spellings have returned above, so what matches here differs in case: "Desc" sorts
    // descending, with a warning.
    if (text::ascii_iequal(d, "asc") || text::ascii_iequal(d, "desc")) {
      warn(fmt::format("`{}.direction` in view \"{}\" is {}; the reference implementation accepts only `ASC`/`DESC` and "
                       "discards the entry; norv accepts it",
                       key, view, literal(d)),
           DiagnosticCode::BaseDivergence);
      return text::ascii_iequal(d, "asc") ? SortDirection::Asc : SortDirection::Desc;
    }
    warn(fmt::format("`{}.direction` in view \"{}\" is {}, which is neither ASC nor DESC; treated as ASC", key, view,
                     literal(d)),
         DiagnosticCode::BaseSyntax);
    return SortDirection::Asc;
  }

  // On a bad value `view.limit` keeps what it had, 0 in a fresh view. The warnings quote the
  // view's name, so it must be set before this is called.
  void limit(const Node& v, ViewDef& view) {
    auto not_positive = [&] {
      warn(fmt::format("\"limit\" in view \"{}\" is not a positive number; ignored", view.name), DiagnosticCode::BaseSyntax);
    };
    switch (v.kind) {
      case Node::Kind::Int:
        // Testing for at least 1 first makes the cast to unsigned harmless, as negative numbers
        // never reach it.
        if (v.i >= 1) view.limit = static_cast<uint64_t>(v.i);
        else not_positive();
        return;
      case Node::Kind::Float: {
        double d = std::strtod(v.text.c_str(), nullptr);
        char* end = nullptr;
        d = std::strtod(v.text.c_str(), &end);
        // The written text is preferred, but only if `strtod` consumed all of it; otherwise the
        // value from the YAML reader is used.
        bool parsed = end && *end == '\0' && !v.text.empty();
        if (!parsed) d = v.f;
        // Written as a negation so that NaN is refused as well, since every comparison with it is
        // false. 0.5 is refused; 2.7 passes and is floored to 2.
        if (!(d >= 1.0)) return not_positive();
        // As a double this constant rounds up to 2^64. Casting a value that large to uint64_t is
        // undefined, so such values and infinity become the maximum.
        view.limit = d >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(std::floor(d));
        return;
      }
      case Node::Kind::Str: {
        // Accepts digits with surrounding space and one leading plus: " +25 " reads as 25.
        std::string_view t = text::trim_unicode_ws(v.text);
        if (t.starts_with('+')) t.remove_prefix(1);
        if (t.empty()) return not_positive();
        uint64_t n = 0;
        for (char c : t) {
          if (c < '0' || c > '9') return not_positive();
          unsigned d = static_cast<unsigned>(c - '0');
          // Tests for overflow before multiplying, since the unsigned product would wrap silently.
          // With n at 1844674407370955161 a further digit 5 just fits the maximum and a 6 is
          // refused.
          if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return not_positive();
          n = n * 10 + d;
        }
        if (n == 0) return not_positive();
        view.limit = n;
        warn(fmt::format("\"limit\" in view \"{}\" is the string {}; the reference implementation discards it; norv reads "
                         "it as a number",
                         view.name, literal(v.text)),
             DiagnosticCode::BaseDivergence);
        return;
      }
      default: not_positive();
    }
  }

  // `n` counts from 1 and names the view in messages as long as its name is unknown. Name and type
  // are read ahead of the other keys, because the later messages quote the name wherever the file
  // puts it.
  ViewDef view(const Node& item, size_t n) {
    if (item.kind != Node::Kind::Map) fatal(fmt::format("Missing or invalid \"name\" in view {}", n));
    const Node* name = item.get("name");
    if (!name || name->kind != Node::Kind::Str || name->text.empty())
      fatal(fmt::format("Missing or invalid \"name\" in view {}", n));
    ViewDef v;
    v.name = name->text;
    const Node* type = item.get("type");
    if (!type) fatal(fmt::format("\"type\" is required in view \"{}\"", v.name));
    if (type->kind != Node::Kind::Str) fatal(fmt::format("\"type\" must be a string in view \"{}\"", v.name));
    v.view_type = type->text;
    // Goes through the entries in file order, so unknown keys land in `extra` in the order they
    // were written.
    for (const auto& e : item.entries) {
      auto k = key_text(e.key);
      if (!k) continue;
      const Node& val = e.value;
      if (*k == "type" || *k == "name") continue;
      if (*k == "sort") {
        // Mistakes in "sort" cost only the entry or the key, while a wrong shape in "order",
        // "groupBy", "summaries" or "filters" rejects the whole file.
        if (val.kind != Node::Kind::Seq) {
          warn(fmt::format("\"sort\" must be an array in view \"{}\"; ignored", v.name), DiagnosticCode::BaseSyntax);
          continue;
        }
        for (const auto& s : val.items) {
          if (s.kind != Node::Kind::Map) {
            warn(fmt::format("a \"sort\" entry in view \"{}\" is not an object; ignored", v.name), DiagnosticCode::BaseSyntax);
            continue;
          }
          // "column" wins over "property" when both are strings; "property" is tried when "column"
          // is missing or has another kind.
          const Node* p = s.get("column");
          if (!p || p->kind != Node::Kind::Str) p = s.get("property");
          if (!p || p->kind != Node::Kind::Str) {
            warn(fmt::format("a \"sort\" entry in view \"{}\" has no \"property\"; ignored", v.name), DiagnosticCode::BaseSyntax);
            continue;
          }
          // Read only once the entry has a usable property, so an ignored entry gives one warning
          // and not a second about its direction.
          SortDirection d = direction(s.get("direction"), "sort", v.name);
          v.sort.push_back(SortSpec{canonical_column_id(p->text), d});
        }
      } else if (*k == "order") {
        if (val.kind != Node::Kind::Seq) fatal(fmt::format("\"order\" must be a array in view \"{}\"", v.name));
        std::vector<std::string> ids;
        for (const auto& o : val.items) {
          if (o.kind != Node::Kind::Str) fatal(fmt::format("\"order\" values must all be of type string in view \"{}\"", v.name));
          ids.push_back(canonical_column_id(o.text));
        }
        // Set even when no id was listed, which keeps an empty "order" apart from a missing one;
        // see `ViewDef::order`.
        v.order_list = std::move(ids);
      } else if (*k == "limit") {
        limit(val, v);
      } else if (*k == "filters") {
        // A "filters" key with nothing after it counts as no filter.
        if (val.is_null()) continue;
        auto f = parse::parse_filter(val);
        if (auto* err = std::get_if<std::string>(&f)) fatal(fmt::format("Unable to parse filters in view \"{}\": {}", v.name, *err));
        v.filters = std::move(std::get<Filter>(f));
      } else if (*k == "groupBy") {
        const Node* p = val.kind == Node::Kind::Map ? val.get("property") : nullptr;
        if (!p || p->kind != Node::Kind::Str) fatal(fmt::format("\"groupBy\" must be a object in view \"{}\"", v.name));
        SortDirection d = direction(val.get("direction"), "groupBy", v.name);
        v.group_by = SortSpec{canonical_column_id(p->text), d};
      } else if (*k == "summaries") {
        if (val.kind != Node::Kind::Map) fatal(fmt::format("\"summaries\" must be a object in view \"{}\"", v.name));
        for (const auto& s : val.entries) {
          auto sk = key_text(s.key);
          if (!sk) continue;
          if (s.value.kind != Node::Kind::Str)
            fatal(fmt::format("\"summaries\" values must all be of type string in view \"{}\"", v.name));
          // The column id becomes canonical, so "price: Sum" is stored as "note.price" with "Sum".
          // The summary name is not checked here.
          v.summaries.emplace_back(canonical_column_id(*sk), s.value.text);
        }
      } else {
        if (*k == "data" || *k == "query")
          warn(fmt::format("view \"{}\" has a key named `{}`, which the reference implementation silently deletes on save "
                           "because it collides with an own property of its view config; we keep it",
                           v.name, *k),
               DiagnosticCode::BaseDivergence);
        // Keys named `data` and `query` arrive here too, after their warning, and are kept like
        // any other unknown key.
        v.extra.emplace_back(*k, val);
      }
    }
    return v;
  }

  // Fills `b` from the root map. `b.source` and `b.key_spans` must be set beforehand, as the last
  // steps cut the view texts out of them. If this throws, `b` is left partly filled and must be
  // discarded.
  void read(const Node& root, BaseFile& b) {
    // For the known keys an empty value counts the same as a missing key, so "formulas:" with
    // nothing after it is no error.
    auto get = [&](std::string_view key) -> const Node* {
      const Node* n = root.get(key);
      return n && !n->is_null() ? n : nullptr;
    };
    if (const Node* f = get("filters")) {
      auto r = parse::parse_filter(*f);
      if (auto* err = std::get_if<std::string>(&r)) fatal(*err);
      b.filters = std::move(std::get<Filter>(r));
    }
    for (std::string_view key : {"formulas", "summaries"}) {
      const Node* m = get(key);
      if (!m) continue;
      if (m->kind != Node::Kind::Map) fatal(fmt::format("\"{}\" must be a object", key));
      auto& into = key == "formulas" ? b.formulas : b.summaries;
      for (const auto& e : m->entries) {
        auto k = key_text(e.key);
        if (!k) continue;
        if (e.value.kind != Node::Kind::Str) fatal(fmt::format("Formula values must be strings. Value for property {} is not.", *k));
        into.emplace_back(*k, e.value.text);
      }
      if (key == "summaries")
        warn("top-level `summaries` is missing from the reference implementation's skip list, so it is stored twice — "
             "parsed and also copied into unrecognizedData — which moves it to the front of the file on the next save; "
             "we store it once and leave it where it was written",
             DiagnosticCode::BaseDivergence);
    }
    if (const Node* p = get("properties")) {
      if (p->kind != Node::Kind::Map) fatal("Invalid properties configuration.");
      for (const auto& e : p->entries) {
        auto k = key_text(e.key);
        // Stricter than formulas and summaries, where an entry whose key has no text is skipped.
        if (!k) fatal("Invalid properties configuration.");
        if (e.value.is_null()) continue;
        if (e.value.kind != Node::Kind::Map) fatal("Invalid properties configuration.");
        PropertyConfig pc;
        // A config written for "price" is stored as "note.price", the form that sort, order and
        // summary ids use, so they can be matched by plain comparison.
        pc.id = canonical_column_id(*k);
        if (pc.id != *k)
          warn(fmt::format("`properties.{}` is inert in the reference implementation: the config is stored under the raw "
                           "key while every consumer looks up `{}`. We canonicalise it, so it takes effect",
                           *k, pc.id),
               DiagnosticCode::BaseDivergence);
        for (const auto& pe : e.value.entries) {
          auto pk = key_text(pe.key);
          if (!pk) continue;
          if (*pk == "displayName") {
            if (pe.value.kind == Node::Kind::Str) pc.display_name = pe.value.text;
            else
              warn(fmt::format("`properties.{}.displayName` is not a string; ignored (the reference implementation "
                               "additionally drops the whole entry on save)",
                               pc.id),
                   DiagnosticCode::BaseSyntax);
          } else {
            pc.extra.emplace_back(*pk, pe.value);
          }
        }
        b.properties.push_back(std::move(pc));
      }
    }
    // Has to run after "properties", because it searches the configs read there and adds one only
    // for an id that has none.
    if (const Node* d = get("display")) {
      if (d->kind != Node::Kind::Map) fatal("Invalid properties configuration.");
      for (const auto& e : d->entries) {
        auto k = key_text(e.key);
        if (!k) continue;
        if (e.value.kind != Node::Kind::Str) fatal(fmt::format("Display values must be strings. Value for property {} is not.", *k));
        std::string id = canonical_column_id(*k);
        bool found = false;
        for (auto& pc : b.properties)
          if (pc.id == id) {
            // A name already given under "properties" wins over the one from "display".
            if (!pc.display_name) pc.display_name = e.value.text;
            found = true;
            break;
          }
        if (!found) b.properties.push_back(PropertyConfig{id, e.value.text, {}});
      }
      // The model now differs from the source text for both keys. Marking them records that
      // "properties" has changed and "display" is gone, although nobody has edited the base.
      b.dirty_keys.insert("properties");
      b.removed_keys.insert("display");
      warn("`display` is a pre-release key: it is migrated into `properties[].displayName` and dropped the next time the "
           "file is written",
           DiagnosticCode::BaseSyntax);
    }
    for (std::string_view key : {"newItemFolder", "newItemTemplate"}) {
      const Node* n = get(key);
      if (!n) continue;
      if (n->kind != Node::Kind::Str) fatal(fmt::format("\"{}\" must be a string", key));
      (key == "newItemFolder" ? b.new_item_folder : b.new_item_template) = n->text;
    }
    // Without a views list the base gets one table view, and `default_view` records that the file
    // has no text for it. A list that is present but empty gives no views at all.
    const Node* views = get("views");
    if (!views) {
      b.views.push_back(ViewDef{.name = "Table", .view_type = "table"});
      b.default_view = true;
    } else {
      if (views->kind != Node::Kind::Seq) fatal("Views must be an array");
      for (size_t i = 0; i < views->items.size(); ++i) b.views.push_back(view(views->items[i], i + 1));
    }
    for (const auto& span : b.key_spans) {
      if (span.key != "views") continue;
      std::string head;
      std::vector<std::string> items;
      // The views were read from YAML and their texts cut by a line scan, so the two are paired
      // only if their numbers agree. Otherwise `view_texts` stays empty and no view has a
      // `source_index`, so no view is tied to the wrong text.
      if (split_views(std::string_view(b.source).substr(span.start, span.end - span.start), head, items) &&
          items.size() == b.views.size() && !b.default_view) {
        // `source_index` is the position of the view's text in `view_texts`; it still finds that
        // text if the views are later reordered.
        for (size_t i = 0; i < b.views.size(); ++i) b.views[i].source_index = i;
        b.views_head = std::move(head);
        b.view_texts = std::move(items);
      }
      break;
    }
    // Keys that `read` handles itself. A newly supported key must be added here, or it would be
    // stored in `extra` as well.
    static constexpr std::string_view kKnown[] = {"views", "filters", "display", "formulas", "summaries",
                                                  "properties", "newItemFolder", "newItemTemplate"};
    for (const auto& e : root.entries) {
      auto k = key_text(e.key);
      if (!k || std::find(std::begin(kKnown), std::end(kKnown), *k) != std::end(kKnown)) continue;
      b.extra.emplace_back(*k, e.value);
    }
  }
};

}  // namespace

namespace parse {

// Starts at depth 0, so the nesting limit applies to each filter tree separately.
std::variant<Filter, std::string> parse_filter(const yaml::Node& node) { return filter_at(node, 0); }

// Loads the YAML, checks the root, scans the key ranges and then lets `Reader` fill the model.
// Errors in the file come back as a base with `invalid` set and the reason in `warnings`; a
// `Fatal` does not leave this function.
ParsedBase parse_base(std::string_view text) {
  ParsedBase out;
  BaseFile& b = out.base;
  b.source = std::string(text);
  // A single CRLF anywhere makes CRLF the line ending of the whole base.
  if (text.find("\r\n") != std::string_view::npos) b.line_ending = "\r\n";
  // Builds a fresh result with only the source and its line ending, so nothing half read gets out
  // with an invalid base.
  auto fail = [&](Diagnostic d, std::optional<Diagnostic> note = std::nullopt) {
    ParsedBase r;
    r.base.source = b.source;
    r.base.line_ending = b.line_ending;
    r.base.invalid = true;
    r.warnings.push_back(std::move(d));
    if (note) r.warnings.push_back(std::move(*note));
    return r;
  };
  yaml::LoadResult loaded = yaml::load_all(text);
  if (!loaded.ok) {
    Diagnostic d = diag(fmt::format("Unable to parse your base file: {}", loaded.error.message), DiagnosticCode::BaseSyntax);
    d.line = loaded.error.line;
    d.column = loaded.error.column + 1;
    return fail(std::move(d));
  }
  // Stands in for an empty or null document: an empty file is valid and gets the default table
  // view. Only the first document of the file is read.
  Node empty;
  empty.kind = Node::Kind::Map;
  const Node* root = &empty;
  if (!loaded.documents.empty() && !loaded.documents[0].is_null() && loaded.documents[0].kind != Node::Kind::Invalid)
    root = &loaded.documents[0];
  if (root->kind == Node::Kind::Seq)
    return fail(diag("Query is an invalid format. It should be a YAML object.", DiagnosticCode::BaseSyntax),
                diag("the reference implementation accepts a root-level YAML sequence and silently reshapes it into a "
                     "mapping with the keys \"0\", \"1\", …; we reject it",
                     DiagnosticCode::BaseDivergence));
  if (root->kind != Node::Kind::Map) return fail(diag("Query is an invalid format. It should be a YAML object.", DiagnosticCode::BaseSyntax));
  // Must come before `read`, which looks up the views range. The offsets also hold for `b.source`,
  // a copy of the same bytes.
  b.key_spans = scan_keys(text);
  Reader r;
  try {
    r.read(*root, b);
  } catch (const Fatal& f) {
    return fail(f.d);
  }
  out.warnings = std::move(r.warnings);
  return out;
}

// YAML does not allow tabs as indentation, so they are replaced before parsing. Only tabs ahead of
// any other character on the line count: two leading tabs become eight spaces, while a tab after
// text stays. The resulting base's `source` and ranges refer to the converted text, not to `body`.
ParsedBase parse_base_fence(std::string_view body) {
  std::string text;
  text.reserve(body.size());
  bool line_start = true;
  for (char c : body) {
    if (line_start && c == '\t') {
      text += "    ";
      // Skips the update of `line_start`, so that further tabs in the same indent are converted
      // too.
      continue;
    }
    line_start = c == '\n';
    text += c;
  }
  return parse_base(text);
}

}  // namespace parse

}  // namespace norv::bases::file
