// The check command's repairs write with the hash of the bytes they planned from: an outside
// edit that lands between the read and the write is reported and stays on disk.
#include <gtest/gtest.h>

#include "core/check/links.hpp"
#include "core/check/repair.hpp"
#include "core/tests/vaultops/fixture.hpp"

namespace check = norv::check;
using vaultops_test::TempVault;

namespace {

struct Reset {
  ~Reset() { vaultops_test::before_write = nullptr; }
};

}  // namespace

TEST(CheckGuard, OutsideEditIsNotOverwritten) {
  const std::string outside = "edited elsewhere\n";
  struct Case {
    const char* name;
    std::string original;
    std::function<void(norv::Vault&)> act;
  };
  std::vector<Case> cases = {
      {"frontmatter repair", "---\ntitle: Meeting: agenda\n---\n",
       [](norv::Vault& v) { check::repair_frontmatter(v, std::nullopt, true); }},
      {"link fix", "[[ärger]]\n",
       [](norv::Vault& v) { check::apply_link_fixes(v, check::propose_link_fixes(v, std::nullopt)); }},
  };
  for (const auto& c : cases) {
    TempVault t;
    t.put("Ärger.md", "x\n");
    t.put("n.md", c.original);
    Reset reset;
    vaultops_test::before_write = [&](std::string_view p) {
      if (p == "n.md") vaultops_test::spit(t.at("n.md"), outside);
    };
    try {
      c.act(*t.v);
      ADD_FAILURE() << c.name << ": no conflict reported";
    } catch (const norv::Error& e) {
      EXPECT_EQ(e.kind(), norv::error::Kind::Changed) << c.name << ": " << e.message();
    }
    EXPECT_EQ(t.read("n.md"), outside) << c.name;
  }
}

TEST(CheckRepair, Candidates) {
  struct Case {
    const char* block;
    std::vector<std::string> keys;  // keys of the candidate lines, in order
  };
  std::vector<Case> cases = {
      {"title: Meeting: agenda\n", {"title"}},
      {"ref: *anchor\nrelated: [[Some Note]]\n", {"ref", "related"}},
      {"tags: [a, b]\n", {"tags"}},
      {"  nested: a: b\n- x: y: z\n# c: d: e\n", {}},
      {"q: \"a: b\"\nr: 'x: y'\n", {}},
      {"a:b: c: d\n", {}},
      {"plain: value\nends: with:\n", {"ends"}},
      {"crlf: a: b\r\n", {"crlf"}},
  };
  for (const auto& c : cases) {
    std::string text = std::string("---\n") + c.block + "---\n";
    std::vector<std::string> keys;
    for (const auto& cand : check::requote_candidates(text)) {
      keys.push_back(cand.key);
      EXPECT_EQ(cand.line_text.find('\r'), std::string::npos) << c.block;
    }
    EXPECT_EQ(keys, c.keys) << c.block;
  }
}

// Only what the block needs is re-quoted: a flow list or mapping that is valid on its own keeps
// its value, unless the block fails without re-quoting it as well.
TEST(CheckRepair, RequotesOnlyWhatTheBlockNeeds) {
  struct Case {
    const char* block;
    const char* want;  // the repaired block, "" when the file is skipped
  };
  const Case cases[] = {
      {"title: Meeting: agenda\ntags: [work, meeting]\naliases: [Mtg]\n",
       "title: \"Meeting: agenda\"\ntags: [work, meeting]\naliases: [Mtg]\n"},
      {"title: a: b\nmeta: {a: 1, b: [x]}\n", "title: \"a: b\"\nmeta: {a: 1, b: [x]}\n"},
      {"title: a: b\nrelated: [[Ideas]]\n", "title: \"a: b\"\nrelated: \"[[Ideas]]\"\n"},
      // An unclosed flow list is no value the splicer edits around.
      {"title: a: b\nbroken: [a, b\n", ""},
      // Valid alone (a mapping with a list for key), not as a value: re-quoted after all.
      {"tags: [a, b]: c\n", "tags: \"[a, b]: c\"\n"},
      {"title: a: b\ntags: [a, b]: c\nkeep: [x]\n", "title: \"a: b\"\ntags: \"[a, b]: c\"\nkeep: \"[x]\"\n"},
  };
  for (const auto& c : cases) {
    TempVault t;
    t.put("n.md", std::string("---\n") + c.block + "---\nbody\n");
    auto r = check::repair_frontmatter(*t.v, std::string("n.md"), false);
    if (!*c.want) {
      EXPECT_TRUE(r.repairs.empty()) << c.block;
      continue;
    }
    ASSERT_EQ(r.repairs.size(), 1u) << c.block << (r.skipped.empty() ? "" : r.skipped[0].reason);
    EXPECT_EQ(r.repairs[0].text, std::string("---\n") + c.want + "---\nbody\n") << c.block;
    for (const auto& ch : r.repairs[0].changes) EXPECT_NE(ch.before, ch.after) << c.block;
  }
}

TEST(CheckLinkFix, Proposals) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string note;
    std::optional<std::string> to;  // the proposed link text, or none
  };
  std::vector<Case> cases = {
      {"name resolves", {{"Work/Ärger Notes.md", "x\n"}}, "[[ärger notes]]", "[[Ärger Notes]]"},
      {"name taken by another note, stem used", {{"Work/Ärger.md", "x\n"}, {"Ärger.md", "y\n"}}, "[[work/ärger]]",
       "[[Work/Ärger]]"},
      {"ambiguous", {{"a/Über.md", "x\n"}, {"b/Über.md", "y\n"}}, "[[über]]", std::nullopt},
      {"target twice in the link", {{"Öl.md", "x\n"}}, "[[öl|öl]]", std::nullopt},
      {"wildcards are literal", {{"Äxb.md", "x\n"}, {"Ä%b.md", "y\n"}}, "[[ä_b]]", std::nullopt},
      {"configuration files are never proposed", {}, "[[.NORV/VAULT.YAML]]", std::nullopt},
  };
  for (const auto& c : cases) {
    TempVault t;
    for (const auto& [p, text] : c.files) t.put(p, text);
    t.put("n.md", c.note + "\n");
    auto fixes = check::propose_link_fixes(*t.v, std::string("n.md"));
    if (!c.to) {
      EXPECT_TRUE(fixes.empty()) << c.name << ": " << (fixes.empty() ? "" : fixes[0].to);
      continue;
    }
    ASSERT_EQ(fixes.size(), 1u) << c.name;
    EXPECT_EQ(fixes[0].from, c.note) << c.name;
    EXPECT_EQ(fixes[0].to, *c.to) << c.name;
    EXPECT_EQ(fixes[0].line, 1u) << c.name;
  }
}
