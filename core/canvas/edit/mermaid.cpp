// Reading the flowchart subset of mermaid into nodes, edges and groups of a new board.
#include "core/canvas/edit/mermaid.hpp"

#include <unordered_map>

#include "core/error.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::canvas::mermaid {

namespace {

using U32 = std::u32string;

// Working on code points lets the parser index and compare whole characters. A byte that does not
// decode becomes U+FFFD and moves on by one, so the loop ends on malformed input too.
U32 decode(std::string_view s) {
  U32 out;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = text::decode_utf8(s, i, cp);
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

bool ws(char32_t c) { return text::is_white_space(c); }
bool alnum(char32_t c) { return text::is_alnum(c); }

std::u32string_view trim(std::u32string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && ws(s[a])) ++a;
  while (b > a && ws(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The word between double quotes, quotes and backslashes escaped, control characters as escapes.
std::string quote_word(std::string_view word) {
  std::string out = "\"";
  for (char32_t c : decode(word)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      text::append_utf8(out, c);
    }
  }
  return out + "\"";
}

// The returned views point into the text behind `s`, which must outlive them.
std::vector<std::u32string_view> words(std::u32string_view s) {
  std::vector<std::u32string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ws(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !ws(s[i])) ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// Turns the raw text of a label into its final form: outer quotes and backticks come off first,
// then line-break tags and # entities are replaced in a single pass, so the output of one
// replacement is not read again as another.
std::string clean(std::u32string_view raw) {
  std::u32string_view t = trim(raw);
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (t.size() > 1 && t.front() == '"' && t.back() == '"') t = trim(t.substr(1, t.size() - 2));
  if (t.size() > 1 && t.front() == '`' && t.back() == '`') t = t.substr(1, t.size() - 2);
  U32 out;
  for (size_t i = 0; i < t.size();) {
    char32_t c = t[i];
    if (c == '<') {
      // Six characters are enough for the longest form, "<br />". Anything outside ASCII becomes
      // '?', so tolower only sees values it accepts and no false match arises.
      std::string low;
      for (size_t k = i; k < t.size() && k < i + 6; ++k)
        low += (t[k] < 0x80) ? static_cast<char>(std::tolower(static_cast<int>(t[k]))) : '?';
      size_t len = low.starts_with("<br>") ? 4 : low.starts_with("<br/>") ? 5 : low.starts_with("<br />") ? 6 : 0;
      if (len) {
        out.push_back('\n');
        i += len;
        continue;
      }
    } else if (c == '#') {
      size_t semi = t.find(U';', i + 1);
      if (semi != std::u32string_view::npos) {
        std::u32string_view name = t.substr(i + 1, semi - i - 1);
        std::optional<char32_t> rep;
        // Seven characters hold the largest code point in decimal, 1114111, and the limit also
        // keeps the sum below from overflowing.
        if (!name.empty() && name.size() <= 7) {
          if (name == U"lt") rep = '<';
          else if (name == U"gt") rep = '>';
          else if (name == U"amp") rep = '&';
          else if (name == U"quot") rep = '"';
          else if (name == U"nbsp") rep = 0xA0;
          else {
            std::u32string_view d = name.front() == '+' ? name.substr(1) : name;
            bool digits = !d.empty();
            uint64_t v = 0;
            for (char32_t ch : d) {
              if (ch < '0' || ch > '9') digits = false;
              else v = v * 10 + (ch - '0');
            }
            // Surrogates and values past 0x10FFFF are not characters, so such an entity stays as
            // written. "#35;" passes and becomes '#'.
            if (digits && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) rep = static_cast<char32_t>(v);
          }
        }
        // An unknown name falls through, and its '#' is copied as ordinary text.
        if (rep) {
          out.push_back(*rep);
          i = semi + 1;
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return encode(trim(out));
}

// Label and shape stay empty for a bare id. parse() relies on that to tell a reference to a node
// from its definition.
struct Mention {
  std::string id;
  std::optional<std::string> label, shape;
};
// An invisible link still introduces the nodes at its ends, but parse() makes no edge from it.
struct Link {
  std::optional<std::string> label;
  bool dotted = false, start_arrow = false, end_arrow = false, visible = true;
};

// A null name means the brackets carry a label but set no shape.
struct Shape {
  std::u32string_view open, close;
  const char* name;
};
// Order matters, because the first opener that matches is used. The two-character openers must
// precede "(" and "[", or "A([x])" would be read as round brackets around the label "[x]".
const Shape kShapes[] = {{U"([", U"])", "pill"},
                         {U"((", U"))", "circle"},
                         {U"[(", U")]", "database"},
                         {U"[[", U"]]", "predefined-process"},
                         {U"[/", U"/]", "parallelogram"},
                         {U"[\\", U"\\]", "parallelogram"},
                         {U"{", U"}", "diamond"},
                         {U"(", U")", nullptr},
                         {U"[", U"]", nullptr}};

// `at` may equal the length, where a non-empty `p` simply does not match, but substr throws if it
// lies beyond.
bool starts(std::u32string_view s, size_t at, std::u32string_view p) { return s.substr(at, p.size()) == p; }

// Reads an id, an optional bracketed label and an optional ":::" class suffix. `pos` moves only on
// success, past what was read.
std::optional<Mention> parse_mention(std::u32string_view s, size_t& pos) {
  size_t i = pos;
  while (i < s.size() && ws(s[i])) ++i;
  if (i >= s.size()) return std::nullopt;
  size_t b = i;
  while (i < s.size()) {
    // A dash belongs to the id only inside it and before a letter, digit or underscore. So
    // "my-node" is one id, while in "A-->B" the id ends at A because another dash follows.
    char32_t c = s[i];
    if (alnum(c) || c == '_') {
      ++i;
    } else if (c == '-' && i > b && i + 1 < s.size() && (alnum(s[i + 1]) || s[i + 1] == '_')) {
      ++i;
    } else {
      break;
    }
  }
  Mention m;
  m.id = encode(s.substr(b, i - b));
  // The words "end" and "subgraph" are refused as ids, which makes the whole statement unreadable
  // to the caller.
  if (m.id.empty() || m.id == "end" || m.id == "subgraph") return std::nullopt;
  for (const auto& sh : kShapes) {
    if (!starts(s, i, sh.open)) continue;
    size_t j = i + sh.open.size();
    if (j >= s.size()) return std::nullopt;
    // Closing brackets inside double quotes do not count, so A["x]"] gets the label x].
    bool in_q = false;
    size_t close = std::u32string_view::npos;
    for (size_t k = j; k < s.size(); ++k) {
      if (s[k] == '"') in_q = !in_q;
      else if (!in_q && starts(s, k, sh.close)) {
        close = k;
        break;
      }
    }
    if (close == std::u32string_view::npos) return std::nullopt;
    m.label = clean(s.substr(j, close - j));
    if (sh.name) m.shape = sh.name;
    i = close + sh.close.size();
    break;
  }
  if (starts(s, i, U":::")) {
    i += 3;
    while (i < s.size() && (alnum(s[i]) || s[i] == '_' || s[i] == '-')) ++i;
  }
  // A bracket, '>' or '@' still standing here starts a form the table does not cover, such as
  // "A>text]". Refusing it leads parse() to count the statement as skipped instead of making a
  // node with part of its text lost.
  if (i < s.size() && (s[i] == '(' || s[i] == '[' || s[i] == '{' || s[i] == '>' || s[i] == '@')) return std::nullopt;
  pos = i;
  return m;
}

// Reads one or more mentions joined by '&'. Once an '&' is seen a readable mention must follow, or
// the whole list fails.
std::optional<std::vector<Mention>> parse_mentions(std::u32string_view s, size_t& pos) {
  std::vector<Mention> out;
  auto m = parse_mention(s, pos);
  if (!m) return std::nullopt;
  out.push_back(std::move(*m));
  while (true) {
    size_t i = pos;
    while (i < s.size() && ws(s[i])) ++i;
    // `pos` still stands right after the last mention, so white space looked over here is left for
    // the caller.
    if (i >= s.size() || s[i] != '&') return out;
    ++i;
    auto next = parse_mention(s, i);
    if (!next) return std::nullopt;
    out.push_back(std::move(*next));
    pos = i;
  }
}

// The label from `start` up to the first place where t1 (or else t2) begins, and that place.
std::optional<std::pair<std::u32string_view, size_t>> inline_label(std::u32string_view s, size_t start,
                                                                   std::u32string_view t1, std::u32string_view t2) {
  for (size_t i = start; i < s.size(); ++i)
    if (starts(s, i, t1) || (!t2.empty() && starts(s, i, t2))) return std::pair{s.substr(start, i - start), i};
  return std::nullopt;
}

size_t run_of(std::u32string_view s, size_t i, char32_t c) {
  size_t n = 0;
  while (i + n < s.size() && s[i + n] == c) ++n;
  return n;
}

// Tells link forms apart by their first character and the length of its run: "~~~" is invisible,
// "-->" and "==>" end in an arrow, "---" and "===" do not, and "-.->" is dotted. Longer runs are
// accepted too. As with mentions, `pos` moves only on success.
std::optional<Link> parse_link(std::u32string_view s, size_t& pos) {
  Link l;
  size_t i = pos;
  if (i < s.size() && s[i] == '<') {
    l.start_arrow = true;
    ++i;
  }
  // Guarantees that s[i] and the character after it exist. The min keeps the unsigned subtraction
  // from wrapping around.
  if (s.size() - std::min(s.size(), i) < 2) return std::nullopt;
  char32_t c = s[i];
  if (c == '~') {
    size_t n = run_of(s, i, '~');
    if (n < 3) return std::nullopt;
    l.visible = false;
    pos = i + n;
    return l;
  }
  if (c == '-' || c == '=') {
    size_t n = run_of(s, i, c);
    if (n >= 2 && i + n < s.size() && s[i + n] == '>') {
      l.end_arrow = true;
      pos = i + n + 1;
      return l;
    }
    if (n >= 3) {
      pos = i + n;
      return l;
    }
    // Two dashes or equals signs without '>' open an inline label, which must be closed by the
    // same kind of line and must not be blank.
    if (n == 2) {
      std::u32string t1 = c == '-' ? U"-->" : U"==>", t2 = c == '-' ? U"---" : U"===";
      auto lab = inline_label(s, i + 2, t1, t2);
      if (!lab) return std::nullopt;
      std::string text = clean(lab->first);
      if (text.empty()) return std::nullopt;
      l.label = text;
      // Skips the whole closing run before looking for the arrow head. In "-- yes --> B" the run
      // starts at 7 and is 2 long, so '>' is found at 9 and `pos` becomes 10.
      size_t k = lab->second + run_of(s, lab->second, c);
      if (k < s.size() && s[k] == '>') {
        l.end_arrow = true;
        ++k;
      }
      pos = k;
      return l;
    }
    if (c == '-' && n == 1) {
      size_t dots = run_of(s, i + 1, '.');
      if (dots == 0) return std::nullopt;
      size_t after = i + 1 + dots;
      l.dotted = true;
      // The unlabelled dotted form. For "-.->" there is one dot, the dash is at 2 and the head at
      // 3, so `pos` becomes 4.
      if (after < s.size() && s[after] == '-') {
        size_t k = after + 1;
        if (k < s.size() && s[k] == '>') {
          l.end_arrow = true;
          ++k;
        }
        pos = k;
        return l;
      }
      if (dots >= 2) return std::nullopt;
      auto lab = inline_label(s, i + 2, U".-", U"");
      if (!lab) return std::nullopt;
      std::string text = clean(lab->first);
      if (text.empty()) return std::nullopt;
      l.label = text;
      // Steps over the dot of the closing ".-", then over its dashes. In "-. yes .->" the dot is
      // at 7, the dash at 8 and the head at 9.
      size_t k = lab->second + 1;
      k += run_of(s, k, '-');
      if (k < s.size() && s[k] == '>') {
        l.end_arrow = true;
        ++k;
      }
      pos = k;
      return l;
    }
  }
  return std::nullopt;
}

// There is always one more list than links in a finished chain, and links[l] joins lists[l] to
// lists[l + 1].
struct Chain {
  std::vector<std::vector<Mention>> lists;
  std::vector<Link> links;
};

// Accepts the statement only if it can be read to its end, so a caller never gets the readable
// front part of a broken line.
std::optional<Chain> parse_chain(std::u32string_view s) {
  Chain ch;
  size_t pos = 0;
  auto first = parse_mentions(s, pos);
  if (!first) return std::nullopt;
  ch.lists.push_back(std::move(*first));
  while (true) {
    while (pos < s.size() && ws(s[pos])) ++pos;
    if (pos >= s.size()) return ch;
    auto link = parse_link(s, pos);
    if (!link) return std::nullopt;
    while (pos < s.size() && ws(s[pos])) ++pos;
    if (pos < s.size() && s[pos] == '|') {
      size_t close = s.find(U'|', pos + 1);
      if (close == std::u32string_view::npos) return std::nullopt;
      std::string text = clean(s.substr(pos + 1, close - pos - 1));
      // A label between bars replaces one written inside the link, and a blank one removes it.
      link->label = text.empty() ? std::nullopt : std::optional<std::string>(text);
      pos = close + 1;
    }
    auto list = parse_mentions(s, pos);
    if (!list) return std::nullopt;
    ch.links.push_back(std::move(*link));
    ch.lists.push_back(std::move(*list));
  }
}

// Splits the source into trimmed, non-empty statements, by line and then by semicolon. Quote and
// bracket state starts afresh on each line, so a statement cannot run over several lines.
std::vector<U32> statements(std::string_view source) {
  std::vector<U32> out;
  size_t start = 0;
  while (start <= source.size()) {
    size_t nl = source.find('\n', start);
    std::string_view line = source.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? source.size() + 1 : nl + 1;
    U32 l(trim(decode(line)));
    if (l.empty() || (l.size() >= 2 && l[0] == '%' && l[1] == '%')) continue;
    bool in_q = false;
    int depth = 0;
    U32 cur;
    auto flush = [&] {
      U32 t(trim(cur));
      if (!t.empty()) out.push_back(std::move(t));
      cur.clear();
    };
    for (char32_t c : l) {
      if (c == '"') in_q = !in_q;
      if (!in_q) {
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        // A semicolon in quotes or brackets is text: "A; B[x;y]" gives "A" and "B[x;y]", and
        // entities in labels stay whole. Testing for depth at or below zero keeps a stray closing
        // bracket from stopping later splits.
        if (c == ';' && depth <= 0) {
          flush();
          continue;
        }
      }
      cur.push_back(c);
    }
    flush();
  }
  return out;
}

}  // namespace

// Throws only for an empty source, a wrong first word or an unknown direction. Later statements
// that cannot be read are counted in `skipped` and add nothing to the chart.
Flowchart parse(std::string_view source) {
  auto stmts = statements(source);
  if (stmts.empty()) throw Error::other("", "the mermaid source is empty");
  Flowchart fc;
  // statements() returns no blank entries, so there is a first word to read.
  auto head = words(stmts[0]);
  std::string w0 = encode(head[0]);
  if (w0 != "flowchart" && w0 != "graph" && w0 != "flowchart-elk")
    throw Error::other("", "only mermaid flowcharts can be imported: the first line must start with `flowchart` or "
                           "`graph`, not " + quote_word(w0));
  if (head.size() > 1) {
    std::string d = encode(head[1]);
    if (d == "TD" || d == "TB" || d == "V" || d == "v") fc.direction = FlowDir::TB;
    else if (d == "BT" || d == "^") fc.direction = FlowDir::BT;
    else if (d == "LR" || d == ">" || d == "H") fc.direction = FlowDir::LR;
    else if (d == "RL" || d == "<") fc.direction = FlowDir::RL;
    else throw Error::other("", "unknown flowchart direction " + quote_word(d));
  }
  std::unordered_map<std::string, size_t> node_at;
  // Indices of the subgraphs not yet ended, innermost last. Indices stay valid while fc.groups
  // grows, where pointers would not.
  std::vector<size_t> open;
  auto innermost = [&]() -> std::optional<size_t> {
    if (open.empty()) return std::nullopt;
    return open.back();
  };
  for (size_t k = 1; k < stmts.size(); ++k) {
    std::u32string_view s = stmts[k];
    auto w = words(s);
    if (s == U"end") {
      if (open.empty()) ++fc.skipped;
      else open.pop_back();
      continue;
    }
    // Passed over without being counted as skipped. Only the direction in the header takes effect.
    if (w[0] == U"direction") continue;
    if (w[0] == U"subgraph") {
      std::u32string_view rest = trim(s.substr(8));
      FGroup g;
      g.parent = innermost();
      // "one [Title]" gives id one and label Title, "My title" serves as both label and id, and a
      // bare "subgraph" gets an id from its index, such as subgraph0.
      size_t br = rest.find(U'[');
      if (rest.empty()) {
        g.id = "subgraph" + std::to_string(fc.groups.size());
      } else if (br != std::u32string_view::npos && rest.back() == ']') {
        g.id = encode(trim(rest.substr(0, br)));
        g.label = clean(rest.substr(br + 1, rest.size() - br - 2));
        if (g.id.empty()) g.id = g.label;
      } else {
        g.label = clean(rest);
        g.id = g.label;
      }
      fc.groups.push_back(std::move(g));
      open.push_back(fc.groups.size() - 1);
      continue;
    }
    auto chain = parse_chain(s);
    if (!chain) {
      ++fc.skipped;
      continue;
    }
    std::vector<std::vector<size_t>> idx;
    for (auto& list : chain->lists) {
      idx.emplace_back();
      for (auto& m : list) {
        // The first mention creates the node, labelled with its id and placed in the subgraph open
        // at that moment. Later mentions in other subgraphs do not move it.
        auto [it, fresh] = node_at.try_emplace(m.id, fc.nodes.size());
        if (fresh) fc.nodes.push_back(FNode{innermost(), m.id, m.id, std::nullopt, false});
        // Taken after the push_back, which may reallocate the vector and would invalidate an
        // earlier reference.
        FNode& n = fc.nodes[it->second];
        // The last mention with a label wins and replaces the shape as well, even with none. Bare
        // mentions change nothing.
        if (m.label) {
          n.label = *m.label;
          n.shape = m.shape;
          n.defined = true;
        }
        idx.back().push_back(it->second);
      }
    }
    // Each node on the left is joined to each on the right, so "A & B --> C & D" gives four edges.
    for (size_t l = 0; l < chain->links.size(); ++l) {
      const Link& link = chain->links[l];
      if (!link.visible) continue;
      for (size_t a : idx[l])
        for (size_t b : idx[l + 1])
          fc.edges.push_back(FEdge{{false, a}, {false, b}, link.label, link.dotted, link.start_arrow, link.end_arrow});
    }
  }
  // Every subgraph left open at the end counts as one skipped statement, though its group is kept.
  fc.skipped += open.size();

  // Ids are matched to groups only after the last statement, because an edge may name a subgraph
  // declared further down. If two groups share an id, the later one is used.
  std::unordered_map<std::string, size_t> group_at;
  for (size_t g = 0; g < fc.groups.size(); ++g) group_at[fc.groups[g].id] = g;
  std::vector<std::optional<size_t>> renumber(fc.nodes.size());
  std::vector<std::optional<size_t>> as_group(fc.nodes.size());
  std::vector<FNode> kept;
  for (size_t i = 0; i < fc.nodes.size(); ++i) {
    auto it = group_at.find(fc.nodes[i].id);
    // Only a node never given a label of its own is taken as a reference to the group. One with a
    // label stays a node even if a group has the same id.
    if (!fc.nodes[i].defined && it != group_at.end()) {
      as_group[i] = it->second;
      continue;
    }
    renumber[i] = kept.size();
    kept.push_back(std::move(fc.nodes[i]));
  }
  // Every old node index has exactly one of the two entries set, so the dereferences hold. With
  // nodes A, G, B and G being group 0, an edge from B to G turns from 2 and 1 into node 1 and
  // group 0.
  auto fix = [&](FRef& r) {
    if (r.group) return;
    if (as_group[r.index]) r = FRef{true, *as_group[r.index]};
    else r.index = *renumber[r.index];
  };
  for (auto& e : fc.edges) {
    fix(e.from);
    fix(e.to);
  }
  fc.nodes = std::move(kept);
  return fc;
}

}  // namespace norv::canvas::mermaid
