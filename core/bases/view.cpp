// Running each view of a base: filters, columns, order, limit, groups, summaries and diagnostics.
#include "core/bases/view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/bases/eval.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/types/diagnostic.hpp"
#include "core/types/json.hpp"
#include "core/types/kind.hpp"
#include "core/vault/path.hpp"
#include "core/vault/vault.hpp"

namespace norv::bases::view {

using file::BaseFile;
using file::Filter;
using file::ViewDef;
using types::Diagnostic;
using types::DiagnosticCode;
using yaml::Node;

// Runs the views of a base over the vault's rows and writes the result as JSON. run reads a file,
// run_source takes off a fence, parses the text and loads the rows, and run_parsed passes each
// chosen view to one Runner. run_view then filters, picks columns, evaluates, sorts and limits
// before it groups and writes; each step reads what earlier ones left in the ViewTable, so their
// order is fixed. After sorting, rows are known by their position in the view's order. Expressions
// that do not parse become diagnostics beside the result and do not stop the run. The functions
// ending in _to_pretty write the finished BaseRun.
ViewKind ViewKind::parse(std::string_view t) {
  ViewKind k;
  if (t == "table") k.type = Type::Table;
  else if (t == "cards") k.type = Type::Cards;
  else if (t == "list") k.type = Type::List;
  else if (t == "gallery") k.type = Type::Gallery;
  else if (t == "kanban") k.type = Type::Kanban;
  else if (t == "calendar") k.type = Type::Calendar;
  else if (t == "chart") k.type = Type::Chart;
  else {
    k.type = Type::Plugin;
    k.id = std::string(t);
    if (t == "map") k.owner = "Maps";
    else if (t == "tasknotesKanban") k.owner = "a third-party plugin", k.approximate_as = Type::Kanban;
    else if (t == "tasknotesTaskList") k.owner = "a third-party plugin", k.approximate_as = Type::List;
    else if (t == "tasknotesCalendar" || t == "tasknotesMiniCalendar") k.owner = "a third-party plugin", k.approximate_as = Type::Calendar;
  }
  return k;
}

std::string_view kind_name(ViewKind::Type t) {
  // Indexed by the enum's value, so the names must stay in the order of ViewKind::Type.
  static constexpr std::string_view kNames[] = {"table", "cards", "list", "gallery", "kanban", "calendar", "chart", "plugin"};
  return kNames[static_cast<int>(t)];
}

namespace {

// choose_columns builds both its test and its message from this list, so a field added here is
// accepted and named at once.
constexpr std::string_view kFileFields[] = {"file", "name", "basename", "fullname", "path", "folder", "ext",
                                            "ctime", "mtime", "size", "links", "backlinks", "embeds", "tags"};
// Only the text of a message. The list in Runner::summary decides whether a name is built in, so
// the two must be changed together.
constexpr std::string_view kSummaryNames =
    "Average, Min, Max, Sum, Median, Stddev, Range, Earliest, Latest, Checked, Unchecked, Empty, Filled, Unique";

// The first entry with the key wins. The pointer leads into the options and lives only as long as
// they do.
const Node* option(const file::Extra& options, std::string_view key) {
  for (const auto& [k, v] : options)
    if (k == key) return &v;
  return nullptr;
}
// Null for a missing option and for one that is not text, so `image: 5` counts as not set.
const std::string* text_option(const file::Extra& options, std::string_view key) {
  const Node* n = option(options, key);
  return n && n->kind == Node::Kind::Str ? &n->text : nullptr;
}
// Zero, negatives and non-integers count as not set; larger values stop at 4294967295 instead of
// wrapping round.
std::optional<uint32_t> positive_u32(const Node* n) {
  if (!n || n->kind != Node::Kind::Int || n->i <= 0) return std::nullopt;
  return static_cast<uint32_t>(std::min<int64_t>(n->i, std::numeric_limits<uint32_t>::max()));
}

// A long expression is shown as the part around the fault: a diagnostic echoing a whole
// expression of a hundred kilobytes buries its own message.
std::string expression_excerpt(std::string_view text, size_t offset) {
  constexpr size_t kWhole = 240, kAround = 80;
  if (text.size() <= kWhole) return std::string(text);
  // The window reaches 80 bytes to each side: in a text of 1000 bytes a fault at 500 shows bytes
  // 420 to 580, one at 30 shows 0 to 110.
  size_t from = offset > kAround ? offset - kAround : 0;
  size_t to = std::min(text.size(), std::max(offset, from) + kAround);
  // True on the second or later byte of a UTF-8 character. Both ends move outwards past such
  // bytes, so the excerpt never cuts a character in half.
  auto continuation = [&](size_t i) { return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  while (from > 0 && continuation(from)) --from;
  while (to < text.size() && continuation(to)) ++to;
  return (from > 0 ? "\u2026" : "") + std::string(text.substr(from, to - from)) + (to < text.size() ? "\u2026" : "");
}

std::string expression_message(std::string_view context, const BaseParseError& e, std::string_view text) {
  // The offset in the message counts from the start of the whole text, so it does not index into a
  // shortened excerpt.
  const std::string shown = expression_excerpt(text, e.offset);
  return fmt::format("{}: {} at offset {} in `{}`. It evaluates to nothing, which is what every reader of the format does "
                     "— a mistyped filter matches no rows instead of complaining.",
                     context, e.message, e.offset, shown);
}

std::string heading(const BaseFile& base, const std::string& id) {
  for (const auto& p : base.properties)
    if (p.id == id) {
      // A declared name is used as it is. A property listed without one ends the search, and the
      // heading is made from the id.
      if (p.display_name) return *p.display_name;
      break;
    }
  std::string_view name = file::split_column_id(id).second;
  std::string out;
  size_t at = 0;
  // Splits the name at spaces, hyphens and underscores, so "due_date" becomes "Due Date". Runs of
  // separators give empty pieces, which add nothing; a name made only of separators is returned
  // unchanged.
  while (at <= name.size()) {
    size_t end = name.find_first_of(" -_", at);
    if (end == std::string_view::npos) end = name.size();
    if (end > at) out += (out.empty() ? "" : " ") + text::title_case(name.substr(at, end - at));
    at = end + 1;
  }
  return out.empty() ? std::string(name) : out;
}

std::string day_text(const DateTime& d) {
  std::string s = format_date(d);
  // Keeps what comes before the first space. Without a space find gives npos and the whole text
  // stays.
  return s.substr(0, s.find(' '));
}

// The column cards take their covers from, and how a cover fits.
void read_cover_options(const ViewDef& v, BaseView& out) {
  const std::string* image = text_option(v.extra, "image");
  if (image) {
    std::string id = file::canonical_column_id(*image);
    // An id that comes out empty leaves the image unset, and run_view then writes no images for
    // the view.
    if (!id.empty()) out.image = id;
  }
  out.image_contain = [&] { const std::string* f = text_option(v.extra, "imageFit"); return f && *f == "contain"; }();
}

struct ChosenColumns {
  std::vector<std::string> shown;    // the view's columns that name something
  std::vector<file::SortSpec> sort;  // its sort keys that do, else by name
};

// The rows a view lists and the values of every column it reads.
struct ViewTable {
  std::vector<size_t> kept;                          // the matching rows of the universe
  std::vector<std::string> needed;                   // the columns read: shown, then sort, group, image, date
  std::unordered_map<std::string, size_t> index_of;  // a needed column's place in each row of `values`
  std::vector<std::vector<Value>> values;            // per kept row
  // Indexes into `kept` and `values`, not into the universe. With kept {4, 7, 9} and perm {2, 0,
  // 1}, position 0 reads values[2] and belongs to universe row 9.
  std::vector<size_t> perm;                          // kept rows in the view's order
  size_t shown = 0;                                  // rows within the view's limit

  // The value of column `vi` in the row at `pos` of the view's order.
  const Value& at(size_t pos, size_t vi) const { return values[perm[pos]][vi]; }
  // Throws for a column that is not in `needed`, so any new step that reads a column must have it
  // added in needed_columns.
  size_t column(const std::string& id) const { return index_of.at(id); }
};

// The columns a view reads: those it shows, then those it sorts and groups by and takes covers
// and days from, each once.
std::vector<std::string> needed_columns(const ViewDef& v, const ChosenColumns& c, const std::optional<std::string>& image,
                                        const std::optional<std::string>& date_id) {
  std::vector<std::string> needed = c.shown;
  // A column already in the list is not added again, so it is evaluated once per row: shown {a, b}
  // sorted by b and c gives {a, b, c}.
  auto push_unique = [&](const std::string& id) {
    if (std::find(needed.begin(), needed.end(), id) == needed.end()) needed.push_back(id);
  };
  for (const auto& s : c.sort) push_unique(s.property);
  if (v.group_by) push_unique(v.group_by->property);
  if (image) push_unique(*image);
  if (date_id) push_unique(*date_id);
  return needed;
}

// One Runner serves all views of a run, so formulas are parsed once and summary expressions are
// reused. It refers to the rows and the base without owning them, and both must outlive it.
struct Runner {
  ThisPath this_;
  // Only the formulas that parsed. formula() hands out pointers into this vector, so it must not
  // grow while expressions are being evaluated.
  std::vector<std::pair<std::string, Expr>> formulas;
  std::string path;
  VaultRows& rows;
  const BaseFile& base;
  // Keyed by the expression's text, not the summary's name, so columns, groups and views with the
  // same expression share one parse.
  std::unordered_map<std::string, Expr> summary_cache;

  // Names match without regard to ASCII case, and the first match wins. Null stands for an
  // undeclared formula and for one that did not parse.
  const Expr* formula(std::string_view name) const {
    for (const auto& [n, e] : formulas)
      if (text::ascii_iequal(n, name)) return &e;
    return nullptr;
  }

  // `via` decides what the expression can see: the vault's rows for filters and formulas, a
  // SummaryRows for summaries. The context keeps this pointer and a callback into the Runner, so
  // it must not outlive either.
  Context context(std::string row, Rows* via) const {
    Context c;
    c.row = std::move(row);
    if (this_.kind == ThisPath::Kind::Base) c.this_path = path;
    else if (this_.kind == ThisPath::Kind::Given) c.this_path = this_.path;
    c.formulas = [this](std::string_view n) { return formula(n); };
    c.rows = via;
    return c;
  }

  Diagnostic diag(std::string message, DiagnosticCode code) const {
    Diagnostic d;
    d.path = path;
    d.message = std::move(message);
    d.code = code;
    return d;
  }

  std::optional<json::Value> summary(const std::vector<Value>& values, const std::string& name, bool group,
                                     std::vector<Diagnostic>& diags, const std::string& view) {
    // The file's own summaries are searched first, so one named "Sum" replaces the built-in. No
    // value means there is no summary to show; JSON null is returned when the expression does not
    // parse.
    std::optional<std::string> expr;
    for (const auto& [n, e] : base.summaries)
      if (n == name) {
        expr = e;
        break;
      }
    if (!expr) {
      // The first value that is not empty sets the kind for the whole column: empty, empty, 3 is a
      // number column. With nothing but empties there is no kind and so no cell, unless the
      // summary is one of the file's own.
      const Value* first = nullptr;
      for (const auto& v : values)
        if (!v.is_null()) {
          first = &v;
          break;
        }
      if (!first) return std::nullopt;
      file::SummaryKind kind = first->is_number() ? file::SummaryKind::number
                               : first->kind() == Kind::Date ? file::SummaryKind::date
                               : first->kind() == Kind::Boolean ? file::SummaryKind::boolean
                                                                : file::SummaryKind::other;
      auto text = file::builtin_summary(name, kind);
      if (!text) {
        // Groups stay silent, because write_columns asks for the whole column first and that call
        // reports the name. A group whose first value is of another kind than the column's is left
        // blank without a message.
        if (group) return std::nullopt;
        bool builtin = false;
        for (std::string_view n : {"Average", "Min", "Max", "Sum", "Median", "Stddev", "Range", "Earliest", "Latest",
                                   "Checked", "Unchecked", "Empty", "Filled", "Unique"})
          builtin = builtin || n == name;
        if (builtin)
          diags.push_back(diag(fmt::format("view \"{}\": summary `{}` is not defined for a {} column, so the cell is empty.",
                                           view, name, first->kind_name()),
                               DiagnosticCode::BaseExpression));
        else
          diags.push_back(diag(fmt::format("view \"{}\": `{}` is not a summary. Names are case-sensitive and the 14 are {}. "
                                           "There is no `Count`; `Filled` and `Empty` are the counts.",
                                           view, name, kSummaryNames),
                               DiagnosticCode::BaseExpression));
        return std::nullopt;
      }
      expr = std::string(*text);
    }
    auto it = summary_cache.find(*expr);
    if (it == summary_cache.end()) {
      auto parsed = parse(*expr);
      if (auto* err = std::get_if<BaseParseError>(&parsed)) {
        diags.push_back(diag(expression_message(fmt::format("view \"{}\" summary \"{}\"", view, name), *err, *expr),
                             DiagnosticCode::BaseExpression));
        return json::Value(nullptr);
      }
      it = summary_cache.emplace(*expr, std::move(std::get<Expr>(parsed))).first;
    }
    // The expression works on the column through `values` alone; SummaryRows answers its property
    // questions with Null. srows is local, so the context must be used up before this returns.
    SummaryRows srows(rows);
    Context c = context("(inline)", &srows);
    c.values = values;
    return eval(it->second, c).to_json();
  }

  std::optional<json::Value> image_of(const Value& v0) {
    const Value* v = &v0;
    // Goes down to the first item of the first item, so [["a.png"], "b.png"] gives a.png. An empty
    // list on the way gives no cover, even if later items could.
    while (const List* l = v->get<List>()) {
      if (l->items.empty()) return std::nullopt;
      v = &l->items[0];
    }
    std::optional<std::string> p;
    if (const std::string* s = v->get<std::string>()) {
      std::string t(text::trim_unicode_ws(*s));
      if (t.empty()) return std::nullopt;
      // Addresses pass through unchanged and skip the extension check below, which is for files in
      // the vault only.
      if (t.starts_with("https://") || t.starts_with("http://") || t.starts_with("file:///"))
        return json::Value{{"kind", "remote"}, {"url", t}};
      // Only the form with six digits counts: "#1a2B3c" is a colour, while "#fff" goes on to be
      // looked up as a link. The cast matters because isxdigit is undefined for negative
      // characters.
      if (t.size() == 7 && t[0] == '#' &&
          std::all_of(t.begin() + 1, t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return json::Value{{"kind", "colour"}, {"value", t}};
      p = rows.resolve_link(t);
    } else if (const Link* l = v->get<Link>()) {
      p = l->resolved;
    } else if (const File* f = v->get<File>()) {
      p = f->path;
    }
    // Empty for unresolved links, and for numbers, dates and other kinds that cannot name a file.
    if (!p) return std::nullopt;
    // A link to a note or another file that is not an image gives no cover. ext_of lower-cases, so
    // "Photo.PNG" passes.
    static constexpr std::string_view kImages[] = {"jpeg", "webp", "avif", "bmp", "png", "jpg", "gif", "svg"};
    std::string ext = ext_of(*p);
    if (std::find(std::begin(kImages), std::end(kImages), ext) == std::end(kImages)) return std::nullopt;
    return json::Value{{"kind", "vault"}, {"path", *p}};
  }

  std::pair<BaseView, size_t> run_view(const ViewDef& v);

 private:
  // Filter leaves by their text, each parsed once; nullopt for a leaf that does not parse.
  using Leaves = std::unordered_map<std::string, std::optional<Expr>>;

  // The steps of run_view.
  void describe_kind(const ViewDef& v, BaseView& out) const;
  std::string chart_spec(const ViewDef& v) const;
  Leaves parse_filters(const ViewDef& v, BaseView& out) const;
  std::vector<size_t> matching_rows(const ViewDef& v, const Leaves& leaves, size_t& not_md) const;
  ChosenColumns choose_columns(const ViewDef& v, BaseView& out) const;
  // Needs `kept` and `needed`, and fills `values`.
  void evaluate(ViewTable& t) const;
  // Needs `values` and `index_of`, and fills `perm` and `shown`, which the grouping and writing
  // steps depend on.
  void sort_rows(const ViewDef& v, const std::vector<file::SortSpec>& sort, ViewTable& t, BaseView& out) const;
  std::vector<std::vector<uint64_t>> group_rows(const file::SortSpec& group_by, const ViewTable& t, BaseView& out) const;
  void write_rows(const std::vector<std::string>& columns, const ViewTable& t, BaseView& out) const;
  void write_images(const ViewDef& v, const ViewTable& t, BaseView& out);
  void write_dates(const std::string& date_id, const ViewTable& t, BaseView& out) const;
  void layout_warnings(const ViewDef& v, ViewKind::Type effective, bool has_date, BaseView& out) const;
  // Not const, because the summaries it computes may add to summary_cache.
  void write_columns(const ViewDef& v, const std::vector<std::string>& columns, const ViewTable& t,
                     const std::vector<std::vector<uint64_t>>& group_rows, BaseView& out);
};

// Rows without a value come last in both directions.
bool row_before(const std::vector<Value>& a, const std::vector<Value>& b, const std::vector<std::pair<size_t, bool>>& keys) {
  for (const auto& [i, desc] : keys) {
    auto c = a[i].sort_cmp(b[i]);
    if (c == 0) continue;
    bool less = c < 0;
    // sort_cmp already puts an empty value last, so only pairs of real values are turned round.
    // Descending, 5 comes before 3, and 5 still comes before an empty one.
    if (!a[i].is_null() && !b[i].is_null() && desc) less = !less;
    return less;
  }
  // On a full tie neither row is before the other, and the stable sort keeps them in the
  // universe's order, by path bytes.
  return false;
}

// Numbers go by size and everything else by display text: the numbers 9 and 10 stand in that
// order, the texts "9" and "10" the other way round. Loosely equal keys tie.
int group_cmp(const Value& a, const Value& b) {
  if (a.loosely_eq(b)) return 0;
  if (a.is_number() && b.is_number()) {
    double x = *a.get<double>(), y = *b.get<double>();
    if (std::isnan(x) || std::isnan(y)) return 0;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  int c = a.display().compare(b.display());
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::pair<BaseView, size_t> Runner::run_view(const ViewDef& v) {
  BaseView out;
  out.name = v.name;
  out.kind = ViewKind::parse(v.view_type);
  describe_kind(v, out);
  const ViewKind::Type effective = out.kind.effective();

  ViewTable t;
  size_t not_md = 0;
  // The parsed leaves live only for this call. not_md is counted up from the zero above and
  // returned for the note that run_parsed adds.
  t.kept = matching_rows(v, parse_filters(v, out), not_md);
  const ChosenColumns columns = choose_columns(v, out);
  read_cover_options(v, out);
  // Only a calendar reads a date column. For other views the option is ignored and no dates are
  // written.
  std::optional<std::string> date_id = effective == ViewKind::Type::Calendar ? calendar_date_id(v.extra) : std::nullopt;
  t.needed = needed_columns(v, columns, out.image, date_id);
  // Must be filled before sort_rows, which looks up its key columns here.
  for (size_t i = 0; i < t.needed.size(); ++i) t.index_of[t.needed[i]] = i;
  evaluate(t);
  sort_rows(v, columns.sort, t, out);
  // Counts the matching rows before the limit, so it can be larger than the number of rows
  // written.
  out.total = t.kept.size();

  std::vector<std::vector<uint64_t>> groups;  // per group of out.groups, the positions of its rows
  if (v.group_by) groups = group_rows(*v.group_by, t, out);
  write_rows(columns.shown, t, out);
  if (out.image) write_images(v, t, out);
  if (date_id) write_dates(*date_id, t, out);
  layout_warnings(v, effective, date_id.has_value(), out);
  // Comes after group_rows, because it writes the group summaries into out.groups.
  write_columns(v, columns.shown, t, groups, out);
  return {std::move(out), not_md};
}

// A chart's spec, and a word on a view type that is not one of the core's.
void Runner::describe_kind(const ViewDef& v, BaseView& out) const {
  // chart_spec needs the view's own options, which ViewKind::parse never sees, so the spec is
  // added here.
  if (out.kind.type == ViewKind::Type::Chart) out.kind.spec = chart_spec(v);
  if (out.kind.type != ViewKind::Type::Plugin) return;
  const ViewKind& k = out.kind;
  std::string m;
  if (!k.owner) m = fmt::format("view \"{}\": unknown view type: {}", v.name, k.id);
  else if (!k.approximate_as)
    m = fmt::format("view \"{}\": unknown view type: {} (owned by {}); no core view renders it faithfully, so the rows "
                    "are listed without its layout",
                    v.name, k.id, *k.owner);
  else
    m = fmt::format("view \"{}\": unknown view type: {} (owned by {}); rendering it as a {} loses only that plugin's "
                    "cosmetics",
                    v.name, k.id, *k.owner, kind_name(*k.approximate_as));
  out.diagnostics.push_back(diag(std::move(m), DiagnosticCode::BaseUnknownViewType));
}

// Builds YAML text: the source, either a quoted path or the embedded base, then the view's name,
// then the entries of the view's `chart` option.
std::string Runner::chart_spec(const ViewDef& v) const {
  std::string spec = "source:\n  base: ";
  if (path == "(inline)" || path == "(stdin)") {
    // Text without a file is embedded whole, so the chart never names a file that is not there.
    spec += "|\n";
    // The base is written out again from its parsed form. Each line gets four spaces, which puts
    // it inside the block opened by "|" under the `base` key, indented by two.
    std::string text = file::serialize::serialize_base(base);
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      std::string_view line = std::string_view(text).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      spec += "    " + std::string(line) + "\n";
      // The last line may lack a line break. When the text ends in one, the loop condition stops
      // instead, so no empty line is added.
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
  } else {
    spec += file::serialize::quote(path) + "\n";
  }
  spec += "  view: " + file::serialize::quote(v.name) + "\n";
  // Entries are written at the top level beside `source`; those whose key is not text are left
  // out, as is an option that is not a map.
  if (const Node* c = option(v.extra, "chart"); c && c->kind == Node::Kind::Map)
    for (const auto& e : c->entries)
      if (e.key.kind == Node::Kind::Str) file::serialize::write_entry(spec, e.key.text, e.value, 0, "\n");
  return spec;
}

Runner::Leaves Runner::parse_filters(const ViewDef& v, BaseView& out) const {
  std::vector<std::string> leaf_texts;
  if (base.filters) base.filters->leaves(leaf_texts);
  if (v.filters) v.filters->leaves(leaf_texts);
  Leaves leaves;
  for (const auto& t : leaf_texts) {
    // A leaf used twice, or in both the file's and the view's filters, is parsed and reported once
    // per view.
    if (leaves.count(t)) continue;
    auto parsed = parse(t);
    if (auto* err = std::get_if<BaseParseError>(&parsed)) {
      // The failed leaf is still stored, because matching_rows looks leaves up with at(), which
      // throws for a missing one.
      leaves.emplace(t, std::nullopt);
      out.diagnostics.push_back(
          diag(expression_message(fmt::format("view \"{}\" filter", v.name), *err, t), DiagnosticCode::BaseExpression));
    } else {
      leaves.emplace(t, std::move(std::get<Expr>(parsed)));
    }
  }
  return leaves;
}

// The rows that pass both the file's filters and the view's; `not_md` counts those that are not
// Markdown notes.
std::vector<size_t> Runner::matching_rows(const ViewDef& v, const Leaves& leaves, size_t& not_md) const {
  const RowUniverse& u = rows.universe();
  std::vector<size_t> kept;
  // Runs in universe order, so `kept` is ascending and sorting starts from path order.
  for (size_t i = 0; i < u.rows.size(); ++i) {
    auto pass = [&](const std::string& leaf) {
      const auto& e = leaves.at(leaf);
      // A leaf that did not parse is false for every row.
      if (!e) return false;
      Context c = context(u.rows[i].path, &rows);
      return eval(*e, c).truthy();
    };
    // The file's filters go first, and a row they reject never has the view's filters evaluated.
    if (base.filters && !base.filters->test(pass)) continue;
    if (v.filters && !v.filters->test(pass)) continue;
    kept.push_back(i);
    if (u.rows[i].kind != types::Kind::Md) ++not_md;
  }
  return kept;
}

// Columns and sort keys that name no property are left out, with a word on the columns.
ChosenColumns Runner::choose_columns(const ViewDef& v, BaseView& out) const {
  std::unordered_set<std::string> known;
  for (auto f : kFileFields) known.insert("file." + std::string(f));
  // Every declared formula is known, even one that does not parse. Its column stays, filled with
  // empty values by evaluate.
  for (const auto& [n, _] : base.formulas) known.insert("formula." + n);
  auto is_known = [&](const std::string& id) {
    // Note properties are open-ended, so any name is accepted and rows without it have empty
    // cells. Only `file.*` and `formula.*` ids can be unknown.
    return file::split_column_id(id).first == file::ColumnKind::Note || known.count(id) > 0;
  };
  ChosenColumns c;
  std::vector<std::string> unknown;
  for (const auto& id : v.order()) {
    // An unknown id listed twice is reported once, in the order of first mention.
    if (is_known(id)) c.shown.push_back(id);
    else if (std::find(unknown.begin(), unknown.end(), id) == unknown.end()) unknown.push_back(id);
  }
  std::string known_list;
  for (auto f : kFileFields) known_list += (known_list.empty() ? "file." : ", file.") + std::string(f);
  for (const auto& id : unknown)
    out.diagnostics.push_back(diag(fmt::format("view \"{}\": `{}` names no known property, so it is not a column. A "
                                               "`file.*` id must be one of {}; a `formula.*` id must be declared in the "
                                               "file's `formulas`.",
                                               v.name, id, known_list),
                                   DiagnosticCode::BaseExpression));
  // Unknown sort keys are dropped without a message.
  for (const auto& s : v.sort)
    if (is_known(s.property)) c.sort.push_back(s);
  // The fallback also applies when every key the view gave was dropped. file.name is then
  // evaluated even if the view does not show it.
  if (c.sort.empty()) c.sort.push_back(file::SortSpec{"file.name", file::SortDirection::Asc});
  return c;
}

void Runner::evaluate(ViewTable& t) const {
  const RowUniverse& u = rows.universe();
  // All kept rows are evaluated, not just those within the limit, because the sort needs their
  // values before the limit can be applied.
  t.values.resize(t.kept.size());
  for (size_t r = 0; r < t.kept.size(); ++r) {
    const std::string& p = u.rows[t.kept[r]].path;
    std::vector<Value>& row = t.values[r];
    row.reserve(t.needed.size());
    for (const auto& id : t.needed) {
      auto [kind, name] = file::split_column_id(id);
      if (kind == file::ColumnKind::Note) {
        row.push_back(rows.note_property(p, name));
      } else if (kind == file::ColumnKind::File) {
        // File fields are looked up in lower case, whatever case the id has.
        row.push_back(rows.file_field(p, text::ascii_lower(name)));
      } else {
        const Expr* e = formula(name);
        if (!e) {
          // A formula that cannot run still takes its slot. Leaving it out would shift the later
          // values of the row away from their places in index_of.
          row.push_back(Value());
          continue;
        }
        Context c = context(p, &rows);
        row.push_back(eval(*e, c));
      }
    }
  }
}

void Runner::sort_rows(const ViewDef& v, const std::vector<file::SortSpec>& sort, ViewTable& t, BaseView& out) const {
  std::vector<std::pair<size_t, bool>> keys;
  // Each key becomes a place in the value rows and a flag that is true for descending, the form
  // row_before expects.
  for (const auto& s : sort) keys.emplace_back(t.column(s.property), s.direction == file::SortDirection::Desc);
  for (size_t k = 0; k < keys.size(); ++k) {
    bool has_bool = false, has_null = false;
    // Looks at all kept rows, so the message can appear even when the mixed values lie beyond the
    // limit.
    for (const auto& row : t.values) {
      has_bool = has_bool || row[keys[k].first].kind() == Kind::Boolean;
      has_null = has_null || row[keys[k].first].is_null();
    }
    if (has_bool && has_null) {
      out.diagnostics.push_back(
          diag(fmt::format("view \"{}\": `{}` sorts booleans and empties together. The reference implementation "
                           "treats an empty as `false` there, which makes its comparator non-transitive; norv "
                           "sorts empties last in both directions, so rows with no value may appear in a "
                           "different place.",
                           v.name, sort[k].property),
               DiagnosticCode::BaseDivergence));
      // One message per view is enough, so the first mixed key ends the search.
      break;
    }
  }
  t.perm.resize(t.kept.size());
  // Starts as the identity. Only these indexes move in the sort, so `kept` and `values` stay lined
  // up with each other.
  for (size_t i = 0; i < t.perm.size(); ++i) t.perm[i] = i;
  std::stable_sort(t.perm.begin(), t.perm.end(),
                   [&](size_t a, size_t b) { return row_before(t.values[a], t.values[b], keys); });
  // A limit of 0 means no limit. With 25 rows a limit of 10 shows 10, and a limit of 50 shows 25.
  t.shown = v.limit && v.limit < t.kept.size() ? static_cast<size_t>(v.limit) : t.kept.size();
}

// Groups over the shown rows, then ordered; the group of rows without a value goes last. Returns
// the positions of each group's rows, in the order of out.groups.
std::vector<std::vector<uint64_t>> Runner::group_rows(const file::SortSpec& group_by, const ViewTable& t,
                                                      BaseView& out) const {
  std::vector<Value> group_keys;
  std::vector<std::vector<uint64_t>> members;
  size_t gi = t.column(group_by.property);
  // A shortcut for text keys, which are usually many: a text seen before finds its group by hash
  // without comparing it to every group.
  std::unordered_map<std::string, size_t> by_text;
  for (size_t pos = 0; pos < t.shown; ++pos) {
    const Value& key = t.at(pos, gi);
    std::optional<size_t> g;
    const std::string* s = key.get<std::string>();
    if (s) {
      auto it = by_text.find(*s);
      if (it != by_text.end()) g = it->second;
    }
    bool from_map = g.has_value();
    // Joins the first group whose key is loosely equal, so the number 1 and the text "1.0" share a
    // group, which keeps the key of its first row. Keys that are not even equal to themselves,
    // such as errors, each open a group of their own.
    if (!g)
      for (size_t i = 0; i < group_keys.size(); ++i)
        if (group_keys[i].loosely_eq(key)) {
          g = i;
          break;
        }
    if (!g) {
      g = group_keys.size();
      group_keys.push_back(key);
      members.emplace_back();
    }
    // Remembers the text even when it joined a group with a key of another kind. With keys 1,
    // "1.0", "1.0" the second is found by the scan and stored, and the third comes from the map.
    if (s && !from_map) by_text.emplace(*s, *g);
    // Positions arrive in ascending order, so each group keeps the order of the view.
    members[*g].push_back(pos);
  }
  std::vector<size_t> order(group_keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  bool desc = group_by.direction == file::SortDirection::Desc;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int c = group_cmp(group_keys[a], group_keys[b]);
    // Testing c > 0 for descending, rather than negating the result, keeps tied groups false both
    // ways, and the stable sort leaves them in order of first appearance.
    return desc ? c > 0 : c < 0;
  });
  // Comes after the sort, since Null displays as empty text and would otherwise lead an ascending
  // order. Null is loosely equal only to Null, so at most one such group exists. With order {2, 0,
  // 1} and group 0 empty, the result is {2, 1, 0}.
  for (size_t i = 0; i < order.size(); ++i)
    if (group_keys[order[i]].is_null()) {
      size_t g = order[i];
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(i));
      order.push_back(g);
      break;
    }
  for (size_t g : order) {
    query::QueryGroup qg;
    qg.key = group_keys[g].to_json();
    qg.count = members[g].size();
    qg.row_indices = members[g];
    out.groups.push_back(std::move(qg));
  }
  std::vector<std::vector<uint64_t>> sorted;
  for (size_t g : order) sorted.push_back(members[g]);
  return sorted;
}

void Runner::write_rows(const std::vector<std::string>& columns, const ViewTable& t, BaseView& out) const {
  const RowUniverse& u = rows.universe();
  for (size_t pos = 0; pos < t.shown; ++pos) {
    query::QueryRow row;
    // Three steps lead from a position to a file: perm gives the kept row, kept gives the universe
    // row, and that holds the path.
    row.path = u.rows[t.kept[t.perm[pos]]].path;
    // Only the shown columns become cells; those read just for sorting, grouping, covers or dates
    // stay out.
    for (const auto& id : columns) row.cells.push_back(t.at(pos, t.column(id)).to_json());
    out.rows.push_back(std::move(row));
  }
}

void Runner::write_images(const ViewDef& v, const ViewTable& t, BaseView& out) {
  size_t missing = 0;
  size_t ii = t.column(*out.image);
  for (size_t pos = 0; pos < t.shown; ++pos) {
    auto img = image_of(t.at(pos, ii));
    if (!img) ++missing;
    // A row without a cover still adds an entry, because images are matched to rows by position.
    out.images.push_back(std::move(img));
  }
  if (missing)
    out.diagnostics.push_back(diag(fmt::format("view \"{}\": `image` resolved to nothing on {} row(s), so those cards have "
                                               "no cover. Reserving a blank hole the full height of an image is the "
                                               "alternative, and collapsing reads better on a real board.",
                                               v.name, missing),
                                   DiagnosticCode::BaseDivergence));
}

void Runner::write_dates(const std::string& date_id, const ViewTable& t, BaseView& out) const {
  out.date = date_id;
  size_t di = t.column(date_id);
  for (size_t pos = 0; pos < t.shown; ++pos) {
    const Value& d = t.at(pos, di);
    // Stays empty for values that are neither a date nor text that parses as one. The entry is
    // added all the same, so dates line up with rows.
    std::optional<std::string> day;
    if (const DateTime* dt = d.get<DateTime>()) day = day_text(*dt);
    else if (const std::string* s = d.get<std::string>())
      if (auto parsed = parse_date_str_in(*s, rows.offset().total_seconds())) day = day_text(*parsed);
    out.dates.push_back(std::move(day));
  }
}

// A calendar without a date and a board without groups are listed as they are, with a word.
void Runner::layout_warnings(const ViewDef& v, ViewKind::Type effective, bool has_date, BaseView& out) const {
  // Only adds messages; the rows and groups are already written and stay as they are.
  if (effective == ViewKind::Type::Calendar && !has_date)
    out.diagnostics.push_back(diag(fmt::format("view \"{}\": a calendar needs `dateProperty` (or a third-party plugin's "
                                               "`startDateProperty`) to name its axis; without one the rows are listed "
                                               "instead of placed on days.",
                                               v.name),
                                   DiagnosticCode::BaseDivergence));
  if (effective == ViewKind::Type::Kanban && !v.group_by)
    out.diagnostics.push_back(diag(fmt::format("view \"{}\": a board's columns are its `groupBy` groups, and this view sets "
                                               "none, so every row lands in one column.",
                                               v.name),
                                   DiagnosticCode::BaseDivergence));
}

// Each column's heading and width, and its summaries over the shown rows and over each group.
void Runner::write_columns(const ViewDef& v, const std::vector<std::string>& columns, const ViewTable& t,
                           const std::vector<std::vector<uint64_t>>& group_rows, BaseView& out) {
  auto widths = column_widths(v.extra);
  for (const auto& id : columns) {
    ViewColumn c;
    c.id = id;
    c.display_name = heading(base, id);
    if (auto it = widths.find(id); it != widths.end()) c.width = it->second;
    out.columns.push_back(std::move(c));
  }
  for (size_t ci = 0; ci < columns.size(); ++ci) {
    const std::string* name = nullptr;
    // The first summary given for a column is the one used.
    for (const auto& [id, n] : v.summaries)
      if (id == columns[ci]) {
        name = &n;
        break;
      }
    if (!name) continue;
    size_t vi = t.column(columns[ci]);
    std::vector<Value> col;
    // Only the rows within the limit are summarised, so a Sum in a view limited to 10 adds up ten
    // rows.
    for (size_t pos = 0; pos < t.shown; ++pos) col.push_back(t.at(pos, vi));
    out.columns[ci].summary = summary(col, *name, false, out.diagnostics, v.name);
    for (size_t g = 0; g < out.groups.size(); ++g) {
      auto& slots = out.groups[g].summaries;
      // Once any column has a summary, each group has one slot per column: with three columns and
      // a summary on the second, slots 0 and 2 stay empty. Without summaries the list itself stays
      // empty.
      if (slots.size() < columns.size()) slots.resize(columns.size());
      std::vector<Value> gv;
      // group_rows runs parallel to out.groups, so the same g picks the rows and the slot.
      for (uint64_t pos : group_rows[g]) gv.push_back(t.at(pos, vi));
      slots[ci] = summary(gv, *name, true, out.diagnostics, v.name);
    }
  }
}

// A base fence: the body after the opening line, up to a closing line of at least as many
// fence characters; nothing when the text does not open with a base fence.
std::optional<std::string_view> fence_body(std::string_view text) {
  // The result is a view into the given text, so that text must outlive it.
  std::string_view t = text::trim_start_unicode_ws(text);
  if (t.empty() || (t[0] != '`' && t[0] != '~')) return std::nullopt;
  char ch = t[0];
  size_t n = 0;
  while (n < t.size() && t[n] == ch) ++n;
  if (n < 3) return std::nullopt;
  size_t nl = t.find('\n');
  // An opening line with nothing after it is no fence, and run_source then parses the text as a
  // plain base.
  if (nl == std::string_view::npos) return std::nullopt;
  // The rest of the opening line must be just "base", in any case and with white space around it;
  // a further word makes it no base fence.
  if (!text::ascii_iequal(text::trim_unicode_ws(t.substr(n, nl - n)), "base")) return std::nullopt;
  std::string_view body = t.substr(nl + 1);
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    std::string_view line = text::trim_unicode_ws(body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    // With an opening of four backticks, a line of three stays in the body and a line of four or
    // five closes it. Lines of the other fence character do not count.
    if (line.size() >= n && line.find_first_not_of(ch) == std::string_view::npos) return body.substr(0, at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // Without a closing line the body runs to the end of the text.
  return body;
}

// Takes the rows and the parsed base by value, since the Runner below only refers to them and they
// must last for the whole run.
BaseRun run_parsed(VaultRows rows, file::ParsedBase parsed, std::string_view run_path, const ThisPath& this_path,
                   std::optional<size_t> selected, std::vector<Diagnostic> diags) {
  BaseRun out;
  out.path = std::string(run_path);
  const BaseFile& base = parsed.base;
  // Starts without formulas, because reporting one that fails already needs the Runner's diag.
  Runner r{this_path, {}, out.path, rows, base, {}};
  for (const auto& [name, text] : base.formulas) {
    auto p = parse(text);
    if (auto* err = std::get_if<BaseParseError>(&p))
      diags.push_back(r.diag(expression_message(fmt::format("formula \"{}\"", name), *err, text), DiagnosticCode::BaseExpression));
    else
      r.formulas.emplace_back(name, std::move(std::get<Expr>(p)));
  }
  // Every view gets a tab, even when only one is selected and run.
  for (const auto& v : base.views) out.tabs.push_back(tab_of(v));
  size_t largest = 0;
  for (size_t i = 0; i < base.views.size(); ++i) {
    // An index past the end picks the last view: with three views, 7 runs view 2. The subtraction
    // cannot wrap, since the loop body never runs without views.
    if (selected && i != std::min(*selected, base.views.size() - 1)) continue;
    auto [view, not_md] = r.run_view(base.views[i]);
    out.views.push_back(std::move(view));
    // The views filter the same rows, so their counts overlap. The largest is reported instead of
    // the sum: 4 and 6 give 6.
    largest = std::max(largest, not_md);
  }
  if (base.default_view)
    diags.push_back(r.diag("no `views` key: rendering the synthesised default `{type: table, name: Table}`", DiagnosticCode::BaseSyntax));
  if (largest)
    diags.push_back(r.diag(fmt::format("{} matching row(s) are not markdown notes. A `.base` matches every file, as the "
                                       "reference implementation's UI does (`vault.getFiles()`); its own `base:query` CLI "
                                       "uses `getMarkdownFiles()` and would show fewer. norv uses every file in both places "
                                       "so that `file.ext == \"md\"` stays expressible; add that filter to narrow it.",
                                       largest),
                           DiagnosticCode::BaseDivergence));
  out.file_filters = base.filters;
  // Lists all declared formulas with their text, including those that did not parse.
  for (const auto& [n, e] : base.formulas) {
    out.formulas.push_back(n);
    out.formula_exprs.emplace_back(n, e);
  }
  out.diagnostics = std::move(diags);
  return out;
}

}  // namespace

std::optional<std::string> calendar_date_id(const file::Extra& options) {
  // `dateProperty` wins when both are text; one that is not text is passed over in favour of
  // `startDateProperty`.
  const std::string* t = text_option(options, "dateProperty");
  if (!t) t = text_option(options, "startDateProperty");
  if (!t) return std::nullopt;
  return file::canonical_column_id(*t);
}

std::map<std::string, uint32_t> column_widths(const file::Extra& options) {
  std::map<std::string, uint32_t> out;
  const Node* m = option(options, "columnSize");
  if (!m || m->kind != Node::Kind::Map) return out;
  for (const auto& e : m->entries) {
    if (e.key.kind != Node::Kind::Str) continue;
    // Widths that are not positive integers are left out. When two keys have the same canonical
    // id, the later one wins.
    if (auto w = positive_u32(&e.value)) out[file::canonical_column_id(e.key.text)] = *w;
  }
  return out;
}

// Holds the view's settings as written, for showing or editing them. Unlike choose_columns it
// drops no unknown columns or sort keys and reports nothing.
ViewTab tab_of(const ViewDef& v) {
  ViewTab t;
  t.name = v.name;
  t.type_raw = v.view_type;
  t.kind = ViewKind::parse(v.view_type);
  t.filters = v.filters;
  t.order = v.order_list;
  t.sort = v.sort;
  t.group_by = v.group_by;
  t.limit = v.limit;
  t.summaries = v.summaries;
  // Comes out in order of column id, because column_widths returns a sorted map.
  for (const auto& [id, w] : column_widths(v.extra)) t.column_size.emplace_back(id, w);
  if (const std::string* img = text_option(v.extra, "image")) {
    std::string id = file::canonical_column_id(*img);
    if (!id.empty()) t.image = id;
  }
  const std::string* fit = text_option(v.extra, "imageFit");
  t.image_contain = fit && *fit == "contain";
  t.date_property = calendar_date_id(v.extra);
  auto nonempty = [&](std::string_view k) -> std::optional<std::string> {
    const std::string* s = text_option(v.extra, k);
    return s && !s->empty() ? std::optional<std::string>(*s) : std::nullopt;
  };
  t.row_height = nonempty("rowHeight");
  t.card_size = positive_u32(option(v.extra, "cardSize"));
  if (const Node* r = option(v.extra, "imageAspectRatio")) {
    // NaN stands for a value that is no number and fails the finite check below, so text, zero and
    // negative ratios all leave the field unset.
    double d = r->kind == Node::Kind::Int ? static_cast<double>(r->i) : r->kind == Node::Kind::Float ? r->f : NAN;
    if (std::isfinite(d) && d > 0) t.image_aspect_ratio = d;
  }
  t.markers = nonempty("markers");
  // An empty separator is kept, unlike empty markers or an empty row height, which count as not
  // set.
  if (const std::string* s = text_option(v.extra, "separator")) t.separator = *s;
  if (const Node* b = option(v.extra, "indentProperties"); b && b->kind == Node::Kind::Bool) t.indent_properties = b->b;
  bool tasknotes = v.view_type.starts_with("tasknotes");
  const Node* config = option(v.extra, "config");
  // The nested `config` map is read only for view types that start with "tasknotes"; for others
  // every lookup gives null.
  auto config_entry = [&](std::string_view k) -> const Node* {
    return tasknotes && config && config->kind == Node::Kind::Map ? config->get(k) : nullptr;
  };
  t.column_width = positive_u32(option(v.extra, "columnWidth"));
  // The view's own key comes first, and the nested one counts only when that is missing or not a
  // positive integer.
  if (!t.column_width) t.column_width = positive_u32(config_entry("columnWidth"));
  if (const Node* b = option(v.extra, "hideEmptyColumns"); b && b->kind == Node::Kind::Bool) t.hide_empty_columns = b->b;
  else if (const Node* c = config_entry("hideEmptyColumns"); c && c->kind == Node::Kind::Bool) t.hide_empty_columns = c->b;
  if (const Node* co = option(v.extra, "columnOrder")) {
    // A plain list is taken for any view type, and its items that are not text are skipped.
    if (co->kind == Node::Kind::Seq) {
      std::vector<std::string> items;
      for (const auto& i : co->items)
        if (i.kind == Node::Kind::Str) items.push_back(i.text);
      t.column_order = std::move(items);
    } else if (co->kind == Node::Kind::Str && tasknotes && v.group_by) {
      // The text form is a JSON object of lists keyed by property: for a view grouped by status,
      // the list under that property's key becomes the order. With exceptions turned off,
      // malformed text gives a discarded value and leaves the order unset.
      nlohmann::json j = nlohmann::json::parse(co->text, nullptr, false);
      if (!j.is_discarded() && j.is_object())
        for (auto it = j.begin(); it != j.end(); ++it)  // nlohmann objects iterate in key byte order
          if (file::canonical_column_id(it.key()) == v.group_by->property) {
            if (it.value().is_array()) {
              std::vector<std::string> items;
              for (const auto& e : it.value())
                if (e.is_string()) items.push_back(e.get<std::string>());
              t.column_order = std::move(items);
            }
            // The first key naming the grouped property settles it, even if its value is not a
            // list and the order stays unset.
            break;
          }
    }
  }
  return t;
}

BaseRun run_source(index::Index& ix, const fm::schema::PropertySchema& schema, UniverseSlot& slot, std::string_view run_path,
                   std::string_view text, const ThisPath& this_path, std::optional<size_t> view) {
  auto body = fence_body(text);
  file::ParsedBase parsed = body ? file::parse::parse_base_fence(*body) : file::parse::parse_base(text);
  // Taken out here because `parsed` is moved into run_parsed later, which adds its own messages
  // after these.
  std::vector<Diagnostic> diags = std::move(parsed.warnings);
  for (auto& d : diags)
    if (d.path.empty()) d.path = std::string(run_path);
  // Returns before the rows are loaded, so an invalid base never touches the index. The result has
  // messages but no views or tabs.
  if (parsed.base.invalid) {
    BaseRun out;
    out.path = std::string(run_path);
    out.diagnostics = std::move(diags);
    return out;
  }
  VaultRows rows = VaultRows::load(ix, schema, slot);
  return run_parsed(std::move(rows), std::move(parsed), run_path, this_path, view, std::move(diags));
}

BaseRun run_source(const Vault& vault, std::string_view run_path, std::string_view text, const ThisPath& this_path,
                   std::optional<size_t> view) {
  return run_source(vault.index(), vault.schema(), vault.row_universe(), run_path, text, this_path, view);
}

BaseRun run(const Vault& vault, std::string_view path, const ThisPath& this_path, std::optional<size_t> view) {
  // The normalised path serves both for reading and as the run's path, so messages and the result
  // name the file in the same form.
  std::string p = vault::normalize_path(vault.root(), path);
  std::string text = vault.read_to_string(p);
  return run_source(vault, p, text, this_path, view);
}

// ---- JSON ----

namespace {

void kind_to_pretty(json::PrettyWriter& w, ViewKind::Type t, const ViewKind* full) {
  w.begin_object();
  w.field_str("kind", kind_name(t));
  if (full && t == ViewKind::Type::Chart) w.field_str("spec", full->spec);
  if (full && t == ViewKind::Type::Plugin) {
    w.field_str("id", full->id);
    w.field_opt_str("owner", full->owner);
    w.field("approximate_as");
    if (full->approximate_as) kind_to_pretty(w, *full->approximate_as, nullptr);
    else w.null();
  }
  w.end_object();
}

void sort_to_pretty(json::PrettyWriter& w, const file::SortSpec& s) {
  w.begin_object();
  w.field_str("property", s.property);
  w.field_bool("descending", s.direction == file::SortDirection::Desc);
  w.end_object();
}

// The key is written either way, with null for no filter, so a reader can rely on its presence.
void opt_filter(json::PrettyWriter& w, std::string_view key, const std::optional<Filter>& f) {
  w.field(key);
  if (f) filter_to_pretty(w, *f);
  else w.null();
}

void view_to_pretty(json::PrettyWriter& w, const BaseView& v) {
  w.begin_object();
  w.field_str("name", v.name);
  w.field("kind");
  kind_to_pretty(w, v.kind.type, &v.kind);
  w.field("columns");
  w.begin_array();
  for (const auto& c : v.columns) {
    w.begin_item();
    w.begin_object();
    w.field_str("id", c.id);
    w.field_str("display_name", c.display_name);
    // A column without a summary and one whose summary came out as null look the same in the
    // output.
    w.field_value("summary", c.summary ? *c.summary : json::Value(nullptr));
    w.field_opt_u32("width", c.width);
    w.end_object();
  }
  w.end_array();
  w.field("rows");
  w.begin_array();
  for (const auto& r : v.rows) {
    w.begin_item();
    w.begin_object();
    w.field_str("path", r.path);
    w.field_value("cells", json::Value(r.cells));
    w.end_object();
  }
  w.end_array();
  w.field("groups");
  w.begin_array();
  for (const auto& g : v.groups) {
    w.begin_item();
    w.begin_object();
    w.field_value("key", g.key);
    w.field_u64("count", g.count);
    // These are positions in the "rows" array above, so rows are not repeated inside their groups.
    w.field_value("row_indices", json::Value(g.row_indices));
    w.field_opt_values("summaries", g.summaries);
    w.end_object();
  }
  w.end_array();
  w.field_u64("total", v.total);
  w.field_opt_str("image", v.image);
  w.field_bool("image_contain", v.image_contain);
  // One entry per row in the same order, or an empty list when the view has no image column.
  w.field_opt_values("images", v.images);
  w.field_opt_str("date", v.date);
  w.field("dates");
  w.begin_array();
  for (const auto& d : v.dates) {
    w.begin_item();
    w.opt_str(d);
  }
  w.end_array();
  types::diagnostics_to_pretty(w, v.diagnostics);
  w.end_object();
}

void tab_to_pretty(json::PrettyWriter& w, const ViewTab& t) {
  w.begin_object();
  w.field_str("name", t.name);
  w.field_str("type_raw", t.type_raw);
  w.field("kind");
  ViewKind k = t.kind;
  // Specs belong to views that were run. A chart's tab therefore still has the "spec" field, but
  // it is empty.
  k.spec.clear();
  kind_to_pretty(w, k.type, &k);
  opt_filter(w, "filters", t.filters);
  w.field_opt_str_list("order", t.order);
  w.field("sort");
  w.begin_array();
  for (const auto& s : t.sort) {
    w.begin_item();
    sort_to_pretty(w, s);
  }
  w.end_array();
  w.field("group_by");
  if (t.group_by) sort_to_pretty(w, *t.group_by);
  else w.null();
  w.field_u64("limit", t.limit);
  w.field_string_pairs("summaries", t.summaries);
  w.field("column_size");
  w.begin_array();
  // Each width is written as a pair in an array, such as ["note.status", 120], not as an object.
  for (const auto& [id, width] : t.column_size) {
    w.begin_item();
    w.begin_array();
    w.begin_item();
    w.str(id);
    w.begin_item();
    w.u64(width);
    w.end_array();
  }
  w.end_array();
  w.field_opt_str("image", t.image);
  w.field_bool("image_contain", t.image_contain);
  w.field_opt_str("date_property", t.date_property);
  w.field_opt_str("row_height", t.row_height);
  w.field_opt_u32("card_size", t.card_size);
  w.field("image_aspect_ratio");
  if (t.image_aspect_ratio) w.f64(*t.image_aspect_ratio);
  else w.null();
  w.field_opt_str("markers", t.markers);
  w.field_opt_str("separator", t.separator);
  w.field_bool("indent_properties", t.indent_properties);
  w.field_opt_u32("column_width", t.column_width);
  w.field_bool("hide_empty_columns", t.hide_empty_columns);
  w.field_opt_str_list("column_order", t.column_order);
  w.end_object();
}

}  // namespace

void filter_to_pretty(json::PrettyWriter& w, const Filter& f) {
  w.begin_object();
  if (f.kind == Filter::Kind::Leaf) {
    w.field_str("node", "leaf");
    w.field_str("source", f.leaf);
    w.field("leaf");
    // The source text is always written. The split form is null when the leaf does not fit
    // property, operator and values, so an editor can fall back on the text.
    if (auto spec = file::filter::parse_leaf(f.leaf)) {
      w.begin_object();
      w.field_str("property", spec->property);
      w.field_str("op", file::filter::op_name(spec->op));
      w.field_str_list("values", spec->values);
      w.end_object();
    } else {
      w.null();
    }
  } else {
    // And, or and not share one shape, with their parts written recursively under "children".
    w.field_str("node", f.kind == Filter::Kind::And ? "and" : f.kind == Filter::Kind::Or ? "or" : "not");
    w.field("children");
    w.begin_array();
    for (const auto& c : f.children) {
      w.begin_item();
      filter_to_pretty(w, c);
    }
    w.end_array();
  }
  w.end_object();
}

// "views" holds only what was run, while "tabs" lists every view of the base, so the two arrays
// need not match by index.
void base_run_to_pretty(json::PrettyWriter& w, const BaseRun& r) {
  w.begin_object();
  w.field_str("path", r.path);
  w.field("views");
  w.begin_array();
  for (const auto& v : r.views) {
    w.begin_item();
    view_to_pretty(w, v);
  }
  w.end_array();
  w.field("tabs");
  w.begin_array();
  for (const auto& t : r.tabs) {
    w.begin_item();
    tab_to_pretty(w, t);
  }
  w.end_array();
  opt_filter(w, "file_filters", r.file_filters);
  w.field_str_list("formulas", r.formulas);
  w.field_string_pairs("formula_exprs", r.formula_exprs);
  types::diagnostics_to_pretty(w, r.diagnostics);
  w.end_object();
}

}  // namespace norv::bases::view
