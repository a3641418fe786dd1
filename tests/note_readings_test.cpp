// A note reads the same to every command: where its frontmatter ends, and which file each of
// its links names, whether `links`, backlinks, `render`, `check` or the MCP link tool asks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/json/read.hpp"
#include "tests/support.hpp"

using norv::e2e::in_dir;
using norv::e2e::run_norv;
using norv::e2e::TestVault;
using norv::json::Value;

namespace fs = std::filesystem;

namespace note_readings {

using Files = std::vector<std::pair<std::string, std::string>>;

// The text of each tools/call reply of one MCP session over `calls` (tool, arguments).
std::vector<std::string> mcp_results(const TestVault& v, const std::vector<std::pair<std::string, std::string>>& calls) {
  std::string input;
  int id = 0;
  for (const auto& [tool, args] : calls)
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":"tools/call","params":{"name":")" + tool +
             R"(","arguments":)" + args + "}}\n";
  const std::string in = v.dir.str(".norv/mcp-input");
  std::ofstream(in, std::ios::binary) << input;
  auto o = in_dir(v.dir.str());
  o.stdin_path = in;
  auto r = run_norv({"mcp"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    Value reply = norv::json::parse(l);
    out.push_back(reply.contains("result") ? reply["result"]["content"][0]["text"].get<std::string>() : l);
  }
  EXPECT_EQ(out.size(), calls.size()) << r.out;
  return out;
}

// "a/b/../c" as "a/c".
std::string collapse(const std::string& path) {
  std::vector<std::string> segs;
  std::stringstream in(path);
  for (std::string seg; std::getline(in, seg, '/');) {
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
  }
  std::string out;
  for (const auto& s : segs) out += (out.empty() ? "" : "/") + s;
  return out;
}

std::string attr(const std::string& tag, const std::string& name) {
  size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return tag.substr(at, tag.find('"', at) - at);
}

// What the rendered HTML of the note at `src` links each link or embed to, in order: a vault
// path, "external", or "" when it names no file. Notes come as "/path" without ".md" (a note
// of `files` decides), pictures relative to the note's folder.
std::vector<std::string> rendered_targets(const std::string& html, const std::string& src, const std::set<std::string>& files) {
  const std::string folder = src.find('/') == std::string::npos ? "" : src.substr(0, src.rfind('/'));
  std::vector<std::string> out;
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    const std::string tag = html.substr(at, html.find('>', at) - at);
    const std::string cls = attr(tag, "class");
    if (tag.starts_with("<a ") && cls.starts_with("norv-link")) {
      if (cls.find("norv-external") != std::string::npos) out.push_back("external");
      else if (cls.find("norv-unresolved") != std::string::npos) out.push_back("");
      else {
        std::string href = attr(tag, "href");
        href = href.substr(1, href.find('#') - 1);
        out.push_back(files.count(href + ".md") ? href + ".md" : href);
      }
    } else if (tag.starts_with("<img ") && cls == "norv-asset") {
      const std::string s = attr(tag, "src");
      out.push_back(s.find(':') != std::string::npos || s.starts_with("//") ? "external"
                                                                            : collapse(folder + (folder.empty() ? "" : "/") + s));
    } else if (tag.starts_with("<span ") && cls.find("norv-embed-unresolved") != std::string::npos) {
      out.push_back("");
    }
  }
  return out;
}

}  // namespace note_readings

// Frontmatter whose "---" is followed by an empty line is frontmatter for the renderer too.
TEST(NoteReadings, FrontmatterAfterAnEmptyLine) {
  TestVault v(note_readings::Files{{"n.md", "---\n\ntitle: X\n---\nBody\n"}});
  EXPECT_EQ(v.run({"prop", "get", "n.md", "title"}).out, "X\n");
  auto r = v.run({"render", "n.md"});
  EXPECT_EQ(r.out, "<article class=\"norv-note\"><p>Body</p></article>\n") << r.err;
}

// A Markdown link without "./" names the file in its note's folder before one elsewhere.
TEST(NoteReadings, PlainMarkdownTargetFromTheNotesFolder) {
  TestVault v(note_readings::Files{
      {"a/intro.md", "a\n"}, {"bb/intro.md", "b\n"}, {"bb/page.md", "[intro](intro.md)\n"}, {"c/page.md", "[only](only.md)\n"},
      {"x/only.md", "o\n"}});
  EXPECT_EQ(v.run({"links", "bb/page.md", "--outgoing"}).out, "outgoing (1)\n  intro.md  md     -> bb/intro.md\n");
  EXPECT_EQ(v.run({"links", "bb/intro.md", "--backlinks"}).out, "backlinks (1)\n  bb/page.md  md     [intro](intro.md)\n");
  EXPECT_EQ(v.run({"links", "a/intro.md", "--backlinks"}).out, "backlinks (0)\n  none\n");
  // Without a file in the folder, the vault-wide name match answers.
  EXPECT_EQ(v.run({"links", "x/only.md", "--backlinks"}).out, "backlinks (1)\n  c/page.md  md     [only](only.md)\n");
}

// "%20" in a Markdown destination is a space of the file's name; a wiki link keeps it.
TEST(NoteReadings, PercentEncodedDestination) {
  TestVault v(note_readings::Files{{"My Note.md", "# My Note\n"}, {"n.md", "[x](My%20Note.md) ![[My%20Note]]\n"}});
  EXPECT_EQ(v.run({"links", "n.md", "--outgoing"}).out,
            "outgoing (2)\n  My Note.md  md     -> My Note.md\n  My%20Note   embed  unresolved\n");
  EXPECT_EQ(v.run({"links", "My Note.md", "--backlinks"}).out,
            "backlinks (1)\n  n.md  md     [x](My%20Note.md) ![[My%20Note]]\n");
  EXPECT_NE(v.run({"render", "n.md"}).out.find("<a class=\"norv-link\" href=\"/My Note\">x</a>"), std::string::npos);
}

// External pictures and links are no unresolved links: `check` passes a note of badges.
TEST(NoteReadings, ExternalEmbedsAreNoUnresolvedLinks) {
  TestVault v(note_readings::Files{
      {"README.md", "![build](https://ci.example/badge.svg) ![cdn](//cdn.example/x.png) ![[https://x.example/a.png]]\n"
                    "[site](https://example.com) ![gone](gone.png)\n"}});
  auto r = v.run({"check"});
  EXPECT_EQ(r.out,
            "README.md:2  unresolved_link     link target `gone.png` does not resolve to a file\n\n"
            "1 diagnostic: 1 unresolved_link\n");
  EXPECT_EQ(v.run({"links", "--unresolved"}).out, "README.md  -> gone.png\n\n1 unresolved link\n");
  v.put("README.md", "![build](https://ci.example/badge.svg) ![cdn](//cdn.example/x.png)\n");
  ASSERT_EQ(v.run({"index"}).status, 0);
  r = v.run({"check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(v.run({"links", "README.md", "--outgoing"}).out,
            "outgoing (2)\n  https://ci.example/badge.svg  embed  external\n  //cdn.example/x.png           embed  external\n");
}

// Over notes of every shape (an empty line after "---", CRLF, a byte-order mark; targets without
// "./", with "./" and "../", percent-encoded, with "#heading", in "<...>"; external pictures; a
// Markdown link to no file; math beside code spans; a wiki link before parentheses), every reader
// names the same file for every link, and finds the same tags.
TEST(NoteReadings, EveryReaderAgreesOnEveryLinksTarget) {
  const note_readings::Files files = {
      {"a/intro.md", "# A intro\n"},
      {"bb/intro.md", "# BB intro\n"},
      {"My Note.md", "# My Note\n\n## Some Part\n"},
      {"bb/sub/n.md", "n\n"},
      {"x/sub/n.md", "n\n"},
      {"img/p.png", "png"},
      {"E-Mail.md", "# Mail\n"},
      {"bb/page.md",
       "---\n\ntitle: Page\n---\n[i](intro.md) [d](./intro.md) [u](../a/intro.md) [e](../My%20Note.md#Some%20Part)\n"
       "[h](intro.md#BB%20intro) [ang](<../My Note.md>) [s](sub/n.md)\n"
       "![badge](https://img.shields.io/b.svg) ![p](../img/p.png) ![gone](../img/none.png) [[My Note]]\n"
       "[m](missing.md)\n"},
      {"crlf.md", "---\r\ntitle: C\r\n---\r\n[n](bb/sub/n.md) [m](<My Note.md#Some Part>)\r\n"
                  "![x](//cdn/x.png) [w](https://example.com/My%20Note.md) ![[img/p.png]]\r\n"},
      {"bom.md", "\xEF\xBB\xBF---\ntitle: B\n---\n[m](My%20Note.md) ![q](img/p%2Epng)\n"},
      {"bb/wiki.md",
       "[[./intro]] [[../a/intro]] [[./sub/n#x]] [up](INTRO.md) [[Meeting: Q3]] <!-- [[gone]] #hidden --> \\[[lit]]\n"
       "[[My Note|the `Send` trait]] <me@example.com> `[[code]]` Use $HOME with [[My Note]] and #mytag, then $PATH.\n\n"
       "*$HOME/bin*, see [[../a/intro]] and #codetag, then `$PATH` `x` [[My Note]](E-Mail)\n\n"
       "<div>\n[[raw]] #rawtag\n</div>\n\n[01]: #cmdlet-resolution\n"},
  };
  // Each note's links in order: the target as stored, and the file it names ("" none).
  struct Want {
    const char* src;
    std::vector<std::pair<std::string, std::string>> links;
  };
  const std::vector<Want> want = {
      {"bb/page.md",
       {{"intro.md", "bb/intro.md"},
        {"./intro.md", "bb/intro.md"},
        {"../a/intro.md", "a/intro.md"},
        {"../My Note.md", "My Note.md"},
        {"intro.md", "bb/intro.md"},
        {"../My Note.md", "My Note.md"},
        {"sub/n.md", "bb/sub/n.md"},
        {"https://img.shields.io/b.svg", "external"},
        {"../img/p.png", "img/p.png"},
        {"../img/none.png", ""},
        {"My Note", "My Note.md"},
        {"missing.md", ""}}},
      {"crlf.md",
       {{"bb/sub/n.md", "bb/sub/n.md"},
        {"My Note.md", "My Note.md"},
        {"//cdn/x.png", "external"},
        {"https://example.com/My%20Note.md", "external"},
        {"img/p.png", "img/p.png"}}},
      {"bom.md", {{"My Note.md", "My Note.md"}, {"img/p.png", "img/p.png"}}},
      // Wiki links from the note's folder, the folder's file in another letter case, a wiki link
      // that is never an address; a link between a dollar and a code span's dollar; nothing from
      // a comment, an escape, code, raw HTML or the parentheses after a wiki link.
      {"bb/wiki.md",
       {{"./intro", "bb/intro.md"},
        {"../a/intro", "a/intro.md"},
        {"./sub/n", "bb/sub/n.md"},
        {"INTRO.md", "bb/intro.md"},
        {"Meeting: Q3", ""},
        {"My Note", "My Note.md"},
        {"mailto:me@example.com", "external"},
        {"My Note", "My Note.md"},
        {"../a/intro", "a/intro.md"},
        {"My Note", "My Note.md"}}},
  };
  TestVault v(files);
  std::set<std::string> paths;
  for (const auto& [p, text] : files) paths.insert(p);

  std::map<std::string, std::set<std::string>> want_back;  // target -> notes linking to it
  std::set<std::pair<std::string, std::string>> want_unresolved;
  for (const auto& w : want)
    for (const auto& [target, file] : w.links) {
      if (file == "external") continue;
      if (file.empty()) want_unresolved.emplace(w.src, target);
      else want_back[file].insert(w.src);
    }
  want_back["E-Mail.md"];  // "[[My Note]](E-Mail)" is a wiki link and text

  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& w : want) calls.emplace_back("norv_links", R"({"direction":"outgoing","path":")" + std::string(w.src) + "\"}");
  for (const auto& [file, from] : want_back) calls.emplace_back("norv_links", R"({"path":")" + file + "\"}");
  calls.emplace_back("norv_links", R"({"direction":"unresolved"})");
  const auto mcp = note_readings::mcp_results(v, calls);
  ASSERT_EQ(mcp.size(), calls.size());

  size_t call = 0;
  for (const auto& w : want) {
    SCOPED_TRACE(w.src);
    std::vector<std::pair<std::string, std::string>> links;
    const Value out = norv::json::parse(v.run({"links", w.src, "--outgoing", "--json"}).out).at("outgoing");
    for (const auto& l : out)
      links.emplace_back(l["target"].get<std::string>(), l["external"].get<bool>() ? "external"
                                                         : l["resolved"].is_null() ? ""
                                                                                   : l["resolved"].get<std::string>());
    EXPECT_EQ(links, w.links) << "links";
    auto html = v.run({"render", w.src}).out;
    auto targets = note_readings::rendered_targets(html, w.src, paths);
    ASSERT_EQ(targets.size(), w.links.size()) << html;
    for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(targets[i], w.links[i].second) << "render of " << w.links[i].first;
    const Value got = norv::json::parse(mcp[call++]).at("links");
    ASSERT_EQ(got.size(), w.links.size()) << mcp[call - 1];
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["target"], w.links[i].first) << "MCP outgoing";
  }
  for (const auto& [file, from] : want_back) {
    SCOPED_TRACE(file);
    std::set<std::string> cli, tool;
    const Value back = norv::json::parse(v.run({"links", file, "--backlinks", "--json"}).out);
    for (const auto& b : back["backlinks"]) cli.insert(b["from"].get<std::string>());
    const Value tool_back = norv::json::parse(mcp[call++]);
    for (const auto& b : tool_back["links"]) tool.insert(b["from"].get<std::string>());
    EXPECT_EQ(cli, from) << "backlinks";
    EXPECT_EQ(tool, from) << "MCP backlinks";
  }
  std::set<std::pair<std::string, std::string>> unresolved, tool_unresolved;
  const Value listed = norv::json::parse(v.run({"links", "--unresolved", "--json"}).out);
  for (const auto& u : listed["unresolved"]) unresolved.emplace(u["from"].get<std::string>(), u["target"].get<std::string>());
  const Value tool_listed = norv::json::parse(mcp[call++]);
  for (const auto& u : tool_listed["links"])
    tool_unresolved.emplace(u["from"].get<std::string>(), u["target"].get<std::string>());
  EXPECT_EQ(unresolved, want_unresolved);
  EXPECT_EQ(tool_unresolved, want_unresolved);
  std::set<std::pair<std::string, std::string>> reported;
  // A check with findings ends with its failure record, after the report.
  const std::string report = v.run({"check", "--json"}).out;
  const Value checked = norv::json::parse(report.substr(0, report.find("\n}\n") + 2));
  for (const auto& d : checked["diagnostics"]) {
    if (d["code"] != "unresolved_link") continue;
    std::string m = d["message"].get<std::string>();
    size_t open = m.find('`') + 1;
    reported.emplace(d["path"].get<std::string>(), m.substr(open, m.find('`', open) - open));
  }
  EXPECT_EQ(reported, want_unresolved) << "check";
  // A tag between two dollars is a tag, and one between a dollar and a code span's; a reference
  // definition's destination is none, nor is a tag in a comment or in raw HTML.
  EXPECT_EQ(v.run({"tags"}).out, "1  #codetag\n1  #mytag\n\n2 tags, 2 uses\n");
  // The map counts what the check reports; links to a heading of their own note are neither.
  v.put("same.md", "# Top\n[[#Top]] [[#Nowhere]] [[#^none]]\n");
  ASSERT_EQ(v.run({"index"}).status, 0);
  const Value map = norv::json::parse(v.run({"map", "--json"}).out);
  EXPECT_EQ(map["map"]["unresolved_links"].get<int64_t>(), static_cast<int64_t>(want_unresolved.size())) << "map";
  // The three frontmatter shapes read as the index reads them: the first two are properties, the
  // one behind a byte-order mark is body text.
  EXPECT_EQ(v.run({"prop", "get", "bb/page.md", "title"}).out, "Page\n");
  EXPECT_EQ(v.run({"prop", "get", "crlf.md", "title"}).out, "C\n");
  for (const char* n : {"bb/page.md", "crlf.md"}) EXPECT_EQ(v.run({"render", n}).out.find("title:"), std::string::npos) << n;
  EXPECT_NE(v.run({"render", "bom.md"}).out.find("title: B"), std::string::npos);
  // A heading holding a picture takes its words from the alternative text: a link to the
  // heading's words lands on it.
  v.put("pic.md", "## See ![my pic](img/p.png) here\n\n[[#See my pic here]]\n");
  ASSERT_EQ(v.run({"index"}).status, 0);
  const std::string pic = v.run({"render", "pic.md"}).out;
  EXPECT_NE(pic.find("<h2 id=\"see-my-pic-here\">"), std::string::npos) << pic;
  EXPECT_NE(pic.find("href=\"#see-my-pic-here\""), std::string::npos) << pic;
}

// One tag in three letter cases is one tag to `tags`, to the map and to `search tag:`, with the
// spelling most of its notes use (the first in byte order on a tie) and the number of its notes.
TEST(NoteReadings, OneTagWhateverItsLetterCase) {
  TestVault v(note_readings::Files{
      {"a.md", "#OOP\n"}, {"b.md", "text #oop\n"}, {"c.md", "---\ntags: [Oop]\n---\nx\n"}, {"d.md", "#oop #Other\n"}});
  EXPECT_EQ(v.run({"tags"}).out, "4  #oop\n1  #Other\n\n2 tags, 5 uses\n");
  const Value map = norv::json::parse(v.run({"map", "--json"}).out);
  ASSERT_EQ(map["map"]["tags"].size(), 2u);
  EXPECT_EQ(map["map"]["tags"][0]["tag"], "oop");
  EXPECT_EQ(map["map"]["tags"][0]["notes"].get<int64_t>(), 4);
  const auto found = v.run({"--json", "search", "tag:oop"});
  EXPECT_EQ(norv::json::parse(found.out).size(), 4u) << found.out;
}
