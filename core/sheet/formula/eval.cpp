// The formula evaluator: every formula cell of a tab computed, with cycles and problems.
#include "core/sheet/formula/eval.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "core/sheet/formula/library.hpp"
#include "core/platform/memory.hpp"
#include "core/sheet/formula/parse.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/time/civil.hpp"

namespace norv::sheet::formula::eval {

namespace {

const long long kSerialEpoch = time::days_from_civil(time::Date{1899, 12, 30});

struct DepthGuard {
  Context& c;
  explicit DepthGuard(Context& ctx) : c(ctx) { ++c.depth; }
  ~DepthGuard() { --c.depth; }
};

// Room left below the deepest formula for a function's frames, a formula's parse (itself bounded
// in depth) and the error path: a quarter of the thread's stack, at most 1 MiB. A chain stops
// there if it runs out of stack before its level count does, as with a sanitizer's larger frames
// or a thread's smaller stack.
bool out_of_stack() {
  const platform::StackBounds b = platform::stack_bounds();
  if (!b.low) return false;
  const uintptr_t margin = std::min<uintptr_t>(1024 * 1024, b.size / 4);
  char here = 0;
  return reinterpret_cast<uintptr_t>(&here) < b.low + margin;
}

Value too_deep(Context& ctx) {
  ctx.problem(fmt::format("formulas nest more than {} levels deep here", kMaxDepth));
  return Value::error("#UNSUPPORTED");
}

bool ascii_ieq(std::string_view a, std::string_view b) { return ascii_iequal(a, b); }

// A read of cells the load limits left out: their texts are not known, so the formula shows the
// result the file stored, or says why it has none, never a value made of empty cells.
Value unloaded(Context& ctx, const SheetTab& tab, std::string_view cells) {
  ctx.problem(fmt::format("reads {} of `{}`, past the part of the sheet this program loads", cells, tab.name));
  return Value::error("#UNSUPPORTED");
}

}  // namespace

void Context::problem(std::string message) {
  tainted = true;
  // Only the tab being computed reports its problems: another tab's cell reports its own when
  // that tab is computed, and here only marks the cells that read it as uncertain.
  if (stack.empty() || stack.back().tab != stack.front().tab) return;
  problems.emplace_back(stack.back().pos.first, stack.back().pos.second, std::move(message));
}

std::optional<double> parse_decimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++e;
    if (!e) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

double date_serial(const DateTime& d, DateSystem dates) {
  double days = double(time::days_from_civil(time::Date{d.year, d.month, d.day}) - kSerialEpoch);
  // The 1900 system counts a 1900-02-29 (which the calendar puts on 1900-03-01's day), so its
  // days before March are one fewer than the days since 1899-12-30.
  if (dates == DateSystem::From1900 && d.year == 1900 && d.month <= 2) days -= 1;
  if (dates == DateSystem::From1904) days -= kDays1900To1904;
  return days + (d.hour * 3600 + d.minute * 60 + d.second) / 86400.0;
}

Value literal(std::string_view text) {
  std::string_view t = text::trim_unicode_ws(text);
  if (t.empty()) return Value();
  if (auto n = parse_decimal(t); n && std::isfinite(*n)) return Value(*n);
  if (ascii_ieq(t, "true")) return Value(true);
  if (ascii_ieq(t, "false")) return Value(false);
  if (t.size() > 7 && t[0] >= '0' && t[0] <= '9') {
    if (auto d = bases::parse_date_str_in(t, bases::local_offset_seconds())) return Value(*d);
    // The 1900-02-29 that workbooks show for their day 60 reads back as that day.
    if (t.starts_with("1900-02-29")) {
      std::string day28(t);
      day28[9] = '8';
      if (auto d = bases::parse_date_str_in(day28, bases::local_offset_seconds())) {
        d->day = 29;
        return Value(*d);
      }
    }
  }
  return Value(std::string(text));
}

Value literal_at(const SheetTab& tab, size_t row, size_t col) {
  const std::string* text = tab.grid.at(row, col);
  if (!text) return Value();
  if (!tab.errors.empty() && tab.errors.count({row, col})) return Value::error(*text);
  if (!tab.texts.empty() && tab.texts.count({row, col})) return Value(*text);
  return literal(*text);
}

Value to_number(const Value& v, DateSystem dates) {
  switch (v.kind()) {
    case Kind::Null: return Value(0.0);
    case Kind::Boolean: return Value(*v.get<bool>() ? 1.0 : 0.0);
    case Kind::Number: return v;
    case Kind::String: {
      std::string_view t = text::trim_unicode_ws(*v.get<std::string>());
      if (t.empty()) return Value(0.0);
      if (auto n = parse_decimal(t)) return Value(*n);
      std::string_view w = t;
      bool neg = false;
      if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
        neg = w[0] == '-';
        w.remove_prefix(1);
      }
      if (ascii_ieq(w, "inf") || ascii_ieq(w, "infinity")) return Value(double(neg ? -INFINITY : INFINITY));
      if (ascii_ieq(w, "nan")) return Value(double(NAN));
      return Value::error("#VALUE!");
    }
    case Kind::Date: return Value(date_serial(*v.get<DateTime>(), dates));
    case Kind::Duration: {
      const Span& d = *v.get<Span>();
      return Value((double(d.seconds) + double(d.nanos) / 1e9) / 86400.0 + 30.0 * double(d.months));
    }
    case Kind::Error: return v;
    default: return Value::error("#VALUE!");
  }
}

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return false;
    case Kind::Boolean: return *v.get<bool>();
    case Kind::Number: return *v.get<double>() != 0;
    case Kind::String: {
      const std::string& t = *v.get<std::string>();
      if (ascii_ieq(t, "true")) return true;
      if (ascii_ieq(t, "false")) return false;
      return !t.empty();
    }
    default: return true;
  }
}

namespace {

// An empty cell compared with a value reads as that kind's empty form: "" for text, 0 for a
// number, FALSE for a boolean.
Value empty_like(const Value& other) {
  switch (other.kind()) {
    case Kind::String: return Value(std::string());
    case Kind::Boolean: return Value(false);
    case Kind::Number:
    case Kind::Date:
    case Kind::Duration: return Value(0.0);
    default: return Value();
  }
}

}  // namespace

int compare(const Value& a, const Value& b, DateSystem dates) {
  if (a.is_null() && b.is_null()) return 0;
  if (a.is_null() || b.is_null()) {
    Value e = empty_like(a.is_null() ? b : a);
    if (e.is_null()) return a.is_null() ? -1 : 1;
    return a.is_null() ? compare(e, b, dates) : compare(a, e, dates);
  }
  // Values of different types compare by type, as spreadsheet programs compare them: every number
  // is less than any text and every text less than a Boolean, so "2" > 2 and `IF(A1<>"", ...)`
  // holds for a 0 in A1. Texts compare as texts (without case), never as the numbers they spell.
  auto rank = [](const Value& v) {
    switch (v.kind()) {
      case Kind::Number:
      case Kind::Date:
      case Kind::Duration: return 0;
      case Kind::String: return 1;
      case Kind::Boolean: return 2;
      default: return -1;
    }
  };
  const int ra = rank(a), rb = rank(b);
  if (ra >= 0 && rb >= 0 && ra != rb) return ra < rb ? -1 : 1;
  if (ra == 1 && rb == 1) {
    std::string s = text::to_lower(*a.get<std::string>()), t = text::to_lower(*b.get<std::string>());
    int c = s.compare(t);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  Value x = to_number(a, dates), y = to_number(b, dates);
  if (!x.is_error() && !y.is_error()) {
    double p = *x.get<double>(), q = *y.get<double>();
    if (p < q) return -1;
    if (p > q) return 1;
    return 0;
  }
  std::string s = text::to_lower(a.display()), t = text::to_lower(b.display());
  int c = s.compare(t);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

Value binary(BinOp op, const Value& a, const Value& b, DateSystem dates) {
  if (a.is_error()) return a;
  if (b.is_error()) return b;
  switch (op) {
    case BinOp::Concat: return Value(a.display() + b.display());
    case BinOp::Eq: return Value(compare(a, b, dates) == 0);
    case BinOp::Ne: return Value(compare(a, b, dates) != 0);
    case BinOp::Lt: return Value(compare(a, b, dates) < 0);
    case BinOp::Le: return Value(compare(a, b, dates) <= 0);
    case BinOp::Gt: return Value(compare(a, b, dates) > 0);
    case BinOp::Ge: return Value(compare(a, b, dates) >= 0);
    default: break;
  }
  if ((op == BinOp::Add || op == BinOp::Sub) && a.kind() == Kind::Date) {
    const DateTime& d = *a.get<DateTime>();
    // The 1900 system's days 1 to 60 are not the calendar's (they count a 1900-02-29), so
    // arithmetic that starts or ends there goes by serials.
    auto early = [&](double serial) { return dates == DateSystem::From1900 && serial >= 1 && serial < 61; };
    if (op == BinOp::Sub && b.kind() == Kind::Date) {
      const DateTime& e = *b.get<DateTime>();
      if (early(date_serial(d, dates)) || early(date_serial(e, dates)))
        return Value(std::trunc(date_serial(d, dates) - date_serial(e, dates)));
      int64_t diff = bases::instant_of(d).seconds - bases::instant_of(e).seconds;
      return Value(double(diff / 86400));
    }
    Value n = to_number(b, dates);
    if (!n.is_error() && std::isfinite(*n.get<double>())) {
      const double from = date_serial(d, dates), to = op == BinOp::Sub ? from - *n.get<double>() : from + *n.get<double>();
      if (early(from) || early(to)) {
        auto moved = library::from_serial(to, dates);
        return moved ? Value(*moved) : Value::error("#VALUE!");
      }
    }
    if (!n.is_error()) {
      double secs = std::round(*n.get<double>() * 86400.0);
      if (op == BinOp::Sub) secs = -secs;
      if (!std::isfinite(secs) || std::fabs(secs) > 1e15) return Value::error("#VALUE!");
      bases::Instant at = bases::instant_of(d);
      at.seconds += int64_t(secs);
      auto moved = bases::at_offset(at, d.offset_seconds);
      if (!moved) return Value::error("#VALUE!");
      return Value(*moved);
    }
  }
  Value x = to_number(a, dates);
  if (x.is_error()) return x;
  Value y = to_number(b, dates);
  if (y.is_error()) return y;
  double p = *x.get<double>(), q = *y.get<double>(), r = 0;
  switch (op) {
    case BinOp::Add: r = p + q; break;
    case BinOp::Sub: r = p - q; break;
    case BinOp::Mul: r = p * q; break;
    case BinOp::Div:
      if (q == 0) return Value::error("#DIV/0!");
      r = p / q;
      break;
    case BinOp::Pow: r = std::pow(p, q); break;
    default: break;
  }
  if (!std::isfinite(r)) return Value::error("#VALUE!");
  return Value(r);
}

namespace {

// Marks the innermost cell being evaluated as resting on a cycle; the mark climbs the stack as
// each cell finishes, so every cell on it when the cycle is met ends up marked.
void mark_cyclic_caller(Context& ctx) {
  if (!ctx.stack.empty()) ctx.cyclic.insert(ctx.stack.back());
}

// A value of a list, as the rows of a range: each item a row, each row a list of values or, for a
// list of plain values, the value itself.
std::vector<std::vector<Value>> rows_of(const Value& v) {
  std::vector<std::vector<Value>> out;
  if (v.kind() != Kind::List) return {{v}};
  for (const auto& item : v.get<bases::List>()->items) {
    if (item.kind() == Kind::List) out.push_back(item.get<bases::List>()->items);
    else out.push_back({item});
  }
  return out;
}

Value list_of(std::vector<std::vector<Value>> rows) {
  std::vector<Value> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(Value::list(std::move(r)));
  return Value::list(std::move(out));
}

// The first value of an array: what its top-left cell shows.
Value first_of(const Value& v) {
  if (v.kind() != Kind::List) return v;
  const auto& items = v.get<bases::List>()->items;
  if (items.empty()) return Value::error("#VALUE!");
  return first_of(items[0]);
}

}  // namespace

Value member_by_member(const std::vector<Value>& args, const std::function<Value(const std::vector<Value>&)>& f) {
  std::vector<std::vector<std::vector<Value>>> grids;
  size_t rows = 0, cols = 0;
  for (const auto& a : args) {
    grids.push_back(rows_of(a));
    rows = std::max(rows, grids.back().size());
    if (!grids.back().empty()) cols = std::max(cols, grids.back()[0].size());
  }
  auto at = [](const std::vector<std::vector<Value>>& g, size_t r, size_t c) -> Value {
    if (g.size() == 1) r = 0;
    if (r >= g.size()) return Value::error("#N/A");
    if (g[r].size() == 1) c = 0;
    if (c >= g[r].size()) return Value::error("#N/A");
    return g[r][c];
  };
  std::vector<std::vector<Value>> out(rows, std::vector<Value>(cols));
  std::vector<Value> one(args.size());
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c) {
      for (size_t i = 0; i < grids.size(); ++i) one[i] = at(grids[i], r, c);
      out[r][c] = f(one);
    }
  return list_of(std::move(out));
}

Value member_at(const Value& array, size_t row, size_t col) {
  // Read in place: every cell of a large array reads its member from the same array.
  const Value* v = &array;
  if (array.kind() == Kind::List) {
    const auto& rows = array.get<bases::List>()->items;
    if (rows.size() == 1) row = 0;
    if (row >= rows.size()) return Value::error("#N/A");
    v = &rows[row];
    if (v->kind() == Kind::List) {
      const auto& cells = v->get<bases::List>()->items;
      if (cells.size() == 1) col = 0;
      if (col >= cells.size()) return Value::error("#N/A");
      v = &cells[col];
    }
  }
  Value out = first_of(*v);
  return out.is_null() ? Value(0.0) : out;
}

namespace {

template <class F>
Value lift(const Value& a, const Value& b, F&& f) {
  if (a.kind() != Kind::List && b.kind() != Kind::List) return f(a, b);
  return member_by_member({a, b}, [&](const std::vector<Value>& v) { return f(v[0], v[1]); });
}

std::vector<const SheetTab*> tabs_named(const Context& ctx, const std::string& name) {
  return ctx.set ? eval::tabs_named(*ctx.set, name) : std::vector<const SheetTab*>{};
}

// A sheet the workbook does not have: "[book]Sheet" names one of another workbook, which the
// engine cannot read, so the file's stored result stands; any other name is a broken reference.
Value missing_sheet(Context& ctx, const std::string& name) {
  if (!name.starts_with("[")) return Value::error("#REF!");
  ctx.problem(fmt::format("`{}` is a sheet of another workbook", name));
  return Value::error("#UNSUPPORTED");
}

// A cell of any tab, evaluated in this same pass (one cache, one cycle guard for the workbook).
Value cell_in(Context& ctx, const SheetTab& tab, size_t row, size_t col) {
  if (&tab == ctx.tab) return eval_cell(ctx, row, col);
  const SheetTab* saved = ctx.tab;
  ctx.tab = &tab;
  Value v = eval_cell(ctx, row, col);
  ctx.tab = saved;
  return v;
}

// The formula cell of the multi-cell array a cell belongs to (not being that cell itself).
std::optional<CellPos> array_master(Context& ctx, const CellKey& key) {
  auto [it, fresh] = ctx.members.try_emplace(key.tab);
  if (fresh)
    for (const auto& [at, corner] : key.tab->arrays)
      if (at != corner)
        for (size_t r = at.first; r <= corner.first && r < key.tab->grid.rows; ++r)
          for (size_t c = at.second; c <= corner.second && c < key.tab->grid.cols; ++c)
            if (CellPos{r, c} != at) it->second.emplace(CellPos{r, c}, at);
  auto m = it->second.find(key.pos);
  if (m == it->second.end()) return std::nullopt;
  return m->second;
}

}  // namespace

Value eval_cell(Context& ctx, size_t row, size_t col) {
  CellKey key{ctx.tab, {row, col}};
  if (auto it = ctx.cache.find(key); it != ctx.cache.end()) {
    if (ctx.uncertain.count(key)) ctx.tainted = true;
    if (ctx.cyclic.count(key)) mark_cyclic_caller(ctx);
    return it->second;
  }
  const std::string* text = ctx.tab->grid.at(row, col);
  if (!text && ctx.tab->grid.unloaded(row, col)) return unloaded(ctx, *ctx.tab, a1_of(row, col));
  if (!text || !is_formula(*text) || (!ctx.tab->texts.empty() && ctx.tab->texts.count(key.pos))) {
    // A cell of a multi-cell array formula reads its member of the array, as computed.
    if (!ctx.tab->arrays.empty())
      if (auto master = array_master(ctx, key)) {
        Value whole = eval_cell(ctx, master->first, master->second);
        if (auto it = ctx.arrays.find(CellKey{ctx.tab, *master}); it != ctx.arrays.end())
          return member_at(it->second, row - master->first, col - master->second);
        if (is_error(whole, "#CYCLE!")) return whole;
      }
    return literal_at(*ctx.tab, row, col);
  }
  if (std::find(ctx.stack.begin(), ctx.stack.end(), key) != ctx.stack.end()) {
    ctx.cyclic.insert(key);
    mark_cyclic_caller(ctx);
    return Value::error("#CYCLE!");
  }
  if (ctx.depth >= kMaxDepth || out_of_stack()) return too_deep(ctx);
  DepthGuard g(ctx);
  ctx.stack.push_back(key);
  ++ctx.evaluations;
  const bool outer = ctx.tainted;
  const CellKey outer_at = ctx.at;
  const bool outer_array = ctx.array;
  ctx.tainted = false;
  ctx.at = key;
  ctx.array = !ctx.tab->arrays.empty() && ctx.tab->arrays.count(key.pos);
  Value v;
  auto parsed = parse::parse(std::string_view(*text).substr(1));
  if (auto* msg = std::get_if<std::string>(&parsed)) {
    ctx.problem(fmt::format("cannot evaluate `{}`: {}", *text, *msg));
    v = Value::error("#UNSUPPORTED");
  } else {
    // A cell shows one value: an array formula its first member, any other the value its range
    // meets in the cell's row or column. A formula that reads an empty cell shows 0.
    v = eval_scalar(ctx, std::get<Expr>(parsed));
    if (ctx.array && v.kind() == Kind::List)
      if (auto it = ctx.tab->arrays.find(key.pos); it != ctx.tab->arrays.end() && it->second != key.pos)
        ctx.arrays[key] = v;
    v = first_of(v);
    if (v.is_null()) v = Value(0.0);
  }
  ctx.at = outer_at;
  ctx.array = outer_array;
  ctx.stack.pop_back();
  if (ctx.tainted) {
    ctx.uncertain.insert(key);
    // An array the engine could not compute leaves its cells to what the file holds.
    ctx.arrays.erase(key);
    // What the engine cannot compute shows the result the file stored, and the cells that depend
    // on it compute from that; an unreadable formula takes even the Null of no stored result.
    const Value* stored = ctx.tab->stored_result(key.pos);
    if (!stored && is_error(v, "#UNSUPPORTED"))
      if (auto it = ctx.tab->cached.find(key.pos); it != ctx.tab->cached.end()) stored = &it->second;
    if (stored) {
      v = *stored;
      ctx.stored.insert(key);
    }
  }
  ctx.tainted = ctx.tainted || outer;
  // Cells on or behind a cycle are kept too: evaluated again at each reference, a cell that
  // merely depends on a cycle would cost twice per path to it, exponential in a chain.
  if (ctx.cyclic.count(key)) mark_cyclic_caller(ctx);
  ctx.cache.emplace(key, v);
  return v;
}

namespace {

struct Bounds {
  uint64_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
};

// The rectangle of a range on a tab; whole columns and rows reach the tab's last row or column.
Bounds bounds_of(const Expr& e, const Grid& g) {
  bool all_rows = e.ref.whole_column || e.ref2.whole_column;
  bool all_cols = e.ref.whole_row || e.ref2.whole_row;
  Bounds b;
  b.r0 = all_rows ? 0 : std::min(e.ref.row, e.ref2.row);
  b.r1 = all_rows ? (g.rows ? g.rows - 1 : 0) : std::max(e.ref.row, e.ref2.row);
  b.c0 = all_cols ? 0 : std::min(e.ref.col, e.ref2.col);
  b.c1 = all_cols ? (g.cols ? g.cols - 1 : 0) : std::max(e.ref.col, e.ref2.col);
  return b;
}

const std::optional<std::string>& sheet_of(const Expr& e) { return e.ref.sheet ? e.ref.sheet : e.ref2.sheet; }

Value range_on(Context& ctx, const SheetTab& tab, const Expr& e) {
  const Grid& g = tab.grid;
  if (g.truncated) {
    const bool all_rows = e.ref.whole_column || e.ref2.whole_column, all_cols = e.ref.whole_row || e.ref2.whole_row;
    const uint64_t r0 = all_rows ? 0 : std::min(e.ref.row, e.ref2.row), c0 = all_cols ? 0 : std::min(e.ref.col, e.ref2.col);
    const uint64_t r1 = all_rows ? UINT64_MAX : std::max(e.ref.row, e.ref2.row);
    const uint64_t c1 = all_cols ? UINT64_MAX : std::max(e.ref.col, e.ref2.col);
    if (g.reaches_unloaded(r0, c0, r1, c1))
      return unloaded(ctx, tab,
                      fmt::format("{}:{}", a1_of(r0, c0),
                                  a1_of(std::min<uint64_t>(r1, g.declared_rows - 1), std::min<uint64_t>(c1, g.declared_cols - 1))));
  }
  if (g.rows == 0 || g.cols == 0) return Value::list({});
  Bounds b = bounds_of(e, g);
  uint64_t r1 = std::min<uint64_t>(b.r1, g.rows - 1), c1 = std::min<uint64_t>(b.c1, g.cols - 1);
  std::vector<Value> rows;
  for (uint64_t r = b.r0; r <= r1; ++r) {
    std::vector<Value> cells;
    for (uint64_t c = b.c0; c <= c1; ++c) cells.push_back(cell_in(ctx, tab, size_t(r), size_t(c)));
    rows.push_back(Value::list(std::move(cells)));
  }
  return Value::list(std::move(rows));
}

Value eval_range(Context& ctx, const Expr& e) {
  const std::optional<std::string>& name = sheet_of(e);
  if (!name) return range_on(ctx, *ctx.tab, e);
  auto tabs = tabs_named(ctx, *name);
  if (tabs.empty()) return missing_sheet(ctx, *name);
  if (tabs.size() == 1) return range_on(ctx, *tabs[0], e);
  std::vector<Value> all;
  for (const SheetTab* t : tabs) all.push_back(range_on(ctx, *t, e));
  return Value::list(std::move(all));
}

Value unary(Expr::Kind kind, const Value& v, DateSystem dates) {
  if (v.kind() == Kind::List) {
    auto rows = rows_of(v);
    for (auto& r : rows)
      for (auto& x : r) x = unary(kind, x, dates);
    return list_of(std::move(rows));
  }
  Value n = to_number(v, dates);
  if (n.is_error()) return n;
  double x = *n.get<double>();
  // An empty cell negated is 0, not -0.
  return Value(kind == Expr::Kind::Neg ? (x == 0 ? 0.0 : -x) : x / 100);
}

Value apply_binary(BinOp op, const Value& a, const Value& b, DateSystem dates) {
  return lift(a, b, [op, dates](const Value& x, const Value& y) { return binary(op, x, y, dates); });
}

}  // namespace

Value eval_scalar(Context& ctx, const Expr& e) {
  if (ctx.array || e.kind != Expr::Kind::Range) return eval_expr(ctx, e);
  const SheetTab* tab = ctx.tab;
  if (const auto& name = sheet_of(e)) {
    auto tabs = tabs_named(ctx, *name);
    if (tabs.empty()) return missing_sheet(ctx, *name);
    if (tabs.size() != 1) return Value::error("#VALUE!");
    tab = tabs[0];
  }
  Bounds b = bounds_of(e, tab->grid);
  if (e.ref.whole_column || e.ref2.whole_column) b.r1 = kMaxRows - 1;
  if (e.ref.whole_row || e.ref2.whole_row) b.c1 = kMaxCols - 1;
  const uint64_t row = ctx.at.pos.first, col = ctx.at.pos.second;
  if (b.r0 == b.r1 && b.c0 == b.c1) return cell_in(ctx, *tab, size_t(b.r0), size_t(b.c0));
  if (b.c0 == b.c1 && row >= b.r0 && row <= b.r1) return cell_in(ctx, *tab, size_t(row), size_t(b.c0));
  if (b.r0 == b.r1 && col >= b.c0 && col <= b.c1) return cell_in(ctx, *tab, size_t(b.r0), size_t(col));
  // A block meets the cell only where both its row and its column run through the block.
  if (row >= b.r0 && row <= b.r1 && col >= b.c0 && col <= b.c1) return cell_in(ctx, *tab, size_t(row), size_t(col));
  return Value::error("#VALUE!");
}

Value eval_expr(Context& ctx, const Expr& e) {
  if (ctx.depth >= kMaxDepth || out_of_stack()) return too_deep(ctx);
  DepthGuard g(ctx);
  switch (e.kind) {
    case Expr::Kind::Number: return Value(e.number);
    case Expr::Kind::Text: return Value(e.text);
    case Expr::Kind::Ref: {
      if (e.ref.whole_column || e.ref.whole_row) return Value::error("#REF!");
      if (e.ref.sheet) {
        auto tabs = tabs_named(ctx, *e.ref.sheet);
        if (tabs.empty()) return missing_sheet(ctx, *e.ref.sheet);
        if (tabs.size() == 1) return cell_in(ctx, *tabs[0], e.ref.row, e.ref.col);
        std::vector<Value> all;
        for (const SheetTab* t : tabs) all.push_back(cell_in(ctx, *t, e.ref.row, e.ref.col));
        return Value::list(std::move(all));
      }
      if (ctx.tab->grid.unloaded(e.ref.row, e.ref.col)) return unloaded(ctx, *ctx.tab, a1_of(e.ref.row, e.ref.col));
      if (e.ref.row >= ctx.tab->grid.rows || e.ref.col >= ctx.tab->grid.cols) return literal("");
      return eval_cell(ctx, size_t(e.ref.row), size_t(e.ref.col));
    }
    case Expr::Kind::Range: return eval_range(ctx, e);
    case Expr::Kind::Neg:
    case Expr::Kind::Percent: return unary(e.kind, eval_scalar(ctx, e.args[0]), ctx.dates());
    case Expr::Kind::Binary: {
      // A chain of operators is one long spine of the tree (on the left, or on the right for
      // "^"); it is walked in a loop, so its length is not nesting.
      if (e.op == BinOp::Pow) {
        std::vector<const Expr*> bases;
        const Expr* n = &e;
        while (n->kind == Expr::Kind::Binary && n->op == BinOp::Pow) {
          bases.push_back(&n->args[0]);
          n = &n->args[1];
        }
        std::vector<Value> vals;
        vals.reserve(bases.size());
        for (const Expr* b : bases) vals.push_back(eval_scalar(ctx, *b));
        Value r = eval_scalar(ctx, *n);
        for (size_t k = vals.size(); k-- > 0;) r = apply_binary(BinOp::Pow, vals[k], r, ctx.dates());
        return r;
      }
      std::vector<const Expr*> spine;
      const Expr* n = &e;
      while (n->kind == Expr::Kind::Binary && n->op != BinOp::Pow) {
        spine.push_back(n);
        n = &n->args[0];
      }
      Value r = eval_scalar(ctx, *n);
      for (size_t k = spine.size(); k-- > 0;) {
        Value b = eval_scalar(ctx, spine[k]->args[1]);
        r = apply_binary(spine[k]->op, r, b, ctx.dates());
      }
      return r;
    }
    case Expr::Kind::Call: return library::call(ctx, e.text, e.args);
    case Expr::Kind::Name:
      ctx.problem(fmt::format("`{}` is not a function or a cell reference", e.text));
      return Value::error("#NAME?");
  }
  return Value();
}

std::vector<const SheetTab*> tabs_named(const SheetSet& set, const std::string& name) {
  if (const SheetTab* t = set.find(name)) return {t};
  size_t colon = name.find(':');
  if (colon == std::string::npos) return {};
  const SheetTab* first = set.find(name.substr(0, colon));
  const SheetTab* last = set.find(name.substr(colon + 1));
  if (!first || !last) return {};
  std::vector<const SheetTab*> out;
  bool in = false;
  for (const SheetTab* t : set.tabs) {
    if (t == first || t == last) {
      out.push_back(t);
      if (first == last || in) break;
      in = true;
    } else if (in) {
      out.push_back(t);
    }
  }
  return out;
}

Computed evaluate(const SheetTab& tab, const SheetSet& set) {
  Context ctx;
  ctx.tab = &tab;
  ctx.set = &set;
  Computed out;
  for (size_t r = 0; r < tab.grid.rows; ++r)
    for (const auto& cell : tab.grid.row(r))
      if (is_formula(cell.text) && (tab.texts.empty() || !tab.texts.count({r, cell.col})))
        out.values[{r, cell.col}] = eval_cell(ctx, r, cell.col);
  // The other cells of a multi-cell array show their members of the array, when the engine
  // computed it itself; else they keep what the file holds.
  for (const auto& [at, corner] : tab.arrays) {
    auto it = ctx.arrays.find(CellKey{&tab, at});
    if (it == ctx.arrays.end() || ctx.uncertain.count(CellKey{&tab, at})) continue;
    const Value& whole = it->second;
    for (size_t r = at.first; r <= corner.first && r < tab.grid.rows; ++r)
      for (size_t c = at.second; c <= corner.second && c < tab.grid.cols; ++c) {
        if (CellPos{r, c} == at) continue;
        const std::string* text = tab.grid.at(r, c);
        if (text && is_formula(*text)) continue;
        out.values[{r, c}] = member_at(whole, r - at.first, c - at.second);
      }
  }
  // Only this tab's cells are reported; other tabs' were computed as far as its formulas need.
  for (const auto& k : ctx.cyclic)
    if (k.tab == &tab) out.cycles.push_back(k.pos);
  // A workbook that allows iteration means its cycles: the cells on and behind one show the
  // results its program stored, which the engine does not compute.
  if (set.iterate)
    for (const auto& p : out.cycles)
      if (const Value* stored = tab.stored_result(p)) {
        out.values[p] = *stored;
        ctx.uncertain.insert(CellKey{&tab, p});
        ctx.stored.insert(CellKey{&tab, p});
      }
  std::sort(out.cycles.begin(), out.cycles.end());
  for (const auto& k : ctx.uncertain)
    if (k.tab == &tab) out.uncertain.insert(k.pos);
  for (const auto& k : ctx.stored)
    if (k.tab == &tab) out.stored.insert(k.pos);
  std::sort(ctx.problems.begin(), ctx.problems.end());
  ctx.problems.erase(std::unique(ctx.problems.begin(), ctx.problems.end()), ctx.problems.end());
  out.problems = std::move(ctx.problems);
  return out;
}

}  // namespace norv::sheet::formula::eval
