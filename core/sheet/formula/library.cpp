#include "core/sheet/formula/library.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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
  int64_t local = (int64_t(whole) + kSerialEpoch) * 86400 + int64_t(secs);
  int32_t off = bases::local_offset_seconds();
  // The serial is read as wall-clock time at the local offset.
  return bases::at_offset(bases::Instant{local - off, 0}, off);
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
  Value operand = eval::literal(rest);
  Value r = binary(op, candidate, operand, dates);
  return r.kind() == Kind::Boolean && *r.get<bool>();
}

namespace {

// Whether a function's argument takes a whole range (or array); every other argument is one value,
// where a range meets the formula's row or column.
bool takes_range(std::string_view name, size_t i) {
  for (std::string_view n : {"SUM", "MIN", "MAX", "AVERAGE", "MEDIAN", "COUNT", "COUNTA", "AND", "OR", "CONCAT"})
    if (name == n) return true;
  if (name == "TEXTJOIN") return i >= 2;
  if (name == "COUNTIF") return i == 0;
  if (name == "SUMIF") return i != 1;
  if (name == "MATCH" || name == "VLOOKUP") return i == 1;
  if (name == "INDEX") return i == 0;
  return false;
}

}  // namespace

Value call(eval::Context& ctx, std::string_view name, const std::vector<Expr>& exprs) {
  if (name == "IF") {
    if (exprs.size() < 2 || exprs.size() > 3) return err("#VALUE!");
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
  if (name == "IFS") {
    if (exprs.size() < 2 || exprs.size() % 2) return err("#VALUE!");
    for (size_t i = 0; i + 1 < exprs.size(); i += 2) {
      Value c = eval::eval_scalar(ctx, exprs[i]);
      if (c.is_error()) return c;
      if (truthy(c)) return eval::eval_scalar(ctx, exprs[i + 1]);
    }
    return err("#N/A");
  }
  std::vector<Value> a;
  a.reserve(exprs.size());
  for (size_t i = 0; i < exprs.size(); ++i)
    a.push_back(takes_range(name, i) ? eval::eval_expr(ctx, exprs[i]) : eval::eval_scalar(ctx, exprs[i]));
  const DateSystem dates = ctx.dates();
  auto n = [&](size_t i) { return to_number(arg(a, i), dates); };

  if (name == "AND" || name == "OR") {
    auto flat = flatten(a);
    bool all = true, any = false;
    for (const auto& v : flat) {
      bool t = truthy(v);
      all &= t;
      any |= t;
    }
    return Value(bool(name == "AND" ? all : any));
  }
  // The logical constants as functions, the way spreadsheets store a typed TRUE or FALSE.
  if (name == "TRUE" || name == "FALSE") {
    if (!a.empty()) return err("#VALUE!");
    return Value(name == "TRUE");
  }
  if (name == "NOT") return Value(!truthy(arg(a, 0)));
  if (name == "ISBLANK") return Value(arg(a, 0).is_null());
  if (name == "ISNUMBER") return Value(arg(a, 0).kind() == Kind::Number);
  if (name == "COUNT") {
    // Numbers are counted: in a range only the cells that hold one (texts, booleans and errors
    // are passed over, not raised); an argument given directly also when it reads as a number.
    double k = 0;
    for (const auto& v : a) {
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
  if (name == "SUM" || name == "MIN" || name == "MAX" || name == "AVERAGE" || name == "MEDIAN") {
    std::vector<double> xs;
    if (auto e = numbers(a, xs, dates)) return *e;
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
  if (name == "COUNTA") {
    double k = 0;
    for (const auto& v : flatten(a))
      if (!v.is_null()) ++k;
    return Value(double(k));
  }
  if (name == "COUNTIF") {
    if (a.size() != 2) return err("#VALUE!");
    double k = 0;
    std::vector<Value> flat;
    flatten_into(a[0], flat);
    for (const auto& v : flat)
      if (criterion_matches(v, a[1], dates)) ++k;
    return Value(double(k));
  }
  if (name == "SUMIF") {
    if (a.size() < 2 || a.size() > 3) return err("#VALUE!");
    std::vector<Value> range, sum;
    flatten_into(a[0], range);
    flatten_into(a.size() == 3 ? a[2] : a[0], sum);
    double s = 0;
    for (size_t i = 0; i < range.size(); ++i) {
      if (i >= sum.size() || !criterion_matches(range[i], a[1], dates)) continue;
      Value x = to_number(sum[i], dates);
      if (!x.is_error()) s += *x.get<double>();
    }
    return Value(s);
  }
  if (name == "ABS" || name == "INT" || name == "SQRT") {
    Value x = n(0);
    if (x.is_error()) return x;
    double v = *x.get<double>();
    if (name == "ABS") return Value(std::fabs(v));
    if (name == "INT") return Value(std::floor(v));
    if (v < 0) return err("#VALUE!");
    return Value(std::sqrt(v));
  }
  if (name == "MOD" || name == "POWER") {
    Value x = n(0);
    if (x.is_error()) return x;
    Value y = n(1);
    if (y.is_error()) return y;
    double p = *x.get<double>(), q = *y.get<double>();
    if (name == "POWER") return Value(std::pow(p, q));
    if (q == 0) return err("#DIV/0!");
    return Value(p - std::floor(p / q) * q);
  }
  if (name == "ROUND" || name == "ROUNDUP" || name == "ROUNDDOWN") return round_fn(name, a, dates);
  if (name == "LEN") return Value(double(chars(text_of(a, 0)).size()));
  if (name == "LEFT" || name == "RIGHT") {
    std::string t = text_of(a, 0);
    auto cs = chars(t);
    size_t count = 0;
    if (a.size() >= 2) {
      Value c = n(1);
      count = c.is_error() ? 1 : size_t(std::max(0.0, std::trunc(std::min(*c.get<double>(), 1e15))));
    }
    count = std::min(count, cs.size());
    return Value(name == "LEFT" ? join(cs, 0, count) : join(cs, cs.size() - count, cs.size()));
  }
  if (name == "MID") {
    std::string t = text_of(a, 0);
    auto cs = chars(t);
    double start = 0, count = 0;
    if (a.size() >= 2) {
      Value s = n(1);
      start = s.is_error() ? 1 : *s.get<double>();
    }
    if (a.size() >= 3) {
      Value c = n(2);
      count = c.is_error() ? 0 : *c.get<double>();
    }
    if (start < 1 || count < 0) return err("#VALUE!");
    double from = std::trunc(start) - 1;
    if (from >= double(cs.size())) return Value(std::string());
    size_t f = size_t(from);
    size_t k = size_t(std::min(std::trunc(count), double(cs.size())));
    return Value(join(cs, f, std::min(cs.size(), f + k)));
  }
  if (name == "TRIM") return Value(std::string(text::trim_unicode_ws(text_of(a, 0))));
  if (name == "UPPER") return Value(text::to_upper(text_of(a, 0)));
  if (name == "LOWER") return Value(text::to_lower(text_of(a, 0)));
  if (name == "CONCAT") {
    std::string s;
    for (const auto& v : flatten(a)) s += v.display();
    return Value(std::move(s));
  }
  if (name == "TEXTJOIN") {
    if (a.size() < 3) return err("#VALUE!");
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
  if (name == "DATE") {
    double p[3];
    for (size_t i = 0; i < 3; ++i) {
      Value x = n(i);
      if (x.is_error()) return err("#VALUE!");
      p[i] = std::trunc(*x.get<double>());
    }
    if (!(p[0] >= -9999 && p[0] <= 9999) || !(p[1] >= 1 && p[1] <= 12) || !(p[2] >= 1 && p[2] <= 31)) return err("#VALUE!");
    return date_at(int(p[0]), int(p[1]), int(p[2]));
  }
  if (name == "YEAR" || name == "MONTH" || name == "DAY") {
    auto d = as_date(arg(a, 0), dates);
    if (!d) return err("#VALUE!");
    return Value(double(name == "YEAR" ? d->year : name == "MONTH" ? d->month : d->day));
  }
  if (name == "TODAY" || name == "NOW") {
    time::LocalDateTime now = time::now_at(time::local_offset());
    DateTime dt;
    dt.year = now.date.year;
    dt.month = now.date.month;
    dt.day = now.date.day;
    dt.offset_seconds = now.offset_minutes * 60;
    if (name == "NOW") {
      dt.hour = now.time.hour;
      dt.minute = now.time.minute;
      dt.second = now.second;
    }
    return Value(dt);
  }
  if (name == "DATEDIF") {
    auto s = as_date(arg(a, 0), dates), e = as_date(arg(a, 1), dates);
    if (!s || !e) return err("#VALUE!");
    std::string unit = text_of(a, 2);
    for (char& c : unit)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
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
    if (unit == "D") return Value(double(time::days_from_civil(y) - time::days_from_civil(x)));
    return err("#VALUE!");
  }
  if (name == "MATCH") {
    if (a.size() < 2) return err("#VALUE!");
    if (a[0].is_error()) return a[0];
    int type = 1;
    if (a.size() >= 3) {
      Value t = to_number(a[2], dates);
      if (t.is_error()) return t;
      double d = *t.get<double>();
      type = d > 0 ? 1 : d < 0 ? -1 : 0;
    }
    std::vector<Value> flat;
    flatten_into(a[1], flat);
    if (auto i = lookup(a[0], flat, type, dates)) return Value(double(*i + 1));
    return err("#N/A");
  }
  if (name == "INDEX") {
    if (a.size() < 2 || a[0].kind() != Kind::List) return err("#VALUE!");
    Value r = n(1);
    if (r.is_error()) return err("#VALUE!");
    double row = std::trunc(*r.get<double>());
    if (a.size() == 2) {
      if (row < 1) return err("#VALUE!");
      std::vector<Value> flat;
      flatten_into(a[0], flat);
      if (row > double(flat.size())) return err("#REF!");
      return flat[size_t(row) - 1];
    }
    Value c = n(2);
    if (c.is_error()) return c;
    double col = std::trunc(*c.get<double>());
    if (row < 1 || col < 1) return err("#VALUE!");
    const auto& rows = a[0].get<bases::List>()->items;
    if (row > double(rows.size())) return err("#REF!");
    const Value& rv = rows[size_t(row) - 1];
    std::vector<Value> cells;
    flatten_into(rv, cells);
    if (col > double(cells.size())) return err("#REF!");
    return cells[size_t(col) - 1];
  }
  if (name == "VLOOKUP") {
    if (a.size() < 3 || a[1].kind() != Kind::List) return err("#VALUE!");
    Value c = n(2);
    if (c.is_error() || *c.get<double>() < 1) return err("#VALUE!");
    double col = std::trunc(*c.get<double>());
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
    auto hit = lookup(a[0], firsts, approximate ? 1 : 0, dates);
    if (!hit) return err("#N/A");
    std::vector<Value> cells;
    flatten_into(rows[*hit], cells);
    if (col > double(cells.size())) return err("#REF!");
    return cells[size_t(col) - 1];
  }
  ctx.problem(fmt::format("`{}` is not a function this engine has", name));
  return err("#NAME?");
}

}  // namespace norv::sheet::formula::library
