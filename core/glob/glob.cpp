// Glob to regular-expression translation; matching through core/regex (UTF, anchored both ends).
#include "core/glob/glob.hpp"

#include <cctype>

#include "core/regex/regex.hpp"

namespace norv::glob {

// Turns a glob into a regular-expression fragment, anchors and compiles it, and matches whole
// paths against the result. `translate` writes the fragment, `compile_regex` adds the anchors, and
// the `Program` they end in is immutable and shared by copies of a `Glob` or `GlobSet`. The
// fragment is kept without anchors so that a set can join its members' fragments into one
// alternation and test them in a single match.
class Program {
 public:
  regex::Regex re;
  bool match(std::string_view s) const { return re.matches(s); }
};

namespace {

// Letters and digits must stay bare, since a backslash would give some of them a meaning, as in
// `\d`. Bytes from 0x80 up are copied as they are, which keeps multi-byte UTF-8 sequences whole.
void literal(std::string& out, char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_') {
    out += c;
  } else {
    out += '\\';
    out += c;
  }
}

std::shared_ptr<const Program> compile_regex(const std::string& body, std::string* error) {
  // The group holds any top-level `|` inside both anchors; without it `a|b` would tie only `a` to
  // the start and only `b` to the end.
  std::string full = "\\A(?:" + body + ")\\z";
  regex::Regex::Options opt;
  opt.dotall = true;
  // A path that is not UTF-8 is matched too; its bad bytes match no glob character.
  opt.match_invalid_utf = true;
  std::string err;
  auto re = regex::Regex::compile(full, opt, err);
  if (!re) {
    if (error) *error = err;
    return nullptr;
  }
  auto p = std::make_shared<Program>();
  p->re = std::move(*re);
  return p;
}

bool translate(std::string_view p, bool lit, std::string& out, std::string& error) {
  const std::string any = lit ? "[^/]*" : ".*";
  const std::string one = lit ? "[^/]" : ".";
  bool in_alt = false;
  size_t n = p.size();
  for (size_t i = 0; i < n;) {
    char c = p[i];
    // `**` is special only as a whole segment; in "a**" the stars reach the switch one by one.
    bool seg_start = i == 0 || p[i - 1] == '/';
    if (c == '*' && i + 1 < n && p[i + 1] == '*' && seg_start && (i + 2 == n || p[i + 2] == '/')) {
      if (i == 0 && i + 2 == n) {
        out += ".*";
        i += 2;
      } else if (i == 0) {
        out += "(?:.*/)?";
        i += 3;
      } else {
        out += ".*";  // unreachable for "/**" forms, which the "/" case handles
        i += 2;
      }
      continue;
    }
    if (c == '/' && p.substr(i, 3) == "/**" && (i + 3 == n || p[i + 3] == '/')) {
      if (i + 3 == n) {
        out += "/.*";
        i += 3;
      } else {
        out += "(?:/|/.*/)";
        i += 4;
      }
      continue;
    }
    switch (c) {
      case '*':
        out += any;
        ++i;
        break;
      case '?':
        out += one;
        ++i;
        break;
      case '\\':
        if (i + 1 >= n) {
          error = "dangling '\\'";
          return false;
        }
        literal(out, p[i + 1]);
        i += 2;
        break;
      case '{':
        // One flag is enough to track groups because nesting is refused.
        if (in_alt) {
          error = "nested alternate groups are not allowed";
          return false;
        }
        in_alt = true;
        out += "(?:";
        ++i;
        break;
      case '}':
        if (in_alt) {
          in_alt = false;
          out += ')';
        } else {
          literal(out, c);
        }
        ++i;
        break;
      case ',':
        if (in_alt) out += '|';
        else literal(out, c);
        ++i;
        break;
      case '[': {
        size_t j = i + 1;
        std::string cls = "[";
        if (j < n && (p[j] == '!' || p[j] == '^')) {
          cls += '^';
          ++j;
        }
        // A `]` right after the opening, or after the negation sign, is a member and does not
        // close the class: "[]a]" holds `]` and `a`.
        bool first = true;
        bool closed = false;
        while (j < n) {
          char d = p[j];
          if (d == ']' && !first) {
            closed = true;
            break;
          }
          first = false;
          // A hyphen can form a range only with a member on each side: "[a-z]" keeps it, while
          // "[a-]" becomes `[a\-]`.
          if (d == '-' && cls.back() != '[' && cls.back() != '^' && j + 1 < n && p[j + 1] != ']') {
            cls += '-';
          } else if (static_cast<unsigned char>(d) >= 0x80 || std::isalnum(static_cast<unsigned char>(d))) {
            cls += d;
          } else {
            cls += '\\';
            cls += d;
          }
          ++j;
        }
        if (!closed) {
          error = "unclosed character class; missing ']'";
          return false;
        }
        out += cls + "]";
        i = j + 1;
        break;
      }
      default:
        literal(out, c);
        ++i;
    }
  }
  if (in_alt) {
    error = "unclosed alternate group; missing '}'";
    return false;
  }
  return true;
}

}  // namespace

std::optional<Glob> Glob::compile(std::string_view pattern, Options opts, std::string* error) {
  Glob g;
  g.pattern_ = std::string(pattern);
  std::string err;
  if (!translate(pattern, opts.literal_separator, g.regex_, err)) {
    if (error) *error = err;
    return std::nullopt;
  }
  g.prog_ = compile_regex(g.regex_, error);
  if (!g.prog_) return std::nullopt;
  return g;
}

bool Glob::is_match(std::string_view path) const { return prog_->match(path); }

std::optional<GlobSet> GlobSet::build(const std::vector<Glob>& globs, std::string* error) {
  GlobSet s;
  // No globs means no program, and such a set matches nothing; an empty body would compile to a
  // pattern that matches the empty path.
  if (globs.empty()) return s;
  std::string body;
  for (size_t i = 0; i < globs.size(); ++i) {
    if (i) body += '|';
    body += "(?:" + globs[i].regex() + ")";
  }
  s.prog_ = compile_regex(body, error);
  if (!s.prog_) return std::nullopt;
  return s;
}

bool GlobSet::is_match(std::string_view path) const { return prog_ && prog_->match(path); }

}  // namespace norv::glob
