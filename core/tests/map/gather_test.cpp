// Gathering the vault map from an indexed vault: totals and folders, the property survey and
// note types, unreadable cached frontmatter, conflicts, bases and unresolved links.
#include <gtest/gtest.h>

#include <regex>

#include "core/index/db.hpp"
#include "core/map/gather.hpp"
#include "core/tests/vaultops/fixture.hpp"

using namespace norv::map;
using norv::FmValue;
using vaultops_test::TempVault;

namespace {

// Fills temporary vaults with small files, collects a VaultMap from their index and compares its
// totals and lists with counts worked out by hand. Tests put files first and then call gather,
// which runs collect_map and can note the paths it reports as unreadable; prop then finds one
// property by exact key and gives null if it is absent. The pointer from prop leads into the map,
// so the map must outlive it. Some tests change the index or the disk behind the other's back, to
// show which of the two a result comes from.
const MapProperty* prop(const VaultMap& m, const std::string& key) {
  for (const auto& p : m.properties)
    if (p.key == key) return &p;
  return nullptr;
}

// Wraps collect_map with a callback that copies each reported path into the given list, or drops
// it when no list is passed.
VaultMap gather(TempVault& t, std::vector<std::string>* unreadable = nullptr) {
  return collect_map(*t.v, [&](std::string_view p) {
    if (unreadable) unreadable->emplace_back(p);
  });
}

}  // namespace

TEST(CollectMap, EmptyIndex) {
  TempVault t;
  VaultMap m = gather(t);
  // The time depends on the clock, so only its shape is checked: whole seconds in UTC, ending in
  // Z.
  EXPECT_TRUE(std::regex_match(m.generated_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << m.generated_at;
  EXPECT_EQ(m.notes, 0u);
  EXPECT_EQ(m.bytes, 0u);
  EXPECT_TRUE(m.folders.empty() && m.properties.empty() && m.tags.empty() && m.note_types.empty() && m.bases.empty());
  EXPECT_EQ(m.unresolved_links, 0u);
  EXPECT_EQ(m.conflicts, 0u);
}

TEST(CollectMap, FoldersAndTotals) {
  TempVault t;
  t.put("a/b/c.md", "x\n");
  t.put("a/d.md", "yy\n");
  t.put("readme.md", "---\n---\nzzz\n");
  t.put("page.html", "<p>h</p>\n");
  t.put("pic.png", "png");
  VaultMap m = gather(t);
  EXPECT_EQ(m.notes, 4u);
  // In order these are c.md, d.md, readme.md with its two fence lines (4 + 4 + 4), and page.html.
  // The image is neither a note nor part of the bytes.
  EXPECT_EQ(m.bytes, 2u + 3u + 12u + 9u);
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> got;
  for (const auto& f : m.folders) got.emplace_back(f.folder, f.notes, f.bytes);
  // A folder counts only the files directly in it: "a" has d.md alone, not a/b/c.md. "/" stands
  // for the root and holds readme.md and page.html, 12 + 9 = 21 bytes.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, uint64_t, uint64_t>>{
                     {"/", 2, 21}, {"a", 1, 3}, {"a/b", 1, 2}}));
  EXPECT_TRUE(m.properties.empty());
}

TEST(CollectMap, PropertiesAndNoteTypes) {
  TempVault t;
  // This note lists the tag a twice and has both type and Type, which are separate keys because
  // case matters.
  t.put("1.md", "---\nrating: 4\ntags: [a, a, b]\ntype: [project, area]\nType: project\nempty:\n---\n");
  t.put("2.md", "---\nrating: good\ntags: a\ntype: project\n---\n");
  t.put("3.md", "---\ntype: []\n---\n");
  t.put("4.md", "---\ntype: [3, area]\n---\n");
  t.put("5.md", "---\ntype: ''\n---\n");
  t.put("6.md", "---\ntype:\n---\n");
  t.put("7.md", "---\ntype: Area\n---\n");
  VaultMap m = gather(t);
  // Equal counts of number and text: number, first in byte order.
  ASSERT_NE(prop(m, "rating"), nullptr);
  EXPECT_EQ(prop(m, "rating")->type, "number");
  EXPECT_EQ(prop(m, "rating")->notes, 2u);
  // The two values are 4 and "good".
  EXPECT_EQ(prop(m, "rating")->distinct_values, 2u);
  EXPECT_EQ(prop(m, "tags")->notes, 2u);
  // List items count one by one and repeats merge: a, a, b in the first note and a in the second
  // leave a and b.
  EXPECT_EQ(prop(m, "tags")->distinct_values, 2u);
  // All seven notes have the key, including those where it is an empty list, an empty string or
  // null.
  EXPECT_EQ(prop(m, "type")->notes, 7u);
  ASSERT_NE(prop(m, "Type"), nullptr);
  // Only null values: counted, no distinct value, typed text.
  EXPECT_EQ(prop(m, "empty")->notes, 1u);
  EXPECT_EQ(prop(m, "empty")->distinct_values, 0u);
  EXPECT_EQ(prop(m, "empty")->type, "text");
  // Most used first, then key order.
  std::vector<std::string> keys;
  for (const auto& p : m.properties) keys.push_back(p.key);
  // Two notes each have rating and tags, so the key decides; Type and empty have one each, and the
  // capital T sorts before a lower-case e.
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "rating", "tags", "Type", "empty"}));
  std::vector<std::pair<std::string, uint64_t>> types;
  for (const auto& nt : m.note_types) types.emplace_back(nt.type, nt.notes);
  // Only the first item of a list gives the note type, and only if it is non-empty text. 1.md and
  // 2.md give project and 7.md gives Area. 4.md starts with the number 3 and gives nothing,
  // although area follows.
  EXPECT_EQ(types, (std::vector<std::pair<std::string, uint64_t>>{{"project", 2}, {"Area", 1}}));
}

TEST(CollectMap, DeclaredTypeWins) {
  TempVault t;
  vaultops_test::spit(t.at(".norv/properties.yaml"), "properties:\n  done: { type: checkbox }\n");
  // The vault is opened again once the declaration is on disk, before any note is added.
  t.v = norv::Vault::open_with(t.dir.string());
  t.put("a.md", "---\ndone: soon\n---\n");
  t.put("b.md", "---\ndone: 7\n---\n");
  VaultMap m = gather(t);
  ASSERT_NE(prop(m, "done"), nullptr);
  // The values are a text and a number, so counting alone would choose number by the tie rule; the
  // declaration overrides both.
  EXPECT_EQ(prop(m, "done")->type, "checkbox");
  EXPECT_TRUE(prop(m, "done")->declared);
}

// The index stores a non-finite number as null; the note's properties must still count.
TEST(CollectMap, NonFiniteNumbersKeepTheNote) {
  TempVault t;
  t.put("n.md", "---\nscore: .nan\nlimit: .inf\nlist: [1, -.inf]\nname: x\n---\n");
  std::vector<std::string> unreadable;
  VaultMap m = gather(t, &unreadable);
  EXPECT_TRUE(unreadable.empty());
  ASSERT_EQ(m.properties.size(), 4u);
  // A null stored with the type number still counts as a number, unlike a plain empty value, which
  // is typed text.
  EXPECT_EQ(prop(m, "score")->type, "number");
  EXPECT_EQ(prop(m, "limit")->distinct_values, 1u);
  EXPECT_EQ(prop(m, "name")->notes, 1u);
  // One entry has v before t and the other t before v, so the reader must not depend on member
  // order.
  auto fm = read_cached_frontmatter(R"({"a":{"v":null,"t":"number"},"b":{"t":"list","v":[{"t":"number","v":null}]}})");
  ASSERT_TRUE(fm);
  // Null under the number type is read as NaN, so a stored infinity does not come back as
  // infinity.
  EXPECT_TRUE(std::isnan((*fm)["a"].num()));
  EXPECT_EQ(fm->size(), 2u);
}

TEST(CollectMap, UnreadableCachedFrontmatter) {
  TempVault t;
  t.put("a/bad.md", "---\nk: v\n---\n");
  t.put("good.md", "---\nk: v\n---\n");
  struct Case { const char* fm_json; bool readable; };
  // The unreadable cases are a non-object, text after the object, a type name in the wrong case,
  // and a number given as a string. Surrounding spaces are accepted, and so is a repeated key.
  for (auto c : {Case{"[1]", false}, Case{R"({"k":{"t":"text","v":"v"}} x)", false},
                 Case{R"({"k":{"t":"Text","v":"v"}})", false}, Case{R"({"k":{"t":"number","v":"1"}})", false},
                 Case{" {} ", true}, Case{R"( {"k":{"t":"text","v":"w"},"k":{"t":"text","v":"v"}} )", true}}) {
    // Only the cached column is rewritten; the file on disk stays valid. Each round overwrites the
    // value of the round before, so nothing has to be reset.
    t.v->index().write_tx([&](norv::index::Tx& tx) {
      auto s = tx.db().prepare("UPDATE files SET fm_json = ?1 WHERE path = 'a/bad.md'");
      s.bind(1, c.fm_json);
      s.run();
    });
    std::vector<std::string> unreadable;
    VaultMap m = gather(t, &unreadable);
    // A note with unreadable frontmatter still counts towards the totals and its folder; only its
    // properties drop out.
    EXPECT_EQ(m.notes, 2u) << c.fm_json;
    EXPECT_EQ(m.folders.size(), 2u) << c.fm_json;
    EXPECT_EQ(unreadable, c.readable ? std::vector<std::string>{} : std::vector<std::string>{"a/bad.md"}) << c.fm_json;
    bool empty = std::string(c.fm_json) == " {} ";
    EXPECT_EQ(prop(m, "k")->notes, c.readable && !empty ? 2u : 1u) << c.fm_json;
    // For the repeated key the last value, v, must win, which equals the value in good.md. If w
    // were kept, there would be two distinct values.
    EXPECT_EQ(prop(m, "k")->distinct_values, 1u) << c.fm_json;
  }
}

TEST(CollectMap, ConflictsLinksAndTags) {
  TempVault t;
  // Four links here have no target: nowhere counts twice, then gone.png and missing.md. [[y]]
  // resolves to y.md.
  t.put("x.conflict-2.md", "[[nowhere]] [[nowhere]] ![[gone.png]] [md](missing.md) [[y]]\n");
  t.put("y.conflict-1.canvas", "{}");
  t.put("x.conflict.md", "#solo #pair\n");
  t.put("y.md", "#pair\n");
  VaultMap m = gather(t);
  // The two are the names with "-2" and "-1" after "conflict"; x.conflict.md has no such suffix
  // and is an ordinary note.
  EXPECT_EQ(m.conflicts, 2u);
  EXPECT_EQ(m.unresolved_links, 4u);
  std::vector<std::pair<std::string, uint64_t>> tags;
  for (const auto& tg : m.tags) tags.emplace_back(tg.tag, tg.notes);
  EXPECT_EQ(tags, (std::vector<std::pair<std::string, uint64_t>>{{"pair", 2}, {"solo", 1}}));
}

TEST(CollectMap, Bases) {
  TempVault t;
  t.put("a.base",
        "views:\n  - type: table\n    name: All\n    order: [file.name, rating]\n    limit: 5\n"
        "  - type: cards\n    name: By\n    groupBy:\n      property: rating\n      direction: ASC\n");
  t.put("b.base", "views: [unclosed\n");
  t.put("c.base", "");
  t.put("d.base", "views:\n  - type: table\n    name: T\n");
  // The file is removed after it was put in the vault, so it is still listed, but as broken and
  // without views.
  std::filesystem::remove(t.at("d.base"));
  VaultMap m = gather(t);
  ASSERT_EQ(m.bases.size(), 4u);
  EXPECT_EQ(m.bases[0].path, "a.base");
  EXPECT_FALSE(m.bases[0].broken);
  ASSERT_EQ(m.bases[0].views.size(), 2u);
  const MapView& all = m.bases[0].views[0];
  EXPECT_EQ(all.name, "All");
  EXPECT_EQ(all.type, "table");
  // A bare property name gains the "note." prefix, while file.name already has one and stays.
  EXPECT_EQ(all.columns, (std::vector<std::string>{"file.name", "note.rating"}));
  EXPECT_EQ(all.group_by, std::nullopt);
  EXPECT_EQ(all.limit, 5u);
  EXPECT_EQ(m.bases[0].views[1].group_by, "note.rating");
  // A view without a limit reports 0.
  EXPECT_EQ(m.bases[0].views[1].limit, 0u);
  EXPECT_TRUE(m.bases[1].broken);
  // An empty base file is valid and simply has no views.
  EXPECT_FALSE(m.bases[2].broken);
  EXPECT_TRUE(m.bases[2].views.empty());
  EXPECT_TRUE(m.bases[3].broken);
  EXPECT_TRUE(m.bases[3].views.empty());
}

TEST(CollectMap, LeftOutFileCountsNowhere) {
  TempVault t;
  t.put("AGENTS.md", "---\nowner: me\n---\n#agents [[missing]]\n");
  t.put("x.conflict-2024.md", "#agents\n");
  t.put("n.md", "#t [[gone]]\n");
  t.put("v.base", "views:\n  - type: table\n    name: All\n");
  VaultMap all = gather(t);
  VaultMap m = collect_map(*t.v, {}, "AGENTS.md");
  EXPECT_EQ(all.notes, 3u);
  EXPECT_EQ(m.notes, 2u);
  // 38 is the full size of AGENTS.md: 4 + 10 + 4 bytes of frontmatter and 20 for the line with the
  // tag and the link.
  EXPECT_EQ(m.bytes, all.bytes - 38u);
  EXPECT_EQ(prop(m, "owner"), nullptr);
  ASSERT_EQ(m.tags.size(), 2u);
  // With AGENTS.md left out, agents and t are used once each, so byte order puts agents first.
  EXPECT_EQ(m.tags[0].tag, "agents");
  EXPECT_EQ(m.tags[0].notes, 1u);
  EXPECT_EQ(all.tags[0].notes, 2u);
  EXPECT_EQ(all.unresolved_links, 2u);
  EXPECT_EQ(m.unresolved_links, 1u);
  // The conflict copy is also a note, so it counts in both totals.
  EXPECT_EQ(m.conflicts, 1u);
  // Any kind of file may be left out.
  EXPECT_TRUE(collect_map(*t.v, {}, "v.base").bases.empty());
  EXPECT_EQ(collect_map(*t.v, {}, "x.conflict-2024.md").conflicts, 0u);
}
