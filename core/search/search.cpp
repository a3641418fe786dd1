// The search engine: compiling a query tree against the index (one statement per distinct leaf,
// shared through memo tables), planning candidates, ranking, and lazy verification in rank order.
#include "core/search/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/pool.hpp"
#include "core/search/snippet.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/reindex.hpp"
#include "core/vault/vault.hpp"

namespace norv::search {

using grammar::Node;
using grammar::NodeType;
using grammar::ScopeKind;

namespace {

[[noreturn]] void fail(std::string message) { throw Error::other("", std::move(message)); }

constexpr char kSep = '\x01';
constexpr char kAbsent = '\x02';
constexpr size_t kMaxParams = 900;
// Runs of equal scores longer than this are ordered from one scan of the stamp index.
constexpr size_t kLongRun = 64;
// Up to this many hits have their snippets cut on the calling thread.
constexpr size_t kSerialSnippets = 32;
// The size limits of a query's own pattern: compiled form and matching heap.
constexpr size_t kPatternLimit = 4u << 20;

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
    if (match_text && e.kind() == error::Kind::Index)
      fail(fmt::format("the index rejected the query expression `{}`: {}", *match_text, e.message()));
    throw;
  }
  return out;
}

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
  Regex re = compile_regex(n);
  std::optional<IdSet> candidates;
  auto trigrams = required_trigrams(n.text, n.case_sensitive);
  if (!trigrams.empty()) {
    std::string match = trigram_match_text(trigrams);
    index::Stmt s = ctx.conn->prepare("SELECT rowid FROM notes_tri WHERE notes_tri MATCH ?1");
    s.bind(1, match);
    candidates = read_ids(s, &match);
  }
  ctx.regexes.push_back(std::move(re));
  ctx.regex_candidates.push_back(std::move(candidates));
  auto idx = static_cast<uint32_t>(ctx.regexes.size() - 1);
  ctx.regex_memo.emplace(std::move(key), idx);
  return idx;
}

}  // namespace

const IdSet& Context::universe() {
  if (!universe_) {
    universe_.emplace();
    if (all_paths_) {
      for (const auto& [id, _] : *all_paths_) universe_->insert(id);
    } else if (conn) {
      index::Stmt s = conn->prepare("SELECT id FROM files WHERE kind != 'config'");
      while (s.step()) universe_->insert(s.col_int(0));
    }
  }
  return *universe_;
}

const std::vector<std::pair<int64_t, std::string>>& Context::all_paths() {
  if (!all_paths_) {
    all_paths_.emplace();
    if (conn) {
      index::Stmt s = conn->prepare("SELECT id, path FROM files WHERE kind != 'config'");
      while (s.step()) all_paths_->emplace_back(s.col_int(0), s.col_text(1));
    }
  }
  return *all_paths_;
}

// ---- leaf helpers ---------------------------------------------------------------------------------

bool has_word_char(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    i += text::decode_utf8(s, i, cp);
    if (cp == '_' || cp == '-' || (cp < 0x80 && std::isalnum(static_cast<int>(cp))) || text::is_alnum(cp)) return true;
  }
  return false;
}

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
  if (words.empty()) fail(fmt::format("`{}` has no searchable text", n.text));
  std::string pattern = is_word_start(words[0]) ? "\\b" : "";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) pattern += "\\s+";
    pattern += regex_escape(words[i]);
  }
  Regex::Options opt;
  opt.caseless = !n.case_sensitive;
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

namespace {

bool ascii_alnum(uint32_t c) { return c < 0x80 && std::isalnum(static_cast<int>(c)); }

// Extended mode ((?x) and friends) makes blanks and # comments in the pattern text meaningless,
// so no literal run can be trusted.
bool has_extended_flag(std::string_view p) {
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] == '\\') {
      ++i;
      continue;
    }
    if (p[i] != '(' || p[i + 1] != '?') continue;
    for (size_t j = i + 2; j < p.size(); ++j) {
      char c = p[j];
      if (c == 'x') return true;
      if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-' && c != '^') break;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> required_trigrams(std::string_view p, bool case_sensitive) {
  if (p.find('|') != std::string_view::npos || has_extended_flag(p)) return {};
  using Run = std::vector<std::string>;  // characters
  std::vector<Run> runs;
  Run cur;
  int depth = 0;
  auto close = [&] {
    if (cur.size() >= 3) runs.push_back(cur);
    cur.clear();
  };
  auto skip_past = [&](size_t& i, char end) {
    size_t j = p.find(end, i);
    i = j == std::string_view::npos ? p.size() : j + 1;
  };
  size_t i = 0;
  while (i < p.size()) {
    uint32_t cp;
    size_t len = text::decode_utf8(p, i, cp);
    std::string ch(p.substr(i, len));
    i += len;
    switch (cp) {
      case '$':
      case '.':
      case '^': close(); continue;
      case '(':
        close();
        ++depth;
        continue;
      case ')':
        close();
        if (depth > 0) --depth;
        continue;
      case '*':
      case '+':
      case '?':
      case '{':
        if (!cur.empty()) cur.pop_back();
        close();
        if (cp == '{') skip_past(i, '}');
        continue;
      case '[': {
        close();
        if (i < p.size() && p[i] == '^') ++i;
        if (i < p.size() && p[i] == ']') ++i;  // a leading ] is a member, not the end
        while (i < p.size() && p[i] != ']') i += p[i] == '\\' ? 2 : 1;
        i = std::min(p.size(), i + 1);
        continue;
      }
      case '\\': {
        if (i >= p.size()) {
          close();
          continue;
        }
        uint32_t c2;
        size_t l2 = text::decode_utf8(p, i, c2);
        std::string esc(p.substr(i, l2));
        i += l2;
        if (ascii_alnum(c2)) {
          close();
          // Escapes with arguments: their argument characters are not literals of the subject.
          char e = static_cast<char>(c2);
          auto braced = [&](char open, char end) {
            if (i < p.size() && p[i] == open) {
              skip_past(i, end);
              return true;
            }
            return false;
          };
          if (e == 'x') {
            if (!braced('{', '}'))
              for (int k = 0; k < 2 && i < p.size() && std::isxdigit(static_cast<unsigned char>(p[i])); ++k) ++i;
          } else if (e == 'c') {
            if (i < p.size()) ++i;
          } else if (e == 'o' || e == 'N' || e == 'u') {
            braced('{', '}');
          } else if (e == 'p' || e == 'P') {
            if (!braced('{', '}') && i < p.size()) ++i;
          } else if (e == 'g' || e == 'k') {
            if (!braced('{', '}') && !braced('<', '>') && !braced('\'', '\'')) {
              if (i < p.size() && (p[i] == '+' || p[i] == '-')) ++i;
              while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) ++i;
            }
          } else if (std::isdigit(static_cast<unsigned char>(e))) {
            while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) ++i;
          }
          continue;
        }
        if (depth == 0) cur.push_back(esc);
        continue;
      }
      default:
        if (depth == 0) cur.push_back(ch);
        else close();
    }
  }
  close();
  if (!case_sensitive) {
    std::erase_if(runs, [](const Run& r) {
      for (const auto& ch : r) {
        uint32_t cp;
        text::decode_utf8(ch, 0, cp);
        if (cp >= 0xAA && text::is_alphabetic(cp)) return true;
      }
      return false;
    });
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.size() > b.size(); });
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& r : runs) {
    for (size_t k = 0; k + 3 <= r.size(); ++k) {
      std::string t = r[k] + r[k + 1] + r[k + 2];
      if (seen.insert(t).second) out.push_back(std::move(t));
    }
  }
  return out;
}

std::string trigram_match_text(const std::vector<std::string>& trigrams) {
  std::string m;
  for (size_t i = 0; i < trigrams.size(); ++i) {
    if (i) m += " AND ";
    m += '"';
    for (char c : trigrams[i]) {
      if (c == '"') m += '"';
      m += c;
    }
    m += '"';
  }
  return m;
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
      std::string skey = key_of({"text", n.quoted ? "phrase" : "word", n.content_only ? "body" : "any", n.text});
      if (auto hit = memo_find(ctx.set_memo, skey)) {
        e.set = *hit;
      } else if (!has_word_char(n.text)) {
        e.set = add_set(ctx, skey, {});
      } else if (auto known = ctx.phrase_rows.find(fts_phrase(n)); known != ctx.phrase_rows.end()) {
        e.set = add_set(ctx, skey, std::move(known->second));
        ctx.phrase_rows.erase(known);
      } else {
        std::string match = fts_phrase(n);
        index::Stmt s = ctx.conn->prepare("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?1");
        s.bind(1, match);
        e.set = add_set(ctx, skey, read_ids(s, &match));
      }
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
      index::Stmt s = ctx.conn->prepare(
          "SELECT DISTINCT file_id FROM tags\n"
          "         WHERE tag = ?1 OR lower(tag) = ?2\n"
          "            OR substr(tag, 1, ?3) = ?4 OR substr(lower(tag), 1, ?3) = ?5");
      const std::string lower = text::to_lower(n.text);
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
        if (inner.type == NodeType::Any) {
          e.type = SetExprType::Set;
          e.set = state;
          return e;
        }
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

// ---- planning -----------------------------------------------------------------------------------------

CandidateSet plan_candidates(const SetExpr& e, Context& ctx) {
  switch (e.type) {
    case SetExprType::All: return {CandidateKind::Exact, ctx.universe()};
    case SetExprType::Set: return {CandidateKind::Exact, ctx.sets[e.set]};
    case SetExprType::Term:
      return {e.case_sensitive ? CandidateKind::Possible : CandidateKind::Exact, ctx.sets[e.set]};
    case SetExprType::Regex: {
      const auto& c = ctx.regex_candidates[e.regex];
      if (c) return {CandidateKind::Possible, *c};
      return {CandidateKind::Unbounded, {}};
    }
    case SetExprType::And: {
      std::optional<IdSet> acc;
      bool exact = true;
      for (const auto& c : e.children) {
        CandidateSet s = plan_candidates(c, ctx);
        if (s.kind != CandidateKind::Exact) exact = false;
        if (s.kind == CandidateKind::Unbounded) continue;
        if (!acc) {
          acc = std::move(s.ids);
        } else {
          IdSet keep;
          for (int64_t id : *acc)
            if (s.ids.count(id)) keep.insert(id);
          acc = std::move(keep);
        }
      }
      if (!acc) return {CandidateKind::Unbounded, {}};
      return {exact ? CandidateKind::Exact : CandidateKind::Possible, std::move(*acc)};
    }
    case SetExprType::Or: {
      IdSet acc;
      bool exact = true;
      for (const auto& c : e.children) {
        CandidateSet s = plan_candidates(c, ctx);
        if (s.kind == CandidateKind::Unbounded) return {CandidateKind::Unbounded, {}};
        if (s.kind != CandidateKind::Exact) exact = false;
        acc.insert(s.ids.begin(), s.ids.end());
      }
      return {exact ? CandidateKind::Exact : CandidateKind::Possible, std::move(acc)};
    }
    case SetExprType::Not: {
      CandidateSet s = plan_candidates(e.children[0], ctx);
      if (s.kind != CandidateKind::Exact) return {CandidateKind::Unbounded, {}};
      IdSet out;
      for (int64_t id : ctx.universe())
        if (!s.ids.count(id)) out.insert(id);
      return {CandidateKind::Exact, std::move(out)};
    }
    case SetExprType::Within: {
      CandidateSet s = plan_candidates(e.children[0], ctx);
      if (s.kind == CandidateKind::Unbounded) return s;
      if (e.restrict) {
        const IdSet& r = ctx.sets[*e.restrict];
        std::erase_if(s.ids, [&](int64_t id) { return !r.count(id); });
      }
      s.kind = CandidateKind::Possible;
      return s;
    }
  }
  return {};
}

// ---- verification --------------------------------------------------------------------------------------

namespace {

using Range = std::pair<size_t, size_t>;

bool is_boundary(std::string_view t, size_t at) {
  return at <= t.size() && (at == t.size() || (static_cast<unsigned char>(t[at]) & 0xC0) != 0x80);
}

std::vector<Range> lines_of(std::string_view t) {
  std::vector<Range> out;
  size_t start = 0;
  while (true) {
    size_t nl = t.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(start, t.size());
      return out;
    }
    out.emplace_back(start, nl);
    start = nl + 1;
  }
}

const Regex& task_line_pattern() {
  static const Regex re = [] {
    Regex::Options opt;
    opt.caseless = false;
    std::string err;
    return *Regex::compile("^[ \\t]*(?:[-*+]|\\d{1,9}[.)])[ \\t]+\\[([^\\]])\\]", opt, err);
  }();
  return re;
}

std::vector<Range> ranges_for(const SetExpr& e, Context& ctx, int64_t id, std::string_view t) {
  std::vector<Range> out;
  switch (e.region) {
    case ScopeKind::Line: return lines_of(t);
    case ScopeKind::Block: {
      std::optional<Range> para;
      for (auto [s, end] : lines_of(t)) {
        if (text::trim_unicode_ws(t.substr(s, end - s)).empty()) {
          if (para) out.push_back(*para);
          para.reset();
        } else if (para) {
          para->second = end;
        } else {
          para = Range{s, end};
        }
      }
      if (para) out.push_back(*para);
      if (auto it = ctx.block_ranges.find(id); it != ctx.block_ranges.end()) {
        for (auto [s, end] : it->second) {
          if (s > end || end > t.size() || !is_boundary(t, s) || !is_boundary(t, end)) continue;
          Range r{s, end};
          if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
        }
      }
      return out;
    }
    case ScopeKind::Section: {
      std::vector<size_t> starts;
      if (auto it = ctx.heading_starts.find(id); it != ctx.heading_starts.end())
        for (auto s : it->second)
          if (s <= t.size() && is_boundary(t, s)) starts.push_back(s);
      std::sort(starts.begin(), starts.end());
      starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
      if (starts.empty()) return {{0, t.size()}};
      if (starts[0] != 0) out.emplace_back(0, starts[0]);
      for (size_t i = 0; i < starts.size(); ++i) out.emplace_back(starts[i], i + 1 < starts.size() ? starts[i + 1] : t.size());
      return out;
    }
    case ScopeKind::Task:
    case ScopeKind::TaskTodo:
    case ScopeKind::TaskDone: {
      for (auto [s, end] : lines_of(t)) {
        std::string_view line = t.substr(s, end - s);
        auto m = task_line_pattern().find(line);
        if (!m) continue;
        // The checkbox character sits just before the closing bracket.
        size_t box = m->second - 1;
        do --box;
        while (box > 0 && !is_boundary(line, box));
        std::string_view c = line.substr(box, m->second - 1 - box);
        bool todo = c == " ";
        bool done = c == "x" || c == "X";
        if (e.region == ScopeKind::Task || (e.region == ScopeKind::TaskTodo && todo) ||
            (e.region == ScopeKind::TaskDone && done))
          out.emplace_back(s, end);
      }
      return out;
    }
  }
  return out;
}

}  // namespace

bool file_matches(const SetExpr& e, Context& ctx, int64_t id, const FileText& file) {
  switch (e.type) {
    case SetExprType::All: return true;
    case SetExprType::And:
      for (const auto& c : e.children)
        if (!file_matches(c, ctx, id, file)) return false;
      return true;
    case SetExprType::Or:
      for (const auto& c : e.children)
        if (file_matches(c, ctx, id, file)) return true;
      return false;
    case SetExprType::Not: return !file_matches(e.children[0], ctx, id, file);
    case SetExprType::Set: return ctx.sets[e.set].count(id) > 0;
    case SetExprType::Term:
      return ctx.sets[e.set].count(id) > 0 && (!e.case_sensitive || ctx.matchers[e.matcher].matches(file.text()));
    case SetExprType::Regex: return ctx.regexes[e.regex].matches(file.text());
    case SetExprType::Within: {
      for (auto [s, end] : ranges_for(e, ctx, id, file.text()))
        if (range_matches(e.children[0], ctx, id, file.text().substr(s, end - s), file)) return true;
      return false;
    }
  }
  return false;
}

bool range_matches(const SetExpr& e, Context& ctx, int64_t id, std::string_view range, const FileText& file) {
  switch (e.type) {
    case SetExprType::All: return true;
    case SetExprType::And:
      for (const auto& c : e.children)
        if (!range_matches(c, ctx, id, range, file)) return false;
      return true;
    case SetExprType::Or:
      for (const auto& c : e.children)
        if (range_matches(c, ctx, id, range, file)) return true;
      return false;
    case SetExprType::Not: return !range_matches(e.children[0], ctx, id, range, file);
    case SetExprType::Set: return ctx.sets[e.set].count(id) > 0;
    case SetExprType::Term: return ctx.matchers[e.matcher].matches(range);
    case SetExprType::Regex: return ctx.regexes[e.regex].matches(range);
    case SetExprType::Within: return file_matches(e, ctx, id, file);
  }
  return false;
}

// ---- the search -----------------------------------------------------------------------------------------

namespace {

void ranking_phrases(const Node& n, std::vector<std::string>& out) {
  switch (n.type) {
    case NodeType::And:
    case NodeType::Or:
    case NodeType::Scoped:
      for (const auto& c : n.children) ranking_phrases(c, out);
      return;
    case NodeType::Text:
      if (has_word_char(n.text)) out.push_back(fts_phrase(n));
      return;
    default: return;
  }
}

// A conjunction of word terms and nothing else: its candidates are exactly the rows of the
// phrases ANDed.
bool only_terms_anded(const Node& n) {
  if (n.type == NodeType::Text) return has_word_char(n.text);
  if (n.type != NodeType::And) return false;
  for (const auto& c : n.children)
    if (!only_terms_anded(c)) return false;
  return true;
}

const Node* first_regex(const Node& n) {
  if (n.type == NodeType::Regex) return &n;
  for (const auto& c : n.children)
    if (const Node* r = first_regex(c)) return r;
  return nullptr;
}

bool has_scope(const SetExpr& e, ScopeKind k) {
  if (e.type == SetExprType::Within && e.region == k) return true;
  for (const auto& c : e.children)
    if (has_scope(c, k)) return true;
  return false;
}

bool needs_text(const SetExpr& e) {
  switch (e.type) {
    case SetExprType::Regex:
    case SetExprType::Within: return true;
    case SetExprType::Term: return e.case_sensitive;
    default:
      for (const auto& c : e.children)
        if (needs_text(c)) return true;
      return false;
  }
}

struct Ranked {
  double score;
  int64_t mtime_ms;
  std::string_view path;
  int64_t id;
};

// Larger first by the IEEE total order (NaN above +inf when positive, below -inf when negative).
bool score_before(double a, double b) {
  auto key = [](double d) {
    int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  return key(a) > key(b);
}

bool trigrams_hold_file_text(index::Connection& c) {
  index::Stmt s = c.prepare("SELECT v FROM meta WHERE k = ?1");
  s.bind(1, index::Index::kTrigramTextKey);
  return s.step() && s.col_text(0) == index::Index::kTrigramTextFile;
}

// A cache written when the trigram rows held each file's searchable body instead of its text
// gets them rewritten once, from the files as the search reads them. Each batch of files is read
// inside its own write transaction: no row of a file that another process rewrote meanwhile is
// replaced by an older text, and the write lock is never held for the whole vault at once.
void refill_trigrams_once(index::Index& ix, const ReadFile& read) {
  if (ix.with_reader(trigrams_hold_file_text)) return;
  // Every row is replaced: see Index::set_delete_merge.
  struct DeleteMergeOff {
    index::Index& ix;
    explicit DeleteMergeOff(index::Index& i) : ix(i) { ix.set_delete_merge(0); }
    ~DeleteMergeOff() {
      try {
        ix.set_delete_merge(index::Index::kDefaultDeleteMerge);
      } catch (const Error&) {
        // Only the space of deleted rows is reclaimed later; the rows themselves are sound.
      }
    }
  } merge_off(ix);
  constexpr int64_t kBatch = 512;
  int64_t after = INT64_MIN;
  bool done = false;
  while (!done) {
    ix.write_tx([&](index::Tx& tx) {
      index::Connection& db = tx.db();
      if (trigrams_hold_file_text(db)) {
        done = true;  // another process finished it meanwhile
        return;
      }
      std::vector<FileRow> files;
      {
        index::Stmt s = db.prepare(
            "SELECT id, path, kind FROM files WHERE id > ?1 AND kind NOT IN ('asset', 'config') ORDER BY id LIMIT ?2");
        s.bind(1, after).bind(2, kBatch);
        while (s.step()) {
          FileRow r;
          r.id = s.col_int(0);
          r.path = s.col_text(1);
          r.kind = types::kind_parse_str(s.col_text(2)).value_or(types::Kind::Md);
          files.push_back(std::move(r));
        }
      }
      std::vector<std::optional<std::string>> texts(files.size());
      pool::for_each_index(files.size(), [&](size_t k) {
        // Streamed kinds are indexed without their text.
        if (!vault::streams_for_index(files[k].kind)) texts[k] = read(files[k]);
      });
      // Deletes first, then inserts in ascending id order, as the full-text tables like them. A
      // file that cannot be read now keeps no row: no pattern could be checked against it.
      for (const auto& f : files) db.prepare("DELETE FROM notes_tri WHERE rowid = ?1").bind(1, f.id).run();
      for (size_t k = 0; k < files.size(); ++k)
        if (texts[k])
          db.prepare("INSERT INTO notes_tri(rowid, body) VALUES(?1, ?2)")
              .bind(1, files[k].id)
              .bind_static(2, *texts[k])
              .run();
      if (!files.empty()) after = files.back().id;
      if (files.size() < static_cast<size_t>(kBatch)) {
        db.prepare("INSERT INTO meta(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v")
            .bind(1, index::Index::kTrigramTextKey)
            .bind(2, index::Index::kTrigramTextFile)
            .run();
        done = true;
      }
    });
  }
}

}  // namespace

std::vector<types::Hit> search(index::Index& ix, const ReadFile& read, std::string_view query, const SearchOptions& opt) {
  const Node root = grammar::parse_query(query);
  ix.writer();
  refill_trigrams_once(ix, read);
  // One read connection for the whole search: file rows are looked up as the ranking reaches them.
  return ix.with_reader([&](index::Connection& c) {
    Context ctx;
    ctx.conn = &c;
    std::unordered_map<int64_t, double> rank;
    std::vector<std::string> phrases;
    ranking_phrases(root, phrases);
    std::sort(phrases.begin(), phrases.end());
    phrases.erase(std::unique(phrases.begin(), phrases.end()), phrases.end());
    std::string joined;
    for (size_t i = 0; i < phrases.size(); ++i) {
      if (i) joined += " OR ";
      joined += phrases[i];
    }
    static constexpr const char* kRankSql =
        "SELECT rowid, bm25(notes_fts, 8.0, 4.0, 1.0, 2.0)\n"
        "             FROM notes_fts WHERE notes_fts MATCH ?1";
    // The ranking query also says which phrases each row holds, so the terms' own rows need no
    // query of their own. Should the index refuse it, the terms and the ranking are queried one
    // by one as before, failures and their messages included.
    //
    // For a conjunction of terms only the rows holding every phrase can be hits, so the phrases
    // are ANDed: the scores are those of the OR query (bm25 sums each phrase's part, in the same
    // order), computed for fewer rows, and each term's rows then cover the candidates exactly.
    bool ranked_already = false;
    if (!phrases.empty() && phrases.size() <= 63) {
      std::string match = joined;
      if (phrases.size() > 1 && only_terms_anded(root)) {
        match.clear();
        for (size_t i = 0; i < phrases.size(); ++i) match += (i ? " AND " : "") + phrases[i];
      }
      try {
        index::Stmt s = c.prepare(
            "SELECT rowid, bm25(notes_fts, 8.0, 4.0, 1.0, 2.0), phrase_hits(notes_fts)\n"
            "             FROM notes_fts WHERE notes_fts MATCH ?1");
        s.bind(1, match);
        std::vector<IdSet> own(phrases.size());
        while (s.step()) {
          int64_t id = s.col_int(0);
          rank[id] = -s.col_double(1);
          auto mask = static_cast<uint64_t>(s.col_int(2));
          for (size_t i = 0; mask; ++i, mask >>= 1)
            if (mask & 1) own[i].insert(id);
        }
        for (size_t i = 0; i < phrases.size(); ++i) ctx.phrase_rows.emplace(phrases[i], std::move(own[i]));
        ranked_already = true;
      } catch (const Error& e) {
        if (e.kind() != error::Kind::Index) throw;
        rank.clear();
        ctx.phrase_rows.clear();
      }
    }
    SetExpr expr = run_fts(ctx, root);
    if (!phrases.empty() && !ranked_already) {
      try {
        index::Stmt s = c.prepare(kRankSql);
        s.bind(1, joined);
        while (s.step()) rank[s.col_int(0)] = -s.col_double(1);
      } catch (const Error& e) {
        if (e.kind() != error::Kind::Index) throw;
        fail(fmt::format("the index rejected the query expression `{}`: {}", joined, e.message()));
      }
    }

    CandidateSet plan = plan_candidates(expr, ctx);
    if (plan.kind == CandidateKind::Unbounded) {
      if (const Node* re = first_regex(root))
        fail(fmt::format(
            "the pattern /{}/ contains no literal three-character run to prefilter on, so answering it would mean "
            "reading every file in the vault; add a term, a `path:` filter, or a longer literal substring",
            re->text));
      fail("this query has no positive constraint to search on; add a term or a filter such as `tag:`, `path:` or "
           "`prop:`");
    }
    if (opt.limit == 0) return std::vector<types::Hit>{};

    // The rows of the candidates the ranking reaches; nothing for a configuration file or a
    // vanished row.
    std::unordered_map<int64_t, std::optional<FileRow>> rows;
    index::Stmt row_stmt = c.prepare("SELECT path, title, mtime_ms, kind FROM files WHERE id = ?1 AND kind != 'config'");
    auto row_of = [&](int64_t id) -> const std::optional<FileRow>& {
      auto [at, fresh] = rows.try_emplace(id);
      if (fresh) {
        row_stmt.reset();
        row_stmt.bind(1, id);
        if (row_stmt.step()) {
          FileRow r;
          r.id = id;
          r.path = row_stmt.col_text(0);
          r.title = row_stmt.col_opt_text(1);
          r.mtime_ms = row_stmt.col_int(2);
          r.kind = types::kind_parse_str(row_stmt.col_text(3)).value_or(types::Kind::Md);
          at->second = std::move(r);
        }
      }
      return at->second;
    };

    // By score first; only runs of equal scores need the rows' times and paths to be ordered,
    // and only the runs the hits reach are ordered at all.
    std::vector<Ranked> ranked;
    ranked.reserve(plan.ids.size());
    for (int64_t id : plan.ids) {
      auto r = rank.find(id);
      ranked.push_back({r == rank.end() ? 0.0 : r->second, 0, {}, id});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      if (score_before(a.score, b.score)) return true;
      if (score_before(b.score, a.score)) return false;
      return a.id < b.id;
    });
    static const std::string kNoPath;
    // The time, path and kind of each candidate of a long run, read in one pass over two covering
    // indexes rather than a row lookup per candidate.
    struct Stamp {
      int64_t mtime_ms = 0;
      std::string path;
      types::Kind kind = types::Kind::Config;
    };
    std::unordered_map<int64_t, Stamp> stamps;
    auto load_stamps = [&](size_t i, size_t j) {
      // A vanished row keeps the time and path of one, like row_of gives it; a configuration
      // file keeps its own, as it is never shown.
      std::unordered_map<int64_t, size_t> at;
      at.reserve(j - i);
      for (size_t k = i; k < j; ++k) {
        at.emplace(ranked[k].id, k);
        ranked[k].mtime_ms = 0;
        ranked[k].path = kNoPath;
      }
      index::Stmt s = c.prepare("SELECT id, mtime_ms, path FROM files");
      while (s.step()) {
        auto it = at.find(s.col_int(0));
        if (it == at.end()) continue;
        Stamp& st = stamps[it->first];
        st.mtime_ms = s.col_int(1);
        st.path = s.col_text(2);
        ranked[it->second].mtime_ms = st.mtime_ms;
        ranked[it->second].path = st.path;
      }
      index::Stmt k = c.prepare("SELECT id, kind FROM files");
      while (k.step())
        if (auto st = stamps.find(k.col_int(0)); st != stamps.end())
          st->second.kind = types::kind_parse_str(k.col_text(1)).value_or(types::Kind::Md);
    };
    size_t ordered_to = 0;
    auto order_run_at = [&](size_t i) {
      if (i < ordered_to) return;
      size_t j = i + 1;
      while (j < ranked.size() && !score_before(ranked[i].score, ranked[j].score)) ++j;
      if (j - i > kLongRun) {
        load_stamps(i, j);
      } else if (j - i > 1) {
        for (size_t k = i; k < j; ++k) {
          const auto& row = row_of(ranked[k].id);
          ranked[k].mtime_ms = row ? row->mtime_ms : 0;
          ranked[k].path = row ? std::string_view(row->path) : std::string_view(kNoPath);
        }
      }
      if (j - i > 1) {
        std::sort(ranked.begin() + std::ptrdiff_t(i), ranked.begin() + std::ptrdiff_t(j),
                  [](const Ranked& a, const Ranked& b) {
                    if (a.mtime_ms != b.mtime_ms) return a.mtime_ms > b.mtime_ms;
                    return a.path < b.path;
                  });
      }
      ordered_to = j;
    };

    const bool want_blocks = has_scope(expr, ScopeKind::Block);
    const bool want_headings = has_scope(expr, ScopeKind::Section);
    if ((want_blocks || want_headings) && !ranked.empty()) {
      for (size_t at = 0; at < ranked.size(); at += kMaxParams) {
        size_t n = std::min(kMaxParams, ranked.size() - at);
        std::string marks;
        for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
        auto run = [&](const std::string& sql, bool blocks) {
          index::Stmt s = c.prepare(sql);
          for (size_t i = 0; i < n; ++i) s.bind(static_cast<int>(i + 1), ranked[at + i].id);
          while (s.step()) {
            if (blocks)
              ctx.block_ranges[s.col_int(0)].emplace_back(static_cast<uint64_t>(s.col_int(1)),
                                                          static_cast<uint64_t>(s.col_int(2)));
            else
              ctx.heading_starts[s.col_int(0)].push_back(static_cast<uint64_t>(s.col_int(1)));
          }
        };
        if (want_blocks) run("SELECT file_id, b_start, b_end FROM blocks WHERE file_id IN (" + marks + ")", true);
        if (want_headings) run("SELECT file_id, b_start FROM headings WHERE file_id IN (" + marks + ")", false);
      }
    }

    const bool text_needed = needs_text(expr);
    const std::vector<Regex> exprs = opt.paths_only ? std::vector<Regex>{} : snippet::matcher_expressions(expr, ctx);
    auto hit_of = [](const FileRow& row, double score) {
      types::Hit hit;
      hit.path = row.path;
      hit.title = row.title;
      hit.score = score;
      return hit;
    };
    std::vector<types::Hit> hits;

    if (!text_needed) {
      // Every candidate is a hit: skip the offset, then read the hits' files for their snippets.
      std::vector<const FileRow*> shown;
      size_t skipped = 0;
      for (size_t i = 0; i < ranked.size() && hits.size() < opt.limit; ++i) {
        order_run_at(i);
        const auto& found = row_of(ranked[i].id);
        if (!found) continue;
        if (skipped < opt.offset) {
          ++skipped;
          continue;
        }
        hits.push_back(hit_of(*found, ranked[i].score));
        shown.push_back(&*found);
      }
      if (!opt.paths_only) {
        auto cut = [&](size_t k) {
          if (auto text = read(*shown[k])) hits[k].snippets = snippet::make_snippets(*text, exprs);
        };
        // A page of hits is cut faster here than the workers can be started.
        if (hits.size() <= kSerialSnippets) {
          for (size_t k = 0; k < hits.size(); ++k) cut(k);
        } else {
          pool::for_each_index(hits.size(), cut);
        }
      }
      return hits;
    }

    // Candidates are checked against their text in windows on the worker pool and taken in rank
    // order. A candidate's failure (a pattern over its matching limits) counts only once the
    // ranking reaches it, as if the files were checked one after another.
    // A candidate of a long run is read and parsed by its stamp; its row is looked up only when
    // it is a hit.
    struct Checked {
      FileRow file;  // path and kind to read it by; the rest comes from its row
      double score = 0;
      bool matches = false;
      std::vector<types::Snippet> snippets;
      std::exception_ptr failure;
    };
    auto check = [&](Checked& ch) {
      try {
        std::optional<std::string> text = read(ch.file);
        if (!text) return;
        FileText file(*text);
        ch.matches = file_matches(expr, ctx, ch.file.id, file);
        if (ch.matches && !opt.paths_only) ch.snippets = snippet::make_snippets(*text, exprs);
      } catch (...) {
        ch.failure = std::current_exception();
      }
    };
    size_t skipped = 0;
    size_t window = std::max<size_t>(16, 2 * (opt.limit + opt.offset));
    for (size_t i = 0; i < ranked.size() && hits.size() < opt.limit;) {
      std::vector<Checked> batch;
      for (; i < ranked.size() && batch.size() < window; ++i) {
        order_run_at(i);
        Checked ch;
        ch.file.id = ranked[i].id;
        ch.score = ranked[i].score;
        if (auto st = stamps.find(ranked[i].id); st != stamps.end()) {
          if (st->second.kind == types::Kind::Config) continue;
          ch.file.path = st->second.path;
          ch.file.kind = st->second.kind;
        } else {
          const auto& found = row_of(ranked[i].id);
          if (!found) continue;
          ch.file = *found;
        }
        batch.push_back(std::move(ch));
      }
      window = std::min<size_t>(window * 2, 1024);
      pool::for_each_index(batch.size(), [&](size_t k) { check(batch[k]); });
      for (auto& ch : batch) {
        if (hits.size() >= opt.limit) break;
        if (ch.failure) std::rethrow_exception(ch.failure);
        if (!ch.matches) continue;
        const auto& row = row_of(ch.file.id);
        if (!row) continue;
        if (skipped < opt.offset) {
          ++skipped;
          continue;
        }
        types::Hit hit = hit_of(*row, ch.score);
        hit.snippets = std::move(ch.snippets);
        hits.push_back(std::move(hit));
      }
    }
    return hits;
  });
}

std::vector<types::Hit> search(const Vault& vault, std::string_view query, const SearchOptions& opt) {
  return search(
      vault.index(),
      [&vault](const FileRow& row) -> std::optional<std::string> {
        try {
          return vault.read_to_string(row.path);
        } catch (const Error&) {
          return std::nullopt;
        }
      },
      query, opt);
}

std::vector<types::Hit> search(const Vault& vault, std::string_view query, size_t limit, size_t offset) {
  SearchOptions opt;
  opt.limit = limit;
  opt.offset = offset;
  return search(vault, query, opt);
}

}  // namespace norv::search
