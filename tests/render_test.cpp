// Whole-binary tests of `norv render`: the sample vault in each mode, HTML notes, output files,
// the page look, embeds that leave the vault, and documents loaded in a headless browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::shell;
using norv::e2e::slurp;
using norv::e2e::TempDir;
using norv::e2e::TestVault;

namespace fs = std::filesystem;

namespace {

// Stops just before the title, so a test can check the start of a written document without
// spelling out the rest.
const std::string kHead =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

// Builds the exact document expected around a body. `css` is the path from the note to the design
// folder and must end in a slash; `title` must already be HTML-escaped; `body` comes without its
// final newline, because one is added here.
std::string document(const std::string& title, const std::string& css, const std::string& body) {
  return kHead + "<title>" + title + "</title>\n<link rel=\"stylesheet\" href=\"" + css +
         "tokens.css\">\n<link rel=\"stylesheet\" href=\"" + css + "components.css\">\n</head>\n<body>\n" + body +
         "\n</body>\n</html>\n";
}

}  // namespace

TEST(RenderCommand, SampleVaultModes) {
  TempDir t;
  norv::e2e::copy_sample_vault(t.path / "v");
  auto opts = in_dir(t.str("v"));

  auto frag = run_norv({"render", "journal/2026-12-15.md"}, opts);
  ASSERT_EQ(frag.status, 0) << frag.err;
  EXPECT_EQ(frag.out.rfind("<article class=\"norv-note\"><h1 id=\"2026-12-15\">2026-12-15</h1><p>Back to mild and wet after "
                           "<a class=\"norv-link\" href=\"/journal/2026-12-14\" data-target=\"2026-12-14\">yesterday</a>",
                           0),
            0u)
      << frag.out;
  // A link to a block turns `^frame-order` into the anchor `block-frame-order`, while data-target
  // keeps the target as the note wrote it.
  EXPECT_NE(frag.out.find("<a class=\"norv-link\" href=\"/projects/Greenhouse#block-frame-order\" "
                          "data-target=\"Greenhouse#^frame-order\">Greenhouse &gt; ^frame-order</a>"),
            std::string::npos);
  // Note links are rooted at the vault ("/projects/..."), but an image source is relative to the
  // note's folder, hence the "../" for a note in journal/.
  EXPECT_NE(frag.out.find("<p><img class=\"norv-asset\" src=\"../attachments/bed-plan.png\" alt=\"\" loading=\"lazy\" "
                          "decoding=\"async\"></p>"),
            std::string::npos);
  // "</article>" has 10 characters and the newline makes 11. The fragment ends with exactly one
  // newline, which the document comparison below relies on.
  EXPECT_EQ(frag.out.substr(frag.out.size() - 11), "</article>\n");

  // --fragment changes nothing.
  auto frag2 = run_norv({"render", "--fragment", "journal/2026-12-15.md"}, opts);
  EXPECT_EQ(frag2.out, frag.out);

  auto doc = run_norv({"render", "--document", "journal/2026-12-15.md"}, opts);
  ASSERT_EQ(doc.status, 0) << doc.err;
  // The document wraps the same HTML as the fragment. The fragment's last character is cut off
  // because document() adds its own newline, and the design path climbs one level since the note
  // lies in journal/. The equality holds because this note has no raw HTML that document mode
  // would filter.
  EXPECT_EQ(doc.out, document("2026-12-15", "../design/", frag.out.substr(0, frag.out.size() - 1)));

  // A section embed renders the heading's section.
  auto bed = run_norv({"render", "beds/Bed 3 - Alliums.md"}, opts);
  // data-target repeats what the embed says, while data-path names the file it was resolved to.
  EXPECT_NE(bed.out.find("<div class=\"norv-embed\" data-target=\"Garlic#Planting\" data-path=\"crops/Garlic.md\"><h2 "
                         "id=\"planting\">Planting</h2>"),
            std::string::npos)
      << bed.out;

  auto json = run_norv({"--json", "render", "Home.md"}, opts);
  ASSERT_EQ(json.status, 0) << json.err;
  // The compared prefix stops right after the size key, so the test does not depend on the length
  // of Home.md's HTML.
  EXPECT_EQ(json.out.rfind("{\n  \"path\": \"Home.md\",\n  \"title\": \"Allotment notebook\",\n  \"shape\": \"fragment\",\n  "
                           "\"size\": ",
                           0),
            0u)
      << json.out;
  EXPECT_NE(json.out.find("\"html\": \"<article class=\\\"norv-note\\\"><h1 id=\\\"allotment-notebook\\\">"), std::string::npos);
  // `written` belongs to runs with `--out` only; here the HTML itself is in the object.
  EXPECT_EQ(json.out.find("\"written\""), std::string::npos);

  auto out = run_norv({"render", "Home.md", "--document", "--out", "site/home.html"}, opts);
  ASSERT_EQ(out.status, 0) << out.err;
  std::string written = slurp(t.str("v/site/home.html"));
  // The relative output path is taken from the working directory, here the vault root, and is
  // reported as given. The size is that of the finished file in bytes.
  EXPECT_EQ(out.out, "wrote site/home.html (" + std::to_string(written.size()) + " bytes, document)\n");
  EXPECT_EQ(written.rfind(kHead + "<title>Allotment notebook</title>\n", 0), 0u);

  auto outside = run_norv({"--json", "render", "Home.md", "--out", t.str("home.html")}, opts);
  ASSERT_EQ(outside.status, 0) << outside.err;
  std::string o = slurp(t.str("home.html"));
  // With `--json` and `--out` the object has `written` in place of `html`, so the page is not sent
  // twice. The whole output is compared, which also proves that `html` is absent.
  EXPECT_EQ(outside.out, "{\n  \"path\": \"Home.md\",\n  \"title\": \"Allotment notebook\",\n  \"shape\": \"fragment\",\n  \"size\": " +
                             std::to_string(o.size()) + ",\n  \"written\": \"" + t.str("home.html") + "\"\n}\n");

  // The page look of the note, and --no-style without it.
  norv::e2e::put(t, "v/.norv/explorer.json", "{\"pageStyle\": {\"Home.md\": [\"mono\", \"dashed\"]}}");
  // The list form of pageStyle carries bare values, and each finds its own attribute: "mono"
  // becomes data-prose and "dashed" becomes data-norv-rule.
  auto look = run_norv({"render", "Home.md"}, opts);
  EXPECT_EQ(look.out.rfind("<article class=\"norv-note\" data-prose=\"mono\" data-norv-rule=\"dashed\"><h1 ", 0), 0u)
      << look.out.substr(0, 200);
  auto plain = run_norv({"render", "--no-style", "Home.md"}, opts);
  EXPECT_EQ(plain.out.rfind("<article class=\"norv-note\"><h1 ", 0), 0u) << plain.out.substr(0, 200);

  auto missing = run_norv({"render", "nope.md"}, opts);
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_EQ(missing.err, "norv: no such file in vault: nope.md\n");
}

// A document links the design folder's sheets only where they stay inside the vault: a design
// folder, or a sheet in it, that is a link out of the vault is not linked.
TEST(RenderCommand, DesignSheetsLinkedOnlyInsideTheVault) {
  TempDir outside;
  norv::e2e::put(outside, "tokens.css", "body{display:none}");
  norv::e2e::put(outside, "components.css", "body{display:none}");
  struct Case {
    const char* name;
    // The whole text of vault.yaml for this case; a relative folder is read from the vault root.
    const char* setting;
    std::vector<const char*> linked;
  };
  // look/ holds only tokens.css, yet both sheets are expected there: a sheet that does not exist
  // is still linked. What counts is whether the path would leave the vault. In part/ each sheet is
  // judged alone, so components.css stays while the symlinked tokens.css is dropped.
  for (const auto& c : std::vector<Case>{
           {"a folder inside", "design: look\n", {"tokens.css", "components.css"}},
           {"a folder linked out of the vault", "design: away\n", {}},
           {"a sheet linked out of the vault", "design: part\n", {"components.css"}},
           {"a folder outside", "design: ../elsewhere\n", {}},
       }) {
    TestVault v({{"n.md", "x"}, {"look/tokens.css", ""}, {"part/components.css", ""}, {".norv/vault.yaml", c.setting}});
    fs::create_directory_symlink(outside.path, v.dir.path / "away");
    fs::create_symlink(outside.path / "tokens.css", v.dir.path / "part/tokens.css");
    auto r = v.run({"render", "--document", "n.md"});
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    // Only the head is searched, so nothing in the note's body can be counted as a stylesheet
    // link.
    std::string head = r.out.substr(0, r.out.find("</head>"));
    size_t links = 0;
    for (size_t at = head.find("<link"); at != std::string::npos; at = head.find("<link", at + 1)) ++links;
    // The count catches a sheet that should have been left out; the loop after it checks that the
    // expected ones are the ones present.
    EXPECT_EQ(links, c.linked.size()) << c.name << "\n" << head;
    for (const char* sheet : c.linked) EXPECT_NE(head.find(sheet), std::string::npos) << c.name << "\n" << head;
  }
}

TEST(RenderCommand, HtmlNotesTitlesAndLook) {
  // doc.html reaches its doctype only after spaces and two comments, open.html never closes its
  // comment, and the upper-case extensions check that file kinds are told apart without regard to
  // case. The doubled slash in the design setting must come out as one.
  TestVault v({
      {"doc.html", "  <!-- a --><!-- b -->\n<!DOCTYPE html><p>x</p>"},
      {"Frag.HTML", "<div>d</div>"},
      {"open.html", "<!-- never closed <html>"},
      {"pages/Up.MD", "plain"},
      {"pages/x.markdown", "x"},
      {"t.md", "---\ntitle: \"a < b & c\"\n---\nbody"},
      {"empty.md", ""},
      {".norv/vault.yaml", "design: look//\n"},
      {".norv/explorer.json", "{\"pageStyle\": {\"t.md\": {\"width\": \"full\", \"rule\": \"dotted\", \"font\": \"serif\"}}}"},
  });
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // A file that is already a full HTML document is passed through unchanged in both modes, plus a
  // newline, while Frag.HTML has no doctype and gets wrapped. Without a title of its own a page is
  // named after its file: Up.MD and Frag.HTML keep their extension, x.markdown loses it. The title
  // of t.md comes from its frontmatter and is escaped for HTML.
  for (const auto& c : std::vector<Case>{
           {{"render", "doc.html"}, "  <!-- a --><!-- b -->\n<!DOCTYPE html><p>x</p>\n"},
           {{"render", "--document", "doc.html"}, "  <!-- a --><!-- b -->\n<!DOCTYPE html><p>x</p>\n"},
           {{"render", "Frag.HTML"}, "<div>d</div>\n"},
           {{"render", "--document", "Frag.HTML"}, document("Frag.HTML", "look/", "<div>d</div>")},
           {{"render", "open.html"}, "<!-- never closed <html>\n"},
           {{"render", "--document", "pages/Up.MD"}, document("Up.MD", "../look/", "<article class=\"norv-note\"><p>plain</p></article>")},
           {{"render", "--document", "pages/x.markdown"}, document("x", "../look/", "<article class=\"norv-note\"><p>x</p></article>")},
           {{"render", "t.md"},
            "<article class=\"norv-note\" data-prose=\"serif\" data-norv-rule=\"dotted\" data-width=\"full\"><p>body</p></article>\n"},
           {{"render", "--no-style", "--document", "t.md"},
            document("a &lt; b &amp; c", "look/", "<article class=\"norv-note\"><p>body</p></article>")},
           {{"render", "empty.md"}, "<article class=\"norv-note\"></article>\n"},
       }) {
    auto r = v.run(c.args);
    EXPECT_EQ(r.status, 0) << c.args.back() << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  auto j = v.run({"--json", "render", "t.md"});
  // JSON carries the title as written; the escaping to &lt; and &amp; belongs to the HTML document
  // alone.
  EXPECT_NE(j.out.find("\"title\": \"a < b & c\""), std::string::npos) << j.out;
}

// The page links each link where `links` and backlinks say it leads: a Markdown link to the file
// beside the note first, a wiki link by its name in the vault unless written with "./" or "../".
TEST(RenderCommand, LinksResolveAsTheIndexReadsThem) {
  // There are two notes called b, one at the root and one beside a.md, so each way of writing the
  // link shows which rule was applied. `d` exists only as HTML and `sub` only as a folder.
  TestVault v({
      {"notes/a.md", "[[b]] [[sub/c]] [[d]] [[../top]] [[far]] [[sub]] [[./b]] [m](b.md) [h](d.html) [up](B.MD)"},
      {"notes/b.md", "b"},
      {"notes/sub/c.md", "c"},
      {"notes/d.html", "d"},
      {"top.md", "t"},
      {"elsewhere/far.md", "f"},
      {"b.md", "root b"},
  });
  auto r = v.run({"render", "notes/a.md"});
  ASSERT_EQ(r.status, 0) << r.err;
  // `[[b]]` goes to the root note even though notes/b.md is nearer, while `[[./b]]` and
  // `[m](b.md)` go to the neighbour. `[[d]]` stays unresolved, but the Markdown link with the full
  // name d.html resolves. `B.MD` finds notes/b.md despite its case.
  for (const char* href :
       {"href=\"/b\" data-target=\"b\"", "href=\"/notes/sub/c\"", "norv-unresolved\" data-target=\"d\"", "href=\"/top\"",
        "href=\"/elsewhere/far\"", "norv-unresolved\" data-target=\"sub\"", "href=\"/notes/b\" data-target=\"./b\"",
        "href=\"/notes/b\">m<", "href=\"/notes/d.html\">h<", "href=\"/notes/b\">up<"})
    EXPECT_NE(r.out.find(href), std::string::npos) << href << "\n" << r.out;
  // The same ten links as the index lists them. Both lists must agree target by target; a change
  // to link resolution in one place only would break one of the two checks.
  auto out = v.run({"links", "notes/a.md", "--outgoing"}).out;
  EXPECT_EQ(out,
            "outgoing (10)\n  b       wiki   -> b.md\n  sub/c   wiki   -> notes/sub/c.md\n  d       wiki   unresolved\n"
            "  ../top  wiki   -> top.md\n  far     wiki   -> elsewhere/far.md\n  sub     wiki   unresolved\n"
            "  ./b     wiki   -> notes/b.md\n  b.md    md     -> notes/b.md\n  d.html  md     -> notes/d.html\n"
            "  B.MD    md     -> notes/b.md\n");
}

TEST(RenderCommand, EmbedThroughSymlinkedFolderIsMissing) {
  TempDir outside;
  norv::e2e::put(outside, "secret.md", "TOP SECRET\n");
  TestVault v({{"a.md", "![[ext/secret.md]]\n"}, {"in.md", "inside\n"}, {"b.md", "![[in]]\n"}, {"c.md", "c"}});
  // The folder link is made after the vault's own files are in place, and ext/secret.md can then
  // be read through the file system. A renderer that opened the path directly would show the text.
  fs::create_directory_symlink(outside.path, v.dir.path / "ext");
  auto r = v.run({"render", "a.md"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The index holds nothing behind the link, so the embed names no file.
  EXPECT_EQ(r.out, "<article class=\"norv-note\"><div class=\"norv-embed norv-embed-unresolved\" data-target=\"ext/secret.md\"><span "
                   "class=\"norv-embed-notice\">unresolved embed: ext/secret.md</span></div></article>\n");
  EXPECT_EQ(r.out.find("TOP SECRET"), std::string::npos);
  // An ordinary embed of a note in the vault does render, so the miss above comes from the link
  // and not from embeds failing in general.
  auto ok = v.run({"render", "b.md"});
  EXPECT_NE(ok.out.find("<p>inside</p>"), std::string::npos) << ok.out;
}

TEST(RenderCommand, DocumentFiltersTheNotesOwnHtml) {
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"x.md", "<script>alert(1)</script>\n\nText <b onclick=\"x()\">bold</b>\n"}});
  // A fragment keeps the note's raw HTML untouched, script and event handler included. Whoever
  // inserts a fragment into a page has to deal with that.
  auto frag = v.run({"render", "x.md"});
  EXPECT_EQ(frag.out, "<article class=\"norv-note\"><script>alert(1)</script>\n<p>Text <b onclick=\"x()\">bold</b></p></article>\n");
  auto doc = v.run({"render", "--document", "x.md"});
  // Document mode drops the script element and the onclick attribute but keeps the harmless `<b>`.
  // The newline that followed the script remains. With no design setting written here, the sheets
  // come from design/.
  EXPECT_EQ(doc.out, document("x", "design/", "<article class=\"norv-note\">\n<p>Text <b>bold</b></p></article>"));
}

namespace {

const char* kChromium = "/usr/bin/chromium-headless-shell";

// The console messages a page logs while it loads in the headless browser (each log line of
// the browser's console carries ":CONSOLE").
std::vector<std::string> console_lines(const std::string& file) {
  // Profile, page dump and log lie in a folder of their own for each call, so no browser state or
  // old log line carries over to the next page.
  TempDir io;
  std::string cmd = std::string("timeout 120 ") + kChromium + " --headless --no-sandbox --enable-logging=stderr --v=0 " +
                    "--user-data-dir=" + io.str("profile") + " --dump-dom 'file://" + file + "' >" + io.str("dom") + " 2>" +
                    io.str("log");
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd;
  // Proves that the page was really loaded; otherwise a browser that failed early would give an
  // empty list and look like a page without errors. EXPECT is used because ASSERT cannot return
  // from a function that has a result.
  EXPECT_NE(slurp(io.str("dom")).find("<body>"), std::string::npos);
  std::vector<std::string> out;
  std::istringstream log(slurp(io.str("log")));
  for (std::string line; std::getline(log, line);)
    if (line.find(":CONSOLE") != std::string::npos) out.push_back(line);
  return out;
}

}  // namespace

TEST(RenderCommand, DocumentLoadsInBrowserWithoutConsoleErrors) {
  // The browser is optional: on a machine without it the test is reported as skipped, not as
  // passed.
  if (!fs::exists(kChromium)) GTEST_SKIP() << "no headless browser at " << kChromium;
  TempDir t;
  norv::e2e::copy_sample_vault(t.path / "v");
  auto opts = in_dir(t.str("v"));
  // A note whose raw HTML would log errors if it ran.
  norv::e2e::put(t, "v/hostile.md",
                 "# Hostile\n\n<script>console.error('ran')</script>\n\n<img src=x onerror=\"console.error('ran')\">\n\n"
                 "[x](javascript:console.error('ran'))\n");
  // The check itself sees errors: the same note as an unfiltered fragment in a page logs them.
  auto frag = run_norv({"render", "hostile.md", "--out", t.str("frag.html")}, opts);
  ASSERT_EQ(frag.status, 0) << frag.err;
  // If this list were empty, the checks in the loop below would prove nothing, because console
  // errors would not be showing up at all.
  EXPECT_FALSE(console_lines(t.str("frag.html")).empty());

  for (const char* note : {"Home.md", "journal/2026-12-15.md", "beds/Bed 3 - Alliums.md", "hostile.md"}) {
    // Every note is written to the same file, so the browser must run inside the loop, before the
    // next note replaces the page.
    std::string out = t.str("page.html");
    auto r = run_norv({"render", "--document", note, "--out", out}, opts);
    ASSERT_EQ(r.status, 0) << note << "\n" << r.err;
    auto lines = console_lines(out);
    EXPECT_TRUE(lines.empty()) << note << ": " << (lines.empty() ? "" : lines[0]);
  }
}

namespace {


}  // namespace

// A diagram drawn by another program is a row of the index's diagrams table, keyed by the
// BLAKE3 of "mermaid@12", a zero byte and the fence text.
TEST(RenderCommand, DiagramCacheRows) {
  // The kind of a diagram is the first word after any `%%` comment line, here "graph". The second
  // fence holds only "---", which gives an empty kind but must still render as an undrawn diagram.
  TestVault v({{"d.md", "```mermaid\n%% note\ngraph TD\n  A-->B\n```\n\n```mermaid\n---\n```\n"}, {"e.md", "e\n"}});
  auto miss = v.run({"render", "d.md"});
  ASSERT_EQ(miss.status, 0) << miss.err;
  EXPECT_NE(miss.out.find("<norv-diagram class=\"norv-diagram\" data-kind=\"graph\" data-state=\"unrendered\" role=\"img\" "
                          "aria-label=\"Diagram: graph\""),
            std::string::npos)
      << miss.out;
  EXPECT_NE(miss.out.find("data-kind=\"\" data-state=\"unrendered\" role=\"img\" aria-label=\"Diagram: \""), std::string::npos);

  // `%%%%` reaches the shell's printf as it stands and comes out as `%%`, and `\000` becomes the
  // zero byte. The hashed text includes the newline after the last line of the fence. Only the
  // first 32 of the hash's hex digits form the key.
  std::string key = shell("printf 'mermaid@12\\000%%%% note\\ngraph TD\\n  A-->B\\n' | b3sum --no-names").substr(0, 32);
  // Without b3sum the key would come out short; stopping here keeps that from looking like a
  // failed cache lookup.
  ASSERT_EQ(key.size(), 32u);
  std::string db = v.dir.str(".norv/cache.sqlite3");
  // The values go in by position, so a change to the columns of the diagrams table has to be
  // followed here. The key must match the one the renderer computes, or the row is simply never
  // found.
  shell("sqlite3 '" + db + "' \"INSERT INTO diagrams VALUES ('" + key +
        "', 'mermaid', '<svg id=\\\"l\\\"/>', '', 640, 2.345, 1)\"");
  auto hit = v.run({"render", "d.md"});
  // The id in the page is the start of a different hash, that of the fence text alone, without the
  // "mermaid@12" prefix.
  std::string id = shell("printf '%%%% note\\ngraph TD\\n  A-->B\\n' | b3sum --no-names").substr(0, 8);
  // The height 2.345 is written with two decimals, giving the ratio 640 / 2.35. The one stored
  // drawing fills both the light and the dark view.
  EXPECT_NE(hit.out.find("<norv-diagram class=\"norv-diagram\" data-kind=\"graph\" data-state=\"ready\" role=\"img\" "
                         "aria-label=\"Diagram: graph\" aria-describedby=\"diagram-" + id + "-src\" "
                         "style=\"--norv-diagram-ratio:640 / 2.35\"><div class=\"norv-diagram-view norv-diagram-light\" "
                         "aria-hidden=\"true\"><svg id=\"l\"/></div><div class=\"norv-diagram-view norv-diagram-dark\" "
                         "aria-hidden=\"true\"><svg id=\"l\"/></div><details class=\"norv-diagram-src\" id=\"diagram-" +
                         id + "-src\"><summary>Diagram source</summary>"),
            std::string::npos)
      << hit.out;

  // A width of 0 draws both views without a ratio; a text in a number column is no drawing.
  shell("sqlite3 '" + db + "' \"UPDATE diagrams SET width = 0\"");
  auto flat = v.run({"render", "d.md"});
  EXPECT_NE(flat.out.find("data-state=\"ready\""), std::string::npos);
  EXPECT_EQ(flat.out.find("--norv-diagram-ratio"), std::string::npos);
  // SQLite stores text in a numeric column when it cannot be converted, so a row like this can
  // exist. The renderer must treat it as a miss and still finish with status 0.
  shell("sqlite3 '" + db + "' \"UPDATE diagrams SET height = 'tall'\"");
  auto bad = v.run({"render", "d.md"});
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.out.find("data-state=\"ready\""), std::string::npos);
}

// Charts read .table, .base and sheet sources of the vault; nothing outside it.
TEST(RenderCommand, ChartSources) {
  // The table source takes only the notes in d/, so c.md does not chart itself. The third chart
  // differs from the second in the case of the view name, the fifth writes a range with a dash
  // instead of a colon, and the sixth points outside the vault.
  TestVault v({{"d/a.md", "---\nn: 2\n---\n# A\n"},
               {"d/b.md", "---\nn: 5\n---\n# B\n"},
               {"list.table", "from:\n  kind: md\n  folder: d\nselect: [n]\n"},
               {"v.base", "views:\n  - type: table\n    name: All\n    order: [n]\n"},
               {"s.csv", "Year,Sales\n2023,4\n2024,6\n"},
               {"c.md",
                "```chart\ntype: bar\nsource: {table: list.table}\nx: file.path\ny: n\n```\n\n"
                "```chart\ntype: line\nsource: {base: v.base, view: All}\nx: file.path\ny: note.n\n```\n\n"
                "```chart\ntype: bar\nsource: {base: v.base, view: all}\nx: file.path\ny: n\n```\n\n"
                "```chart\ntype: area\nsource: {sheet: s.csv}\nx: Year\ny: Sales\n```\n\n"
                "```chart\ntype: bar\nsource: {sheet: 's.csv!!A1-B2'}\nx: Year\ny: Sales\n```\n\n"
                "```chart\ntype: bar\nsource: {sheet: ../out.csv}\nx: a\ny: b\n```\n\n"
                "| k | v |\n|---|---|\n| p | 1 |\n\n^t\n\n```chart\ntype: pie\nsource: {note: ^t}\nx: k\ny: v\n```\n"}});
  auto r = v.run({"render", "c.md"});
  // Three of the charts cannot be drawn, yet the command succeeds: a bad chart shows its message
  // in the page and does not stop the others.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& h = r.out;
  // The two points are d/a.md and d/b.md, with n of 2 and 5. For the sheet further down the two
  // points are the years 2023 and 2024; its header row is not counted.
  EXPECT_NE(h.find("data-kind=\"bar\" data-series=\"1\" data-points=\"2\""), std::string::npos) << h;
  // The chart also carries its values as an HTML table, with numeric cells marked.
  EXPECT_NE(h.find("<th scope=\"row\">d/a.md</th><td data-norv-numeric=\"true\">2</td>"), std::string::npos) << h;
  EXPECT_NE(h.find("data-kind=\"line\""), std::string::npos) << h;
  EXPECT_NE(h.find("Chart: no view named \"all\" in v.base"), std::string::npos) << h;
  EXPECT_NE(h.find("data-kind=\"area\" data-series=\"1\" data-points=\"2\""), std::string::npos) << h;
  EXPECT_NE(h.find("Chart: \"A1-B2\" is not an A1 range"), std::string::npos) << h;
  EXPECT_NE(h.find("Chart: ../out.csv is not inside the vault"), std::string::npos) << h;
  // This chart reads a table in the same note, found by its block id `^t`.
  EXPECT_NE(h.find("data-kind=\"pie\""), std::string::npos) << h;
}

// A source larger than any chart reads is cut while it is read; the rows past the limit are
// still counted under the chart, and a range beyond the used cells gives no columns.
TEST(RenderCommand, ChartSourceRowsAreBounded) {
  std::string csv = "k,v\n";
  // Adds 60000 data rows below the header, far above the 500 points that are drawn.
  for (int i = 0; i < 60000; ++i) csv += std::to_string(i) + ",1\n";
  TestVault v({{"big.csv", csv},
               {"c.md", "```chart\ntype: line\nsource: {sheet: big.csv}\nx: k\ny: v\n```\n\n"
                        "```chart\ntype: line\nsource: {sheet: 'big.csv!!E5'}\nx: k\ny: v\n```\n"}});
  auto r = v.run({"render", "c.md"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("data-points=\"500\""), std::string::npos);
  // 60000 rows less the 500 drawn leaves 59500. The header is not part of the count, and the rows
  // that are not drawn still have to be counted to the end.
  EXPECT_NE(r.out.find("<p class=\"norv-chart-note\">59500 more row(s) matched than `limit:` allows</p>"), std::string::npos);
  // The file uses only columns A and B, so cell E5 lies outside it. The result is a message in
  // place of the second chart, while the first one is unaffected.
  EXPECT_NE(r.out.find("Chart: the source returned no columns"), std::string::npos);
}

// --out inside the vault writes as `note write` does: the index, the sync state, the trash, the
// machine-local settings and a folder that leads out of the vault are refused with nothing
// written; a path outside the vault is still written as given.
TEST(RenderCommand, OutInsideTheVaultTakesTheVaultsRefusals) {
  TempDir outside;
  TestVault v(std::vector<std::pair<std::string, std::string>>{{"n.md", "# N\n\nbody\n"}});
  fs::create_directory_symlink(outside.path, v.dir.path / "out");
  // Builds the index first, so that a real database is there to be overwritten when `--out` names
  // cache.sqlite3.
  ASSERT_EQ(v.run({"index"}).status, 0);
  // The target folders exist before the runs, so a refusal cannot come from a missing parent
  // folder, and they can be checked for being empty afterwards.
  fs::create_directories(v.dir.path / ".norv/sync");
  fs::create_directories(v.dir.path / ".norv/users/local");
  fs::create_directories(v.dir.path / ".norv/trash");
  // A link outside the vault that leads back into its machine-local folder.
  fs::create_directory_symlink(v.dir.path / ".norv/sync", outside.path / "back");
  struct Case {
    std::string out;
    std::string shown;  // the path the refusal names
  };
  // The last case looks like a path outside the vault, but its `back` link leads into .norv/sync.
  // The decision is made on the resolved location, and the message names that one. For out/x.html
  // the path is shown as it was given.
  for (const auto& c : std::vector<Case>{{".norv/cache.sqlite3", ".norv/cache.sqlite3"},
                                         {".norv/sync/x.html", ".norv/sync/x.html"},
                                         {".norv/users/local/x.html", ".norv/users/local/x.html"},
                                         {".norv/trash/x.html", ".norv/trash/x.html"},
                                         {"out/x.html", "out/x.html"},
                                         {outside.str("back/y.html"), ".norv/sync/y.html"}}) {
    auto r = v.run({"render", "n.md", "--out", c.out});
    EXPECT_EQ(r.status, 1) << c.out << "\n" << r.out;
    EXPECT_EQ(r.err, "norv: " + c.shown + " is not inside the vault\n") << c.out;
    EXPECT_EQ(r.out, "") << c.out;
  }
  // An SQLite database starts with this text, so a page written over the index would be noticed.
  EXPECT_EQ(slurp(v.dir.str(".norv/cache.sqlite3")).rfind("SQLite format 3", 0), 0u) << "the index is not replaced";
  for (const char* d : {".norv/sync", ".norv/users/local", ".norv/trash"})
    EXPECT_TRUE(fs::is_empty(v.dir.path / d)) << d;
  // Counts the entries of the outside folder: only the `back` link made above. A write through
  // `out` would add a second one, which is why page.html is written there only after this check.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path), fs::directory_iterator()), 1) << "only the link";

  // Outside the vault the plain write stays; inside it the guarded one.
  auto plain = v.run({"render", "n.md", "--out", outside.str("page.html")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(slurp(outside.str("page.html")).rfind("<article", 0), 0u);
  // site/ does not exist yet and is created on the way. Both ways of writing must produce the same
  // bytes, which the comparison with the page outside confirms.
  auto inside = v.run({"render", "n.md", "--out", "site/n.html"});
  ASSERT_EQ(inside.status, 0) << inside.err;
  EXPECT_EQ(slurp(v.dir.str("site/n.html")), slurp(outside.str("page.html")));
}
