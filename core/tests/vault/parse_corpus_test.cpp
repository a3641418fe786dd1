// Every file of the sample vault and of a generated vault parses without failing, and the
// ranges it records stay inside the text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/parse/note.hpp"
#include "tests/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Parses each regular file below a folder by the kind its relative path gives it, and checks that
// link, heading and block ranges are ordered or end within the text. Markdown files must also have
// front matter that parses. It returns the number of files and adds those with non-empty front
// matter to notes_with_fm, which the caller sets to zero first.
size_t parse_tree(const fs::path& dir, size_t& notes_with_fm) {
  size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), dir).string();
    std::ifstream f(e.path(), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    auto kind = norv::types::vault_file_kind(rel);
    auto p = norv::parse::parse(kind, text);
    for (auto& l : p.links) {
      EXPECT_LE(l.b_start, l.b_end) << rel;
      EXPECT_LE(l.b_end, text.size()) << rel;
    }
    for (auto& h : p.headings) EXPECT_LE(h.b_end, text.size()) << rel;
    for (auto& b : p.blocks) EXPECT_LT(b.b_start, b.b_end) << rel;
    if (kind == norv::types::Kind::Md) {
      EXPECT_TRUE(p.fm_ok) << rel << ": " << p.fm_error.value_or("");
      if (!p.fm.empty()) ++notes_with_fm;
    }
    ++n;
  }
  return n;
}

}  // namespace

TEST(ParseCorpus, SampleVault) {
  size_t with_fm = 0;
  size_t n = parse_tree(fs::path(NORV_SOURCE_DIR) / "examples/vault", with_fm);
  // Lower bounds keep the test from passing on a folder that is nearly empty or whose front matter
  // is never found.
  EXPECT_GT(n, 15u);
  EXPECT_GT(with_fm, 5u);
}

TEST(ParseCorpus, GeneratedVault) {
  norv::test_support::TempDir tmp("norv-genvault");
  const fs::path& dir = tmp.path();
  fs::path vault = dir / "v";
  std::string cmd = "python3 " + (fs::path(NORV_SOURCE_DIR) / "bench/genvault").string() + " 400 " + vault.string() +
                    " --seed 7 >/dev/null";
  // The generator needs python3; a non-zero exit stops the test before an incomplete vault is
  // parsed.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  size_t with_fm = 0;
  EXPECT_GE(parse_tree(vault, with_fm), 400u);
  EXPECT_GT(with_fm, 300u);
}
