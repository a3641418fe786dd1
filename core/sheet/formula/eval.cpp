#include "core/sheet/formula/eval.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/sheet/formula/library.hpp"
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

Value too_deep(Context& ctx) {
  ctx.problem(fmt::format("formulas nest more than {} levels deep here", kMaxDepth));
  return Value::error("#UNSUPPORTED");
}

bool ascii_ieq(std::string_view a, std::string_view b) { return ascii_iequal(a, b); }

// A cell of another tab, whose formulas are not evaluated here: a formula cell reads the result
// the file stored for it, or, when there is none, its text, which the engine cannot vouch for.
Value other_tab_cell(Context& ctx, const SheetTab& tab, size_t row, size_t col) {
  const std::string* t = tab.grid.at(row, col);
  if (t && is_formula(*t)) {
    if (const Value* stored = tab.stored_result({row, col})) return *stored;
    ctx.tainted = true;
  }
  return literal_at(tab, row, col);
}

// A sheet the workbook does not have: "[book]Sheet" names one of another workbook, which the
// engine cannot read, so the file's stored result stands; any other name is a broken reference.
Value missing_sheet(Context& ctx, const std::string& name) {
  if (!name.starts_with("[")) return Value::error("#REF!");
  ctx.problem(fmt::format("`{}` is a sheet of another workbook", name));
  return Value::error("#UNSUPPORTED");
}

}  // namespace

void Context::problem(std::string message) {
  tainted = true;
  if (stack.empty()) return;
  problems.emplace_back(stack.back().first, stack.back().second, std::move(message));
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

double date_serial(const DateTime& d) {
  double days = double(time::days_from_civil(time::Date{d.year, d.month, d.day}) - kSerialEpoch);
  return days + (d.hour * 3600 + d.minute * 60 + d.second) / 86400.0;
}

Value literal(std::string_view text) {
  std::string_view t = text::trim_unicode_ws(text);
  if (t.empty()) return Value();
  if (auto n = parse_decimal(t); n && std::isfinite(*n)) return Value(*n);
  if (ascii_ieq(t, "true")) return Value(true);
  if (ascii_ieq(t, "false")) return Value(false);
  if (t.size() > 7 && t[0] >= '0' && t[0] <= '9')
    if (auto d = bases::parse_date_str_in(t, bases::local_offset_seconds())) return Value(*d);
  return Value(std::string(text));
}

Value literal_at(const SheetTab& tab, size_t row, size_t col) {
  const std::string* text = tab.grid.at(row, col);
  if (!text) return Value();
  if (!tab.errors.empty() && tab.errors.count({row, col})) return Value::error(*text);
  return literal(*text);
}

Value to_number(const Value& v) {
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
    case Kind::Date: return Value(date_serial(*v.get<DateTime>()));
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

int compare(const Value& a, const Value& b) {
  if (a.is_null() && b.is_null()) return 0;
  if (a.is_null()) return -1;
  if (b.is_null()) return 1;
  Value x = to_number(a), y = to_number(b);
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

Value binary(BinOp op, const Value& a, const Value& b) {
  if (a.is_error()) return a;
  if (b.is_error()) return b;
  switch (op) {
    case BinOp::Concat: return Value(a.display() + b.display());
    case BinOp::Eq: return Value(compare(a, b) == 0);
    case BinOp::Ne: return Value(compare(a, b) != 0);
    case BinOp::Lt: return Value(compare(a, b) < 0);
    case BinOp::Le: return Value(compare(a, b) <= 0);
    case BinOp::Gt: return Value(compare(a, b) > 0);
    case BinOp::Ge: return Value(compare(a, b) >= 0);
    default: break;
  }
  if ((op == BinOp::Add || op == BinOp::Sub) && a.kind() == Kind::Date) {
    const DateTime& d = *a.get<DateTime>();
    if (op == BinOp::Sub && b.kind() == Kind::Date) {
      int64_t diff = bases::instant_of(d).seconds - bases::instant_of(*b.get<DateTime>()).seconds;
      return Value(double(diff / 86400));
    }
    Value n = to_number(b);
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
  Value x = to_number(a);
  if (x.is_error()) return x;
  Value y = to_number(b);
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

}  // namespace

Value eval_cell(Context& ctx, size_t row, size_t col) {
  CellPos pos{row, col};
  if (auto it = ctx.cache.find(pos); it != ctx.cache.end()) {
    if (ctx.uncertain.count(pos)) ctx.tainted = true;
    if (ctx.cyclic.count(pos)) mark_cyclic_caller(ctx);
    return it->second;
  }
  const std::string* text = ctx.tab->grid.at(row, col);
  if (!text || !is_formula(*text)) return literal_at(*ctx.tab, row, col);
  if (std::find(ctx.stack.begin(), ctx.stack.end(), pos) != ctx.stack.end()) {
    ctx.cyclic.insert(pos);
    mark_cyclic_caller(ctx);
    return Value::error("#CYCLE!");
  }
  if (ctx.depth >= kMaxDepth) return too_deep(ctx);
  DepthGuard g(ctx);
  ctx.stack.push_back(pos);
  ++ctx.evaluations;
  const bool outer = ctx.tainted;
  ctx.tainted = false;
  Value v;
  auto parsed = parse::parse(std::string_view(*text).substr(1));
  if (auto* msg = std::get_if<std::string>(&parsed)) {
    ctx.problem(fmt::format("cannot evaluate `{}`: {}", *text, *msg));
    v = Value::error("#UNSUPPORTED");
  } else {
    v = eval_expr(ctx, std::get<Expr>(parsed));
  }
  ctx.stack.pop_back();
  if (ctx.tainted) {
    ctx.uncertain.insert(pos);
    // What the engine cannot compute shows the result the file stored, and the cells that depend
    // on it compute from that; an unreadable formula takes even the Null of no stored result.
    const Value* stored = ctx.tab->stored_result(pos);
    if (!stored && is_error(v, "#UNSUPPORTED"))
      if (auto it = ctx.tab->cached.find(pos); it != ctx.tab->cached.end()) stored = &it->second;
    if (stored) {
      v = *stored;
      ctx.stored.insert(pos);
    }
  }
  ctx.tainted = ctx.tainted || outer;
  // Cells on or behind a cycle are kept too: evaluated again at each reference, a cell that
  // merely depends on a cycle would cost twice per path to it, exponential in a chain.
  if (ctx.cyclic.count(pos)) mark_cyclic_caller(ctx);
  ctx.cache.emplace(pos, v);
  return v;
}

namespace {

Value eval_range(Context& ctx, const Expr& e) {
  const SheetTab* tab = ctx.tab;
  bool other = false;
  const std::optional<std::string>& name = e.ref.sheet ? e.ref.sheet : e.ref2.sheet;
  if (name) {
    tab = ctx.set ? ctx.set->find(*name) : nullptr;
    if (!tab) return missing_sheet(ctx, *name);
    other = true;
  }
  const Grid& g = tab->grid;
  if (g.rows == 0 || g.cols == 0) return Value::list({});
  bool all_rows = e.ref.whole_column || e.ref2.whole_column;
  bool all_cols = e.ref.whole_row || e.ref2.whole_row;
  uint64_t r0 = all_rows ? 0 : std::min(e.ref.row, e.ref2.row);
  uint64_t r1 = all_rows ? g.rows - 1 : std::max(e.ref.row, e.ref2.row);
  uint64_t c0 = all_cols ? 0 : std::min(e.ref.col, e.ref2.col);
  uint64_t c1 = all_cols ? g.cols - 1 : std::max(e.ref.col, e.ref2.col);
  r1 = std::min<uint64_t>(r1, g.rows - 1);
  c1 = std::min<uint64_t>(c1, g.cols - 1);
  std::vector<Value> rows;
  for (uint64_t r = r0; r <= r1; ++r) {
    std::vector<Value> cells;
    for (uint64_t c = c0; c <= c1; ++c)
      if (other) {
        cells.push_back(other_tab_cell(ctx, *tab, size_t(r), size_t(c)));
      } else {
        cells.push_back(eval_cell(ctx, size_t(r), size_t(c)));
      }
    rows.push_back(Value::list(std::move(cells)));
  }
  return Value::list(std::move(rows));
}

}  // namespace

Value eval_expr(Context& ctx, const Expr& e) {
  if (ctx.depth >= kMaxDepth) return too_deep(ctx);
  DepthGuard g(ctx);
  switch (e.kind) {
    case Expr::Kind::Number: return Value(e.number);
    case Expr::Kind::Text: return Value(e.text);
    case Expr::Kind::Ref: {
      if (e.ref.sheet) {
        const SheetTab* tab = ctx.set ? ctx.set->find(*e.ref.sheet) : nullptr;
        if (!tab) return missing_sheet(ctx, *e.ref.sheet);
        return other_tab_cell(ctx, *tab, e.ref.row, e.ref.col);
      }
      if (e.ref.whole_column || e.ref.whole_row) return Value::error("#REF!");
      if (e.ref.row >= ctx.tab->grid.rows || e.ref.col >= ctx.tab->grid.cols) return literal("");
      return eval_cell(ctx, size_t(e.ref.row), size_t(e.ref.col));
    }
    case Expr::Kind::Range: return eval_range(ctx, e);
    case Expr::Kind::Neg:
    case Expr::Kind::Percent: {
      Value n = to_number(eval_expr(ctx, e.args[0]));
      if (n.is_error()) return n;
      return Value(e.kind == Expr::Kind::Neg ? -*n.get<double>() : *n.get<double>() / 100);
    }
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
        for (const Expr* b : bases) vals.push_back(eval_expr(ctx, *b));
        Value r = eval_expr(ctx, *n);
        for (size_t k = vals.size(); k-- > 0;) r = binary(BinOp::Pow, vals[k], r);
        return r;
      }
      std::vector<const Expr*> spine;
      const Expr* n = &e;
      while (n->kind == Expr::Kind::Binary && n->op != BinOp::Pow) {
        spine.push_back(n);
        n = &n->args[0];
      }
      Value r = eval_expr(ctx, *n);
      for (size_t k = spine.size(); k-- > 0;) {
        Value b = eval_expr(ctx, spine[k]->args[1]);
        r = binary(spine[k]->op, r, b);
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

Computed evaluate(const SheetTab& tab, const SheetSet& set) {
  Context ctx;
  ctx.tab = &tab;
  ctx.set = &set;
  Computed out;
  for (size_t r = 0; r < tab.grid.rows; ++r)
    for (const auto& cell : tab.grid.row(r))
      if (is_formula(cell.text)) out.values[{r, cell.col}] = eval_cell(ctx, r, cell.col);
  out.cycles.assign(ctx.cyclic.begin(), ctx.cyclic.end());
  out.uncertain = std::move(ctx.uncertain);
  out.stored = std::move(ctx.stored);
  std::sort(ctx.problems.begin(), ctx.problems.end());
  ctx.problems.erase(std::unique(ctx.problems.begin(), ctx.problems.end()), ctx.problems.end());
  out.problems = std::move(ctx.problems);
  return out;
}

}  // namespace norv::sheet::formula::eval
