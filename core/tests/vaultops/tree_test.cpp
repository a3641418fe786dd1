// Tests of the vault tree: sorting, building from rows, scoped builds, listings and backlinks.
#include "core/vault/tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/tests/vaultops/fixture.hpp"

using norv::vault::TreeNode;
using vaultops_test::TempVault;

namespace {

// "name" for a file, "name/" for a folder, children in brackets: "a/[c/[d.md] b.md] e/".
std::string shape(const std::vector<TreeNode>& nodes) {
  std::string out;
  // Recurses into children and puts a space between siblings, none before the first. A folder with
  // no children prints as "g/" without brackets, so an empty folder and one cut at the depth limit
  // look alike here.
  for (const auto& n : nodes) {
    if (!out.empty()) out += ' ';
    out += n.name;
    if (n.is_dir) out += '/';
    if (!n.children.empty()) out += "[" + shape(n.children) + "]";
  }
  return out;
}

// The path is set to the bare name, enough for sorting and shape(); the remaining fields keep
// their defaults.
TreeNode node(std::string name, bool dir) {
  TreeNode n;
  n.name = n.path = std::move(name);
  n.is_dir = dir;
  return n;
}

}  // namespace

TEST(SortTree, FoldersFirstThenCaseInsensitiveStable) {
  struct Case {
    const char* what;
    std::vector<TreeNode> in;
    std::string want;
  };
  // The last row needs real Unicode folding: lower-cased, "äa" comes before "äb". Folding ASCII
  // alone would compare the raw bytes C3 84 (Ä) and C3 A4 (ä) and put "Äb" first.
  std::vector<Case> cases = {
      {"folder before earlier-sorting files",
       {node("alpha.md", false), node("Beta.md", false), node("Zeta", true)},
       "Zeta/ alpha.md Beta.md"},
      {"equal lower-cased names keep their order", {node("B.md", false), node("b.md", false)}, "B.md b.md"},
      {"prefix first", {node("ab", false), node("a", false)}, "a ab"},
      {"full Unicode lower-casing", {node("Äb", false), node("äa", false)}, "äa Äb"},
  };
  // Taken by non-const reference because sort_tree reorders the vector in place.
  for (auto& c : cases) {
    norv::vault::tree::sort_tree(c.in);
    EXPECT_EQ(shape(c.in), c.want) << c.what;
  }
}

TEST(VaultTree, EmptyVaultHasNoRoots) {
  TempVault t;
  EXPECT_TRUE(t.v->tree().empty());
}

TEST(VaultTree, BuildsFoldersFromFilesAndDirRows) {
  TempVault t;
  t.put("a/b.md", "# b\n");
  t.put("a/c/d.md", "d\n");
  t.put("Beta.md", "x");
  t.put("alpha.png", "png");
  // The shape expected below has no .norv entry, so re-indexing a path under that folder must not
  // bring it into the tree.
  t.v->reindex_path(".norv/vault.yaml");
  // No file lies under "e", so its folder row alone must produce the node.
  t.add_dir("e");
  t.add_dir("a");  // already implied by its files: adds nothing
  auto roots = t.v->tree();
  EXPECT_EQ(shape(roots), "a/[c/[d.md] b.md] e/ alpha.png Beta.md");

  // Folders carry placeholder values: kind Asset, size 0 and time 0. The reference points into
  // roots, which must stay unchanged while it is used.
  const TreeNode& a = roots[0];
  EXPECT_EQ(a.path, "a");
  EXPECT_EQ(a.kind, norv::types::Kind::Asset);
  EXPECT_EQ(a.mtime_ms, 0);
  EXPECT_EQ(a.size, 0);
  EXPECT_EQ(a.children[0].path, "a/c");
  const TreeNode& d = a.children[0].children[0];
  EXPECT_EQ(d.path, "a/c/d.md");
  EXPECT_EQ(d.kind, norv::types::Kind::Md);
  EXPECT_EQ(d.size, 2);
  EXPECT_GT(d.mtime_ms, 0);
  // Folders come first, so index 2 is alpha.png after a and e. It shares kind Asset with the
  // folders, and is_dir is what tells them apart.
  EXPECT_EQ(roots[2].kind, norv::types::Kind::Asset);
  EXPECT_FALSE(roots[2].is_dir);
}

TEST(VaultTree, ScopedBuildHoldsTheSubtreeDownToItsDepth) {
  TempVault t;
  t.put("a/b.md", "b");
  t.put("a/c/d.md", "d");
  t.put("a/c/e/f.md", "f");
  // In byte order '-' (2D), '.' (2E), '/' (2F) and '0' (30) follow one another, so a0.md lies just
  // past the rows that start with "a/".
  t.put("a0.md", "sorts after a/ and before a0/");
  t.put("ab/x.md", "shares the prefix");
  t.put("z.md", "z");
  // Around a folder cut at the depth: one sorting before its rows, one at the first row after.
  t.put("a/c-d/k.md", "sorts before a/c/");
  t.put("a/c0.md", "sorts first after a/c/");
  t.add_dir("a/g");
  // Neither h nor i holds a file. With under "a" and depth 2, h/ must still be listed although its
  // one row lies below the cut.
  t.add_dir("a/c/h/i");
  struct Case {
    const char* under;
    std::optional<uint64_t> depth;
    std::string want;
  };
  // Depth counts from `under`, and the folders leading to it are kept: "a/c" with depth 1 gives a/
  // and c/ plus the direct children of c. Depth 0 gives the same as 1.
  std::vector<Case> cases = {
      {"", std::nullopt, "a/[c/[e/[f.md] h/[i/] d.md] c-d/[k.md] g/ b.md c0.md] ab/[x.md] a0.md z.md"},
      {"", 1, "a/ ab/ a0.md z.md"},
      {"", 0, "a/ ab/ a0.md z.md"},
      {"a", std::nullopt, "a/[c/[e/[f.md] h/[i/] d.md] c-d/[k.md] g/ b.md c0.md]"},
      {"a", 1, "a/[c/ c-d/ g/ b.md c0.md]"},
      {"a", 2, "a/[c/[e/ h/ d.md] c-d/[k.md] g/ b.md c0.md]"},
      {"a/c", 1, "a/[c/[e/ h/ d.md]]"},
      {"a/b.md", 1, "a/[b.md]"},
      {"a0.md", std::nullopt, "a0.md"},
      {"nothere", 1, ""},
  };
  // The 99 merely labels "no limit" in the failure message; the call itself gets the empty
  // optional.
  for (const auto& c : cases)
    EXPECT_EQ(shape(t.v->tree(c.under, c.depth)), c.want) << c.under << " depth " << c.depth.value_or(99);
}

// The cuts the tree command and the MCP tool make of a built tree, on a vault's own tree.
TEST(TreeListing, SubtreeKindFoldersAndDepthCut) {
  TempVault t;
  t.put("a/b.md", "bb");
  t.put("a/c/d.png", "dddd");
  t.put("a/c/e/f.md", "f");
  t.put("a0.md", "sorts after a/");
  t.put("z.png", "zz");
  t.add_dir("a/g");
  namespace tr = norv::vault::tree;
  enum class Cut { None, Md, DirsOnly };
  struct Case {
    const char* what;
    const char* under;  // "" for the whole vault
    Cut cut;
    std::optional<uint64_t> depth;
    std::string want;  // "-" when `under` names nothing
  };
  // Unlike a scoped build, subtree leaves out the folders above and the named folder itself, so
  // depth 2 below "a" shows c/ and its children, with e/ cut.
  std::vector<Case> cases = {
      {"whole", "", Cut::None, std::nullopt, "a/[c/[e/[f.md] d.png] g/ b.md] a0.md z.png"},
      {"a folder shows its children", "a", Cut::None, std::nullopt, "c/[e/[f.md] d.png] g/ b.md"},
      {"a file shows itself", "a/c/d.png", Cut::None, std::nullopt, "d.png"},
      {"a prefix of a name is not its folder", "a/c/e/f", Cut::None, std::nullopt, "-"},
      {"nothing there", "b", Cut::None, std::nullopt, "-"},
      {"notes only drop empty folders", "", Cut::Md, std::nullopt, "a/[c/[e/[f.md]] b.md] a0.md"},
      {"folders only", "", Cut::DirsOnly, std::nullopt, "a/[c/[e/] g/]"},
      {"depth 1", "", Cut::None, 1, "a/ a0.md z.png"},
      {"depth 0 keeps one level", "", Cut::None, 0, "a/ a0.md z.png"},
      {"depth 2 below a folder", "a", Cut::None, 2, "c/[e/ d.png] g/ b.md"},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, since dirs_only and prune_depth change the nodes in place.
    std::vector<TreeNode> nodes = t.v->tree();
    if (*c.under) {
      auto sub = tr::subtree(nodes, c.under);
      // "-" keeps a path that names nothing apart from an empty listing.
      if (!sub) {
        EXPECT_EQ("-", c.want) << c.what;
        continue;
      }
      nodes = std::move(*sub);
    }
    if (c.cut == Cut::Md) nodes = tr::filter_kind(nodes, norv::types::Kind::Md);
    if (c.cut == Cut::DirsOnly) tr::dirs_only(nodes);
    // The depth cut comes last: filter_kind drops folders left empty, so a folder pruned
    // beforehand would vanish even with notes inside.
    if (c.depth) tr::prune_depth(nodes, *c.depth);
    EXPECT_EQ(shape(nodes), c.want) << c.what;
  }
}

TEST(TreeListing, TotalsCountFilesAndBytesPerFolder) {
  TempVault t;
  t.put("a/b.md", "bb");
  t.put("a/c/d.png", "dddd");
  t.put("z.png", "z");
  t.add_dir("e");
  std::unordered_map<std::string, norv::vault::tree::Totals> folders;
  const auto nodes = t.v->tree();
  // Folder totals include everything below: "a" has 2 bytes of its own plus 4 from a/c, making 6.
  // The returned total adds the root's z.png for 7.
  const auto all = norv::vault::tree::totals(nodes, folders);
  EXPECT_EQ(all.files, 3u);
  EXPECT_EQ(all.bytes, 7u);
  EXPECT_EQ(norv::vault::tree::count_dirs(nodes), 3u);
  EXPECT_EQ(folders["a"].files, 2u);
  EXPECT_EQ(folders["a"].bytes, 6u);
  EXPECT_EQ(folders["a/c"].bytes, 4u);
  EXPECT_EQ(folders["e"].files, 0u);
}

TEST(VaultBacklinks, ContextIsTheTrimmedLineOfTheLink) {
  TempVault t;
  t.put("target.md", "# Target\n");
  t.put("a.md", "first line\n  see [[target]] here  \nlast\n");
  t.put("b.md", "intro\nends with [[target]]");  // no final line feed
  t.put("c.md", "one [[target]]\ntwo [[target]]\n");
  t.put("gone.md", "x [[target]]\n");
  t.v->index().resolve_links();
  // Removed after the links are resolved, so the index still holds its link: the record stays,
  // with an empty context because the text can no longer be read.
  std::filesystem::remove(t.at("gone.md"));  // deleted after indexing

  auto got = t.v->backlinks("target.md");
  struct Want {
    std::string from, context;
  };
  // One record per link, not per note, hence c.md twice, in the order of its lines.
  std::vector<Want> want = {{"a.md", "see [[target]] here"},
                            {"b.md", "ends with [[target]]"},
                            {"c.md", "one [[target]]"},
                            {"c.md", "two [[target]]"},
                            {"gone.md", ""}};
  // Must stop the test on a mismatch, as the loop indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].from, want[i].from) << "record " << i;
    EXPECT_EQ(got[i].context, want[i].context) << "record " << i << " from " << want[i].from;
  }
}

TEST(LineContext, PicksTheLineHoldingTheOffset) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t at;
    std::string want;
  };
  // Offsets count bytes. In "ab\ncd" the line feed at 2 belongs to the line it ends, and 3 starts
  // "cd". In the last row the leading U+2003 takes three bytes, so 3 is the plain space after it.
  std::vector<Case> cases = {
      {"first line", "ab\ncd", 0, "ab"},
      {"just after a line feed", "ab\ncd", 3, "cd"},
      {"on the line feed itself", "ab\ncd", 2, "ab"},
      {"invalid bytes replaced", "x\xff y", 0, "x\xEF\xBF\xBD y"},
      {"unicode white space trimmed", "\xE2\x80\x83 mid \xE2\x80\x83", 3, "mid"},
  };
  for (const auto& c : cases) EXPECT_EQ(norv::vault::tree::line_context(c.bytes, c.at), c.want) << c.what;
}
