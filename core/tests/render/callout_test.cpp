// Callouts and bare-address autolinks.
#include <gtest/gtest.h>

#include "core/render/callout.hpp"
#include "core/render/render.hpp"
#include "core/tests/render/host.hpp"

using norv::render::testing::FakeVault;

// Renders short Markdown sources and compares the HTML as exact strings, so a change in attribute
// order or escaping fails too. The callout cases follow a quote's opening marker into a kind, a
// fold state and a title, or show it staying a plain quote when the marker is malformed or comes
// late. The title cases call the helper directly for its letter rules. The autolink cases fix
// where a bare address starts and ends within running text.
TEST(RenderCallout, Html) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A fold sign counts only right after the bracket: "-" starts closed and "+" open, while in
  // "[!warning] -x" it is title text. Alias names change the kind, so faq becomes question and is
  // titled from that. Other names keep their typed form in the title while the kind is tidied:
  // "__weird--kind__" gives "__weird-kind__", and "---" falls back to note. A marker below the
  // quote's first line is plain text.
  for (auto c : std::vector<Case>{
           {"> [!tip]- Short version\n> Body", "<aside class=\"norv-callout norv-callout-foldable\" data-kind=\"tip\" data-fold=\"closed\">"
                                               "<p class=\"norv-callout-title\">Short version</p><p>Body</p></aside>"},
           {"> [!NOTE]\n> b", "<aside class=\"norv-callout\" data-kind=\"note\" data-fold=\"open\"><p class=\"norv-callout-title\">Note"
                              "</p><p>b</p></aside>"},
           {"> [!Note]", "<aside class=\"norv-callout\" data-kind=\"note\" data-fold=\"open\"><p class=\"norv-callout-title\">Note</p>"
                         "</aside>"},
           {"> [!important] Read me", "<aside class=\"norv-callout\" data-kind=\"tip\" data-fold=\"open\"><p "
                                      "class=\"norv-callout-title\">Read me</p></aside>"},
           {"> [!faq]", "<aside class=\"norv-callout\" data-kind=\"question\" data-fold=\"open\"><p class=\"norv-callout-title\">"
                        "Question</p></aside>"},
           {"> [!my_step]", "<aside class=\"norv-callout\" data-kind=\"my_step\" data-fold=\"open\"><p "
                            "class=\"norv-callout-title\">My_step</p></aside>"},
           {"> [!__weird--kind__]", "<aside class=\"norv-callout\" data-kind=\"__weird-kind__\" data-fold=\"open\"><p "
                                    "class=\"norv-callout-title\">__weird--kind__</p></aside>"},
           {"> [!---]", "<aside class=\"norv-callout\" data-kind=\"note\" data-fold=\"open\"><p class=\"norv-callout-title\">---</p>"
                        "</aside>"},
           {"> [!warning]+", "<aside class=\"norv-callout norv-callout-foldable\" data-kind=\"warning\" data-fold=\"open\"><p "
                             "class=\"norv-callout-title\">Warning</p></aside>"},
           {"> [!warning] -x", "<aside class=\"norv-callout\" data-kind=\"warning\" data-fold=\"open\"><p "
                               "class=\"norv-callout-title\">-x</p></aside>"},
           {"> [!tip] A *b* [[N]]", "<aside class=\"norv-callout\" data-kind=\"tip\" data-fold=\"open\"><p class=\"norv-callout-title\">"
                                    "A <em>b</em> <a class=\"norv-link norv-unresolved\" data-target=\"N\">N</a></p></aside>"},
           {"> [!a b]", "<blockquote class=\"norv-quote\"><p>[!a b]</p></blockquote>"},
           {"> [!]", "<blockquote class=\"norv-quote\"><p>[!]</p></blockquote>"},
           {"> [!tip", "<blockquote class=\"norv-quote\"><p>[!tip</p></blockquote>"},
           {">\n> [!bug]", "<blockquote class=\"norv-quote\"><p>[!bug]</p></blockquote>"},
           {"> > [!tip] In", "<blockquote class=\"norv-quote\"><aside class=\"norv-callout\" data-kind=\"tip\" data-fold=\"open\"><p "
                             "class=\"norv-callout-title\">In</p></aside></blockquote>"},
       })
    EXPECT_EQ(FakeVault().html(c.in), c.want) << c.in;
  // The kind is cut to 32 characters, but the title keeps all 40.
  std::string forty(40, 'k');
  std::string html = FakeVault().html("> [!" + forty + "]");
  // Both quotation marks are part of the search, so a longer or shorter kind would not match.
  EXPECT_NE(html.find("data-kind=\"" + std::string(32, 'k') + "\""), std::string::npos) << html;
  EXPECT_NE(html.find(">K" + std::string(39, 'k') + "</p>"), std::string::npos) << html;
}

TEST(RenderCallout, TitleCase) {
  using norv::render::callout::title_case;
  EXPECT_EQ(title_case("warning"), "Warning");
  // Letters after the first are lowered, not left as typed.
  EXPECT_EQ(title_case("MyKind"), "Mykind");
  EXPECT_EQ(title_case("éclair"), "Éclair");
  // The capital of one letter may be two, so the result can have more characters than the input.
  EXPECT_EQ(title_case("ßa"), "SSa");
  EXPECT_EQ(title_case(""), "");
}

TEST(RenderAutolink, Boundaries) {
  struct Case {
    const char* in;
    const char* want;
  };
  auto a = [](const char* u, const char* href = nullptr) {
    return std::string("<a class=\"norv-link norv-external\" href=\"") + (href ? href : u) + "\">" + u + "</a>";
  };
  // A closing dot, quote or unmatched bracket stays outside the link, while the balanced pair in
  // "a_(b)" belongs to it. A letter or digit just before the address prevents a link. A no-break
  // space does not end one; its literal is split before "b" because the hex escape would otherwise
  // take that letter as another digit. An address inside a written link's text gets no anchor of
  // its own.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"See https://x.org/a.", "<p>See " + a("https://x.org/a") + ".</p>"},
      {"(https://x.org/a)", "<p>(" + a("https://x.org/a") + ")</p>"},
      {"https://x.org/a_(b)", "<p>" + a("https://x.org/a_(b)") + "</p>"},
      {"https://x.org/a<b", "<p>" + a("https://x.org/a") + "&lt;b</p>"},
      {"https://x.org/a\xc2\xa0" "b", "<p>" + a("https://x.org/a\xc2\xa0" "b") + "</p>"},
      {"xhttps://x.org", "<p>xhttps://x.org</p>"},
      {"1www.x.org", "<p>1www.x.org</p>"},
      {"*em* https://x.org", "<p><em>em</em> " + a("https://x.org") + "</p>"},
      {"www.ab", "<p>" + a("www.ab", "https://www.ab") + "</p>"},
      {"http://a.b", "<p>http://a.b</p>"},
      {"https://.abcde", "<p>https://.abcde</p>"},
      {"[see https://x.org](https://y.org)", "<p>" + a("see https://x.org", "https://y.org").replace(0, 0, "") + "</p>"},
      {"http://a.b and https://x.org", "<p>http://a.b and " + a("https://x.org") + "</p>"},
      {"https://x.org/?a=1&b='c'", "<p><a class=\"norv-link norv-external\" href=\"https://x.org/?a=1&amp;b=&#39;c\">"
                                   "https://x.org/?a=1&amp;b='c</a>'</p>"},
      {"mail me@x.org or ftp://x.org", "<p>mail me@x.org or ftp://x.org</p>"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FakeVault().html(in), want) << in;
}
