// Names on disk: which names stand only for themselves, and how a vault path finds the name a
// file system that keeps names' bytes holds it under (real NFD and NFC files in a temporary folder).
#include "core/platform/names.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/text/unicode.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace names = norv::platform::names;

namespace {

const std::string kCafeNfc = "Caf\xc3\xa9";    // é as one character
const std::string kCafeNfd = "Cafe\xcc\x81";   // e + combining acute
const std::string kKelvin = "\xe2\x84\xaa";    // KELVIN SIGN, whose NFC is "K"

struct Dir : norv::test_support::TempDir {
  Dir() : TempDir("norv-names") {}
  void file(const std::string& rel, const std::string& text = "x") const { write(rel, text); }
};

}  // namespace

// The fast path is sound only if no character other than these normalises to plain ASCII.
TEST(Names, OnlyItselfAgreesWithTheNormaliser) {
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    norv::text::append_utf8(s, cp);
    const std::string n = norv::text::nfc(s);
    if (n == s) continue;
    bool ascii = true;
    for (char c : n) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) EXPECT_FALSE(names::only_itself(n)) << "U+" << std::hex << uint32_t(cp) << " normalises to " << n;
  }
  for (const char* n : {"Home.md", "notes/a b.md", "x-y_z.canvas"}) EXPECT_TRUE(names::only_itself(n)) << n;
  for (std::string n : {kCafeNfc, std::string("Key.md"), std::string("a;b"), std::string("`x`")})
    EXPECT_FALSE(names::only_itself(n)) << n;
}

TEST(Names, OnDiskFindsTheNameTheFileSystemHolds) {
  Dir d;
  d.file(kCafeNfd + ".md");                            // a note copied from a Mac
  d.file("R\xc3\xa9sum\xc3\xa9" "e\xcc\x81/n.md");     // a folder with one of each form
  d.file("both/" + kCafeNfc + ".md");                  // both forms in one folder
  d.file("both/" + kCafeNfd + ".md");
  d.file(kKelvin + "ey.md");
  d.file("plain.md");
  const std::string root = d.str();
  struct Case {
    std::string vault_path, want;  // want: relative to the root
  };
  for (const auto& c : std::vector<Case>{
           {kCafeNfc + ".md", kCafeNfd + ".md"},
           {"R\xc3\xa9sum\xc3\xa9\xc3\xa9/n.md", "R\xc3\xa9sum\xc3\xa9" "e\xcc\x81/n.md"},
           {"R\xc3\xa9sum\xc3\xa9\xc3\xa9/missing.md", "R\xc3\xa9sum\xc3\xa9" "e\xcc\x81/missing.md"},
           // the exact bytes win
           {"both/" + kCafeNfc + ".md", "both/" + kCafeNfc + ".md"},
           {"Key.md", kKelvin + "ey.md"},
           {"plain.md", "plain.md"},
           // nothing there: the names as given
           {"missing/" + kCafeNfc + ".md", "missing/" + kCafeNfc + ".md"},
           {"No\xc3\xabl.md", "No\xc3\xabl.md"},
       })
    EXPECT_EQ(names::on_disk(root, c.vault_path), root + "/" + c.want) << c.vault_path;
  EXPECT_EQ(names::others_in(root + "/both", kCafeNfc + ".md"), std::vector<std::string>{kCafeNfd + ".md"});
  EXPECT_TRUE(names::others_in(root, "plain.md").empty());
}

TEST(Names, SameNfcGroupsNamesOfOneForm) {
  const std::vector<std::string> in = {kCafeNfd + ".md", "a.md", kCafeNfc + ".md", "Key.md", kKelvin + "ey.md",
                                       "Caf\xc3\xa9.txt", "\xff.md"};
  const auto got = names::same_nfc(in);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, kCafeNfc + ".md");
  EXPECT_EQ(got[0].second, (std::vector<std::string>{kCafeNfd + ".md", kCafeNfc + ".md"}));  // byte order
  EXPECT_EQ(got[1].first, "Key.md");
  EXPECT_EQ(got[1].second.size(), 2u);
}
