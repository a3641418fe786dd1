// Benign raw HTML renders in every filtered output exactly as it did before the filter learnt to
// read markup as a browser does: the outputs are kept in tests/data/benign-golden.txt. Run with
// NORV_UPDATE_FILTER_GOLDEN=1 to write that file from the current code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>

#include "pages/publish/tests/filtered_outputs.hpp"

namespace norv::pages::testing {
namespace {

const char* const kGolden = "/tests/data/benign-golden.txt";

std::vector<std::pair<const char*, std::string Outputs::*>> modes() {
  return {{"fragment", &Outputs::fragment},     {"document", &Outputs::document}, {"note-embed", &Outputs::note_embed},
          {"html-embed", &Outputs::html_embed}, {"board", &Outputs::board},       {"published", &Outputs::published}};
}

std::string header(size_t i, const char* mode) { return "@@ " + case_name(i) + " " + mode + " @@\n"; }
const std::string kEnd = "\n@@ end @@\n";

std::map<std::string, std::string> read_golden() {
  std::ifstream in(std::string(NORV_SOURCE_DIR) + kGolden, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    size_t end = s.find(kEnd, nl);
    if (nl == std::string::npos || end == std::string::npos) break;
    out[s.substr(at, nl + 1 - at)] = s.substr(nl + 1, end - nl - 1);
    at = end + kEnd.size();
  }
  return out;
}

struct FilterGolden : VaultFixture {};

TEST_F(FilterGolden, BenignHtmlRendersAsBefore) {
  std::vector<std::string> cases = read_cases("benign-html.txt");
  std::vector<Outputs> got = render_cases(*this, cases);
  if (std::getenv("NORV_UPDATE_FILTER_GOLDEN")) {
    std::ofstream out(std::string(NORV_SOURCE_DIR) + kGolden, std::ios::binary);
    for (size_t i = 0; i < got.size(); ++i)
      for (auto [name, field] : modes()) out << header(i, name) << got[i].*field << kEnd;
    GTEST_SKIP() << "wrote " << kGolden;
  }
  std::map<std::string, std::string> golden = read_golden();
  ASSERT_FALSE(golden.empty()) << "no golden outputs in " << kGolden;
  // The cases that render differently on purpose, with what the filter writes for them now.
  struct Changed {
    const char* in;
    const char* fragment;
  };
  const Changed changed[] = {
      // "/>" straight after an unquoted value made the slash part of the value ("x/").
      {"<img src=pic.png alt=x />", "<img src=pic.png alt=x />"},
      // A comment holds no "<", so no reading of it can close an element around it.
      {"<!-- <b>commented out</b> -->", "<!-- &lt;b>commented out&lt;/b> -->"},
      // A repeated name: a browser keeps the first, so the later one is not written.
      {"<span class=\"a\"class=\"b\">no space between</span>", "<span class=\"a\">no space between</span>"},
      // A link would restyle the page around it, or reach another host, each time it is shown.
      {"<link rel=\"stylesheet\" href=\"style.css\">", ""},
  };
  for (size_t i = 0; i < got.size(); ++i) {
    auto c = std::find_if(std::begin(changed), std::end(changed), [&](const Changed& x) { return cases[i] == x.in; });
    if (c != std::end(changed)) {
      EXPECT_EQ(got[i].fragment, c->fragment) << c->in;
      continue;
    }
    for (auto [name, field] : modes()) {
      auto it = golden.find(header(i, name));
      ASSERT_NE(it, golden.end()) << "no golden output for case " << i << " " << name;
      EXPECT_EQ(got[i].*field, it->second) << "case " << i << " (" << name << "): " << cases[i];
    }
  }
}

}  // namespace
}  // namespace norv::pages::testing

namespace norv::pages::testing {
namespace {

// What the filter writes reads back, through the filter, as itself: every tag it keeps is read
// by a browser's tokenizer as it was written, and nothing it writes opens or closes more.
TEST(FilterOutput, IsAFixedPoint) {
  for (const char* file : {"benign-html.txt", "xss-vectors.txt"})
    for (const auto& c : read_cases(file)) {
      std::string once = manifest::filtered_html(c);
      EXPECT_EQ(manifest::filtered_html(once), once) << file << ": " << c;
    }
  // And for markup made of the pieces a browser's error recovery turns on.
  const char* parts[] = {"<", ">", "/", "\"", "'", "=", " ", "\n", "\t", "a", "img", "src", "on", "onerror", "alert(1)",
                         "<!--", "-->", "--!>", "<!", "<?", "<![CDATA[", "textarea", "</textarea", "script", "</script",
                         "style", "</style", "title", "svg", "form", "</form", "norv-form", "</", "&", "#", "106", ";",
                         "javascript:", "&#x6A;", "&colon;", "plaintext", "xmp", "`", "animate", "attributeName", "href",
                         "values", "use", "object", "_norv/form/x", "action"};
  std::mt19937 rng(1);
  for (int it = 0, bad = 0; it < 20000 && bad < 5; ++it) {
    std::string in;
    for (int k = int(rng() % 30); k > 0; --k) in += parts[rng() % std::size(parts)];
    std::string once = manifest::filtered_html(in);
    if (manifest::filtered_html(once) != once) ++bad, ADD_FAILURE() << "in: " << in << "\nout: " << once;
  }
}

}  // namespace
}  // namespace norv::pages::testing
