// The built-in functions of formulas, serial day conversions and SUMIF-style criteria.
#include "core/sheet/formula/library.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/time/civil.hpp"
#include "core/time/offset.hpp"

namespace norv::sheet::formula::library {

using eval::binary;
using eval::compare;
using eval::to_number;
using eval::truthy;

namespace {

const long long kSerialEpoch = time::days_from_civil(time::Date{1899, 12, 30});

Value err(const char* t) { return Value::error(t); }

void flatten_into(const Value& v, std::vector<Value>& out) {
  if (v.kind() == Kind::List) {
    for (const auto& i : v.get<bases::List>()->items) flatten_into(i, out);
  } else {
    out.push_back(v);
  }
}

std::vector<Value> flatten(const std::vector<Value>& args) {
  std::vector<Value> out;
  for (const auto& a : args) flatten_into(a, out);
  return out;
}

// The numbers of the flattened values, or the error that ends the function.
std::optional<Value> numbers(const std::vector<Value>& args, std::vector<double>& out, DateSystem dates) {
  for (const auto& v : flatten(args)) {
    switch (v.kind()) {
      case Kind::Null:
      case Kind::Boolean:
      case Kind::String: continue;
      case Kind::Number:
      case Kind::Date:
      case Kind::Duration: {
        Value n = to_number(v, dates);
        if (n.is_error()) return n;
        out.push_back(*n.get<double>());
        continue;
      }
      case Kind::Error: return v;
      default: return err("#VALUE!");
    }
  }
  return std::nullopt;
}

const Value& arg(const std::vector<Value>& a, size_t i) {
  static const Value null;
  return i < a.size() ? a[i] : null;
}

std::string text_of(const std::vector<Value>& a, size_t i) { return i < a.size() ? a[i].display() : std::string(); }

// Splits UTF-8 text into its characters.
std::vector<std::string_view> chars(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    len = std::min(len, s.size() - i);
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string join(const std::vector<std::string_view>& cs, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to && i < cs.size(); ++i) s += cs[i];
  return s;
}

// A number cut to the 15 significant digits a spreadsheet keeps, so that a binary fraction just
// below a decimal one (0.0499999999999999) rounds as the decimal it stands for.
double significant15(double v) {
  if (v == 0 || !std::isfinite(v)) return v;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", v);
  return std::strtod(buf, nullptr);
}

Value round_fn(std::string_view name, const std::vector<Value>& a, DateSystem dates) {
  Value x = to_number(arg(a, 0), dates);
  if (x.is_error()) return err("#VALUE!");
  Value dv = to_number(arg(a, 1), dates);
  double d = dv.is_error() ? 0 : std::trunc(*dv.get<double>());
  if (!(std::fabs(d) <= 308)) return err("#NUM!");
  // Scaled by a power of ten written exactly: 10^-d is no binary number, so divide by 10^d.
  double f = std::pow(10.0, std::fabs(d));
  double v = significant15(*x.get<double>());
  double y = significant15(d >= 0 ? v * f : v / f);
  double w;
  if (name == "ROUND") w = std::round(y);
  else if (name == "ROUNDUP") w = std::copysign(std::ceil(std::fabs(y)), y);
  else w = std::copysign(std::floor(std::fabs(y)), y);
  double r = d >= 0 ? w / f : w * f;
  if (!std::isfinite(r)) return err("#NUM!");
  return Value(r);
}

// The kind a lookup compares within: numbers (and dates), texts, booleans; other values match
// nothing.
int lookup_class(const Value& v) {
  switch (v.kind()) {
    case Kind::Number:
    case Kind::Date:
    case Kind::Duration: return 1;
    case Kind::String: return 2;
    case Kind::Boolean: return 3;
    default: return 0;
  }
}

// The 0-based position a lookup finds among `values`: type 0 the first equal one; type 1 (values
// in ascending order) the last one not above `x`; type -1 (descending) the last one not below it.
// Values of another kind than `x` are passed over.
std::optional<size_t> lookup(const Value& x, const std::vector<Value>& values, int type, DateSystem dates) {
  const int cls = lookup_class(x);
  std::optional<size_t> found;
  for (size_t i = 0; i < values.size(); ++i) {
    if (type == 0) {
      if (compare(values[i], x, dates) == 0 && !values[i].is_null()) return i;
      continue;
    }
    if (!cls || lookup_class(values[i]) != cls) continue;
    int c = compare(values[i], x, dates);
    if (type > 0 ? c > 0 : c < 0) break;
    found = i;
  }
  return found;
}

Value date_at(int y, int m, int d) {
  if (!time::valid(time::Date{y, m, d})) return err("#VALUE!");
  DateTime dt;
  dt.year = y;
  dt.month = m;
  dt.day = d;
  dt.offset_seconds = bases::local_offset_seconds();
  return Value(dt);
}

}  // namespace

std::optional<DateTime> from_serial(double serial, DateSystem dates) {
  if (std::isnan(serial)) serial = 0;
  if (dates == DateSystem::From1904) serial += kDays1900To1904;
  double whole = std::trunc(serial);
  if (!(std::fabs(whole) < 1e9)) return std::nullopt;
  double secs = std::round((serial - whole) * 86400.0);
  // Spreadsheet programs take 1900 for a leap year: their day 1 is 1900-01-01 and day 60 a
  // 1900-02-29 that never was; from day 61 on the count from 1899-12-30 holds.
  const bool early = dates == DateSystem::From1900 && whole >= 1 && whole <= 60;
  const int64_t day = int64_t(whole) + (early && whole < 60 ? 1 : 0);  // day 60 is 1900-02-28's, renamed below
  int64_t local = (day + kSerialEpoch) * 86400 + int64_t(secs);
  int32_t off = bases::local_offset_seconds();
  // The serial is read as wall-clock time at the local offset.
  auto d = bases::at_offset(bases::Instant{local - off, 0}, off);
  if (d && early && whole == 60) d->day = 29;
  return d;
}

std::optional<DateTime> as_date(const Value& v, DateSystem dates) {
  switch (v.kind()) {
    case Kind::Number: return from_serial(*v.get<double>(), dates);
    case Kind::String: return bases::parse_date_str_in(*v.get<std::string>(), bases::local_offset_seconds());
    case Kind::Date: return *v.get<DateTime>();
    default: return std::nullopt;
  }
}

bool criterion_matches(const Value& candidate, const Value& criterion, DateSystem dates) {
  std::string c = criterion.display();
  BinOp op = BinOp::Eq;
  std::string_view rest = c;
  if (rest.starts_with("<>")) op = BinOp::Ne, rest.remove_prefix(2);
  else if (rest.starts_with(">=")) op = BinOp::Ge, rest.remove_prefix(2);
  else if (rest.starts_with("<=")) op = BinOp::Le, rest.remove_prefix(2);
  else if (rest.starts_with("<")) op = BinOp::Lt, rest.remove_prefix(1);
  else if (rest.starts_with("=")) op = BinOp::Eq, rest.remove_prefix(1);
  else if (rest.starts_with(">")) op = BinOp::Gt, rest.remove_prefix(1);
  // An empty cell matches "=" (empty) and "<>X" (anything but empty), nothing else.
  if (candidate.is_null()) return (op == BinOp::Ne && !rest.empty()) || (op == BinOp::Eq && rest.empty());
  Value operand = eval::literal(rest);
  // A number compared by size matches numbers only: ">0" counts no text and no empty cell.
  if (operand.kind() == Kind::Number && op != BinOp::Eq && op != BinOp::Ne && candidate.kind() != Kind::Number &&
      candidate.kind() != Kind::Date && candidate.kind() != Kind::Duration)
    return false;
  Value r = binary(op, candidate, operand, dates);
  return r.kind() == Kind::Boolean && *r.get<bool>();
}

namespace {

// A call's evaluated arguments, and the name it was made by, for the functions that share a body.
struct Call {
  std::string_view name;
  const std::vector<Value>& a;
  DateSystem dates;
  // Per argument, whether it is a value of the formula's own (a constant or a computed value),
  // not a reference: a text there is no number to pass over but a wrong argument.
  const std::vector<bool>* direct = nullptr;
  Value n(size_t i) const { return to_number(arg(a, i), dates); }
};

Value fn_if(eval::Context& ctx, const std::vector<Expr>& exprs) {
  Value c = eval::eval_scalar(ctx, exprs[0]);
  if (c.kind() == Kind::List) {
    // In an array formula each member of the condition picks its own branch.
    Value yes = eval::eval_scalar(ctx, exprs[1]);
    Value no = exprs.size() == 3 ? eval::eval_scalar(ctx, exprs[2]) : Value(false);
    return eval::member_by_member({c, yes, no}, [](const std::vector<Value>& m) {
      if (m[0].is_error()) return m[0];
      return truthy(m[0]) ? m[1] : m[2];
    });
  }
  if (c.is_error()) return c;
  if (truthy(c)) return eval::eval_scalar(ctx, exprs[1]);
  return exprs.size() == 3 ? eval::eval_scalar(ctx, exprs[2]) : Value(false);
}

Value fn_ifs(eval::Context& ctx, const std::vector<Expr>& exprs) {
  if (exprs.size() % 2) return err("#VALUE!");
  for (size_t i = 0; i + 1 < exprs.size(); i += 2) {
    Value c = eval::eval_scalar(ctx, exprs[i]);
    if (c.is_error()) return c;
    if (truthy(c)) return eval::eval_scalar(ctx, exprs[i + 1]);
  }
  return err("#N/A");
}

Value fn_and_or(const Call& c) {
  bool all = true, any = false;
  for (const auto& v : flatten(c.a)) {
    bool t = truthy(v);
    all &= t;
    any |= t;
  }
  return Value(bool(c.name == "AND" ? all : any));
}

// The logical constants as functions, the way spreadsheets store a typed TRUE or FALSE.
Value fn_true_false(const Call& c) { return Value(c.name == "TRUE"); }

Value fn_not(const Call& c) { return Value(!truthy(arg(c.a, 0))); }
Value fn_isblank(const Call& c) { return Value(arg(c.a, 0).is_null()); }
Value fn_isnumber(const Call& c) { return Value(arg(c.a, 0).kind() == Kind::Number); }

Value fn_count(const Call& c) {
  // Numbers are counted: in a range only the cells that hold one (texts, booleans and errors
  // are passed over, not raised); an argument given directly also when it reads as a number.
  double k = 0;
  for (const auto& v : c.a) {
    if (v.kind() == Kind::List) {
      std::vector<Value> flat;
      flatten_into(v, flat);
      for (const auto& x : flat) k += lookup_class(x) == 1;
    } else if (v.kind() == Kind::String) {
      k += !to_number(v).is_error();
    } else {
      k += lookup_class(v) == 1 || v.kind() == Kind::Boolean;
    }
  }
  return Value(k);
}

// SUM, MIN, MAX, AVERAGE and MEDIAN: over the numbers of their arguments.
Value fn_aggregate(const Call& c) {
  const std::string_view name = c.name;
  std::vector<double> xs;
  if (auto e = numbers(c.a, xs, c.dates)) return *e;
  // A text or Boolean given directly counts as its number; a text that is none is #VALUE!.
  if (c.direct)
    for (size_t i = 0; i < c.a.size(); ++i) {
      if (!(*c.direct)[i] || (c.a[i].kind() != Kind::String && c.a[i].kind() != Kind::Boolean)) continue;
      Value n = to_number(c.a[i], c.dates);
      if (n.is_error()) return err("#VALUE!");
      xs.push_back(*n.get<double>());
    }
  if (name == "SUM" || name == "AVERAGE") {
    double s = 0;
    for (double x : xs) s += x;
    if (name == "SUM") return Value(s);
    if (xs.empty()) return err("#DIV/0!");
    return Value(s / double(xs.size()));
  }
  if (name == "MEDIAN") {
    if (xs.empty()) return err("#N/A");
    std::sort(xs.begin(), xs.end());
    size_t m = xs.size() / 2;
    return Value(xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2);
  }
  if (xs.empty()) return Value(0.0);
  return Value(name == "MIN" ? *std::min_element(xs.begin(), xs.end()) : *std::max_element(xs.begin(), xs.end()));
}

Value fn_counta(const Call& c) {
  double k = 0;
  for (const auto& v : flatten(c.a))
    if (!v.is_null()) ++k;
  return Value(double(k));
}

Value fn_countif(const Call& c) {
  double k = 0;
  std::vector<Value> flat;
  flatten_into(c.a[0], flat);
  for (const auto& v : flat)
    if (criterion_matches(v, c.a[1], c.dates)) ++k;
  return Value(double(k));
}

Value fn_sumif(const Call& c) {
  const auto& a = c.a;
  std::vector<Value> range, sum;
  flatten_into(a[0], range);
  flatten_into(a.size() == 3 ? a[2] : a[0], sum);
  double s = 0;
  for (size_t i = 0; i < range.size(); ++i) {
    if (i >= sum.size() || !criterion_matches(range[i], a[1], c.dates)) continue;
    Value x = to_number(sum[i], c.dates);
    if (!x.is_error()) s += *x.get<double>();
  }
  return Value(s);
}

// ABS, INT and SQRT.
Value fn_unary_math(const Call& c) {
  Value x = c.n(0);
  if (x.is_error()) return x;
  double v = *x.get<double>();
  if (c.name == "ABS") return Value(std::fabs(v));
  if (c.name == "INT") return Value(std::floor(v));
  if (v < 0) return err("#NUM!");
  return Value(std::sqrt(v));
}

// MOD and POWER.
Value fn_binary_math(const Call& c) {
  Value x = c.n(0);
  if (x.is_error()) return x;
  Value y = c.n(1);
  if (y.is_error()) return y;
  double p = *x.get<double>(), q = *y.get<double>();
  if (c.name == "POWER") return Value(std::pow(p, q));
  if (q == 0) return err("#DIV/0!");
  return Value(p - std::floor(p / q) * q);
}

Value fn_round(const Call& c) { return round_fn(c.name, c.a, c.dates); }

Value fn_len(const Call& c) { return Value(double(chars(text_of(c.a, 0)).size())); }

// LEFT and RIGHT.
Value fn_left_right(const Call& c) {
  std::string t = text_of(c.a, 0);
  auto cs = chars(t);
  // Without a count, one character.
  size_t count = 1;
  if (c.a.size() >= 2) {
    Value k = c.n(1);
    count = k.is_error() ? 1 : size_t(std::max(0.0, std::trunc(std::min(*k.get<double>(), 1e15))));
  }
  count = std::min(count, cs.size());
  return Value(c.name == "LEFT" ? join(cs, 0, count) : join(cs, cs.size() - count, cs.size()));
}

Value fn_mid(const Call& c) {
  std::string t = text_of(c.a, 0);
  auto cs = chars(t);
  double start = 0, count = 0;
  if (c.a.size() >= 2) {
    Value s = c.n(1);
    start = s.is_error() ? 1 : *s.get<double>();
  }
  if (c.a.size() >= 3) {
    Value k = c.n(2);
    count = k.is_error() ? 0 : *k.get<double>();
  }
  if (start < 1 || count < 0) return err("#VALUE!");
  double from = std::trunc(start) - 1;
  if (from >= double(cs.size())) return Value(std::string());
  size_t f = size_t(from);
  size_t k = size_t(std::min(std::trunc(count), double(cs.size())));
  return Value(join(cs, f, std::min(cs.size(), f + k)));
}

// Spaces at both ends go, and every inner run of spaces becomes one.
Value fn_trim(const Call& c) {
  const std::string whole = text_of(c.a, 0);
  std::string_view t = text::trim_unicode_ws(whole);
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] != ' ' || (i + 1 < t.size() && t[i + 1] != ' ')) out += t[i];
  return Value(std::move(out));
}
Value fn_upper(const Call& c) { return Value(text::to_upper(text_of(c.a, 0))); }
Value fn_lower(const Call& c) { return Value(text::to_lower(text_of(c.a, 0))); }

Value fn_concat(const Call& c) {
  std::string s;
  for (const auto& v : flatten(c.a)) s += v.display();
  return Value(std::move(s));
}

Value fn_textjoin(const Call& c) {
  const auto& a = c.a;
  std::string delim = a[0].display();
  bool skip = truthy(a[1]);
  std::vector<Value> rest(a.begin() + 2, a.end());
  std::string s;
  bool first = true;
  for (const auto& v : flatten(rest)) {
    if (skip && v.is_null()) continue;
    if (!first) s += delim;
    s += v.display();
    first = false;
  }
  return Value(std::move(s));
}

Value fn_date(const Call& c) {
  double p[3];
  for (size_t i = 0; i < 3; ++i) {
    Value x = c.n(i);
    if (x.is_error()) return err("#VALUE!");
    p[i] = std::trunc(*x.get<double>());
  }
  if (!(p[0] >= -9999 && p[0] <= 9999) || !(p[1] >= 1 && p[1] <= 12) || !(p[2] >= 1 && p[2] <= 31)) return err("#VALUE!");
  // The 1900 system's day 60, which its workbooks show as 1900-02-29.
  if (c.dates == DateSystem::From1900 && p[0] == 1900 && p[1] == 2 && p[2] == 29) return Value(*from_serial(60, c.dates));
  return date_at(int(p[0]), int(p[1]), int(p[2]));
}

// YEAR, MONTH and DAY.
Value fn_date_part(const Call& c) {
  auto d = as_date(arg(c.a, 0), c.dates);
  if (!d) return err("#VALUE!");
  return Value(double(c.name == "YEAR" ? d->year : c.name == "MONTH" ? d->month : d->day));
}

// TODAY and NOW.
Value fn_now(const Call& c) {
  time::LocalDateTime now = time::now_at(time::local_offset());
  DateTime dt;
  dt.year = now.date.year;
  dt.month = now.date.month;
  dt.day = now.date.day;
  dt.offset_seconds = now.offset_minutes * 60;
  if (c.name == "NOW") {
    dt.hour = now.time.hour;
    dt.minute = now.time.minute;
    dt.second = now.second;
  }
  return Value(dt);
}

Value fn_datedif(const Call& c) {
  auto s = as_date(arg(c.a, 0), c.dates), e = as_date(arg(c.a, 1), c.dates);
  if (!s || !e) return err("#VALUE!");
  std::string unit = text_of(c.a, 2);
  for (char& ch : unit)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
  if (unit.size() != 1) return err("#VALUE!");
  const time::Date x{s->year, s->month, s->day}, y{e->year, e->month, e->day};
  if (unit == "Y") {
    int k = y.year - x.year;
    if (y.month < x.month || (y.month == x.month && y.day < x.day)) --k;
    return Value(double(k));
  }
  if (unit == "M") {
    int k = (y.year - x.year) * 12 + y.month - x.month;
    if (y.day < x.day) --k;
    return Value(double(k));
  }
  // Days are counted as serials: the 1900 system's early days include its 1900-02-29.
  if (unit == "D") return Value(std::floor(eval::date_serial(*e, c.dates)) - std::floor(eval::date_serial(*s, c.dates)));
  return err("#VALUE!");
}

Value fn_match(const Call& c) {
  const auto& a = c.a;
  if (a[0].is_error()) return a[0];
  int type = 1;
  if (a.size() >= 3) {
    Value t = to_number(a[2], c.dates);
    if (t.is_error()) return t;
    double d = *t.get<double>();
    type = d > 0 ? 1 : d < 0 ? -1 : 0;
  }
  std::vector<Value> flat;
  flatten_into(a[1], flat);
  if (auto i = lookup(a[0], flat, type, c.dates)) return Value(double(*i + 1));
  return err("#N/A");
}

Value fn_index(const Call& c) {
  const auto& a = c.a;
  if (a[0].kind() != Kind::List) return err("#VALUE!");
  Value r = c.n(1);
  if (r.is_error()) return err("#VALUE!");
  double row = std::trunc(*r.get<double>());
  if (a.size() == 2) {
    if (row < 1) return err("#VALUE!");
    std::vector<Value> flat;
    flatten_into(a[0], flat);
    if (row > double(flat.size())) return err("#REF!");
    return flat[size_t(row) - 1];
  }
  Value k = c.n(2);
  if (k.is_error()) return k;
  double col = std::trunc(*k.get<double>());
  if (row < 1 || col < 1) return err("#VALUE!");
  const auto& rows = a[0].get<bases::List>()->items;
  if (row > double(rows.size())) return err("#REF!");
  const Value& rv = rows[size_t(row) - 1];
  std::vector<Value> cells;
  flatten_into(rv, cells);
  if (col > double(cells.size())) return err("#REF!");
  return cells[size_t(col) - 1];
}

Value fn_vlookup(const Call& c) {
  const auto& a = c.a;
  if (a[1].kind() != Kind::List) return err("#VALUE!");
  Value k = c.n(2);
  if (k.is_error() || *k.get<double>() < 1) return err("#VALUE!");
  double col = std::trunc(*k.get<double>());
  if (a[0].is_error()) return a[0];
  // Without a fourth argument (or with a true one) the first column is in ascending order and
  // the last row not above the value is taken.
  bool approximate = a.size() < 4 || truthy(a[3]);
  const auto& rows = a[1].get<bases::List>()->items;
  std::vector<Value> firsts;
  firsts.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<Value> cells;
    flatten_into(row, cells);
    firsts.push_back(cells.empty() ? Value() : cells[0]);
  }
  auto hit = lookup(a[0], firsts, approximate ? 1 : 0, c.dates);
  if (!hit) return err("#N/A");
  std::vector<Value> cells;
  flatten_into(rows[*hit], cells);
  if (col > double(cells.size())) return err("#REF!");
  return cells[size_t(col) - 1];
}

// Which of a function's arguments take a whole range (or array); every other argument is one
// value, where a range meets the formula's row or column.
enum class Ranges { None, All, First, Second, AllButSecond, FromThird };

bool takes_range(Ranges r, size_t i) {
  switch (r) {
    case Ranges::None: return false;
    case Ranges::All: return true;
    case Ranges::First: return i == 0;
    case Ranges::Second: return i == 1;
    case Ranges::AllButSecond: return i != 1;
    case Ranges::FromThird: return i >= 2;
  }
  return false;
}

constexpr size_t kAny = SIZE_MAX;

// A built-in function. A call with fewer than `min` or more than `max` arguments is #VALUE!.
// Most take any number, the missing ones read as empty and the extra ones passed over, the way
// they always have. A `lazy` function is handed its arguments unevaluated and checked before
// any is evaluated; the others get them evaluated, and checked after.
struct Function {
  std::string_view name;
  size_t min = 0, max = kAny;
  Ranges ranges = Ranges::None;
  // Whether the function looks at an error given as one value itself (ISBLANK, a criterion that
  // matches errors) instead of giving that error as its result, as every other one does.
  bool takes_errors = false;
  // How many leading arguments it reads; the ones past them are passed over, errors and all.
  size_t reads = kAny;
  Value (*eager)(const Call&) = nullptr;
  Value (*lazy)(eval::Context&, const std::vector<Expr>&) = nullptr;
};

constexpr Function kFunctions[] = {
    // Logic
    {.name = "IF", .min = 2, .max = 3, .lazy = fn_if},
    {.name = "IFS", .min = 2, .lazy = fn_ifs},
    {.name = "AND", .ranges = Ranges::All, .eager = fn_and_or},
    {.name = "OR", .ranges = Ranges::All, .eager = fn_and_or},
    {.name = "TRUE", .max = 0, .eager = fn_true_false},
    {.name = "FALSE", .max = 0, .eager = fn_true_false},
    {.name = "NOT", .reads = 1, .eager = fn_not},
    {.name = "ISBLANK", .takes_errors = true, .eager = fn_isblank},
    {.name = "ISNUMBER", .takes_errors = true, .eager = fn_isnumber},
    // Aggregates
    {.name = "COUNT", .ranges = Ranges::All, .eager = fn_count},
    {.name = "SUM", .ranges = Ranges::All, .eager = fn_aggregate},
    {.name = "MIN", .ranges = Ranges::All, .eager = fn_aggregate},
    {.name = "MAX", .ranges = Ranges::All, .eager = fn_aggregate},
    {.name = "AVERAGE", .ranges = Ranges::All, .eager = fn_aggregate},
    {.name = "MEDIAN", .ranges = Ranges::All, .eager = fn_aggregate},
    {.name = "COUNTA", .ranges = Ranges::All, .eager = fn_counta},
    {.name = "COUNTIF", .min = 2, .max = 2, .ranges = Ranges::First, .takes_errors = true, .eager = fn_countif},
    {.name = "SUMIF", .min = 2, .max = 3, .ranges = Ranges::AllButSecond, .takes_errors = true, .eager = fn_sumif},
    // Arithmetic
    {.name = "ABS", .reads = 1, .eager = fn_unary_math},
    {.name = "INT", .reads = 1, .eager = fn_unary_math},
    {.name = "SQRT", .reads = 1, .eager = fn_unary_math},
    {.name = "MOD", .reads = 2, .eager = fn_binary_math},
    {.name = "POWER", .reads = 2, .eager = fn_binary_math},
    {.name = "ROUND", .reads = 2, .eager = fn_round},
    {.name = "ROUNDUP", .reads = 2, .eager = fn_round},
    {.name = "ROUNDDOWN", .reads = 2, .eager = fn_round},
    // Text
    {.name = "LEN", .reads = 1, .eager = fn_len},
    {.name = "LEFT", .reads = 2, .eager = fn_left_right},
    {.name = "RIGHT", .reads = 2, .eager = fn_left_right},
    {.name = "MID", .reads = 3, .eager = fn_mid},
    {.name = "TRIM", .reads = 1, .eager = fn_trim},
    {.name = "UPPER", .reads = 1, .eager = fn_upper},
    {.name = "LOWER", .reads = 1, .eager = fn_lower},
    {.name = "CONCAT", .ranges = Ranges::All, .eager = fn_concat},
    {.name = "TEXTJOIN", .min = 3, .ranges = Ranges::FromThird, .eager = fn_textjoin},
    // Dates
    {.name = "DATE", .reads = 3, .eager = fn_date},
    {.name = "YEAR", .reads = 1, .eager = fn_date_part},
    {.name = "MONTH", .reads = 1, .eager = fn_date_part},
    {.name = "DAY", .reads = 1, .eager = fn_date_part},
    {.name = "TODAY", .eager = fn_now},
    {.name = "NOW", .eager = fn_now},
    {.name = "DATEDIF", .reads = 3, .eager = fn_datedif},
    // Lookups
    {.name = "MATCH", .min = 2, .ranges = Ranges::Second, .reads = 3, .eager = fn_match},
    {.name = "INDEX", .min = 2, .ranges = Ranges::First, .reads = 3, .eager = fn_index},
    {.name = "VLOOKUP", .min = 3, .ranges = Ranges::Second, .reads = 4, .eager = fn_vlookup},
};

// Each name once, each function with exactly one body.
constexpr bool well_formed(const Function* fs, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!fs[i].eager == !fs[i].lazy || fs[i].min > fs[i].max) return false;
    for (size_t j = i + 1; j < count; ++j)
      if (fs[i].name == fs[j].name) return false;
  }
  return true;
}
static_assert(well_formed(kFunctions, std::size(kFunctions)));

const Function* find_function(std::string_view name) {
  for (const Function& f : kFunctions)
    if (f.name == name) return &f;
  return nullptr;
}

bool outside(const Function& f, size_t count) { return count < f.min || count > f.max; }

}  // namespace

Value call(eval::Context& ctx, std::string_view name, const std::vector<Expr>& exprs) {
  const Function* f = find_function(name);
  if (f && f->lazy) return outside(*f, exprs.size()) ? err("#VALUE!") : f->lazy(ctx, exprs);
  const Ranges ranges = f ? f->ranges : Ranges::None;
  std::vector<Value> a;
  a.reserve(exprs.size());
  for (size_t i = 0; i < exprs.size(); ++i)
    a.push_back(takes_range(ranges, i) ? eval::eval_expr(ctx, exprs[i]) : eval::eval_scalar(ctx, exprs[i]));
  if (!f) {
    ctx.problem(fmt::format("`{}` is not a function this engine has", name));
    return err("#NAME?");
  }
  if (outside(*f, a.size())) return err("#VALUE!");
  // An error given where one value is expected is the result, whatever the function would make
  // of its text: LEN(1/0) is #DIV/0!, and a range that misses the formula's row gives its
  // #VALUE!, not the length of that word.
  auto first_error = [&](const std::vector<Value>& args) -> const Value* {
    if (!f->takes_errors)
      for (size_t i = 0; i < args.size(); ++i)
        if (i < f->reads && !takes_range(ranges, i) && args[i].is_error()) return &args[i];
    return nullptr;
  };
  std::vector<bool> direct(exprs.size());
  for (size_t i = 0; i < exprs.size(); ++i)
    direct[i] = exprs[i].kind != Expr::Kind::Ref && exprs[i].kind != Expr::Kind::Range && exprs[i].kind != Expr::Kind::Name;
  // In an array formula a function of single values given an array gives the array of its
  // results, member by member: {=SUM(LEN(A1:A3))} adds three lengths.
  if (ctx.array && ranges == Ranges::None &&
      std::any_of(a.begin(), a.end(), [](const Value& v) { return v.kind() == Kind::List; }))
    return eval::member_by_member(a, [&](const std::vector<Value>& m) {
      if (const Value* e = first_error(m)) return *e;
      return f->eager(Call{name, m, ctx.dates(), &direct});
    });
  if (const Value* e = first_error(a)) return *e;
  return f->eager(Call{name, a, ctx.dates(), &direct});
}

}  // namespace norv::sheet::formula::library
