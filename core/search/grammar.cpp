// Recursive descent over the query's UTF-8 bytes: one level per production (sequence,
// alternatives, unary, term, operator value, word, regular expression). Nesting is bounded so no
// crafted query can exhaust the stack here or in any later walk over the tree.
#include "core/search/grammar.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::search::grammar {

Node Node::and_of(std::vector<Node> items) {
  Node n;
  n.type = NodeType::And;
  n.children = std::move(items);
  return n;
}
Node Node::or_of(std::vector<Node> items) {
  Node n;
  n.type = NodeType::Or;
  n.children = std::move(items);
  return n;
}
// A Not node holds exactly one child, and debug_text reads children[0] without checking, so a Not
// must never be built empty.
Node Node::not_of(Node child) {
  Node n;
  n.type = NodeType::Not;
  n.children.push_back(std::move(child));
  return n;
}
Node Node::text_of(std::string text, bool quoted, bool content_only, bool case_sensitive) {
  Node n;
  n.type = NodeType::Text;
  n.text = std::move(text);
  n.quoted = quoted;
  n.content_only = content_only;
  n.case_sensitive = case_sensitive;
  return n;
}
// file_name separates the two path filters, true for `file:` and false for `path:`; both share
// this node type and differ in nothing else.
Node Node::path_of(std::string text, bool file_name, bool case_sensitive) {
  Node n;
  n.type = NodeType::Path;
  n.text = std::move(text);
  n.file_name = file_name;
  n.case_sensitive = case_sensitive;
  return n;
}
Node Node::tag_of(std::string tag) {
  Node n;
  n.type = NodeType::Tag;
  n.text = std::move(tag);
  return n;
}
Node Node::kind_of(types::Kind k) {
  Node n;
  n.type = NodeType::Kind;
  n.kind = k;
  return n;
}
// An absent value is kept apart from a present one, so a property named without a value stays
// distinguishable from an equality test.
Node Node::prop_of(std::string key, std::optional<std::string> value) {
  Node n;
  n.type = NodeType::Prop;
  n.text = std::move(key);
  n.value = std::move(value);
  return n;
}
Node Node::regex_of(std::string pattern, bool case_sensitive) {
  Node n;
  n.type = NodeType::Regex;
  n.text = std::move(pattern);
  n.case_sensitive = case_sensitive;
  return n;
}
// Like Not, a Scoped node always has one child; a scope used without a term gets an Any node there
// rather than an empty list.
Node Node::scoped_of(ScopeKind scope, Node inner) {
  Node n;
  n.type = NodeType::Scoped;
  n.scope = scope;
  n.children.push_back(std::move(inner));
  return n;
}
Node Node::any() { return Node{}; }

namespace {

// The offset counts bytes from zero, not characters, so after multi-byte text it is larger than
// the column a reader would count.
[[noreturn]] void fail_at(std::string_view message, size_t at) {
  throw Error::other("", fmt::format("{} (at byte {} of the query)", message, at));
}

// For messages that already place the offset inside their own wording.
[[noreturn]] void fail_plain(std::string message) { throw Error::other("", std::move(message)); }

bool blank(std::string_view s) { return text::trim_unicode_ws(s).empty(); }

// The conversions of the filter operators' plain values.
Node tag_leaf(const std::string& t, bool, bool, size_t) {
  std::string_view s = text::trim_unicode_ws(t);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  return Node::tag_of(text::nfc(s));
}

Node file_leaf(const std::string& t, bool, bool cs, size_t) { return Node::path_of(t, true, cs); }

Node path_leaf(const std::string& t, bool, bool cs, size_t) { return Node::path_of(t, false, cs); }

// Only ASCII letters are folded before the lookup, so `kind:MD` works like `kind:md`. The error
// quotes the value as typed, not the folded copy. Config is refused although it is a real kind,
// because configuration files are not part of what a search reads.
Node kind_leaf(const std::string& t, bool, bool, size_t start) {
  std::string lower = t;
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  auto k = types::kind_parse_str(lower);
  if (!k || *k == types::Kind::Config)
    fail_plain(
        fmt::format("`kind:{}` is not a kind; expected md, html, table or asset (at byte {} of the query)", t, start));
  return Node::kind_of(*k);
}

Node prop_leaf(const std::string& t, bool, bool, size_t start) {
  size_t cmp = t.find_first_of("<>");
  // The 5 is the length of `prop:`, which moves the offset from the operator to the comparison
  // sign. For `prop:a>3` at byte 0, cmp is 1 and the message names byte 6, where the `>` stands.
  if (cmp != std::string::npos)
    fail_plain(fmt::format(
        "`prop:` compares for equality only; a range test like `{}` belongs in a `.table` view (at byte {} of the query)",
        t, start + 5 + cmp));
  size_t eq = t.find('=');
  // Without an `=`, eq is npos and substr takes the whole text as the key. With several, the first
  // one splits, so `a=b=c` has the key `a` and the value `b=c`.
  std::string key(text::trim_unicode_ws(std::string_view(t).substr(0, eq)));
  std::optional<std::string> value;
  if (eq != std::string::npos) {
    std::string_view v = text::trim_unicode_ws(std::string_view(t).substr(eq + 1));
    // `prop:key=` leaves the value unset and so gives the same node as `prop:key`.
    if (!v.empty()) value = std::string(v);
  }
  // The `!` test catches `prop:a!=b`, which splits at the `=` into the key `a!` and would
  // otherwise look up a property of that name.
  if (key.empty() || key.back() == '!')
    fail_plain(fmt::format("`prop:{}` needs a property name before the `=` (at byte {} of the query)", t, start));
  return Node::prop_of(std::move(key), std::move(value));
}

// `type:x` is shorthand for `prop:type=x`, but its value skips prop_leaf and may therefore contain
// `<`, `>` or `=`.
Node type_leaf(const std::string& t, bool, bool, size_t) { return Node::prop_of("type", t); }

Node content_term(const std::string& t, bool q, bool cs, size_t) { return Node::text_of(t, q, true, cs); }

Node case_term(const std::string& t, bool q, bool cs, size_t) { return Node::text_of(t, q, false, cs); }

// Names must be lower case, since the parser folds what it read before looking it up. Scoped rows
// carry no convert because apply_scope never calls one, while Filter and CaseSwitch rows need it.
// The row order is also the order operator_forms prints.
const Operator kOperatorTable[] = {
    {.name = "file", .convert = file_leaf},
    {.name = "path", .convert = path_leaf},
    {.name = "content", .convert = content_term},
    {.name = "tag", .convert = tag_leaf},
    {.name = "prop", .convert = prop_leaf, .value_hint = "key=value"},
    {.name = "kind", .convert = kind_leaf},
    {.name = "type", .convert = type_leaf},
    {.name = "match-case", .kind = OperatorKind::CaseSwitch, .convert = case_term, .case_sensitive = true},
    {.name = "ignore-case", .kind = OperatorKind::CaseSwitch, .convert = case_term, .case_sensitive = false},
    {.name = "task", .kind = OperatorKind::Scoped, .scope = ScopeKind::Task, .bare = true},
    {.name = "task-todo", .kind = OperatorKind::Scoped, .scope = ScopeKind::TaskTodo, .bare = true},
    {.name = "task-done", .kind = OperatorKind::Scoped, .scope = ScopeKind::TaskDone, .bare = true},
    {.name = "line", .kind = OperatorKind::Scoped, .scope = ScopeKind::Line, .value_hint = "(\u2026)"},
    {.name = "block", .kind = OperatorKind::Scoped, .scope = ScopeKind::Block, .value_hint = "(\u2026)"},
    {.name = "section", .kind = OperatorKind::Scoped, .scope = ScopeKind::Section, .value_hint = "(\u2026)"},
};

const Operator* operator_named(std::string_view lower) {
  for (const Operator& op : kOperatorTable)
    if (lower == op.name) return &op;
  return nullptr;
}

// What an operator's value turned out to be: a sub-query node or a plain word.
struct Value {
  std::optional<Node> node;
  std::string word;
  bool quoted = false;
};

// Holds a view of the query, so the text must outlive the parser. Position and term count are
// never reset, so one object parses one query.
class Parser {
 public:
  explicit Parser(std::string_view q) : q_(q) {}

  Node query() {
    // parse_or stops only at the end or at a `)` it does not own; at depth 0 no group is open, so
    // anything left over is an unmatched parenthesis.
    Node n = parse_or(0);
    skip_whitespace();
    if (pos_ < q_.size()) fail_at("unexpected `)` with no matching `(`", pos_);
    // Checked once the text parsed (the parse is linear), so that a fault in it is still named.
    if (q_.size() > kMaxQueryBytes)
      fail_at(fmt::format("query is too long; at most {} bytes are searched", kMaxQueryBytes), kMaxQueryBytes);
    return n;
  }

 private:
  bool at_end() const { return pos_ >= q_.size(); }

  // Byte length of the white-space character at `at`, or 0.
  size_t ws_at(size_t at) const { return at < q_.size() ? text::ws_prefix_len(q_.substr(at)) : 0; }

  void skip_whitespace() {
    while (size_t n = ws_at(pos_)) pos_ += n;
  }

  // Terms side by side are joined by And, and since each item is a whole chain of alternatives, OR
  // binds tighter: `a b OR c` gives And[a, Or[b, c]]. Only parse_group raises the depth, so it
  // counts open parentheses.
  Node parse_or(unsigned depth) {
    if (depth > kMaxDepth) fail_at("query is nested too deeply", pos_);
    const size_t start = pos_;
    std::vector<Node> items;
    while (true) {
      skip_whitespace();
      if (at_end() || q_[pos_] == ')') break;
      items.push_back(parse_alternatives(depth));
    }
    if (items.empty()) fail_at("expected a search term", start);
    // A lone item is returned without a wrapper, so redundant parentheses such as `((a))` add no
    // levels to the tree.
    if (items.size() == 1) return std::move(items[0]);
    return Node::and_of(std::move(items));
  }

  // Only upper-case `OR` standing alone counts: `ORDER` and `or` are ordinary words, while `OR(`
  // is accepted without a space.
  bool or_keyword_here() const {
    if (pos_ + 2 > q_.size() || q_[pos_] != 'O' || q_[pos_ + 1] != 'R') return false;
    size_t after = pos_ + 2;
    return after == q_.size() || q_[after] == '(' || q_[after] == ')' || ws_at(after) > 0;
  }

  Node parse_alternatives(unsigned depth) {
    std::vector<Node> alts;
    alts.push_back(parse_unary(depth));
    while (true) {
      const size_t saved = pos_;
      skip_whitespace();
      if (!or_keyword_here()) {
        // Gives back the white space skipped while looking for `OR`, so that the position ends
        // right after the last alternative.
        pos_ = saved;
        break;
      }
      pos_ += 2;
      skip_whitespace();
      if (at_end() || q_[pos_] == ')') fail_at("expected a term after `OR`", pos_);
      alts.push_back(parse_unary(depth));
    }
    if (alts.size() == 1) return std::move(alts[0]);
    return Node::or_of(std::move(alts));
  }

  // A run of minus signs is read in a loop and bounded like parentheses, so a long run cannot
  // build a tree deep enough to overflow a later recursive walk.
  Node parse_unary(unsigned depth) {
    unsigned nots = 0;
    while (!at_end() && q_[pos_] == '-') {
      const size_t minus = pos_;
      ++pos_;
      // The minus must touch its term. This check also keeps parse_term from being entered at the
      // end of the query, where it would read past the text.
      if (at_end() || q_[pos_] == ')' || ws_at(pos_) > 0) fail_at("expected a term after `-`", minus);
      if (++nots > kMaxDepth) fail_at("query is nested too deeply", minus);
    }
    Node n = parse_term(depth);
    // Each minus adds one Not and pairs are not cancelled, so `--a` becomes Not[Not[a]]. As this
    // happens per alternative, `-a OR b` is Or[Not[a], b].
    for (unsigned i = 0; i < nots; ++i) n = Node::not_of(std::move(n));
    return n;
  }

  Node parse_group(unsigned depth) {
    const size_t open = pos_;
    ++pos_;
    // parse_or returns at a `)` or at the end, so a missing parenthesis shows only at the end; the
    // error therefore points back to the opening one.
    Node n = parse_or(depth + 1);
    expect_close(open);
    return n;
  }

  void expect_close(size_t open) {
    skip_whitespace();
    if (!at_end() && q_[pos_] == ')') {
      ++pos_;
      return;
    }
    fail_at("unclosed `(`", open);
  }

  // Callers must ensure a character is left at pos_. Groups and operators count as terms too: `(a
  // b)` uses three, one for the group and two for the words.
  Node parse_term(unsigned depth) {
    const size_t start = pos_;
    if (++terms_ > kMaxTerms) fail_at(fmt::format("query has too many terms; at most {} are searched", kMaxTerms), start);
    const char c = q_[pos_];
    if (c == '(') return parse_group(depth);
    if (c == '/') return parse_regex();
    size_t i = pos_;
    while (i < q_.size()) {
      char d = q_[i];
      bool name_char = (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9') || d == '_' || d == '-';
      if (!name_char) break;
      ++i;
    }
    if (i > pos_ && i < q_.size() && q_[i] == ':') {
      std::string lower(q_.substr(pos_, i - pos_));
      for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (const Operator* op = operator_named(lower)) {
        pos_ = i + 1;
        return parse_operator(*op, start, depth);
      }
    }
    // Only a quote at the very start marks the term as quoted: `"a b"c` is the quoted text `a bc`,
    // while `a"b c"` is the unquoted text `ab c`.
    const bool quoted = c == '"';
    std::string word = parse_word();
    if (blank(word)) fail_at("expected a search term", start);
    return Node::text_of(std::move(word), quoted, false, case_flag_);
  }

  // Quoted stretches are joined to the text around them without their quotes, and may hold spaces
  // and `)`. An opening parenthesis inside a word is kept as a plain character. The result can be
  // empty, which callers must check.
  std::string parse_word() {
    std::string out;
    while (!at_end()) {
      char c = q_[pos_];
      if (c == ')' || ws_at(pos_) > 0) break;
      if (c == '"') {
        const size_t open = pos_;
        size_t close = q_.find('"', pos_ + 1);
        if (close == std::string_view::npos) fail_at("unterminated quoted phrase", open);
        out.append(q_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        continue;
      }
      out += c;
      ++pos_;
    }
    return out;
  }

  Node parse_regex() {
    const size_t open = pos_;
    size_t i = pos_ + 1;
    std::string pattern;
    bool closed = false;
    while (i < q_.size()) {
      char c = q_[i];
      // An escape is consumed as a pair, so an escaped slash cannot close the pattern, yet in
      // `\\/` the slash still does. Only `\/` loses its backslash: `/a\/b\d/` yields the pattern
      // `a/b\d`.
      if (c == '\\' && i + 1 < q_.size()) {
        if (q_[i + 1] == '/') pattern += '/';
        else pattern.append(q_.substr(i, 2));
        i += 2;
        continue;
      }
      if (c == '\\') {  // a backslash at the very end: the text ends before a closing slash
        i = q_.size();
        break;
      }
      if (c == '/') {
        closed = true;
        break;
      }
      pattern += c;
      ++i;
    }
    if (!closed) fail_at("unterminated regular expression (missing closing `/`)", open);
    pos_ = i + 1;
    if (pattern.empty()) fail_at("empty regular expression", open);
    return Node::regex_of(std::move(pattern), case_flag_);
  }

  // A space right after the colon leaves the value empty, so `task: foo` is a bare task scope
  // followed by the separate term foo.
  Value parse_value(unsigned depth) {
    Value v;
    if (at_end()) return v;
    if (q_[pos_] == '(') {
      v.node = parse_group(depth);
      return v;
    }
    if (q_[pos_] == '/') {
      v.node = parse_regex();
      return v;
    }
    v.quoted = q_[pos_] == '"';
    v.word = parse_word();
    return v;
  }

  Node parse_operator(const Operator& op, size_t start, unsigned depth) {
    switch (op.kind) {
      case OperatorKind::CaseSwitch: {
        const bool saved = case_flag_;
        // Must be set before the value is parsed, because leaves copy the flag as they are built.
        case_flag_ = op.case_sensitive;
        // Restores the flag on every exit, exceptions included, so in `match-case:a b` only a is
        // case-sensitive. Nested switches unwind in order, and the return expression is still
        // evaluated under the new flag.
        struct Restore {
          bool& flag;
          bool saved;
          ~Restore() { flag = saved; }
        } restore{case_flag_, saved};
        Value v = parse_value(depth);
        // A sub-query's leaves already carry the flag; they stay exactly as read.
        if (v.node) return std::move(*v.node);
        return apply_filter(op, std::move(v), start);
      }
      case OperatorKind::Scoped: return apply_scope(op, parse_value(depth), start);
      case OperatorKind::Filter: return apply_filter(op, parse_value(depth), start);
    }
    fail_at("expected a search term", start);  // not reached: every kind is handled above
  }

  Node apply_filter(const Operator& op, Value v, size_t start) {
    const Conversion convert = [&op, start](const std::string& t, bool q, bool cs) {
      return op.convert(t, q, cs, start);
    };
    // A sub-query keeps its shape and only its text leaves are converted: `file:(a OR b)` becomes
    // Or[File(a), File(b)]. Errors from any leaf report the operator's own offset.
    if (v.node) return map_text_leaves(*v.node, convert);
    if (blank(v.word)) fail_at(fmt::format("`{}:` expects a value", op.name), start);
    return convert(v.word, v.quoted, case_flag_);
  }

  // Unlike a filter, a scope wraps its sub-query whole, so `line:(a b)` is Line[And[a, b]] and not
  // two separate line scopes.
  Node apply_scope(const Operator& op, Value v, size_t start) {
    if (v.node) return Node::scoped_of(op.scope, std::move(*v.node));
    if (!blank(v.word)) return Node::scoped_of(op.scope, Node::text_of(v.word, v.quoted, false, case_flag_));
    if (!op.bare) fail_at(fmt::format("`{}:` expects a term or a `(…)` sub-query", op.name), start);
    return Node::scoped_of(op.scope, Node::any());
  }

  std::string_view q_;
  size_t pos_ = 0;
  // Off by default, so terms outside `match-case:` ignore case.
  bool case_flag_ = false;
  size_t terms_ = 0;
};

}  // namespace

Node parse_query(std::string_view query) { return Parser(query).query(); }

std::span<const Operator> operators() { return kOperatorTable; }

std::string operator_forms(bool proximity_scopes, std::string_view separator) {
  std::string out;
  for (const Operator& op : kOperatorTable) {
    // True selects the scopes that need a value (line, block, section); false selects all the
    // rest, the bare task scopes included.
    if ((op.kind == OperatorKind::Scoped && !op.bare) != proximity_scopes) continue;
    if (!out.empty()) out += separator;
    out += op.name;
    out += ':';
    out += op.value_hint;
  }
  return out;
}

// Builds a new tree and leaves the input as it was. Each text leaf passes its own case flag, so
// `file:(match-case:a b)` gives a case-sensitive a and an insensitive b.
Node map_text_leaves(const Node& node, const Conversion& convert) {
  switch (node.type) {
    case NodeType::And:
    case NodeType::Or:
    case NodeType::Not:
    case NodeType::Scoped: {
      Node out = node;
      for (auto& c : out.children) c = map_text_leaves(c, convert);
      return out;
    }
    case NodeType::Text: return convert(node.text, node.quoted, node.case_sensitive);
    default: return node;
  }
}

std::string debug_text(const Node& n) {
  auto list = [](std::string_view name, const std::vector<Node>& items) {
    std::string s(name);
    s += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) s += ", ";
      s += debug_text(items[i]);
    }
    return s + ']';
  };
  // Indexed by the numeric value of ScopeKind, so the names must stay in the order of its
  // enumerators and grow with them.
  static const char* scopes[] = {"Task", "TaskTodo", "TaskDone", "Line", "Block", "Section"};
  switch (n.type) {
    case NodeType::And: return list("And", n.children);
    case NodeType::Or: return list("Or", n.children);
    case NodeType::Not: return "Not[" + debug_text(n.children[0]) + "]";
    case NodeType::Text: {
      std::string flags;
      if (n.quoted) flags += ",quoted";
      if (n.content_only) flags += ",content";
      if (n.case_sensitive) flags += ",case";
      return "Text(" + n.text + flags + ")";
    }
    case NodeType::Path:
      return std::string(n.file_name ? "File(" : "Path(") + n.text + (n.case_sensitive ? ",case" : "") + ")";
    case NodeType::Tag: return "Tag(" + n.text + ")";
    case NodeType::Kind: return "Kind(" + std::string(types::kind_name(n.kind)) + ")";
    case NodeType::Prop: return "Prop(" + n.text + (n.value ? "=" + *n.value : "") + ")";
    case NodeType::Regex: return "Regex(" + n.text + (n.case_sensitive ? ",case" : "") + ")";
    case NodeType::Scoped: return std::string(scopes[static_cast<int>(n.scope)]) + "[" + debug_text(n.children[0]) + "]";
    case NodeType::Any: return "Any";
  }
  return "?";
}

}  // namespace norv::search::grammar
