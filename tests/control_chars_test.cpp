// Whole-binary tests of control characters from file names, headings, titles and property
// values: text reports and error lines show them defused, JSON and a note's own bytes keep them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support.hpp"

using norv::e2e::TestVault;

namespace {

const std::string kName = "esc\x1b[31m.md";
// The title, a heading with an OSC sequence and a bell, a link target with a C1 control (CSI).
const std::string kNote =
    "---\nk: \"v\\e[2Jx\"\ntitle: \"T\\e[1mitle\"\n---\n# Head\x1b]0;pwn\x07 ing\n\nfind me [[gone\xc2\x9bx]] #tag\n";

// Tab and newline pass because the reports use them for layout. The cast matters: with a signed
// char, bytes from 0x80 up would be negative and count as below 0x20.
bool has_control(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return true;
    // U+0080 to U+009F take two bytes in UTF-8, 0xc2 and then 0x80 to 0x9f. So c2 9b is caught,
    // while c2 a0, a no-break space, is not.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

}  // namespace

TEST(ControlCharacters, ReportsAreDefusedJsonAndContentAreExact) {
  TestVault v({{kName, kNote},
               {"t.table", "from:\n  kind: md\nselect:\n  - file.name\n  - k\n"}});
  ASSERT_EQ(v.run({"index"}).status, 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string shown;  // what must appear, defused
  };
  // Only the control character gives way to U+FFFD; the harmless rest, such as `[31m`, stays
  // readable. The two bytes c2 9b become a single U+FFFD.
  for (const auto& c : std::vector<Case>{
           {"tree", {"tree"}, "esc\uFFFD[31m.md"},
           {"search path", {"search", "find"}, "esc\uFFFD[31m.md"},
           {"search title", {"search", "find"}, "T\uFFFD[1mitle"},
           {"check", {"check"}, "gone\uFFFDx"},
           {"links", {"links", kName}, "gone\uFFFDx"},
           {"query", {"query", "t.table"}, "v\uFFFD[2Jx"},
           {"prop get", {"prop", "get", kName, "k"}, "v\uFFFD[2Jx"},
           {"error line", {"note", "read", "nope\x1b[31m.md"}, "no such file in vault: nope\uFFFD[31m.md"},
       }) {
    // The status goes unchecked since some cases fail by design, such as the read of a note that
    // does not exist; its text arrives on standard error, hence the search over both streams.
    auto r = v.run(c.args);
    EXPECT_FALSE(has_control(r.out)) << c.name << ": " << r.out;
    EXPECT_FALSE(has_control(r.err)) << c.name << ": " << r.err;
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << c.name << ": " << r.out << r.err;
  }

  auto read = v.run({"note", "read", kName});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, kNote);

  auto tree = v.run({"--json", "tree"});
  EXPECT_EQ(tree.status, 0) << tree.err;
  // Parsing and dumping again gives the escape one spelling, however the command wrote it.
  EXPECT_NE(nlohmann::json::parse(tree.out).dump().find("esc\\u001b[31m.md"), std::string::npos) << tree.out;
  auto prop = v.run({"--json", "prop", "get", kName, "k"});
  EXPECT_EQ(prop.status, 0) << prop.err;
  EXPECT_NE(prop.out.find("v\\u001b[2Jx"), std::string::npos) << prop.out;
  auto err = v.run({"--json", "note", "read", "nope\x1b[31m.md"});
  EXPECT_EQ(err.status, 1);
  EXPECT_EQ(nlohmann::json::parse(err.out)["error"], "no such file in vault: nope\x1b[31m.md");
  auto links = v.run({"--json", "links", kName});
  // JSON requires escapes only below 0x20, so this character stands in the output as its raw two
  // bytes.
  EXPECT_NE(links.out.find("gone\xc2\x9bx"), std::string::npos) << links.out;
}
