// A rendered note under the page's own style sheets, drawn by a headless browser beside the
// reference GFM renderer's HTML of the same text under the same sheets: a list that mixes task
// and plain items keeps the plain items' bullets, and a footnote's number stands on the line of
// its text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/design/embedded.hpp"
#include "core/render/render.hpp"
#include "core/tests/render/host.hpp"
#include "tests/browser/browser.hpp"
#include "tests/support/temp_dir.hpp"

namespace norv::pages::testing {
namespace {

namespace browser = norv::testing::browser;

const char* const kNote =
    "- [ ] sow the beans\n"
    "- water the beds\n"
    "- [x] turn the compost\n"
    "  - a plain item below a task\n"
    "- weed the paths\n"
    "\n"
    "The beans need a trellis.[^1]\n"
    "\n"
    "[^1]: Hazel rods work best; they last two seasons and cost nothing where a hedge is coppiced.\n";

// What a reader sees of each item of the first list and of the first footnote, as one object.
const char* const kLook = R"JS((() => {
  const list = document.querySelector('ul');
  const items = Array.from(list.querySelectorAll('li')).map((li) => {
    const s = getComputedStyle(li);
    return {
      text: Array.from(li.childNodes).filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim(),
      task: li.querySelector(':scope > input[type=checkbox]') !== null,
      bullet: s.display === 'list-item' && s.listStyleType !== 'none',
    };
  });
  // The footnote's first line of text, and where its number stands against it.
  const note = document.querySelector('.norv-footnote, .footnotes li');
  const para = note.querySelector('p');
  const range = document.createRange();
  range.selectNodeContents(para);
  const line = range.getClientRects()[0];
  const num = note.querySelector('.norv-footnote-backref');
  let numberOnLine;
  if (num && note.classList.contains('norv-footnote')) {
    const n = num.getBoundingClientRect();
    numberOnLine = n.bottom > line.top + 1 && n.top < line.bottom - 1 && n.right <= line.left + 1;
  } else {
    // A list marker is drawn on the first line box of its item.
    const s = getComputedStyle(note);
    numberOnLine = s.display === 'list-item' && s.listStyleType !== 'none' &&
                   Math.abs(line.top - note.getBoundingClientRect().top) < line.height / 2;
  }
  return { items, numberOnLine };
})())JS";

std::string page(const std::string& body) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<link rel=\"stylesheet\" href=\"tokens.css\"><link rel=\"stylesheet\" href=\"components.css\">"
         "</head><body>" + body + "</body></html>\n";
}

// The reference GFM renderer's HTML of `text`, with its task list and footnote extensions.
std::optional<std::string> reference_html(const std::string& text) {
  const char* bin = "/usr/bin/cmark-gfm";
  if (!std::filesystem::exists(bin)) return std::nullopt;
  norv::test_support::TempDir dir;
  dir.write("in.md", text);
  const std::string cmd = std::string(bin) + " -e tasklist -e footnotes '" + dir.abs("in.md") + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

TEST(NoteInBrowser, MixedTaskListAndFootnoteLookAsTheReferenceDoes) {
  const std::optional<std::string> chromium = browser::find_chromium();
  if (!chromium) GTEST_SKIP() << "no Chromium on this machine (set NORV_CHROMIUM to its binary)";
  const std::optional<std::string> reference = reference_html(kNote);
  if (!reference) GTEST_SKIP() << "no cmark-gfm on this machine to compare with";
  norv::render::testing::FakeVault fv;
  std::string ours = norv::render::to_html(kNote, fv.host()).html;
  if (!ours.starts_with("<article")) ours = "<article class=\"norv-note\">" + ours + "</article>";

  browser::StaticServer server;
  server.put("tokens.css", std::string(*norv::design::design_file("tokens.css")), "text/css");
  server.put("components.css", std::string(*norv::design::design_file("components.css")), "text/css");
  server.put("ours.html", page(ours));
  server.put("reference.html", page("<article class=\"norv-note\">" + *reference + "</article>"));
  browser::Browser b(*chromium);
  nlohmann::json look[2];
  const char* const pages[] = {"ours.html", "reference.html"};
  for (int i = 0; i < 2; ++i) {
    // The fonts the tokens name are not served here: the fallback draws the same boxes.
    b.open(server.origin() + "/" + pages[i]);
    look[i] = b.eval(kLook);
    // NORV_SCREENSHOTS names a folder for a picture of each page.
    if (const char* shots = std::getenv("NORV_SCREENSHOTS"))
      b.screenshot(std::string(shots) + "/note-" + std::string(pages[i]).substr(0, std::string(pages[i]).find('.')) + ".png", 640);
  }
  const nlohmann::json& mine = look[0];
  const nlohmann::json& ref = look[1];
  ASSERT_EQ(mine["items"].size(), 5u) << mine.dump(1);
  ASSERT_EQ(ref["items"].size(), mine["items"].size()) << ref.dump(1);
  for (size_t i = 0; i < mine["items"].size(); ++i) {
    const auto& m = mine["items"][i];
    const auto& r = ref["items"][i];
    SCOPED_TRACE(m["text"].get<std::string>());
    EXPECT_EQ(m["text"], r["text"]);
    EXPECT_EQ(m["task"], r["task"]);
    // A plain item shows its bullet as the reference does; a task item shows its checkbox instead.
    if (!m["task"].get<bool>()) EXPECT_TRUE(m["bullet"].get<bool>() && r["bullet"].get<bool>()) << mine.dump() << ref.dump();
    else EXPECT_FALSE(m["bullet"].get<bool>());
  }
  EXPECT_TRUE(ref["numberOnLine"].get<bool>()) << ref.dump(1);
  EXPECT_TRUE(mine["numberOnLine"].get<bool>()) << mine.dump(1);
}

}  // namespace
}  // namespace norv::pages::testing
