// Regular-expression values: compiling with flags, the per-thread cache, matching and replacing.
#include "core/bases/regex.hpp"

#include <list>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "core/bases/saturate.hpp"
#include "core/error.hpp"
#include "core/text/unicode.hpp"

namespace norv::bases {

namespace {

// One cache for the whole process: compiled patterns are shared between threads, and a long-lived
// server's many worker threads would otherwise each hold their own full cache.
struct Cache {
  // The entry keeps its own copy of the key because by_key stores only a view of it.
  struct Entry {
    std::string key;
    std::shared_ptr<const Compiled> value;
    size_t bytes = 0;
  };
  std::mutex lock;
  std::list<Entry> order;  // most recent first
  // Keys are views into the strings held by `order`. List nodes never move, so views and iterators
  // stay valid when entries are reordered, but an entry must leave this map before its node is
  // destroyed.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_key;
  // Sum of Entry::bytes over `order`; it changes only together with the list, under `lock`.
  size_t bytes = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

// What an entry costs: its key, and the pattern text and compiled code or the error text it holds.
size_t weight(const std::string& key, const Compiled& c) {
  size_t held = 0;
  if (auto* re = std::get_if<regex::Regex>(&c)) held = re->pattern().size() + re->compiled_bytes();
  else held = std::get<std::string>(c).size();
  // An invalid pattern with a 10-byte key and a 40-byte error text weighs 10 + 40 + 256 = 306.
  return key.size() + held + 256;
}

// The position after the character at `i` (an empty match must move on by a whole character).
size_t next_char(std::string_view s, size_t i) {
  // One past the end makes `pos <= s.size()` fail in each_match; returning the size itself would
  // find the same empty match at the end again and again.
  if (i >= s.size()) return s.size() + 1;
  uint32_t cp;
  return i + text::decode_utf8(s, i, cp);
}

// Every match left to right; an empty match right where the previous one ended is skipped.
template <class F>
void each_match(const regex::Regex& re, std::string_view s, bool all, F&& f) {
  // Searches get the whole subject and a start position, so offsets stay relative to `s`. With
  // `a*` on "baa", the empty match at 0 is reported, then 1 to 3; the empty match at 3 touches the
  // previous end and is skipped, and position 4 ends the loop.
  size_t pos = 0;
  std::optional<size_t> last_end;
  while (pos <= s.size()) {
    auto g = re.find_groups(s, pos);
    if (!g || !(*g)[0]) return;
    auto [b, e] = *(*g)[0];
    if (b == e && last_end && b == *last_end) {
      pos = next_char(s, b);
      continue;
    }
    f(*g);
    if (!all) return;
    last_end = e;
    pos = b == e ? next_char(s, e) : e;
  }
}

// The result points into `c`, so callers hold the shared_ptr from compile_cached while they use
// it. On null, `err` holds the value to return.
const regex::Regex* regex_of(const Compiled& c, Value& err) {
  if (auto* msg = std::get_if<std::string>(&c)) {
    err = Value::error(*msg);
    return nullptr;
  }
  return &std::get<regex::Regex>(c);
}

Value too_large(std::string_view what) {
  return Value::error(fmt::format("{} would be longer than {} bytes", what, kMaxTextBytes));
}

}  // namespace

Compiled compile_regex(std::string_view pattern, std::string_view flags) {
  std::string inline_flags;
  // Walking a fixed list drops duplicates and other flags: "gsi" becomes the prefix "(?is)". The
  // `g` flag matters only to regex_replace.
  for (char f : {'i', 'm', 's'})
    if (flags.find(f) != std::string_view::npos) inline_flags += f;
  std::string text;
  if (!inline_flags.empty()) text = "(?" + inline_flags + ")";
  for (size_t i = 0; i < pattern.size(); ++i) {
    // An escape is consumed as a pair, so the second backslash of `\\/` cannot be taken for the
    // start of `\/`. Only `\/` loses its backslash; a single backslash at the very end is copied
    // as it is.
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] != '/') text += '\\';
      text += pattern[++i];
      continue;
    }
    text += pattern[i];
  }
  regex::Regex::Options opt;
  // A bound on each cached pattern keeps the cache's memory bounded too.
  opt.max_compiled_bytes = size_t(1) << 20;
  std::string error;
  auto re = regex::Regex::compile(text, opt, error);
  if (!re) return fmt::format("Invalid regular expression: {}", error);
  return *re;
}

std::shared_ptr<const Compiled> compile_cached(std::string_view pattern, std::string_view flags) {
  Cache& c = cache();
  // The length prefix keeps pattern and flags apart: pattern "a" with flag "i" gives "1:ai",
  // pattern "ai" without flags gives "2:ai".
  std::string key = fmt::format("{}:{}{}", pattern.size(), pattern, flags);
  {
    std::lock_guard<std::mutex> hold(c.lock);
    if (auto it = c.by_key.find(key); it != c.by_key.end()) {
      // Splicing moves the node without invalidating its iterator, so by_key needs no update.
      c.order.splice(c.order.begin(), c.order, it->second);
      return it->second->value;
    }
  }
  // Compiled outside the lock; two threads that miss together both compile, and one entry stays.
  auto result = std::make_shared<const Compiled>(compile_regex(pattern, flags));
  const size_t bytes = weight(key, *result);
  // If stored, such an entry would make the eviction loop below drop all the others and finally
  // itself.
  if (bytes > kRegexCacheBytes) return result;
  std::lock_guard<std::mutex> hold(c.lock);
  // The lock was released while compiling, so another thread may have stored this key; its result
  // is used and the new one dropped.
  if (auto it = c.by_key.find(key); it != c.by_key.end()) return it->second->value;
  c.order.push_front(Cache::Entry{std::move(key), result, bytes});
  // The view has to come from the stored key, since `key` has been moved from.
  c.by_key.emplace(c.order.front().key, c.order.begin());
  c.bytes += bytes;
  while (c.order.size() > kRegexCacheEntries || c.bytes > kRegexCacheBytes) {
    c.bytes -= c.order.back().bytes;
    // Erased before pop_back, because the map's key is a view into that node. A result already
    // handed out survives eviction through its shared_ptr.
    c.by_key.erase(c.order.back().key);
    c.order.pop_back();
  }
  return result;
}

size_t regex_cache_size() {
  std::lock_guard<std::mutex> hold(cache().lock);
  return cache().order.size();
}

size_t regex_cache_bytes() {
  std::lock_guard<std::mutex> hold(cache().lock);
  return cache().bytes;
}

Value regex_is_match(const RegExp& r, std::string_view subject) {
  auto c = compile_cached(r.pattern, r.flags);
  Value err;
  const regex::Regex* re = regex_of(*c, err);
  if (!re) return err;
  // A failure while matching becomes an Error value, as a failed compile does.
  try {
    return Value(re->find(subject).has_value());
  } catch (const Error& e) {
    return Value::error(e.what());
  }
}

Value regex_split(std::string_view s, const RegExp& r) {
  auto c = compile_cached(r.pattern, r.flags);
  Value err;
  const regex::Regex* re = regex_of(*c, err);
  if (!re) return err;
  std::vector<Value> out;
  // `start` is the end of the previous match. Splitting "a,b,c" at "," adds "a" and "b" in the
  // callback and "c" after it; without a match the whole subject is the one item.
  size_t start = 0;
  try {
    bool over = false;
    each_match(*re, s, true, [&](const regex::Regex::Groups& g) {
      if (over) return;
      out.emplace_back(std::string(s.substr(start, g[0]->first - start)));
      start = g[0]->second;
      // The tail still adds one item, so a million pieces here would make 1,000,001. The callback
      // cannot stop the scan; it only ignores later matches.
      over = out.size() >= kMaxListItems;
    });
    if (over) return Value::error(fmt::format("split would give more than {} items", kMaxListItems));
  } catch (const Error& e) {
    return Value::error(e.what());
  }
  out.emplace_back(std::string(s.substr(start)));
  return Value::list(std::move(out));
}

std::vector<TemplatePiece> translate_template(std::string_view t) {
  std::vector<TemplatePiece> out;
  // Neighbouring literal text is merged into one piece.
  auto lit = [&](std::string_view s) {
    if (out.empty() || out.back().kind != TemplatePiece::Kind::Literal) out.push_back({});
    out.back().text += s;
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '$' || i + 1 >= t.size()) {
      lit(t.substr(i, 1));
      ++i;
      continue;
    }
    char n = t[i + 1];
    if (n == '$') {
      lit("$");
      i += 2;
    } else if (n == '&') {
      out.push_back({TemplatePiece::Kind::Group, "", 0});
      i += 2;
    } else if (digit(n)) {
      int g = n - '0';
      i += 2;
      // At most two digits are read, whatever groups the pattern has: "$123" is group 12 followed
      // by the text "3".
      if (i < t.size() && digit(t[i])) g = g * 10 + (t[i++] - '0');
      out.push_back({TemplatePiece::Kind::Group, "", g});
    } else if (n == '<') {
      size_t close = t.find('>', i + 2);
      // Without a closing ">" the rest of the template is the name.
      std::string_view name = close == std::string_view::npos ? t.substr(i + 2) : t.substr(i + 2, close - i - 2);
      out.push_back({TemplatePiece::Kind::Named, std::string(name), 0});
      i = close == std::string_view::npos ? t.size() : close + 1;
    } else {
      lit("$");
      ++i;
    }
  }
  return out;
}

Value regex_replace(std::string_view s, const RegExp& r, std::string_view tmpl) {
  auto c = compile_cached(r.pattern, r.flags);
  Value err;
  const regex::Regex* re = regex_of(*c, err);
  if (!re) return err;
  auto pieces = translate_template(tmpl);
  // Runs parallel to `pieces`, so each name is looked up once and not for every match.
  std::vector<int> named;
  for (const auto& p : pieces) named.push_back(p.kind == TemplatePiece::Kind::Named ? re->group_number(p.text) : -1);
  std::string out;
  size_t start = 0;
  bool over = false;
  try {
    each_match(*re, s, r.flags.find('g') != std::string::npos, [&](const regex::Regex::Groups& g) {
      if (over) return;
      out += s.substr(start, g[0]->first - start);
      for (size_t k = 0; k < pieces.size(); ++k) {
        const auto& p = pieces[k];
        if (p.kind == TemplatePiece::Kind::Literal) {
          out += p.text;
          continue;
        }
        int n = p.kind == TemplatePiece::Kind::Group ? p.group : named[k];
        // A negative number, one beyond the last group, or a group without a value adds nothing.
        if (n >= 0 && static_cast<size_t>(n) < g.size() && g[n]) out += s.substr(g[n]->first, g[n]->second - g[n]->first);
      }
      start = g[0]->second;
      over = out.size() > kMaxTextBytes;
    });
  } catch (const Error& e) {
    return Value::error(e.what());
  }
  if (over) return too_large("replace");
  out += s.substr(start);
  // The text after the last match can also pass the limit, so the size is checked again.
  if (out.size() > kMaxTextBytes) return too_large("replace");
  return Value(std::move(out));
}

}  // namespace norv::bases
