// libyaml parser events folded into Node trees. An explicit stack keeps deep documents off the
// C++ stack; a nesting limit and an alias-expansion budget keep hostile input from exhausting it
// or memory.
#include "core/yaml/reader.hpp"

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

#include "core/text/hex.hpp"

namespace norv::yaml {

namespace {

// Caps the open collections: with 512 on the stack the next sequence or mapping start fails the
// load, while scalars at that depth still pass.
constexpr size_t kMaxDepth = 512;
// Counts scalars, sequences and mappings over the whole stream, not per document. Copies made for
// aliases have their own budget.
constexpr size_t kMaxNodes = 2'000'000;
// Copies made for aliases; a few nested aliases must not multiply into millions of nodes.
constexpr size_t kMaxAliasNodes = 100'000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads an optionally signed decimal integer that must fill all of `s`; `out` is written only on
// success. Leading zeros are accepted, so "010" is ten.
bool parse_decimal_int(std::string_view s, int64_t& out) {
  size_t p = 0;
  bool neg = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) neg = s[p++] == '-';
  if (p == s.size()) return false;
  uint64_t v = 0;
  // The negative range reaches one further than the positive, so the magnitude is gathered
  // unsigned against a limit chosen by the sign.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                             : uint64_t(std::numeric_limits<int64_t>::max());
  for (; p < s.size(); ++p) {
    if (!is_digit(s[p])) return false;
    uint64_t d = uint64_t(s[p] - '0');
    // Tested before multiplying, so `v` never wraps. For a positive number with v =
    // 922337203685477580, d = 7 passes and gives the int64 maximum, while d = 8 is refused.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // The subtraction is done unsigned because the magnitude of the int64 minimum has no positive
  // int64 form to negate.
  out = neg ? int64_t(0 - v) : int64_t(v);
  return true;
}

// Takes the digits after the prefix and no sign, so "-0x1F" never becomes an integer and ends up a
// string.
bool parse_radix_int(std::string_view digits, int radix, int64_t& out) {
  if (digits.empty()) return false;
  uint64_t v = 0;
  for (char c : digits) {
    int d = text::radix_digit(c, radix);
    if (d < 0) return false;
    if (v > (uint64_t(std::numeric_limits<int64_t>::max()) - uint64_t(d)) / uint64_t(radix)) return false;
    v = v * uint64_t(radix) + uint64_t(d);
  }
  out = int64_t(v);
  return true;
}

// Decimal floating-point grammar: sign, digits with an optional point, optional exponent.
bool is_decimal_float(std::string_view s) {
  size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  size_t digits = 0;
  while (p < s.size() && is_digit(s[p])) ++p, ++digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && is_digit(s[p])) ++p, ++digits;
  }
  // At least one digit is needed on either side of the point: "1." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    size_t ed = 0;
    while (p < s.size() && is_digit(s[p])) ++p, ++ed;
    if (ed == 0) return false;
  }
  return p == s.size();
}

// Keeps the source text beside the value, since a spelling such as "1.50" cannot be recovered from
// the double.
Node make_float(std::string_view src, double v) {
  Node n;
  n.kind = Node::Kind::Float;
  n.text = std::string(src);
  n.f = v;
  return n;
}

// A sequence or mapping whose end event has not come yet. The anchor waits here because the node
// can be registered only once it is complete.
struct Frame {
  Node node;
  bool has_key = false;  // Map: a key is waiting for its value
  Node key;
  std::string anchor;
};

// Counts the node itself and everything below it, mapping keys included: {a: [1, 2]} is 5.
size_t count_nodes(const Node& n) {
  size_t c = 1;
  for (const auto& i : n.items) c += count_nodes(i);
  for (const auto& e : n.entries) c += count_nodes(e.key) + count_nodes(e.value);
  return c;
}

}  // namespace

// Scans to the end so that a later duplicate wins. Only string keys match: an unquoted key 1 is an
// Int and is not found by "1". The pointer refers into `entries` and lasts only while they are
// unchanged.
const Node* Node::get(std::string_view key) const {
  const Node* found = nullptr;
  for (const auto& e : entries)
    if (e.key.kind == Kind::Str && e.key.text == key) found = &e.value;
  return found;
}

// The tests run from narrowest to widest, and whatever none of them claims is a string. "yes" and
// "Null" therefore stay strings.
Node resolve_plain(std::string_view s) {
  Node n;
  if (s.empty() || s == "~" || s == "null") return n;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    n.kind = Node::Kind::Bool;
    n.b = s[0] == 't' || s[0] == 'T';
    return n;
  }
  int64_t iv;
  // Integers are tried before floats, as the float grammar accepts plain digits too. One too large
  // for int64, such as 9223372036854775808, falls through and becomes a Float with its text kept.
  if (parse_decimal_int(s, iv) ||
      (s.size() > 2 && s[0] == '0' && s[1] == 'x' && parse_radix_int(s.substr(2), 16, iv)) ||
      (s.size() > 2 && s[0] == '0' && s[1] == 'o' && parse_radix_int(s.substr(2), 8, iv))) {
    n.kind = Node::Kind::Int;
    n.i = iv;
    return n;
  }
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return make_float(s, neg ? -inf : inf);
  }
  // Compared with the sign still on, so "-.nan" is a string although "-.inf" is a float.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return make_float(s, std::numeric_limits<double>::quiet_NaN());
  // The grammar check comes first because strtod alone would also take "inf", "nan" and
  // hexadecimal. The copy supplies the terminating NUL a view lacks.
  if (is_decimal_float(s)) return make_float(s, std::strtod(std::string(s).c_str(), nullptr));
  n.kind = Node::Kind::Str;
  n.text = std::string(s);
  return n;
}

bool plain_is_non_string(std::string_view text) { return resolve_plain(text).kind != Node::Kind::Str; }

LoadResult load_all(std::string_view text) {
  LoadResult res;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    res.ok = false;
    res.error.message = "cannot initialise the YAML parser";
    return res;
  }
  std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
  // The parser reads from the caller's buffer, so `text` must stay alive until parsing ends.
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());

  std::vector<Frame> stack;
  std::map<std::string, std::shared_ptr<const Node>> anchors;
  // Sizes are stored at registration, so an alias can be charged without walking its tree.
  std::map<std::string, size_t> anchor_sizes;
  size_t produced = 0;
  size_t aliased = 0;

  // Drops the documents already loaded, so a failed result carries none. libyaml's marks count
  // from zero; only the line is shifted to start at one.
  auto fail = [&](std::string msg, const yaml_mark_t& mark) {
    res.ok = false;
    res.documents.clear();
    res.error.message = std::move(msg);
    res.error.line = uint32_t(mark.line + 1);
    res.error.column = uint32_t(mark.column);
  };

  // Places a finished node in its parent (or as a document root).
  auto place = [&](Node node, const std::string& anchor) {
    if (!anchor.empty()) {
      // The size includes copies already expanded inside the node: a list of ten scalars counts
      // 11, and a list of ten aliases to it 111. Reusing an anchor name replaces the earlier node
      // for later aliases.
      anchor_sizes[anchor] = count_nodes(node);
      anchors[anchor] = std::make_shared<const Node>(node);
    }
    if (stack.empty()) {
      res.documents.push_back(std::move(node));
      return;
    }
    Frame& top = stack.back();
    if (top.node.kind == Node::Kind::Seq) {
      top.node.items.push_back(std::move(node));
    } else if (!top.has_key) {
      top.key = std::move(node);
      top.has_key = true;
    } else {
      top.node.entries.push_back(MapEntry{std::move(top.key), std::move(node)});
      top.key = Node();
      top.has_key = false;
    }
  };

  while (true) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) {
      yaml_mark_t mark = parser.problem_mark;
      if (parser.error == YAML_READER_ERROR) {
        // Encoding problems carry a byte offset instead of a mark.
        mark = yaml_mark_t{};
        size_t end = std::min(parser.problem_offset, text.size());
        for (size_t i = 0; i < end; ++i) {
          if (text[i] == '\n') {
            ++mark.line;
            mark.column = 0;
          } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++mark.column;
          }
        }
      }
      fail(parser.problem ? parser.problem : "unknown YAML error", mark);
      return res;
    }
    // Frees the event at the end of each pass; text taken from it must be copied into a node
    // before then.
    std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> evg(&ev, yaml_event_delete);
    switch (ev.type) {
      case YAML_STREAM_END_EVENT: return res;
      case YAML_DOCUMENT_START_EVENT:
        // Anchors do not reach across documents.
        anchors.clear();
        anchor_sizes.clear();
        break;
      case YAML_SCALAR_EVENT: {
        std::string_view val(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        const char* tag = reinterpret_cast<const char*>(ev.data.scalar.tag);
        Node n;
        bool tagged_str = tag && std::string_view(tag) == "tag:yaml.org,2002:str";
        // Quoted and block scalars are strings whatever they spell, and so is a plain one tagged
        // !!str.
        if (ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && !tagged_str) {
          n = resolve_plain(val);
        } else {
          n.kind = Node::Kind::Str;
          n.text = std::string(val);
        }
        if (++produced > kMaxNodes) {
          fail("document has too many nodes", ev.start_mark);
          return res;
        }
        place(std::move(n), ev.data.scalar.anchor ? reinterpret_cast<const char*>(ev.data.scalar.anchor) : "");
        break;
      }
      case YAML_ALIAS_EVENT: {
        std::string name = reinterpret_cast<const char*>(ev.data.alias.anchor);
        auto it = anchors.find(name);
        // An alias to an unknown anchor does not fail the load but leaves an Invalid node in its
        // place. An alias inside the very collection it names lands here too, unless an earlier
        // node had that name.
        if (it == anchors.end()) {
          Node inv;
          inv.kind = Node::Kind::Invalid;
          place(std::move(inv), "");
        } else {
          // Charged before the copy is made, so an alias over the budget costs no memory.
          aliased += anchor_sizes[name];
          if (aliased > kMaxAliasNodes) {
            fail("aliases expand to too many nodes", ev.start_mark);
            return res;
          }
          place(*it->second, "");
        }
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (stack.size() >= kMaxDepth) {
          fail("nesting is too deep", ev.start_mark);
          return res;
        }
        if (++produced > kMaxNodes) {
          fail("document has too many nodes", ev.start_mark);
          return res;
        }
        Frame f;
        bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
        f.node.kind = seq ? Node::Kind::Seq : Node::Kind::Map;
        const unsigned char* a = seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor;
        if (a) f.anchor = reinterpret_cast<const char*>(a);
        stack.push_back(std::move(f));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (f.has_key) f.node.entries.push_back(MapEntry{std::move(f.key), Node()});
        // Placed after the pop, so that the top of the stack is the parent, or the stack is empty
        // for a document root.
        place(std::move(f.node), f.anchor);
        break;
      }
      default: break;
    }
  }
}

}  // namespace norv::yaml
