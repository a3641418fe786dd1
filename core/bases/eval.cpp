// Evaluating an expression for one row: names, operators, indexes, fields and formula references.
#include "core/bases/eval.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/bases/dates.hpp"
#include "core/bases/saturate.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::bases {

namespace {

// Walks a parsed expression tree and computes its value for one row. eval counts the depth and
// passes the node to eval_inner, which calls eval again for operands. Names, indexes and members
// go through resolve_place, where a Place keeps `note`, `formula` and `this` symbolic until a key
// picks something out of them; place_value turns what is left into a plain Value. Errors travel as
// values, so operands are tested before use and the first error is handed up. Context is the
// shared state: loop frames, depth, and the stack and cache of formulas.
struct Place {
  enum class Kind { Value, Note, Formulas, ThisFile };
  Kind kind = Kind::Value;
  Value value;
  // Used by Note and ThisFile; when unset, the place reads as null.
  std::optional<std::string> path;
  static Place of(Value v) { return Place{Kind::Value, std::move(v), std::nullopt}; }
};

bool ascii_ieq(std::string_view a, std::string_view b) { return text::ascii_iequal(a, b); }

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is the bytes C3 A9 and
// counts as 1.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Reached when no key followed the name: a bare `note` becomes the file's "properties" field, a
// bare `this` the file itself, and a bare `formula` null.
Value place_value(Place p, Context& ctx) {
  switch (p.kind) {
    case Place::Kind::Value: return std::move(p.value);
    case Place::Kind::Note: return p.path && ctx.rows ? ctx.rows->file_field(*p.path, "properties") : Value();
    case Place::Kind::Formulas: return Value();
    case Place::Kind::ThisFile: return p.path ? Value(File{*p.path}) : Value();
  }
  return Value();
}

Value note_property(Context& ctx, const std::optional<std::string>& path, std::string_view name) {
  if (!path || !ctx.rows) return Value();
  return ctx.rows->note_property(*path, name);
}

// `note` and `file` match in this exact case, while `formula` matches in any; other keys are read
// as properties of the `this` file.
Place this_member(std::string_view key, Context& ctx) {
  if (ascii_ieq(key, "formula")) return Place{Place::Kind::Formulas, {}, std::nullopt};
  if (key == "note") return Place{Place::Kind::Note, {}, ctx.this_path};
  if (key == "file") return Place::of(ctx.this_path ? Value(File{*ctx.this_path}) : Value());
  return Place::of(note_property(ctx, ctx.this_path, key));
}

// An unknown field is normally null. It becomes an error when the name is a field that some other
// type has, so on a string `.year` is an error and `.colour` is null.
Value field_error(const Value& v, const std::string& name, const std::string& lower) {
  static constexpr std::string_view known[] = {"day", "year", "hour", "days", "month", "years", "weeks", "hours", "length",
                                               "minute", "second", "months", "minutes", "seconds", "timestamp",
                                               "millisecond", "milliseconds"};
  for (auto k : known)
    if (lower == k) return Value::error(fmt::format("Cannot find \"{}\" on type {}", name, v.type_name()));
  return Value();
}

Value value_field(const Value& v, const std::string& name, const std::string& lower, Context& ctx) {
  switch (v.kind()) {
    case Kind::String:
      if (lower == "length") return Value(static_cast<double>(char_count(*v.get<std::string>())));
      break;
    case Kind::List:
      if (lower == "length") return Value(static_cast<double>(v.get<List>()->items.size()));
      break;
    case Kind::Link:
      if (lower == "length") return Value(static_cast<double>(char_count(v.display())));
      break;
    case Kind::Date: {
      const DateTime& d = *v.get<DateTime>();
      if (lower == "year") return Value(static_cast<double>(d.year));
      if (lower == "month") return Value(static_cast<double>(d.month));
      if (lower == "day") return Value(static_cast<double>(d.day));
      if (lower == "hour") return Value(static_cast<double>(d.hour));
      if (lower == "minute") return Value(static_cast<double>(d.minute));
      if (lower == "second") return Value(static_cast<double>(d.second));
      if (lower == "millisecond") return Value(static_cast<double>(d.nanos / 1'000'000));
      if (lower == "timestamp") return Value(static_cast<double>(epoch_millis(d)));
      break;
    }
    case Kind::Duration: {
      const Span& s = *v.get<Span>();
      // Counts a month as 30 days, so a span of one month has days = 30 and hours = 720.
      double T = static_cast<double>(span_millis(s));
      if (lower == "milliseconds") return Value(T);
      if (lower == "seconds") return Value(T / 1000);
      if (lower == "minutes") return Value(T / 60000);
      if (lower == "hours") return Value(T / 3600000);
      if (lower == "days") return Value(T / 86400000);
      if (lower == "weeks") return Value(T / 86400000 / 7);
      if (lower == "months" || lower == "years") {
        double rest = static_cast<double>(__int128(s.seconds) * 1000 + s.nanos / 1'000'000);
        // Calendar months count whole and exact time is converted at the Gregorian average, 4800
        // months in 146097 days. A span of 30 days therefore gives about 0.986 months, while a
        // span of one month gives exactly 1.
        double N = s.months + rest / 86400000.0 * 4800.0 / 146097.0;
        return Value(lower == "months" ? N : N / 12);
      }
      break;
    }
    case Kind::Object:
      for (const auto& [k, item] : v.get<Object>()->entries)
        if (ascii_ieq(k, name)) return item;
      return Value();
    case Kind::File: return ctx.rows ? ctx.rows->file_field(v.get<File>()->path, lower) : Value();
    default: break;
  }
  return field_error(v, name, lower);
}

Place resolve_place(const Node& n, Context& ctx);

Place resolve_ident(const Node& n, Context& ctx) {
  const std::string& l = n.lower;
  if (!ctx.frames.empty()) {
    if (l == "acc") {
      // Searches outward from the innermost frame, because a loop without an accumulator may run
      // inside one that has it. If no frame has one, the name falls through to the property lookup
      // below.
      for (auto it = ctx.frames.rbegin(); it != ctx.frames.rend(); ++it)
        if (it->acc) return Place::of(*it->acc);
    } else if (l == "index") {
      return Place::of(Value(ctx.frames.back().index));
    } else if (l == "value") {
      return Place::of(ctx.frames.back().value);
    }
  }
  if (l == "this") return Place{Place::Kind::ThisFile, {}, ctx.this_path};
  if (l == "note") return Place{Place::Kind::Note, {}, ctx.row};
  if (l == "file") return Place::of(Value(File{ctx.row}));
  // Without a values list in the context, `values` is an ordinary property name and reaches the
  // last line.
  if (l == "values" && ctx.values) return Place::of(Value::list(*ctx.values));
  if (l == "formula") return Place{Place::Kind::Formulas, {}, std::nullopt};
  return Place::of(note_property(ctx, ctx.row, n.name));
}

Place resolve_place(const Node& n, Context& ctx) {
  if (n.type == Node::Type::Ident) return resolve_ident(n, ctx);
  if (n.type == Node::Type::Index) {
    // The index is evaluated before the target, so its error wins if both fail.
    Value index = eval(*n.kids[1], ctx);
    if (index.is_error()) return Place::of(std::move(index));
    const Node& target = *n.kids[0];
    // These three node types can name a symbolic place. Calling eval on them would flatten it
    // first: `formula` would already be null and `formula["x"]` could not find the formula. The
    // Member and Call branches do the same.
    Place p = (target.type == Node::Type::Ident || target.type == Node::Type::Index || target.type == Node::Type::Member)
                  ? resolve_place(target, ctx)
                  : Place::of(eval(target, ctx));
    switch (p.kind) {
      case Place::Kind::Note: return Place::of(note_property(ctx, p.path, index.display()));
      case Place::Kind::Formulas: return Place::of(eval_formula(index.display(), ctx));
      case Place::Kind::ThisFile: return this_member(index.display(), ctx);
      case Place::Kind::Value: break;
    }
    const Value& v = p.value;
    // Null passes through, so a chain over a missing property ends in null instead of an error.
    if (v.is_error() || v.is_null()) return p;
    if (const List* l = v.get<List>()) {
      const double* d = index.get<double>();
      if (!d) return Place::of(Value::error(fmt::format("Cannot access index \"{}\" of non-array value", index.display())));
      int64_t i = saturate_i64(*d);
      // Out of range is null, and negative indexes do not count from the end. Testing the sign
      // first keeps the unsigned cast from turning -1 into a huge index.
      if (i < 0 || static_cast<uint64_t>(i) >= l->items.size()) return Place::of(Value());
      return Place::of(l->items[static_cast<size_t>(i)]);
    }
    if (const Object* o = v.get<Object>()) {
      std::string key = index.display();
      for (const auto& [k, item] : o->entries)
        if (ascii_ieq(k, key)) return Place::of(item);
      return Place::of(Value());
    }
    return Place::of(Value::error(fmt::format("Cannot access index \"{}\" of non-array value", index.display())));
  }
  if (n.type == Node::Type::Member) {
    const Node& target = *n.kids[0];
    Place p = (target.type == Node::Type::Ident || target.type == Node::Type::Index || target.type == Node::Type::Member)
                  ? resolve_place(target, ctx)
                  : Place::of(eval(target, ctx));
    switch (p.kind) {
      case Place::Kind::Note: return Place::of(note_property(ctx, p.path, n.name));
      case Place::Kind::Formulas: return Place::of(eval_formula(n.name, ctx));
      case Place::Kind::ThisFile: return this_member(n.name, ctx);
      case Place::Kind::Value: break;
    }
    if (p.value.is_error() || p.value.is_null()) return p;
    return Place::of(value_field(p.value, n.name, n.lower, ctx));
  }
  return Place::of(eval(n, ctx));
}

// Undoes the increment in the destructor, so depth is restored on every way out of eval.
struct DepthGuard {
  Context& ctx;
  explicit DepthGuard(Context& c) : ctx(c) { ++ctx.depth; }
  ~DepthGuard() { --ctx.depth; }
};

Value eval_inner(const Node& n, Context& ctx) {
  switch (n.type) {
    case Node::Type::Literal: return n.literal;
    case Node::Type::Regex: return Value(RegExp{n.name, n.lower});
    case Node::Type::List: {
      ListBuilder items;
      for (const auto& k : n.kids) {
        Value v = eval(*k, ctx);
        if (v.is_error()) return v;
        // Limits are checked item by item, so building stops at the first value that does not fit.
        if (!items.push(std::move(v))) return items.error();
      }
      return items.finish();
    }
    case Node::Type::Ident:
    case Node::Type::Index:
    case Node::Type::Member: return place_value(resolve_place(n, ctx), ctx);
    case Node::Type::Unary: {
      Value v = eval(*n.kids[0], ctx);
      // Null stays null under both operators; `!` does not turn it into true.
      if (v.is_error() || v.is_null()) return v;
      if (n.negate) {
        if (const double* d = v.get<double>()) return Value(-*d);
        return Value::error(fmt::format("Unable to negate {}", v.type_name()));
      }
      switch (v.kind()) {
        case Kind::Boolean: return Value(!*v.get<bool>());
        case Kind::Number: {
          double d = *v.get<double>();
          return Value(d == 0.0 || std::isnan(d));
        }
        case Kind::String: return Value(v.get<std::string>()->empty());
        // Other kinds count as true whatever they hold, so `!` on an empty list is false.
        default: return Value(false);
      }
    }
    case Node::Type::Binary: {
      Value l = eval(*n.kids[0], ctx);
      if (l.is_error()) return l;
      if (n.op == BinOp::Or || n.op == BinOp::And) {
        // The right side is not evaluated once the left decides, so an error there stays hidden.
        // The result is a boolean, not the operand: "a" || "b" gives true.
        bool t = l.truthy();
        if (n.op == BinOp::Or && t) return Value(true);
        if (n.op == BinOp::And && !t) return Value(false);
        Value r = eval(*n.kids[1], ctx);
        if (r.is_error()) return r;
        return Value(r.truthy());
      }
      Value r = eval(*n.kids[1], ctx);
      if (r.is_error()) return r;
      switch (n.op) {
        case BinOp::Eq: return Value(l.loosely_eq(r));
        case BinOp::Ne: return Value(!l.loosely_eq(r));
        case BinOp::Lt: case BinOp::Gt: case BinOp::Le: case BinOp::Ge: return compare(n.op, l, r);
        default: return arith(n.op, l, r);
      }
    }
    case Node::Type::Call: {
      const Node& callee = *n.kids[0];
      // kids[0] is the callee and the rest are arguments. They are handed on as nodes, not values,
      // so the function or method called controls when they are evaluated.
      ArgNodes args(n.kids.data() + 1, n.kids.size() - 1);
      if (callee.type == Node::Type::Ident) return call_function(callee, args, ctx);
      if (callee.type == Node::Type::Member) {
        const Node& target = *callee.kids[0];
        Place p = (target.type == Node::Type::Ident || target.type == Node::Type::Index || target.type == Node::Type::Member)
                      ? resolve_place(target, ctx)
                      : Place::of(eval(target, ctx));
        // Flattened here because a method needs a real value. An error receiver is not stopped at
        // this point but passed to eval_method.
        Value receiver = place_value(std::move(p), ctx);
        return eval_method(receiver, callee.name, callee.lower, args, ctx);
      }
      Value v = eval(callee, ctx);
      if (v.is_error()) return v;
      return Value::error(fmt::format("Cannot call function on type {}", v.type_name()));
    }
  }
  return Value();
}

// Puts dates and durations on a millisecond scale, so a date can be compared with a number holding
// a timestamp. The returned 0 means nothing when is_number is false.
double compare_key_number(const Value& v, bool& is_number) {
  is_number = true;
  if (const double* d = v.get<double>()) return *d;
  if (const DateTime* d = v.get<DateTime>()) return static_cast<double>(epoch_millis(*d));
  if (const Span* s = v.get<Span>()) return static_cast<double>(span_millis(*s));
  is_number = false;
  return 0;
}

// An unordered result, as from NaN, fails all four tests, so both < and >= are false.
bool apply(BinOp op, std::partial_ordering c) {
  switch (op) {
    case BinOp::Lt: return c < 0;
    case BinOp::Gt: return c > 0;
    case BinOp::Le: return c <= 0;
    case BinOp::Ge: return c >= 0;
    default: return false;
  }
}

Value invalid_operator(const Value& a, const Value& b) {
  return Value::error(fmt::format("Invalid operator between {} and {}", a.type_name(), b.type_name()));
}

Value date_with_span(BinOp op, const DateTime& d, const Span& s) {
  if (op == BinOp::Add) {
    auto r = add_duration(d, s);
    return r ? Value(*r) : Value();
  }
  if (op == BinOp::Sub) {
    // The most negative second count has no negation; such a shift leaves every valid date anyway.
    if (s.seconds == INT64_MIN || s.months == INT32_MIN) return Value();
    // Subtracting adds the negated span, so months still move first: 31 March 2024 minus one month
    // and one day goes to 29 February, then 28 February.
    auto r = add_duration(d, Span{-s.months, -s.seconds, -s.nanos});
    return r ? Value(*r) : Value();
  }
  return Value::error("Invalid date operator");
}

}  // namespace

Value text_too_large(std::string_view what) {
  return Value::error(fmt::format("{} would be longer than {} bytes", what, kMaxTextBytes));
}
Value list_too_large(std::string_view what) {
  return Value::error(fmt::format("{} would have more than {} items", what, kMaxListItems));
}

namespace {

// Approximate bytes: each value counts its own slot plus its texts. Stops once past a limit.
struct Weigher {
  // May start above zero: ListBuilder seeds it with the weight of the items it already holds.
  size_t bytes = 0;
  bool over = false;
  void add(size_t n) {
    bytes += n;
    if (bytes > kMaxValueBytes) over = true;
  }
  void walk(const Value& v, int depth) {
    if (over) return;
    // Checked before descending, which also bounds the recursion of this walk.
    if (depth >= kMaxValueDepth) {
      over = true;
      return;
    }
    add(sizeof(Value));
    switch (v.kind()) {
      case Kind::String: add(v.get<std::string>()->size()); break;
      case Kind::Link: {
        const Link* l = v.get<Link>();
        add(l->target.size() + (l->resolved ? l->resolved->size() : 0) + (l->display ? l->display->size() : 0));
        break;
      }
      case Kind::File: add(v.get<File>()->path.size()); break;
      case Kind::RegExp: add(v.get<RegExp>()->pattern.size() + v.get<RegExp>()->flags.size()); break;
      case Kind::Rich: add(v.get<Rich>()->payload.size()); break;
      case Kind::Error: add(v.get<ErrorValue>()->message.size()); break;
      case Kind::List:
        for (const auto& item : v.get<List>()->items) {
          walk(item, depth + 1);
          if (over) return;
        }
        break;
      case Kind::Object:
        for (const auto& [k, item] : v.get<Object>()->entries) {
          add(k.size());
          walk(item, depth + 1);
          if (over) return;
        }
        break;
      default: break;
    }
  }
};

}  // namespace

bool ListBuilder::push(Value v) {
  Weigher w;
  w.bytes = bytes_;
  // Starting from the running total means earlier items are not weighed again. Depth starts at 1
  // because the value will sit inside the list. On refusal neither bytes_ nor items_ has changed.
  w.walk(v, 1);
  if (w.over) return false;
  bytes_ = w.bytes;
  items_.push_back(std::move(v));
  return true;
}

Value ListBuilder::error() const {
  return Value::error(fmt::format("value nested deeper than {} levels or larger than {} bytes", kMaxValueDepth, kMaxValueBytes));
}

std::optional<Value> over_limits(const Value& v) {
  // Other kinds pass unweighed; the length of a joined text is checked in arith instead.
  if (v.kind() != Kind::List && v.kind() != Kind::Object) return std::nullopt;
  Weigher w;
  w.walk(v, 0);
  if (!w.over) return std::nullopt;
  return Value::error(fmt::format("value nested deeper than {} levels or larger than {} bytes", kMaxValueDepth, kMaxValueBytes));
}

Value eval(const Node& node, Context& ctx) {
  if (ctx.depth >= kMaxEvalDepth)
    return Value::error(fmt::format("expression evaluation nested deeper than {} levels", kMaxEvalDepth));
  DepthGuard g(ctx);
  return eval_inner(node, ctx);
}

std::variant<std::vector<Value>, Value> eval_args(ArgNodes args, Context& ctx) {
  std::vector<Value> out;
  out.reserve(args.size());
  for (const auto& a : args) {
    Value v = eval(*a, ctx);
    // Later arguments are not evaluated after an error. Callers tell the outcomes apart by the
    // variant's alternative.
    if (v.is_error()) return v;
    out.push_back(std::move(v));
  }
  return out;
}

Value eval_formula(std::string_view name, Context& ctx) {
  std::string key = text::to_lower(name);
  // The key is the lowercased name alone, without the row, so the cache holds for one row's
  // context. Errors are cached too.
  if (auto it = ctx.formula_cache.find(key); it != ctx.formula_cache.end()) return it->second;
  // A formula still on the stack is being computed, so meeting it again means it depends on
  // itself: with a using b and b using a, the second a stops here.
  for (const auto& k : ctx.formula_stack)
    if (k == key) return Value::error("Infinite loop detected in formula");
  const Expr* e = ctx.formulas ? ctx.formulas(name) : nullptr;
  if (!e || !e->root) return Value();
  if (ctx.formula_stack.size() >= static_cast<size_t>(kMaxFormulaNesting)) return Value::error("Infinite loop detected in formula");
  ctx.formula_stack.push_back(key);
  Value v = eval(*e->root, ctx);
  // Errors are returned as values, so the pop is reached for them as well and the stack stays
  // balanced.
  ctx.formula_stack.pop_back();
  ctx.formula_cache[key] = v;
  return v;
}

Value compare(BinOp op, const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return Value();
  // The values' own ordering comes first; the number and text rules below apply when it has no
  // answer.
  if (auto c = a.relational_cmp(b)) return Value(apply(op, *c));
  bool an, bn;
  double x = compare_key_number(a, an), y = compare_key_number(b, bn);
  if (an && bn) return Value(apply(op, x <=> y));
  if (an || bn) {
    // One side is a number, date or duration, so the other's text is read as a number. If it
    // cannot be read, the answer is false for all four operators.
    std::string t = an ? b.display() : a.display();
    auto n = parse_number_text(t);
    if (!n) return Value(false);
    // Keeps the operands in their original order, since apply depends on which side is on the
    // left.
    double p = an ? x : *n, q = an ? *n : y;
    auto c = p <=> q;
    // NaN counts as equal in this mixed case, so <= and >= give true, unlike the case of two
    // numeric sides above.
    if (c == std::partial_ordering::unordered) c = std::partial_ordering::equivalent;
    return Value(apply(op, c));
  }
  // Falls back to byte order of the display texts, where "10" comes before "9".
  int c = a.display().compare(b.display());
  return Value(apply(op, c < 0 ? std::partial_ordering::less : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent)));
}

Value arith(BinOp op, const Value& a, const Value& b) {
  if (a.kind() == Kind::Rich || b.kind() == Kind::Rich) return Value();
  if (a.is_number() && b.is_number()) {
    double x = *a.get<double>(), y = *b.get<double>();
    switch (op) {
      case BinOp::Add: return Value(x + y);
      case BinOp::Sub: return Value(x - y);
      case BinOp::Mul: return Value(x * y);
      case BinOp::Div: return Value(x / y);
      // The result takes the sign of the left side: -5 % 3 is -2.
      case BinOp::Rem: return Value(std::fmod(x, y));
      default: break;
    }
  }
  if (const DateTime* d = a.get<DateTime>()) {
    if (const std::string* s = b.get<std::string>()) {
      // Text next to a date is read as a duration, so a date + "1d" moves by a day. Text that is
      // not a duration gives null and is not joined on.
      auto span = parse_duration(*s);
      if (!span) return Value();
      return date_with_span(op, *d, *span);
    }
    if (const Span* s = b.get<Span>()) return date_with_span(op, *d, *s);
    if (const DateTime* e = b.get<DateTime>(); e && op == BinOp::Sub) return Value(date_difference(*d, *e));
  } else if (const Span* s = a.get<Span>()) {
    if (const double* x = b.get<double>(); x && (op == BinOp::Mul || op == BinOp::Div)) {
      // Scaling goes through milliseconds, so calendar months turn into 30-day lengths: one month
      // * 2 is 60 days with months 0. Anything finer than a millisecond is lost.
      double secs = static_cast<double>(span_millis(*s)) / 1000.0;
      // Dividing by zero gives a value that is not finite, which duration_from_seconds refuses, so
      // the result is null.
      auto r = duration_from_seconds(op == BinOp::Mul ? *x * secs : secs / *x);
      return r ? Value(*r) : Value();
    }
    if (const Span* t = b.get<Span>(); t && (op == BinOp::Add || op == BinOp::Sub)) {
      auto r = op == BinOp::Add ? s->checked_add(*t) : s->checked_sub(*t);
      return r ? Value(*r) : Value();
    }
  } else if (const List* l = a.get<List>()) {
    if (const List* m = b.get<List>(); m && op == BinOp::Add) {
      // Tested before copying, so an oversized list is not built first.
      if (l->items.size() + m->items.size() > kMaxListItems) return list_too_large("+");
      std::vector<Value> items = l->items;
      items.insert(items.end(), m->items.begin(), m->items.end());
      Value list = Value::list(std::move(items));
      // Few items can still be heavy or deeply nested, so the count alone is not enough.
      if (auto e = over_limits(list)) return *e;
      return list;
    }
  }
  // Links join like strings. This comes before the null tests below, so null + "a" is a joined
  // text, while null + 1 is null.
  bool texty = a.is_string() || b.is_string() || a.kind() == Kind::Link || b.kind() == Kind::Link;
  if (op == BinOp::Add && texty) {
    std::string out = a.display();
    std::string right = b.display();
    // Both lengths are known here, so the limit is tested before the joined text is allocated.
    if (out.size() + right.size() > kMaxTextBytes) return text_too_large("+");
    out += right;
    return Value(std::move(out));
  }
  if (a.is_null()) return Value();
  if (op == BinOp::Sub && a.kind() == Kind::Date && b.kind() == Kind::Date)
    return Value(date_difference(*a.get<DateTime>(), *b.get<DateTime>()));
  if (b.is_null()) return Value();
  return invalid_operator(a, b);
}

}  // namespace norv::bases
