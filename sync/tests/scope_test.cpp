// Mapping vault paths into each kind of sync scope and back.
#include "sync/scope.hpp"

#include <gtest/gtest.h>

using namespace norv::sync::scope;

namespace {

// Each row: a vault path and its scope path ("" when outside), checked both ways; then scope
// paths that must map to nothing.
struct Row {
  // An empty `remote` says the vault path has no place in the scope.
  std::string vault, remote;
};

void check(const Scope& s, const std::vector<Row>& rows, const std::vector<std::string>& nowhere) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.vault);
    auto got = s.to_remote(r.vault);
    if (r.remote.empty()) {
      // The message is built only when the check fails, and then `got` has a value to print.
      EXPECT_FALSE(got) << *got;
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, r.remote);
    EXPECT_EQ(s.to_local(*got), r.vault);
  }
  for (const auto& p : nowhere) EXPECT_FALSE(s.to_local(p)) << p;
}

}  // namespace

TEST(Scope, Kinds) {
  // The mount is matched by whole path segments and by case, so `Teamwork` and `team` are outside.
  // The mount itself has no scope path, and its `.norv` is shut out in both directions.
  check(Scope::space({"Team", {}, false}),
        {{"Team/a.md", "a.md"}, {"Team/sub/b.md", "sub/b.md"}, {"Team", ""}, {"Teamwork/a.md", ""}, {"team/a.md", ""},
         {"Team/.norv", ""}, {"Team/.norv/x", ""}},
        {".norv/x", ".norv", ""});
  check(Scope::space({"Projects/Plan.md", {}, true}),
        {{"Projects/Plan.md", "Plan.md"}, {"Projects/Plan.md/x", ""}, {"Projects/plan.md", ""}}, {"plan.md"});
  // The second field is the file's name in the scope when it differs from the local one; without
  // it, as in the next check, the local name is used.
  check(Scope::space({"Projects/Outline.md", "Plan.md", true}), {{"Projects/Outline.md", "Plan.md"}}, {"Outline.md"});
  check(Scope::space({"Projects/Outline.md", {}, true}), {{"Projects/Outline.md", "Outline.md"}}, {});
  check(Scope::space({"Plan.md", {}, true}), {{"Plan.md", "Plan.md"}}, {});
  // A space at the vault root does map `.norv/vault.yaml`, but nothing at or below `.norv/users`.
  check(Scope::space({"", {}, false}),
        {{"a.md", "a.md"}, {".norv/vault.yaml", ".norv/vault.yaml"}, {".norv/users", ""}, {".norv/users/u1/spaces.json", ""}},
        {".norv/users/u2/links.json"});
}

TEST(Scope, Personal) {
  std::vector<Mount> all = {{"Team", {}, false}, {"Notes/x.md", {}, true}};
  auto p = personal_scope_holding(all, std::nullopt, {});
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->is_space);
  // Mounted places are holes in the personal scope. A folder hole takes all below it, a
  // single-file hole just that path, so `Notes/x.md/y` still maps.
  check(*p,
        {{"Team", ""}, {"Team/a.md", ""}, {"Teamwork/a.md", "Teamwork/a.md"}, {"Notes/y.md", "Notes/y.md"},
         {"Notes/x.md/y", "Notes/x.md/y"}, {"Notes/x.md", ""}},
        {"Team/a.md"});
  // A held mount equal to one in the list adds no second hole.
  EXPECT_EQ(personal_scope_holding(all, std::nullopt, {all[0]})->holes, all);
  // The same path with another scope name is a different mount, so it makes a third hole.
  Mount other_remote{"Notes/x.md", "y.md", true};
  EXPECT_EQ(personal_scope_holding(all, std::nullopt, {other_remote})->holes.size(), 3u);

  std::vector<Mount> root = {{"", {}, false}};
  // A space at the root takes the whole vault. Without a user id no personal scope is left; with
  // one, only what lies below that user's own folder.
  EXPECT_FALSE(personal_scope_holding(root, std::nullopt, {}));
  check(*personal_scope_holding(root, "u1", {}),
        {{".norv/users/u1/spaces.json", ".norv/users/u1/spaces.json"}, {".norv/users/u1", ""}, {"a.md", ""},
         {".norv/users/u2/spaces.json", ""}},
        {});
  check(*personal_scope_holding({}, std::nullopt, {}), {{"a.md", "a.md"}, {".norv/sync/x", ".norv/sync/x"}}, {});
}
