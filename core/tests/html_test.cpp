// Tests of the HTML tokenizer, entities, block names and attribute decoding.
#include <gtest/gtest.h>

#include "core/parse/html.hpp"

using namespace norv::parse::html;
using K = HtmlToken::Kind;

namespace {
// A compact picture of the token list: T(text) C[..] <name> </name>.
std::string shape(std::string_view s) {
  std::string out;
  for (auto& t : tokenize(s)) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case K::Text: out += "T(" + std::string(t.text) + ")"; break;
      // The comment's range includes its delimiters, so they show up inside C[..].
      case K::Comment: out += "C[" + std::string(s.substr(t.start, t.end - t.start)) + "]"; break;
      case K::Tag:
        out += t.closing ? "</" : "<";
        out += std::string(s.substr(t.name.start, t.name.end - t.name.start));
        // Names and values are ranges into the source, cut without their quotes. An attribute with
        // no value has an empty range and prints as `disabled=`.
        for (auto& [n, v] : t.attrs)
          out += " " + std::string(s.substr(n.start, n.end - n.start)) + "=" +
                 std::string(s.substr(v.start, v.end - v.start));
        out += ">";
        break;
    }
  }
  return out;
}
}  // namespace

// A '<' that starts no tag begins a new text token, so "1 < 2 < 3" gives three. Script and style
// contents and doctypes give no token, even when they are cut off by the end of input. An unclosed
// comment runs to the end, while a tag with an unclosed quote turns back into text.
TEST(HtmlTokenize, Cases) {
  struct Case { const char* in; const char* want; };
  for (auto c : {
           Case{"", ""},
           Case{"plain", "T(plain)"},
           Case{"1 < 2 < 3", "T(1 ) T(< 2 ) T(< 3)"},
           Case{"<p>a</p >", "<p> T(a) </p>"},
           Case{"<br/>x", "<br> T(x)"},
           Case{"<a href=\"x>y\" title=t>z", "<a href=x>y title=t> T(z)"},
           Case{"<input disabled >", "<input disabled=>"},
           Case{"a<!-- open", "T(a) C[<!-- open]"},
           Case{"<!-- c -->b", "C[<!-- c -->] T(b)"},
           Case{"<!DOCTYPE html x", ""},
           Case{"<!DOCTYPE html>t", "T(t)"},
           Case{"<SCRIPT>if (a<b) x</script>after", "<SCRIPT> </script> T(after)"},
           Case{"<style>p{}", "<style>"},
           Case{"<div class=\"unterminated", "T(<div class=\"unterminated)"},
           Case{"<1abc>", "T(<1abc>)"},
           Case{"<a = b>", "<a b=>"},
       })
    EXPECT_EQ(shape(c.in), c.want) << c.in;
}

TEST(HtmlTokenize, RangesCoverText) {
  std::string s = "x<p a='1'>y<!--z-->w";
  auto toks = tokenize(s);
  size_t at = 0;
  for (auto& t : toks) {
    // Each token must start where the last one ended. Here the five tokens end at 1, 10, 11, 19
    // and 20, and 20 is the length of the string.
    EXPECT_EQ(t.start, at);
    at = t.end;
  }
  EXPECT_EQ(at, s.size());
}

// This decoder needs the closing semicolon and leaves what it can't decode as written. It makes
// one pass, so `&amp;lt;` becomes `&lt;` and not `<`.
TEST(HtmlEntities, Cases) {
  struct Case { const char* in; const char* want; };
  for (auto c : {Case{"&lt;", "<"}, Case{"&#65;", "A"}, Case{"&#x41;", "A"}, Case{"&#X+41;", "A"},
                 Case{"a&nbsp;b", "a b"}, Case{"&copy;", "&copy;"}, Case{"&amp", "&amp"},
                 Case{"&;", "&;"}, Case{"&#;", "&#;"}, Case{"&#xD800;", "&#xD800;"},
                 Case{"&#x110000;", "&#x110000;"}, Case{"&hellip;", "\u2026"},
                 Case{"&amp;lt;", "&lt;"}, Case{"&verylongname;", "&verylongname;"}})
    EXPECT_EQ(decode_entities(c.in), c.want) << c.in;
  std::string scratch;
  std::string_view in = "no refs";
  // Equal pointers show that input without references comes back as a view of itself, not as a
  // copy in `scratch`.
  EXPECT_EQ(decode_entities(in, scratch).data(), in.data());
}

TEST(HtmlBlocks, Names) {
  for (auto n : {"div", "DIV", "h6", "ul", "Blockquote"}) EXPECT_TRUE(is_block_element(n)) << n;
  for (auto n : {"span", "a", "h7", "", "verylongelementnamexx"}) EXPECT_FALSE(is_block_element(n)) << n;
}

// Attribute values decoded as a browser decodes them.
TEST(HtmlDecodeAttribute, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Numeric references work without a semicolon: `&#0000106a` stops at the a and gives 106, which
  // is j. A bare `&copy` decodes before a space or at the end, but stays as written before `=` or
  // a letter. Impossible code points become U+FFFD, and 128 becomes the euro sign.
  for (auto c : std::vector<Case>{
           {"&#106;avascript:", "javascript:"},
           {"&#0000106avascript:", "javascript:"},
           {"&#x6A&#X61;va", "java"},
           {"javascript&colon;x", "javascript:x"},
           {"java&Tab;scr&NewLine;ipt", "java\tscr\nipt"},
           {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
           {"&amp x &copy", "& x \xc2\xa9"},
           {"?a=1&copy=2&ampx", "?a=1&copy=2&ampx"},
           {"&notit; &notin;", "&notit; \xe2\x88\x89"},
           {"&#; &#x; &#xZ; & &;", "&#; &#x; &#xZ; & &;"},
           {"&#0;&#xD800;&#x110000;&#99999999999;", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
           {"&#128;&#x9F;", "\xe2\x82\xac\xc5\xb8"},
           {"a\r\nb\rc", "a\nb\nc"},
       })
    EXPECT_EQ(norv::parse::html::decode_attribute(c.in), c.want) << c.in;
  // The explicit length keeps the NUL from ending the input. The expected literal is split because
  // b is a hex digit and would otherwise join the `\xbd` escape.
  EXPECT_EQ(norv::parse::html::decode_attribute(std::string_view("a\0b", 3)), "a\xef\xbf\xbd" "b");
}
