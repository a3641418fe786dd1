// Bases expressions per second over the rows of a vault folder (bench/genvault output): the .md
// files are parsed once, their frontmatter becomes row properties behind an in-memory row
// access, and each expression is evaluated for every row, several times; the median rate is
// printed per expression and over all of them.
//
// usage: bench_expr --vault DIR [--runs N] [EXPRESSION ...]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/bases/eval.hpp"
#include "core/bases/parser.hpp"
#include "core/parse/note.hpp"
#include "core/text/unicode.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace norv::bases;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Converts one frontmatter value, calling itself for list items and object members, so links and
// dates nested inside them are converted too. The offset is passed down unchanged for reading
// dates.
Value from_fm(const norv::types::FmValue& v, int32_t offset) {
  using T = norv::types::FmValue::Type;
  switch (v.type()) {
    case T::Text: {
      // A wiki link written as a property value is a Link, as the real row access makes it.
      const std::string& t = v.str();
      // More than four characters are required so that a bare "[[]]" stays text. "[[Plan|the
      // plan]]" becomes a link to "Plan" displayed as "the plan"; without a bar the whole inner
      // text is the target and no display is set.
      if (t.size() > 4 && t.starts_with("[[") && t.ends_with("]]")) {
        std::string inner = t.substr(2, t.size() - 4);
        size_t bar = inner.find('|');
        Link l{inner.substr(0, bar), std::nullopt, std::nullopt};
        if (bar != std::string::npos) l.display = inner.substr(bar + 1);
        return Value(std::move(l));
      }
      return Value(t);
    }
    case T::Number: return Value(v.num());
    case T::Bool: return Value(v.b());
    case T::Date:
    case T::Datetime: {
      // A date that does not parse keeps its written form as text, so the property is not lost.
      auto d = parse_date_str_in(v.str(), offset);
      return d ? Value(*d) : Value(v.str());
    }
    case T::List: {
      std::vector<Value> items;
      for (const auto& i : v.items()) items.push_back(from_fm(i, offset));
      return Value::list(std::move(items));
    }
    case T::Object: {
      Object o;
      for (const auto& [k, x] : v.pairs()) o.entries.emplace_back(k, from_fm(x, offset));
      return Value(std::move(o));
    }
    case T::Null: return Value();
  }
  // Each case above returns, so only a type outside the enum gets here.
  return Value();
}

struct Row {
  Object props;
  std::vector<std::string> tags;
  std::vector<std::string> links;  // targets as written
};

// Stands in for the index when expressions ask about notes. main fills both maps before the first
// evaluation, and the lookups only read them. A path that is not loaded gives an empty value or
// false, not an error.
class BenchRows : public Rows {
 public:
  // Keyed by the path relative to the vault, with forward slashes. The transparent comparator lets
  // a string_view be looked up without building a string.
  std::map<std::string, Row, std::less<>> rows;
  // Maps a file name without folder and extension to its path in rows.
  std::map<std::string, std::string, std::less<>> by_stem;

  // Walks the properties in the order they were added and returns the first whose name matches
  // exactly; an absent property is an empty value.
  Value note_property(std::string_view path, std::string_view name) override {
    auto it = rows.find(path);
    if (it == rows.end()) return Value();
    for (const auto& [k, v] : it->second.props.entries)
      if (k == name) return v;
    return Value();
  }
  // Derives the fields from the path itself: "work/plan.md" has the name "plan.md" and the folder
  // "work", while a note at the top has the folder "/". A field not handled here gives an empty
  // value.
  Value file_field(std::string_view path, std::string_view field) override {
    size_t slash = path.rfind('/');
    if (field == "name") return Value(std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)));
    if (field == "path") return Value(std::string(path));
    if (field == "folder") return Value(slash == std::string_view::npos ? std::string("/") : std::string(path.substr(0, slash)));
    if (field == "properties") {
      auto it = rows.find(path);
      return it == rows.end() ? Value() : Value(it->second.props);
    }
    return Value();
  }
  // The match is exact, and the keys hold bare names, so "Plan" can be found but "work/Plan"
  // cannot.
  std::optional<std::string> resolve_link(std::string_view target) override {
    auto it = by_stem.find(target);
    if (it == by_stem.end()) return std::nullopt;
    return it->second;
  }
  bool has_link(std::string_view from, std::string_view to) override {
    auto it = rows.find(from);
    if (it == rows.end()) return false;
    for (const auto& l : it->second.links)
      if (auto r = resolve_link(l); r && *r == to) return true;
    return false;
  }
  // One matching wanted tag is enough. A tag nested under it counts too: "project" matches
  // "Project/alpha" but not "projects", because the slash is part of the prefix. Case is ignored
  // for ASCII letters.
  bool has_tag(std::string_view path, const std::vector<std::string>& want) override {
    auto it = rows.find(path);
    if (it == rows.end()) return false;
    for (const auto& w : want)
      for (const auto& t : it->second.tags)
        if (norv::text::ascii_lower(t) == norv::text::ascii_lower(w) ||
            norv::text::ascii_lower(t).starts_with(norv::text::ascii_lower(w) + "/"))
          return true;
    return false;
  }
  Value prop_completed(std::string_view, std::string_view) override { return Value(); }
  Value prop_order(std::string_view, std::string_view) override { return Value(); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string vault;
  int runs = 5;
  std::vector<std::string> exprs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The bounds test keeps the step to the value inside argv. Whatever is not taken as a flag
    // with its value becomes an expression.
    if (a == "--vault" && i + 1 < argc) vault = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else exprs.push_back(a);
  }
  if (vault.empty()) {
    std::fprintf(stderr, "usage: bench_expr --vault DIR [--runs N] [EXPRESSION ...]\n");
    return 2;
  }
  if (exprs.empty())
    exprs = {"status == 'done' && priority > 2",
             "file.name.lower().contains('plan')",
             "file.hasTag('project') || tags.contains('area')",
             "due < today() + '30d'",
             "(rating * 2).round(1)",
             "if(progress >= 50, 'late', 'early')",
             "[priority, rating, progress].sum()",
             "title.split(' ').map(value.title()).join(' ')",
             "due.format('YYYY-[W]WW')",
             "related.filter(value.asFile() != null).length"};

  BenchRows rows;
  auto t0 = Clock::now();
  int32_t offset = local_offset_seconds();
  for (const auto& e : fs::recursive_directory_iterator(vault)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    if (e.path().string().find("/.norv/") != std::string::npos) continue;
    // The generic form has forward slashes on every platform, which file_field and the stem below
    // rely on.
    std::string rel = fs::relative(e.path(), vault).generic_string();
    auto parsed = norv::parse::parse_md(slurp(e.path()));
    Row row;
    for (const auto& [k, v] : parsed.fm) row.props.entries.emplace_back(k, from_fm(v, offset));
    row.tags = parsed.tags;
    rows.rows.emplace(rel, std::move(row));
    // The extension filter above guarantees the three characters dropped here.
    std::string stem = rel.substr(0, rel.size() - 3);
    size_t slash = stem.rfind('/');
    // emplace keeps the first entry, so when two folders hold notes of the same name, links
    // resolve to the one the directory walk met first.
    rows.by_stem.emplace(slash == std::string::npos ? stem : stem.substr(slash + 1), rel);
  }
  std::printf("loaded %zu rows in %.2f s\n", rows.rows.size(), std::chrono::duration<double>(Clock::now() - t0).count());

  double total_evals = 0, total_s = 0;
  for (const auto& src : exprs) {
    auto parsed = parse(src);
    if (auto* err = std::get_if<BaseParseError>(&parsed)) {
      // An expression that does not parse is reported and left out of the totals, and the others
      // still run.
      std::printf("%-52s parse error at %zu: %s\n", src.c_str(), err->offset, err->message.c_str());
      continue;
    }
    // A reference into parsed, which has to stay alive for as long as the expression is evaluated.
    const Expr& expr = std::get<Expr>(parsed);
    std::vector<double> secs;
    size_t truthy = 0, errors = 0;
    for (int r = 0; r < runs + 1; ++r) {
      // Cleared before each pass, so the printed counts describe one pass over the rows, not the
      // sum of all passes.
      truthy = errors = 0;
      auto s = Clock::now();
      for (const auto& [path, row] : rows.rows) {
        // A context per row, as the view runner builds one for every value it computes.
        Context ctx;
        ctx.row = path;
        ctx.rows = &rows;
        Value v = eval(expr, ctx);
        truthy += v.truthy();
        errors += v.is_error();
      }
      double d = std::chrono::duration<double>(Clock::now() - s).count();
      if (r > 0) secs.push_back(d);  // the first run warms caches
    }
    std::sort(secs.begin(), secs.end());
    // With the default of 5 runs this is the third smallest time; an even count takes the upper of
    // the two middle ones.
    double median = secs[secs.size() / 2];
    double rate = static_cast<double>(rows.rows.size()) / median;
    // The overall rate divides all evaluations by the summed medians, so slow expressions weigh
    // more than in an average of rates. With 1,000 rows and medians of 1 ms and 3 ms it is 2,000 /
    // 0.004 s = 500,000 expr/s, not the mean of about 667,000.
    total_evals += static_cast<double>(rows.rows.size());
    total_s += median;
    std::printf("%-52s %10.0f expr/s  (truthy %zu, errors %zu)\n", src.c_str(), rate, truthy, errors);
  }
  if (total_s > 0) std::printf("all expressions: %.0f expr/s over %zu rows\n", total_evals / total_s, rows.rows.size());
  return 0;
}
