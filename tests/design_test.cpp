// Whole-binary tests of `norv design`: the seeds of `design new` byte for byte, the listings,
// which system applies to a folder, `design use` rewriting .norv/explorer.json, components,
// and the vault map's list of design systems.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TestVault;

namespace fs = std::filesystem;

namespace {

// The system's name is part of these bytes, in the heading and in each custom property, so the
// text fits only a system called brand.
const std::string kCss =
    "/* brand \u2014 the brand's stylesheet.\n   Linked by every page that belongs to this design system. Keep values here\n"
    "   and reference them; a page that restates a colour is a page that drifts.\n   Every var() carries a fallback, so "
    "this file is correct opened straight\n   from the filesystem with no app running. */\n\n:root {\n"
    "  --brand-ink: var(--norv-fg, #1a1a1a);\n  --brand-paper: var(--norv-bg, #ffffff);\n"
    "  --brand-accent: var(--norv-accent, #3b6ea5);\n  --brand-measure: 68ch;\n  --brand-space: 1.5rem;\n}\n\nbody {\n"
    "  margin: 0 auto;\n  padding: var(--brand-space);\n  max-width: var(--brand-measure);\n  color: var(--brand-ink);\n"
    "  background: var(--brand-paper);\n  font: 16px/1.6 system-ui, sans-serif;\n}\n\na {\n  color: var(--brand-accent);\n}\n";
// Unlike the other two seeds, this one does not mention the system's name.
const std::string kJs =
    "// Behaviour for this design system: web components, progressive enhancement.\n// Empty on purpose \u2014 a page "
    "must be readable with this file absent, because a\n// published page is served with `script-src 'none'` and renders "
    "anyway.\n";
// Here the name appears only in the heading. The text refers to system.css and assets/ by the
// names used inside the system's folder.
const std::string kGuide =
    "# brand\n\nWhat this design system is for, in one sentence.\n\n## Using it\n\nLink `system.css` from the page's "
    "`<head>` and use its custom properties. Do not\nrestate a value this file defines \u2014 a page that hard-codes the "
    "accent colour is a\npage that will be wrong after the next change here.\n\n## Voice\n\nHow copy in this system "
    "reads: sentence case or title case, first person or third,\nwhat it never says.\n\n## Colour\n\nThe role of each "
    "custom property in `system.css`, and which pairs are allowed.\nState the contrast floor.\n\n## Type\n\nThe family, "
    "the scale, the measure, and what a heading level means.\n\n## Layout\n\nThe spacing unit, the page's maximum "
    "measure, and how a page starts.\n\n## Assets\n\nLogos, fonts and images belong in `assets/` beside this file, "
    "referenced\nrelatively so the page works over `file://`.\n";

}  // namespace

TEST(DesignCommand, NewSeedsAndListing) {
  // Two levels of folders are needed: notes gets the assignment later, and notes/daily shows that
  // it is inherited.
  TestVault v({{"notes/idea.md", "# Idea\n"}, {"notes/daily/d.md", "x\n"}});
  auto empty = v.run({"design", "systems"});
  EXPECT_EQ(empty.out,
            "no design systems\nthey live in design/systems/<name>/ \u2014 system.css, system.js, GUIDELINES.md\n"
            "`norv design new <name>` scaffolds one\n");
  // With --json the hint moves to standard error, so standard output stays a parsable empty array.
  auto ej = v.run({"--json", "design", "systems"});
  EXPECT_EQ(ej.out, "[]\n");
  EXPECT_EQ(ej.err, "norv: no design systems; create one with `norv design new <name>`\n");

  auto made = v.run({"design", "new", "brand"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out,
            "created design/systems/brand\n  design/systems/brand/system.css\n  design/systems/brand/system.js\n"
            "  design/systems/brand/GUIDELINES.md\n\nedit design/systems/brand/GUIDELINES.md before generating a page, "
            "then `norv design use brand --folder PATH`\n");
  EXPECT_EQ(v.get("design/systems/brand/system.css"), kCss);
  EXPECT_EQ(v.get("design/systems/brand/system.js"), kJs);
  EXPECT_EQ(v.get("design/systems/brand/GUIDELINES.md"), kGuide);
  // The folder made above is still there, so a second call with the same name must be refused.
  auto again = v.run({"design", "new", "brand"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "norv: design/systems/brand already exists\n");
  EXPECT_EQ(v.run({"design", "new", ".x"}).err, "norv: invalid design system name: `.x` is not a plain folder name\n");

  // --folder may name a file; the assignment then goes to the folder that holds it, so
  // notes/idea.md becomes notes.
  auto used = v.run({"design", "use", "brand", "--folder", "notes/idea.md"});
  EXPECT_EQ(used.out, "notes \u2192 brand\nbrand applies to notes\n");
  // The assignment is already in place, so wrote is false, although assigned and applies still
  // report brand.
  auto same = v.run({"--json", "design", "use", "brand", "--folder", "notes"});
  EXPECT_EQ(same.out, "{\n  \"folder\": \"notes\",\n  \"file\": \".norv/explorer.json\",\n  \"assigned\": \"brand\",\n"
                      "  \"applies\": \"brand\",\n  \"wrote\": false\n}\n");
  auto missing = v.run({"design", "use", "nope", "--folder", "."});
  EXPECT_EQ(missing.err, "norv: invalid design system: no design system named `nope`; `norv design systems` lists them\n");

  auto list = v.run({"design", "systems"});
  // Each column is as wide as its longest cell plus two blanks. Under files that cell is "css, js,
  // guidelines" with 19 characters, so the five letters of the heading are followed by 16 blanks.
  EXPECT_EQ(list.out,
            "system  files                applies to  dir\nbrand   css, js, guidelines  notes       design/systems/brand\n\n"
            "1 design system(s) in design/systems/\n");
  // notes/daily has no assignment of its own, so the answer comes from its parent and names that
  // parent as the source.
  auto sys = v.run({"design", "system", "notes/daily"});
  EXPECT_EQ(sys.out,
            "brand\n  css         design/systems/brand/system.css\n  js          design/systems/brand/system.js\n"
            "  guidelines  design/systems/brand/GUIDELINES.md\n\napplies to notes/daily, inherited from notes.\n"
            "Read design/systems/brand/GUIDELINES.md before writing HTML or CSS.\n");
  // No folder called other was put in the vault, yet the question is answered and not refused. It
  // also shows that an assignment to notes does not reach its siblings.
  auto none = v.run({"design", "system", "other"});
  EXPECT_EQ(none.out, "none\nno design system applies to other\n`norv design systems` lists what exists; "
                      "`norv design use <name> --folder other` assigns one\n");
  // With no folder argument the working directory decides, hence the run from inside notes. The
  // rfind with position 0 is a prefix test, which leaves the rest of the object unchecked.
  auto root = run_norv({"--json", "design", "system"}, in_dir(v.dir.str("notes")));
  EXPECT_EQ(root.out.rfind("{\n  \"folder\": \"notes\",\n  \"system\": {\n    \"name\": \"brand\",", 0), 0u) << root.out;

  auto map = v.run({"--json", "map"});
  EXPECT_NE(map.out.find("\"design_systems\": [\n      {\n        \"name\": \"brand\",\n        \"dir\": \"design/systems/brand\""),
            std::string::npos)
      << map.out;
}

TEST(DesignCommand, ExplorerFileAndComponents) {
  // The two keys that have nothing to do with design systems are there to show that rewriting the
  // file keeps them.
  TestVault v({{".norv/explorer.json", "{\"version\":3,\"pageStyle\":{}}\n"}, {"x.md", "x\n"}});
  ASSERT_EQ(v.run({"design", "new", "plain"}).status, 0);
  auto r = v.run({"design", "use", "plain", "--folder", "."});
  EXPECT_EQ(r.out, "/ \u2192 plain\nplain applies to /\n");
  // The vault's root is stored under the empty key, though it is printed as a slash. The file is
  // rewritten with sorted keys, a two-space indent and no final line break.
  EXPECT_EQ(v.get(".norv/explorer.json"), "{\n  \"folderDesign\": {\n    \"\": \"plain\"\n  },\n  \"pageStyle\": {},\n  \"version\": 3\n}");
  auto off = v.run({"design", "use", "--none", "--folder", "."});
  EXPECT_EQ(off.out, "/ \u2192 no assignment of its own\nno design system applies to /\n");
  // Taking away the last assignment removes folderDesign itself and does not leave an empty object
  // behind.
  EXPECT_EQ(v.get(".norv/explorer.json"), "{\n  \"pageStyle\": {},\n  \"version\": 3\n}");
  // An array is valid JSON but has no place for folderDesign, so the command must stop before it
  // writes.
  v.put(".norv/explorer.json", "[]");
  EXPECT_EQ(v.run({"design", "use", "plain"}).err,
            "norv: invalid .norv/explorer.json: expected a JSON object; nothing was written\n");

  auto nolist = v.run({"--json", "design", "list"});
  EXPECT_EQ(nolist.out, "[]\n");
  EXPECT_EQ(nolist.err, "norv: no components; create design/components/\n");
  // The file is called card.html but the component card-x, so the listing must take the name from
  // the customElements.define call. The slot without a name is listed as (default).
  v.put("design/components/card.html", "<template><slot name=\"title\"></slot><slot></slot></template>\n"
                                       "<script>customElements.define('card-x', class extends HTMLElement {})</script>\n");
  auto list = v.run({"design", "list"});
  // The size counts the whole file with its line breaks: 61 bytes for the first line and 79 for
  // the second make 140.
  EXPECT_EQ(list.out, "component  slots                 bytes  file\ncard-x     title, (default)      140 B  design/components/card.html\n\n"
                      "1 component(s) in design/components/\n");
  // The name is accepted with its angle brackets, and the file comes out byte for byte.
  auto one = v.run({"design", "render", "<card-x>"});
  EXPECT_EQ(one.out, v.get("design/components/card.html"));
  EXPECT_EQ(v.run({"design", "render", "nope"}).err,
            "norv: invalid component: no component <nope> in design/components/; run `norv design list`\n");
}

// A design folder linked out of the vault: no design command prints what it holds there (names,
// sizes, slot names), and none writes there.
TEST(DesignCommand, DesignFolderLinkedOutsideIsRefused) {
  norv::e2e::TempDir outside;
  // The words secret and evil occur only in what lies outside the vault and in two of the commands
  // below, so finding either in the output means that outside content was printed.
  norv::e2e::put(outside, "components/card.html", "customElements.define('secret-card', C)<slot name=\"secret-slot\">");
  norv::e2e::put(outside, "systems/evil/system.css", "secret");
  TestVault v({{".norv/vault.yaml", "version: 1\ndesign: linkdir\n"}, {"a.md", "# A\n"}});
  fs::create_directory_symlink(outside.path, v.dir.path / "linkdir");
  const std::string refused = "norv: invalid design folder: `linkdir` in .norv/vault.yaml is not inside the vault\n";
  // The first row spells out its type because the type of the whole list is deduced from it; the
  // bare braces after it offer nothing to deduce from.
  for (std::vector<std::string> args : {std::vector<std::string>{"design", "list"}, {"design", "systems"},
                                        {"design", "use", "evil", "--folder", "."}, {"--json", "design", "list"},
                                        {"design", "render", "secret-card"}}) {
    auto r = v.run(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.err, refused) << args.back();
    // Standard error is already compared in full, so only standard output needs the search. With
    // --json it may hold an error object, which is why it is not required to be empty.
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("evil"), std::string::npos) << r.out;
  }
  // design use is the command in the loop that would have made this file.
  EXPECT_FALSE(fs::exists(v.dir.path / ".norv/explorer.json"));
  // Asking which system applies is not refused: nothing has been assigned, so the answer is none.
  EXPECT_EQ(v.run({"design", "system"}).out.rfind("none\n", 0), 0u);
}
