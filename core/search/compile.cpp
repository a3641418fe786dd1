// Compiling a query tree against the index: one statement per distinct leaf, shared through the
// Context's memo tables; the leaves' matchers and patterns are compiled here too.
#include "core/search/compile.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/index/index.hpp"
#include "core/search/trigrams.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::search {

using grammar::Node;
using grammar::NodeType;
using grammar::ScopeKind;

namespace {

// Each leaf is looked up in the Context's memo tables by a key of its kind and the fields its
// result depends on, joined by this separator. On a miss its rows, matcher or pattern are made and
// appended to the Context, and the SetExpr keeps just the index. A compiled tree therefore means
// something only together with the Context it was compiled against.
constexpr char kSep = '\x01';
// Stands for a missing value in a property key, so that asking whether a property exists and
// asking for an empty value do not share one set.
constexpr char kAbsent = '\x02';
// The size limits of a query's own pattern: compiled form and matching heap.
constexpr size_t kPatternLimit = 4u << 20;

// The flag, rather than a test for an empty key, keeps the separator after an empty first field.
// Leaf kinds sharing a memo table stay apart by their first field: a tag and a kind of the same
// text give two keys.
std::string key_of(std::initializer_list<std::string_view> fields) {
  std::string k;
  bool first = true;
  for (auto f : fields) {
    if (!first) k += kSep;
    first = false;
    k.append(f);
  }
  return k;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// Decides whether term_regex may open with a word boundary. Before a character such as `#`, a
// boundary would demand a word character just to its left, and a `#` at the start of a line would
// never match.
bool is_word_start(std::string_view s) {
  if (s.empty()) return false;
  uint32_t cp;
  text::decode_utf8(s, 0, cp);
  return cp == '_' || (cp < 0x80 && std::isalnum(static_cast<int>(cp))) || text::is_alnum(cp);
}

// Reads column 0 of every row as an id. A failure while running becomes the "rejected" message
// when `match_text` is given (an FTS expression), else travels as the index error.
IdSet read_ids(index::Stmt& s, const std::string* match_text) {
  IdSet out;
  try {
    while (s.step()) out.insert(s.col_int(0));
  } catch (const Error& e) {
    // Corruption is not the query's fault, so it keeps its own error and callers can still
    // recognise it.
    if (match_text && e.kind() == error::Kind::Index && !index::Index::is_corrupt(e))
      fail(fmt::format("the index rejected the query expression `{}`: {}", *match_text, e.message()));
    throw;
  }
  return out;
}

// Nothing unless the whole value is a number: `.5`, `5.` and `1E3` pass, while `.`, `1e`, `0x10`
// and `12px` do not. The checks run on a lower-cased copy, so `E` and `INF` need no cases of their
// own.
std::optional<double> decimal_number(std::string_view v) {
  std::string s(v);
  std::string lower = s;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view body = lower;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "inf" || body == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
  if (body == "nan") return std::nan("");
  // Digits, at most one point, an optional exponent: no hex, no "nan(...)".
  size_t i = 0, digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so one side may be empty but not both.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && body[i] == 'e') {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  return std::strtod(s.c_str(), nullptr);
}

// The caller must have missed in the memo first: emplace keeps an existing entry, and a second set
// under the same key would be stored but not found again. Empty sets are kept too, which saves
// repeating a query that found nothing.
uint32_t add_set(Context& ctx, const std::string& key, IdSet ids) {
  ctx.sets.push_back(std::move(ids));
  auto idx = static_cast<uint32_t>(ctx.sets.size() - 1);
  ctx.set_memo.emplace(key, idx);
  return idx;
}

std::optional<uint32_t> memo_find(const std::unordered_map<std::string, uint32_t>& memo, const std::string& key) {
  auto it = memo.find(key);
  if (it == memo.end()) return std::nullopt;
  return it->second;
}

uint32_t task_state_set(Context& ctx, ScopeKind scope) {
  const char* state = scope == ScopeKind::Task ? "any" : scope == ScopeKind::TaskTodo ? "todo" : "done";
  std::string key = key_of({"task", state});
  if (auto hit = memo_find(ctx.set_memo, key)) return *hit;
  const char* sql = scope == ScopeKind::Task       ? "SELECT id FROM files WHERE tasks_total > 0"
                    : scope == ScopeKind::TaskTodo ? "SELECT id FROM files WHERE tasks_total > tasks_done"
                                                   : "SELECT id FROM files WHERE tasks_done > 0";
  index::Stmt s = ctx.conn->prepare(sql);
  return add_set(ctx, key, read_ids(s, nullptr));
}

// The value is compared as text, date, number and boolean at once, and one match is enough: `5.0`
// finds a stored number 5 whose text differs, and `True` finds a stored boolean 1. Names and
// values are compared both as written and folded, so an exact match does not depend on the SQL
// lower() folding like text::to_lower.
uint32_t prop_filter(Context& ctx, std::string key, const std::string& name, const std::optional<std::string>& value) {
  if (auto hit = memo_find(ctx.set_memo, key)) return *hit;
  const std::string lower_name = text::to_lower(name);
  if (!value) {
    index::Stmt s = ctx.conn->prepare("SELECT DISTINCT file_id FROM props WHERE key = ?1 OR lower(key) = ?2");
    s.bind(1, name).bind(2, lower_name);
    return add_set(ctx, key, read_ids(s, nullptr));
  }
  index::Stmt s = ctx.conn->prepare(
      "SELECT DISTINCT file_id FROM props\n"
      "                 WHERE (key = ?1 OR lower(key) = ?2)\n"
      "                   AND (v_text = ?3 OR lower(v_text) = ?4\n"
      "                     OR v_date = ?3 OR lower(v_date) = ?4\n"
      "                     OR (?5 IS NOT NULL AND v_num = ?5)\n"
      "                     OR (?6 IS NOT NULL AND v_bool = ?6))");
  const std::string lower_value = text::to_lower(*value);
  s.bind(1, name).bind(2, lower_name).bind(3, *value).bind(4, lower_value);
  // A null switches off the numeric comparison for a value that is no number; the boolean one
  // below works the same way.
  if (auto num = decimal_number(*value)) s.bind(5, *num);
  else s.bind(5, nullptr);
  if (lower_value == "true") s.bind(6, int64_t{1});
  else if (lower_value == "false") s.bind(6, int64_t{0});
  else s.bind(6, nullptr);
  return add_set(ctx, key, read_ids(s, nullptr));
}

uint32_t compile_regex_leaf(Context& ctx, const Node& n) {
  std::string key = key_of({"re", bool_text(n.case_sensitive), n.text});
  if (auto hit = memo_find(ctx.regex_memo, key)) return *hit;
  // Compiled before the index is asked, so an invalid pattern fails without a query and leaves
  // nothing behind in the Context.
  Regex re = compile_regex(n);
  // Absent means no trigrams could narrow the search, so any file may match; an empty set means
  // the index was asked and found no file.
  std::optional<IdSet> candidates;
  std::optional<std::string> full_match;
  auto trigrams = covering_trigrams(n.text, n.case_sensitive);
  if (!trigrams.empty()) {
    std::string match = trigram_match_text(trigrams);
    index::Stmt s = ctx.conn->prepare("SELECT rowid FROM notes_tri WHERE notes_tri MATCH ?1");
    s.bind(1, match);
    candidates = read_ids(s, &match);
    // The query above uses only the covering trigrams. When the pattern requires more than those,
    // the stricter expression is kept as text and not run here.
    auto all = required_trigrams(n.text, n.case_sensitive);
    if (all.size() > trigrams.size()) full_match = trigram_match_text(all);
  }
  // These three lists grow together, as one index serves them all; a push to one alone would pair
  // later patterns with the wrong candidates.
  ctx.regexes.push_back(std::move(re));
  ctx.regex_candidates.push_back(std::move(candidates));
  ctx.regex_full_match.push_back(std::move(full_match));
  auto idx = static_cast<uint32_t>(ctx.regexes.size() - 1);
  ctx.regex_memo.emplace(std::move(key), idx);
  return idx;
}

}  // namespace

// ---- leaf helpers ---------------------------------------------------------------------------------

bool has_word_char(std::string_view s) {
  // A hyphen counts here, though not in is_word_start. Text such as `***` has no such character,
  // and run_fts then gives it an empty set without asking the index.
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    i += text::decode_utf8(s, i, cp);
    if (cp == '_' || cp == '-' || (cp < 0x80 && std::isalnum(static_cast<int>(cp))) || text::is_alnum(cp)) return true;
  }
  return false;
}

// Quotes inside the text are doubled so that they cannot end the phrase. An unquoted word foo
// becomes `("foo"*)`, matching by prefix; a quoted one has no star, and content_only limits the
// match to the body column. The result is also the key into phrase_rows, so its form must stay the
// same as the one used there.
std::string fts_phrase(const Node& n) {
  std::string p = "\"";
  for (char c : n.text) {
    if (c == '"') p += '"';
    p += c;
  }
  p += '"';
  if (!n.quoted) p += '*';
  return n.content_only ? "({body} : " + p + ")" : "(" + p + ")";
}

// Words are split at Unicode whitespace, escaped and joined by `\s+`: `foo bar` becomes
// `\bfoo\s+bar`, which matches across a line break and inside `foo barn`, but not in `xfoo bar`.
// No boundary closes the pattern, so the last word matches as a prefix.
Regex term_regex(const Node& n) {
  std::vector<std::string_view> words;
  std::string_view rest = n.text;
  while (true) {
    rest = text::trim_start_unicode_ws(rest);
    if (rest.empty()) break;
    size_t i = 0;
    while (i < rest.size() && text::ws_prefix_len(rest.substr(i)) == 0) {
      uint32_t cp;
      i += text::decode_utf8(rest, i, cp);
    }
    words.push_back(rest.substr(0, i));
    rest.remove_prefix(i);
  }
  // Reached when the text is empty or all whitespace; words[0] below relies on this check.
  if (words.empty()) fail(fmt::format("`{}` has no searchable text", n.text));
  std::string pattern = is_word_start(words[0]) ? "\\b" : "";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) pattern += "\\s+";
    pattern += regex_escape(words[i]);
  }
  Regex::Options opt;
  opt.caseless = !n.case_sensitive;
  opt.literal_words = true;
  std::string err;
  auto re = Regex::compile(pattern, opt, err);
  if (!re) fail(fmt::format("cannot match `{}`: {}", n.text, err));
  return *re;
}

Regex compile_regex(const Node& n) {
  Regex::Options opt;
  opt.caseless = !n.case_sensitive;
  opt.max_compiled_bytes = kPatternLimit;
  opt.heap_limit_bytes = kPatternLimit;
  std::string err;
  auto re = Regex::compile(n.text, opt, err);
  if (!re) fail(fmt::format("invalid regular expression /{}/: {}", n.text, err));
  return *re;
}

// ---- compiling --------------------------------------------------------------------------------------

SetExpr run_fts(Context& ctx, const Node& n) {
  SetExpr e;
  switch (n.type) {
    case NodeType::And:
    case NodeType::Or:
      e.type = n.type == NodeType::And ? SetExprType::And : SetExprType::Or;
      for (const auto& c : n.children) e.children.push_back(run_fts(ctx, c));
      return e;
    case NodeType::Not:
      e.type = SetExprType::Not;
      e.children.push_back(run_fts(ctx, n.children[0]));
      return e;
    case NodeType::Any: e.type = SetExprType::All; return e;
    case NodeType::Text: {
      e.type = SetExprType::Term;
      e.case_sensitive = n.case_sensitive;
      // Case is left out of this key because fts_phrase ignores it: the same word with and without
      // case sensitivity shares one set and differs only in its matcher.
      std::string skey = key_of({"text", n.quoted ? "phrase" : "word", n.content_only ? "body" : "any", n.text});
      if (auto hit = memo_find(ctx.set_memo, skey)) {
        e.set = *hit;
      } else if (!has_word_char(n.text)) {
        e.set = add_set(ctx, skey, {});
      } else if (auto known = ctx.phrase_rows.find(fts_phrase(n)); known != ctx.phrase_rows.end()) {
        // The rows were already read for this same expression, so they are moved rather than
        // queried again. The emptied entry is erased at once; later leaves find the set through
        // the memo.
        e.set = add_set(ctx, skey, std::move(known->second));
        ctx.phrase_rows.erase(known);
      } else {
        std::string match = fts_phrase(n);
        index::Stmt s = ctx.conn->prepare("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?1");
        s.bind(1, match);
        e.set = add_set(ctx, skey, read_ids(s, &match));
      }
      // The matcher is made even when the set is empty, since range_matches tests a term inside a
      // region by its matcher alone. Quoting and content_only are not in the key, as term_regex
      // does not read them.
      std::string mkey = key_of({"term", bool_text(n.case_sensitive), n.text});
      if (auto hit = memo_find(ctx.matcher_memo, mkey)) {
        e.matcher = *hit;
      } else {
        ctx.matchers.push_back(term_regex(n));
        e.matcher = static_cast<uint32_t>(ctx.matchers.size() - 1);
        ctx.matcher_memo.emplace(std::move(mkey), e.matcher);
      }
      return e;
    }
    case NodeType::Path: {
      e.type = SetExprType::Set;
      std::string key = key_of({"path", bool_text(n.file_name), bool_text(n.case_sensitive), n.text});
      if (auto hit = memo_find(ctx.set_memo, key)) {
        e.set = *hit;
        return e;
      }
      // The needle is folded once and each path as it is compared. An empty needle is found in
      // every path.
      const std::string needle = n.case_sensitive ? n.text : text::to_lower(n.text);
      IdSet ids;
      for (const auto& [id, path] : ctx.all_paths()) {
        std::string_view hay = path;
        if (n.file_name) {
          auto slash = hay.rfind('/');
          if (slash != std::string_view::npos) hay.remove_prefix(slash + 1);
        }
        bool found = n.case_sensitive ? hay.find(needle) != std::string_view::npos
                                      : text::to_lower(hay).find(needle) != std::string::npos;
        if (found) ids.insert(id);
      }
      e.set = add_set(ctx, key, std::move(ids));
      return e;
    }
    case NodeType::Tag: {
      e.type = SetExprType::Set;
      std::string key = key_of({"tag", n.text});
      if (auto hit = memo_find(ctx.set_memo, key)) {
        e.set = *hit;
        return e;
      }
      // A tag also finds the tags nested under it: `a` matches `a` and `a/b` but not `ab`, because
      // the prefix compared includes the slash.
      index::Stmt s = ctx.conn->prepare(
          "SELECT DISTINCT file_id FROM tags\n"
          "         WHERE tag = ?1 OR lower(tag) = ?2\n"
          "            OR substr(tag, 1, ?3) = ?4 OR substr(lower(tag), 1, ?3) = ?5");
      const std::string lower = text::to_lower(n.text);
      // SQLite's substr counts characters in text, not bytes: `café` is 4 characters in 5 bytes,
      // so the prefix with its slash is 5 long. A byte count would cut the wrong length.
      int64_t chars = 0;
      for (size_t i = 0; i < n.text.size();) {
        uint32_t cp;
        i += text::decode_utf8(n.text, i, cp);
        ++chars;
      }
      s.bind(1, n.text).bind(2, lower).bind(3, chars + 1).bind(4, n.text + "/").bind(5, lower + "/");
      e.set = add_set(ctx, key, read_ids(s, nullptr));
      return e;
    }
    case NodeType::Kind: {
      e.type = SetExprType::Set;
      std::string name(types::kind_name(n.kind));
      std::string key = key_of({"kind", name});
      if (auto hit = memo_find(ctx.set_memo, key)) {
        e.set = *hit;
        return e;
      }
      index::Stmt s = ctx.conn->prepare("SELECT id FROM files WHERE kind = ?1");
      s.bind(1, name);
      e.set = add_set(ctx, key, read_ids(s, nullptr));
      return e;
    }
    case NodeType::Prop: {
      e.type = SetExprType::Set;
      std::string key = key_of({"prop", n.text, n.value ? std::string_view(*n.value) : std::string_view(&kAbsent, 1)});
      e.set = prop_filter(ctx, std::move(key), n.text, n.value);
      return e;
    }
    case NodeType::Regex:
      e.type = SetExprType::Regex;
      e.regex = compile_regex_leaf(ctx, n);
      return e;
    case NodeType::Scoped: {
      const Node& inner = n.children[0];
      const bool task = n.scope == ScopeKind::Task || n.scope == ScopeKind::TaskTodo || n.scope == ScopeKind::TaskDone;
      if (task) {
        uint32_t state = task_state_set(ctx, n.scope);
        // The task counts alone answer a task scope with nothing inside, so it becomes a plain set
        // and no file text has to be read.
        if (inner.type == NodeType::Any) {
          e.type = SetExprType::Set;
          e.set = state;
          return e;
        }
        // The state set only narrows the files: file_matches does not look at it and still checks
        // the inner query against each task line.
        e.restrict = state;
      }
      e.type = SetExprType::Within;
      e.region = n.scope;
      e.children.push_back(run_fts(ctx, inner));
      return e;
    }
  }
  return e;
}

}  // namespace norv::search
