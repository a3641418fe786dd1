// The methods every value answers, the lambda methods, and the dispatch to the type handlers.
#include "core/bases/methods.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/bases/regex.hpp"
#include "core/bases/saturate.hpp"
#include "core/text/unicode.hpp"

namespace norv::bases {

namespace {

// Decides what a method call on a value does. eval_method sees the argument nodes first: type and
// emptiness questions are answered even for Null, map, filter and reduce evaluate their body once
// per item under a pushed Frame, and the remaining names go on to call_method with evaluated
// arguments. That tries slice, contains and reverse before it switches on the receiver's kind.
// Failures travel as error Values, so a caller has to test is_error before it uses a result. The
// lower-case name drives the lookup, while the name as written is there for messages.
bool ascii_ieq(std::string_view a, std::string_view b) { return text::ascii_iequal(a, b); }

// want has to be lower-case already, as eval_method makes it. Links and Rich values answer to
// their own kind name and to "string" as well.
bool is_type(const Value& v, std::string_view want) {
  if (want == "any") return true;
  if (want == v.kind_name()) return true;
  return want == "string" && (v.kind() == Kind::Link || v.kind() == Kind::Rich);
}

// NaN counts as empty while 0 does not. Kinds without a case, such as booleans and dates, are not
// empty.
bool is_empty(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return true;
    case Kind::Number: return std::isnan(*v.get<double>());
    case Kind::String: return v.get<std::string>()->empty();
    case Kind::List: return v.get<List>()->items.empty();
    case Kind::Object: return v.get<Object>()->entries.empty();
    default: return false;
  }
}

// Items of a List, or the values of an Object.
std::optional<std::vector<Value>> lambda_items(const Value& v) {
  // The items are copied, so the body runs over a list of its own. Objects lose their keys here:
  // filter on an object yields a List of values.
  if (const List* l = v.get<List>()) return l->items;
  if (const Object* o = v.get<Object>()) {
    std::vector<Value> out;
    out.reserve(o->entries.size());
    for (const auto& e : o->entries) out.push_back(e.second);
    return out;
  }
  return std::nullopt;
}

// Stops at the first error. For filter the item itself is kept when the result is truthy; for map
// the result goes to the ListBuilder, which can refuse it.
Value run_items(std::vector<Value> items, const Node& body, Context& ctx, bool filter) {
  std::vector<Value> kept;
  ListBuilder mapped;
  for (size_t i = 0; i < items.size(); ++i) {
    // The frame holds a copy of the item, which leaves items[i] intact to be moved into kept
    // below. The middle slot is the accumulator that reduce fills.
    ctx.frames.push_back(Frame{items[i], std::nullopt, static_cast<double>(i)});
    Value r = eval(body, ctx);
    // Popped before the error test, so that the early return leaves ctx.frames as deep as it was.
    ctx.frames.pop_back();
    if (r.is_error()) return r;
    if (filter) {
      if (r.truthy()) kept.push_back(std::move(items[i]));
    } else if (!mapped.push(std::move(r))) {
      return mapped.error();
    }
  }
  return filter ? Value::list(std::move(kept)) : mapped.finish();
}

// Characters (Unicode scalar values) of a UTF-8 text, as byte offsets; one past the end last.
std::vector<size_t> char_starts(std::string_view s) {
  // A byte of the form 10xxxxxx continues a character. "héy" takes 4 bytes and gives {0, 1, 3, 4},
  // so character k spans starts[k] to starts[k + 1] and the count is size() - 1.
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  out.push_back(s.size());
  return out;
}

// Turns argument k into a position from 0 to len; a missing or non-number argument gives the
// fallback. With len 5, -2 becomes 3, -9 becomes 0 and 8 becomes 5.
size_t slice_bound(const ArgValues& args, size_t k, size_t len, size_t fallback) {
  if (args.size() <= k) return fallback;
  const double* d = args[k].get<double>();
  if (!d) return fallback;
  int64_t n = saturate_i64(*d);
  if (n < 0) {
    uint64_t back = magnitude(n);
    return back >= len ? 0 : len - static_cast<size_t>(back);
  }
  return std::min(static_cast<uint64_t>(n), static_cast<uint64_t>(len));
}

Value slice(const Value& r, const ArgValues& args) {
  if (const List* l = r.get<List>()) {
    size_t len = l->items.size();
    // Raising b to at least a makes a reversed range empty: slice(3, 1) on five items gives a = b
    // = 3. Without it the iterators would be out of order.
    size_t a = slice_bound(args, 0, len, 0), b = std::max(a, slice_bound(args, 1, len, len));
    return Value::list(std::vector<Value>(l->items.begin() + static_cast<ptrdiff_t>(a), l->items.begin() + static_cast<ptrdiff_t>(b)));
  }
  if (r.is_string() || r.kind() == Kind::Link) {
    std::string t = r.display();
    // Text is cut by characters: slice(1, 2) on "héy" takes the two bytes from offset 1 and gives
    // "é". The extra end entry lets b equal len.
    auto starts = char_starts(t);
    size_t len = starts.size() - 1;
    size_t a = slice_bound(args, 0, len, 0), b = std::max(a, slice_bound(args, 1, len, len));
    return Value(t.substr(starts[a], starts[b] - starts[a]));
  }
  return Value::error(fmt::format("Cannot find function \"slice\" on type {}", r.type_name()));
}

Value reverse(const Value& r, const std::string& name) {
  if (const std::string* s = r.get<std::string>()) {
    auto starts = char_starts(*s);
    std::string out;
    out.reserve(s->size());
    // Walks the starts backwards but copies the bytes of a character in order, so multi-byte
    // characters stay whole: "héy" becomes "yéh".
    for (size_t k = starts.size() - 1; k > 0; --k) out.append(*s, starts[k - 1], starts[k] - starts[k - 1]);
    return Value(std::move(out));
  }
  if (const List* l = r.get<List>()) return Value::list(std::vector<Value>(l->items.rbegin(), l->items.rend()));
  return no_such_method(name, r);
}

}  // namespace

Value no_such_method(std::string_view name, const Value& receiver) {
  return Value::error(fmt::format("Cannot find function \"{}\" on type {}", name, receiver.type_name()));
}

Value not_enough_arguments(std::string_view name) {
  return Value::error(fmt::format("Cannot call function \"{}\", not enough arguments.", name));
}

Value type_error(std::string_view function, std::string_view parameter, std::string_view expected, const Value& given) {
  return Value::error(fmt::format("Type error in \"{}\", parameter \"{}\". Expected {}, given {}.", function, parameter, expected,
                                  given.type_name()));
}

// Leading # signs are dropped on both sides and ASCII case is ignored. A nested tag matches its
// parent but not the reverse: "#Project/alpha" matches "project", while "projects" fails because
// no slash follows the prefix.
bool tag_matches(std::string_view text, std::string_view tag) {
  while (!text.empty() && text[0] == '#') text.remove_prefix(1);
  while (!tag.empty() && tag[0] == '#') tag.remove_prefix(1);
  if (ascii_ieq(text, tag)) return true;
  return text.size() > tag.size() && text[tag.size()] == '/' && ascii_ieq(text.substr(0, tag.size()), tag);
}

// A File answers without row access; links and other values need ctx.rows. A link's stored
// resolution is preferred to a new lookup.
std::optional<std::string> path_of(const Value& v, Context& ctx) {
  if (v.is_null()) return std::nullopt;
  if (const File* f = v.get<File>()) return f->path;
  if (!ctx.rows) return std::nullopt;
  if (const Link* l = v.get<Link>()) return l->resolved ? l->resolved : ctx.rows->resolve_link(l->target);
  return ctx.rows->resolve_link(v.display());
}

// Gives a Boolean or, for a kind without the method, an error. call_method relies on that when it
// dereferences get<bool>() for containsall and containsany.
Value contains(const Value& r, const Value& x, Context& ctx) {
  switch (r.kind()) {
    case Kind::String:
    case Kind::Link: return Value(r.display().find(x.display()) != std::string::npos);
    case Kind::List: {
      const std::string* xs = x.get<std::string>();
      for (const auto& item : r.get<List>()->items) {
        if (item.loosely_eq(x)) return Value(true);
        // Tag matching applies when the item is text starting with #, so a list holding
        // "#book/novel" contains "book".
        if (xs) {
          const std::string* s = item.get<std::string>();
          if (s && !s->empty() && (*s)[0] == '#' && tag_matches(*s, *xs)) return Value(true);
        }
      }
      return Value(false);
    }
    case Kind::Object: {
      std::string key = x.display();
      for (const auto& e : r.get<Object>()->entries)
        if (ascii_ieq(e.first, key)) return Value(true);
      return Value(false);
    }
    case Kind::File: {
      // For a file the question is whether it links to x; an x that gives no path answers false.
      auto p = path_of(x, ctx);
      if (!p || !ctx.rows) return Value(false);
      return Value(ctx.rows->has_link(r.get<File>()->path, *p));
    }
    default: return no_such_method("contains", r);
  }
}

Value eval_method(const Value& r, const std::string& name, const std::string& lower, ArgNodes args, Context& ctx) {
  if (r.is_error()) return r;
  // Deferred, because map, filter and reduce need their nodes unevaluated. The variant holds a
  // Value when evaluation failed and the argument list otherwise.
  auto evaluated = [&]() { return eval_args(args, ctx); };
  if (lower == "istype") {
    auto a = evaluated();
    if (auto* e = std::get_if<Value>(&a)) return *e;
    auto& vals = std::get<std::vector<Value>>(a);
    std::string want = text::ascii_lower(vals.empty() ? std::string() : vals[0].display());
    return Value(is_type(r, want));
  }
  if (lower == "tostring") return Value(r.is_null() ? std::string("null") : r.display());
  if (lower == "istruthy") return Value(r.truthy());
  if (lower == "isempty") return Value(is_empty(r));
  // The remaining methods on Null give Null before their arguments are evaluated, so an error
  // inside an argument does not surface. Moving this up would take istype and isempty away from
  // Null.
  if (r.is_null()) return Value();
  if (lower == "map" || lower == "filter") {
    if (args.empty()) return not_enough_arguments(lower);
    auto items = lambda_items(r);
    if (!items) return no_such_method(name, r);
    return run_items(std::move(*items), *args[0], ctx, lower == "filter");
  }
  if (lower == "reduce") {
    const List* l = r.get<List>();
    if (!l) return no_such_method(name, r);
    if (args.size() < 2) return not_enough_arguments("reduce");
    // The starting value is evaluated outside the item frames. For [1, 2, 3] with start 10 and a
    // body that adds item and accumulator, acc goes 11, 13, 16; an empty list returns the start.
    Value acc = eval(*args[1], ctx);
    if (acc.is_error()) return acc;
    std::vector<Value> items = l->items;
    for (size_t i = 0; i < items.size(); ++i) {
      ctx.frames.push_back(Frame{std::move(items[i]), std::move(acc), static_cast<double>(i)});
      Value next = eval(*args[0], ctx);
      ctx.frames.pop_back();
      if (next.is_error()) return next;
      // Checked at each step, so an accumulator that keeps growing is stopped before the next
      // round builds on it.
      if (auto e = over_limits(next)) return *e;
      acc = std::move(next);
    }
    return acc;
  }
  auto a = evaluated();
  if (auto* e = std::get_if<Value>(&a)) return *e;
  return call_method(r, lower, name, std::get<std::vector<Value>>(a), ctx);
}

Value call_method(const Value& r, const std::string& lower, const std::string& name, const ArgValues& args, Context& ctx) {
  static const Value null;
  if (lower == "slice") return slice(r, args);
  if (lower == "contains") return contains(r, args.empty() ? null : args[0], ctx);
  if (lower == "reverse") return reverse(r, name);
  if (lower == "containsall" || lower == "containsany") {
    if (args.empty()) return not_enough_arguments(name);
    bool any = false;
    for (const auto& x : args) {
      Value c = contains(r, x, ctx);
      if (c.is_error()) return c;
      bool hit = *c.get<bool>();
      // One miss settles containsall, whereas containsany goes through the remaining arguments.
      if (lower == "containsall" && !hit) return Value(false);
      any = any || hit;
    }
    return Value(lower == "containsall" ? true : any);
  }
  // The kind is matched before each get is dereferenced, so the pointer is not null. Kinds without
  // a handler, such as Boolean and Duration, end in no_such_method.
  switch (r.kind()) {
    case Kind::Number: return number_method(*r.get<double>(), r, lower, name, args);
    case Kind::String: return string_method(*r.get<std::string>(), r, lower, name, args);
    case Kind::Link: return link_method(*r.get<Link>(), r, lower, name, args, ctx);
    case Kind::Date: return date_method(*r.get<DateTime>(), r, lower, name, args);
    case Kind::List: return list_method(*r.get<List>(), r, lower, name, args);
    case Kind::Object: return object_method(*r.get<Object>(), r, lower, name, args);
    case Kind::File: return file_method(*r.get<File>(), r, lower, name, args, ctx);
    case Kind::RegExp:
      if (lower == "matches") return regex_is_match(*r.get<RegExp>(), args.empty() ? std::string() : args[0].display());
      return no_such_method(name, r);
    default: return no_such_method(name, r);
  }
}

}  // namespace norv::bases
