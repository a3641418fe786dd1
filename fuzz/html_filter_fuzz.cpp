// The raw-HTML filter: its output is a fixed point (filtered again it stays the same) and holds
// nothing that runs script by the rules the browser test checks with Chromium
// (tests/data/xss-vectors.txt): no element that runs or loads other content, no event handler,
// no script address in an attribute that holds an address. The check below reads tags as a
// browser's tokenizer does, on its own, so that it does not share the filter's mistakes.
#include <algorithm>
#include <cctype>

#include "core/render/render.hpp"
#include "core/render/sanitize.hpp"
#include "core/render/writer.hpp"
#include "core/text/hex.hpp"
#include "core/tests/render/host.hpp"
#include "fuzz/fuzz.hpp"

namespace {

std::string filtered(std::string_view html) {
  norv::render::testing::FakeVault v;
  auto host = v.host(true);
  norv::render::HtmlWriter w("", host);
  norv::render::sanitize::push_raw_html(w, html);
  return w.out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The value as a browser reads it: numeric references and the few named ones that spell a
// scheme's colon or hide white space.
std::string decoded(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '&') {
      out += v[i];
      continue;
    }
    size_t j = i + 1;
    uint32_t cp = 0;
    bool num = false;
    if (j < v.size() && v[j] == '#') {
      ++j;
      bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
      if (hex) ++j;
      size_t from = j;
      while (j < v.size() && norv::text::radix_digit(v[j], hex ? 16 : 10) >= 0) {
        if (cp < 0x110000) cp = cp * (hex ? 16 : 10) + uint32_t(norv::text::radix_digit(v[j], hex ? 16 : 10));
        ++j;
      }
      num = j > from;
    }
    if (num) {
      if (j < v.size() && v[j] == ';') ++j;
      out += cp < 0x80 ? char(cp) : '?';
      i = j - 1;
      continue;
    }
    bool named = false;
    for (auto [name, ch] : {std::pair{"colon;", ':'}, {"Tab;", '\t'}, {"NewLine;", '\n'}, {"nbsp;", ' '}, {"quot;", '"'},
                            {"apos;", '\''}, {"semi;", ';'}, {"amp;", '&'}, {"gt;", '>'}, {"lt;", '<'},
                            {"GT;", '>'}, {"LT;", '<'}}) {
      std::string_view n(name);
      if (v.substr(i + 1, n.size()) == n) {
        out += ch;
        i += n.size();
        named = true;
        break;
      }
    }
    if (!named) out += '&';
  }
  return out;
}

// A script address as a browser reads one: control characters and spaces around it go, tabs
// and line breaks inside it go, and a NUL stays (the tokenizer makes it U+FFFD).
std::string address_of_decoded(std::string_view d) {
  size_t from = 0, to = d.size();
  while (from < to && static_cast<unsigned char>(d[from]) <= 0x20 && d[from] != '\0') ++from;
  while (to > from && static_cast<unsigned char>(d[to - 1]) <= 0x20 && d[to - 1] != '\0') --to;
  std::string s;
  for (size_t i = from; i < to; ++i)
    if (d[i] != '\t' && d[i] != '\n' && d[i] != '\r') s += char(std::tolower(static_cast<unsigned char>(d[i])));
  return s;
}

bool scriptish_decoded(std::string_view d) {
  std::string s = address_of_decoded(d);
  return s.starts_with("javascript:") || s.starts_with("vbscript:");
}

bool scriptish(std::string_view value) { return scriptish_decoded(decoded(value)); }

bool address_attribute(const std::string& n) {
  static const char* const names[] = {"href", "xlink:href", "src", "action", "formaction", "poster", "background", "data", "codebase"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names) || n.ends_with(":href");
}

// The first thing that would run script, or empty.
std::string script_in(std::string_view h) {
  static const char* const raw_text[] = {"style", "textarea", "title", "xmp", "noembed", "noframes", "noscript"};
  // A fragment served with nothing before it becomes a frame set's document, and a link
  // restyles the page or reaches another host: neither may be left.
  static const char* const loaders[] = {"script", "iframe", "object", "embed", "base", "frame", "frameset", "link"};
  size_t i = 0;
  while (i < h.size()) {
    size_t lt = h.find('<', i);
    if (lt == std::string_view::npos) break;
    i = lt + 1;
    if (h.substr(lt, 4) == "<!--") {
      // Ends at "-->" or "--!>", or at once on "<!-->" and "<!--->".
      size_t from = lt + 4;
      if (h.substr(from, 1) == ">") {
        i = from + 1;
        continue;
      }
      if (h.substr(from, 2) == "->") {
        i = from + 2;
        continue;
      }
      size_t a = h.find("-->", from), b = h.find("--!>", from);
      size_t end = std::min(a, b);
      i = end == std::string_view::npos ? h.size() : end + (end == a ? 3 : 4);
      continue;
    }
    bool closing = i < h.size() && h[i] == '/';
    if (closing) ++i;
    bool bogus = i < h.size() && (h[i] == '!' || h[i] == '?' || (closing && h[i] != '>' && !std::isalpha(static_cast<unsigned char>(h[i]))));
    if (bogus) {  // a comment that runs to the next ">"
      size_t end = h.find('>', i);
      i = end == std::string_view::npos ? h.size() : end + 1;
      continue;
    }
    if (i >= h.size() || !std::isalpha(static_cast<unsigned char>(h[i]))) continue;
    size_t n0 = i;
    while (i < h.size() && !space(h[i]) && h[i] != '/' && h[i] != '>') ++i;
    std::string tag = lower(h.substr(n0, i - n0));
    if (!closing && std::find(std::begin(loaders), std::end(loaders), tag) != std::end(loaders))
      return "element <" + tag + ">";
    // Attributes.
    bool http_equiv = false;
    std::string animated, animated_to;  // attributeName, and the values it is set to
    while (i < h.size() && h[i] != '>') {
      if (space(h[i]) || h[i] == '/') {
        ++i;
        continue;
      }
      size_t a0 = i;
      ++i;  // a name may begin with "="
      while (i < h.size() && !space(h[i]) && h[i] != '/' && h[i] != '>' && h[i] != '=') ++i;
      std::string name = lower(h.substr(a0, i - a0));
      while (i < h.size() && space(h[i])) ++i;
      std::string value;
      if (i < h.size() && h[i] == '=') {
        ++i;
        while (i < h.size() && space(h[i])) ++i;
        if (i < h.size() && (h[i] == '"' || h[i] == '\'')) {
          char q = h[i++];
          size_t end = h.find(q, i);
          if (end == std::string_view::npos) end = h.size();
          value = std::string(h.substr(i, end - i));
          i = std::min(h.size(), end + 1);
        } else {
          size_t v0 = i;
          while (i < h.size() && !space(h[i]) && h[i] != '>') ++i;
          value = std::string(h.substr(v0, i - v0));
        }
      }
      if (closing) continue;
      // An event handler is "on" and the event's name; "on" alone names none.
      if (name.size() > 2 && name.starts_with("on")) return "handler " + name + " on <" + tag + ">";
      if (address_attribute(name) && scriptish(value)) return "script address in " + name + " on <" + tag + ">";
      if (name == "srcset" && scriptish(value)) return "script address in srcset on <" + tag + ">";
      if (name == "http-equiv") http_equiv = true;
      std::string trimmed = lower(decoded(value));
      trimmed.erase(0, std::min(trimmed.size(), trimmed.find_first_not_of(" \t\n\f\r")));
      if ((address_attribute(name) && name != "src" && name != "poster" && name != "background" && name != "codebase") &&
          trimmed.starts_with("data:") && tag != "image" && tag != "feimage")
        return "data address in " + name + " on <" + tag + ">";
      if (tag == "use" && (name == "href" || name == "xlink:href") && !trimmed.empty() && trimmed[0] != '#')
        return "use of another document";
      if (name == "attributename") animated = lower(value);
      // The browser decodes references before it splits the list, so "&quot;" splits nothing.
      if (name == "to" || name == "values" || name == "from" || name == "by") animated_to += decoded(value) + ";";
    }
    if (tag == "meta" && http_equiv) return "meta http-equiv";
    // Each value an animation sets (a list of them is separated by ";") is an address of its own.
    bool animation = tag == "set" || tag == "animate" || tag == "animatetransform" || tag == "animatemotion";
    if (animation && (animated == "href" || animated == "xlink:href"))
      for (size_t at = 0; at < animated_to.size();) {
        size_t semi = std::min(animated_to.find(';', at), animated_to.size());
        if (scriptish_decoded(std::string_view(animated_to).substr(at, semi - at))) return "animated address on <" + tag + ">";
        at = semi + 1;
      }
    if (i < h.size()) ++i;
    if (!closing && std::find(std::begin(raw_text), std::end(raw_text), tag) != std::end(raw_text)) {
      // Its text runs to the first closing tag of its name.
      std::string l = lower(h.substr(i));
      size_t end = l.find("</" + tag);
      i = end == std::string::npos ? h.size() : i + end;
    }
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  std::string_view html = fuzz::text_of(data, size);
  std::string once = filtered(html);
  std::string twice = filtered(once);
  if (twice != once) fuzz::broken("filtered again it changes:\n" + once + "\n---\n" + twice);
  if (std::string s = script_in(once); !s.empty()) fuzz::broken(s + " left in:\n" + once);
  return 0;
}
