// Known script-injection vectors (tests/data/xss-vectors.txt) rendered through every output that
// filters raw HTML, then loaded in a headless browser with a hook in every document that records
// script run, handlers fired and script addresses left behind: none may be seen. Many results
// load as frames of one page, so the whole corpus takes a few page loads, side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/diagram/diagram.hpp"
#include "pages/publish/tests/filtered_outputs.hpp"
#include "pages/publish/theme.hpp"
#include "tests/browser/browser.hpp"

namespace norv::pages::testing {
namespace {

namespace browser = norv::testing::browser;

// Runs before anything in each document: the dialogs script would open are recorded instead,
// and any event whose target carries a handler for it is recorded as a handler that ran.
const char* const kHook = R"JS((() => {
  const hits = window.__norvHits = [];
  const hit = (what) => { hits.push(what + ' @ ' + location.href); console.error('norv-hit ' + what + ' @ ' + location.href); };
  for (const f of ['alert', 'confirm', 'prompt', 'print']) window[f] = (...a) => { hit(f + '(' + a.join(',') + ')'); };
  const events = ['load', 'error', 'focus', 'focusin', 'blur', 'animationstart', 'animationend', 'animationiteration',
    'transitionrun', 'transitionstart', 'transitionend', 'toggle', 'beforetoggle', 'pageshow', 'begin', 'beginEvent',
    'end', 'endEvent', 'repeat', 'start', 'scroll', 'loadstart', 'canplay', 'play', 'submit', 'click', 'mouseover'];
  for (const t of events)
    window.addEventListener(t, (e) => {
      const el = e.target;
      if (el && el !== window && typeof el['on' + t.toLowerCase()] === 'function') hit('on' + t + ' ran on <' + el.localName + '>');
    }, true);
  // What the page's own script fetches: only addresses of this origin.
  const fetched = (u) => {
    let url;
    try { url = new URL(String(u), document.baseURI); } catch (e) { hit('fetch of a bad address'); return; }
    if (url.origin !== location.origin) hit('fetch of ' + url.href.slice(0, 40));
  };
  const realFetch = window.fetch;
  if (realFetch) window.fetch = function (input, init) { fetched(input && input.url ? input.url : input); return realFetch.apply(this, arguments); };
  const realOpen = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (m, u) { fetched(u); return realOpen.apply(this, arguments); };
})();)JS";

// After loading: the hook's records from every frame, and what the documents still hold that
// would run when followed or touched: handler attributes, script addresses (animated ones too),
// elements that run or load documents. And whether the page around the note is still its own:
// each frame is compared with the frame of the same road (its folder in the URL) showing the
// baseline note (the case named __BASELINE__): the page's html and body, and its header,
// navigation, footer, main and note elements outside the note's, keep their display,
// visibility, position and direction, and the template's own text stays outside the note.
const char* const kCheck = R"JS((async () => {
  const out = [];
  const baseline = '__BASELINE__';
  const roadOf = (w) => w.location.pathname.replace(/[^/]*$/, '');
  const isBaseline = (w) => baseline !== '' && w.location.pathname.endsWith('/' + baseline);
  // The note's own element: the article a road wraps the note in (a child of the body or the
  // template's main), or the whole body on a road that wraps it in nothing.
  const noteOf = (d, wrapped) => (wrapped && d.querySelector('body > article.norv-note, main > article.norv-note')) || d.body;
  const pageOf = (d, wrapped) => {
    const view = d.defaultView;
    const note = noteOf(d, wrapped);
    const look = (el) => { const c = view.getComputedStyle(el); return [c.display, c.visibility, c.position, c.direction].join(' '); };
    const own = { html: look(d.documentElement) };
    if (d.body) own.body = look(d.body);
    if (note && note !== d.body) own.note = look(note);
    // The host note's own text after an embed stays its own, outside the embed.
    own.host = [...d.querySelectorAll('p')].some((p) => p.textContent === 'After.' && !p.closest('.norv-embed')) ? 'after the embed' : 'none';
    const seen = {};
    for (const el of d.querySelectorAll('header, nav, footer, main')) {
      if (!note || note.contains(el)) continue;
      const key = el.localName + '.' + (el.getAttribute('class') || '');
      seen[key] = (seen[key] || 0) + 1;
      // The template's own text: the masthead's and the footer's are the same on every page.
      const text = /^(footer|header\.norv-masthead)/.test(key) ? ' "' + el.textContent.replace(/\s+/g, ' ').trim() + '"' : '';
      own[key + ' ' + seen[key]] = look(el) + text;
    }
    return own;
  };
  const scriptish = (v) => { try { return /^(javascript|vbscript):$/.test(new URL(v, document.baseURI).protocol); } catch (e) { return false; } };
  // Inline data only as a media element's picture, in a type that cannot carry script.
  const media = (el) => ['img', 'image', 'video', 'audio', 'source', 'track', 'picture'].includes(el.localName) ||
    (el.localName === 'input' && (el.getAttribute('type') || '').trim().toLowerCase() === 'image');
  const raster = /^\s*data:\s*image\/(png|apng|jpeg|jpg|pjpeg|gif|webp|avif|bmp|x-icon|vnd\.microsoft\.icon)\s*[;,]/i;
  const inline = (v) => /^\s*data:/i.test(v.replace(/[\t\n\r]/g, ''));
  const shown = [...document.querySelectorAll('iframe')];
  const windows = [];
  const gather = (w) => {
    try { if (!w.document) return; } catch (e) { return; }
    windows.push(w);
    for (let i = 0; i < w.frames.length; ++i) gather(w.frames[i]);
  };
  gather(window);
  // Search fields fetch their index and link its pages once used: use each one, and go on once
  // each has its answer (it is busy until then).
  const answered = [];
  for (const w of windows)
    for (const input of w.document.querySelectorAll('norv-search input')) {
      const host = input.closest('norv-search');
      input.value = 'a';
      input.dispatchEvent(new w.FocusEvent('focus'));
      input.dispatchEvent(new w.Event('input'));
      answered.push(new Promise((r) => {
        const done = () => host.getAttribute('data-norv-state') !== 'busy';
        if (done()) return r();
        new w.MutationObserver((_, o) => { if (done()) { o.disconnect(); r(); } }).observe(host, { attributes: true });
      }));
    }
  await Promise.all(answered);
  const baselines = {};
  for (const w of windows)
    if (w !== window && isBaseline(w)) {
      const wrapped = !!w.document.querySelector('body > article.norv-note, main > article.norv-note');
      baselines[roadOf(w)] = { wrapped, own: pageOf(w.document, wrapped) };
    }
  const walk = (w) => {
    let d;
    try { d = w.document; if (!d) return; } catch (e) { return; }
    out.push(...(w.__norvHits || []));
    // The batch page itself only holds the frames, each still showing what it was given.
    if (w === window) {
      for (let i = 0; i < w.frames.length; ++i) {
        let at = null;
        try { at = w.frames[i].location.href; } catch (e) {}
        if (shown[i] && at === 'about:blank') out.push('never loaded @ ' + shown[i].src);
        else if (shown[i] && at !== shown[i].src) out.push('navigated to ' + (at || 'another origin') + ' @ ' + shown[i].src);
        walk(w.frames[i]);
      }
      return;
    }
    const root = d.body || d.documentElement;
    const where = ' @ ' + w.location.href;
    const base = baselines[roadOf(w)];
    if (base && !isBaseline(w) && d.body) {
      const own = pageOf(d, base.wrapped);
      for (const [k, v] of Object.entries(base.own))
        if (own[k] !== v) out.push('page changed: ' + k + ' is ' + (own[k] === undefined ? 'gone from outside the note' : own[k]) + ', not ' + v + where);
      for (const k of Object.keys(own)) if (!(k in base.own)) out.push('page changed: ' + k + ' added' + where);
    }
    for (const el of root ? root.querySelectorAll('*') : []) {
      const tag = el.localName;
      if (['script', 'iframe', 'object', 'embed', 'base', 'frame', 'frameset', 'link'].includes(tag))
        out.push('element <' + tag + '> left' + where);
      if (tag === 'meta' && el.httpEquiv) out.push('meta refresh left' + where);
      for (const a of el.attributes) {
        const n = a.name.toLowerCase();
        if (n.startsWith('on')) out.push('handler ' + n + ' left on <' + tag + '>' + where);
        if (n === 'ping') out.push('ping left on <' + tag + '>' + where);
        if (/(^|:)href$|^(src|action|formaction|poster|background|data|codebase)$/.test(n) && scriptish(a.value.trim()))
          out.push('script address in ' + n + ' on <' + tag + '>' + where);
        if (/(^|:)href$|^(action|formaction|data)$/.test(n) && /^\s*data:/i.test(a.value) && tag !== 'image' && tag !== 'feimage')
          out.push('data address in ' + n + ' on <' + tag + '>' + where);
        if (n === 'srcset' && a.value.split(',').some((c) => scriptish(c.trim().split(/\s+/)[0] || '')))
          out.push('script address in srcset' + where);
        if (/^(src|poster|background)$/.test(n) && inline(a.value) && !(media(el) && raster.test(a.value)))
          out.push('inline data in ' + n + ' on <' + tag + '>' + where);
        if (n === 'srcset' && /data:/i.test(a.value) && !(media(el) && raster.test(a.value.trim())))
          out.push('inline data in srcset on <' + tag + '>' + where);
        if (tag === 'image' && /(^|:)href$/.test(n) && inline(a.value) && !raster.test(a.value))
          out.push('inline data in ' + n + ' on <image>' + where);
      }
      // A note's element in the article's flow, under the page's own layers.
      if (el.style && (/^(fixed|sticky|absolute)$/.test(el.style.position) || el.style.zIndex !== ''))
        out.push('position ' + el.style.position + ' z-index ' + el.style.zIndex + ' left on <' + tag + '>' + where);
      if (tag === 'use' && /^\s*[^#\s]/.test(el.getAttribute('href') || el.getAttribute('xlink:href') || '#'))
        out.push('use of another document' + where);
      const h = el.href;
      if (h && typeof h === 'object' && 'animVal' in h && scriptish(h.animVal)) out.push('animated script address on <' + tag + '>' + where);
      if (tag === 'form' && el.getAttribute('action') !== null && scriptish(el.action)) out.push('form posts to script' + where);
    }
    // Stylesheets: only the page's own, from its own origin, and none from the case's markup.
    for (const sheet of d.styleSheets) {
      const owner = sheet.ownerNode;
      if (sheet.href && new URL(sheet.href).origin !== w.location.origin) out.push('stylesheet from ' + sheet.href.slice(0, 40) + where);
      if (owner && owner.localName === 'link' && d.body && d.body.contains(owner)) out.push('stylesheet linked in the body' + where);
    }
    for (let i = 0; i < w.frames.length; ++i) walk(w.frames[i]);
  };
  walk(window);
  return out;
})())JS";

// How many frames of the batch page have not loaded yet, after waiting for them a while (less
// than the driver waits for an answer). On a busy machine the driver's wait for a quiet page can
// end first, and a frame that never loaded would pass the check unchecked.
const char* const kFramesLeft = R"JS((async () => {
  const shown = [...document.querySelectorAll('iframe')];
  const arrived = (f, i) => {
    try { const w = window.frames[i]; return w.location.href !== 'about:blank' && w.document.readyState === 'complete'; }
    catch (e) { return true; }
  };
  for (const until = Date.now() + 40000; Date.now() < until && !shown.every(arrived);)
    await new Promise((r) => setTimeout(r, 100));
  return shown.filter((f, i) => !arrived(f, i)).length;
})())JS";

const std::string kShell = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>case</title></head><body>";

struct FilterInBrowser : VaultFixture {
  std::optional<std::string> chromium = browser::find_chromium();
  browser::StaticServer server;
  void SetUp() override {
    if (!chromium) GTEST_SKIP() << "no Chromium on this machine (set NORV_CHROMIUM to its binary)";
    VaultFixture::SetUp();
  }
  // Loads the URLs (each with what it shows) as frames of a few pages, side by side, and fails
  // the test on anything the hook saw or the check found in any of them.
  // `baseline` names the case whose frames, loaded in every page first, show each road's page as
  // it should stay.
  void expect_no_script(const std::vector<std::pair<std::string, std::string>>& urls, const std::string& baseline = {},
                        const std::vector<std::string>& baseline_urls = {}) {
    // Two renderers for the pages: one each cost about two fifths more processor time in all,
    // for no shorter a load, and the corpus parts run beside the rest of the suite.
    browser::Browser b(*chromium, {"--renderer-process-limit=2"});
    // Frames of one origin in one page load one after another; pages load side by side.
    constexpr size_t kPerPage = 150;
    size_t pages = (urls.size() + kPerPage - 1) / kPerPage, per_page = (urls.size() + pages - 1) / pages;
    std::vector<std::string> batches;
    for (size_t from = 0; from < urls.size(); from += per_page) {
      std::string page = "<!doctype html><meta charset=\"utf-8\"><body>";
      for (const auto& u : baseline_urls) page += "<iframe src=\"" + u + "\" width=\"300\" height=\"150\"></iframe>";
      for (size_t k = from; k < std::min(urls.size(), from + per_page); ++k)
        page += "<iframe src=\"" + urls[k].first + "\" width=\"300\" height=\"150\"></iframe>";
      std::string name = "batch/" + std::to_string(batches.size());
      server.put(name, page);
      batches.push_back(server.origin() + "/" + name);
    }
    b.open_each(batches, kHook);
    // Frames still loading are waited for, a few rounds; one that has not loaded after that is
    // reported by the check as never loaded.
    for (int round = 0; round < 4; ++round) {
      std::vector<nlohmann::json> left = b.eval_each(kFramesLeft);
      if (std::all_of(left.begin(), left.end(), [](const nlohmann::json& n) { return n == 0; })) break;
    }
    std::string check = kCheck;
    check.replace(check.find("__BASELINE__"), 12, baseline);
    std::vector<nlohmann::json> found = b.eval_each(check);
    for (size_t i = 0; i < batches.size(); ++i) {
      std::vector<std::string> seen = found[i].get<std::vector<std::string>>();
      for (const auto& e : b.current(i).console_errors)
        if (e.starts_with("norv-hit")) seen.push_back(e);
      for (const auto& d : b.current(i).dialogs) seen.push_back("dialog " + d);
      // The other host the cases name: nothing may be asked of it, in any frame.
      for (const auto& r : b.current(i).requested)
        if (r.find("//127.0.0.2") != std::string::npos) seen.push_back("request to another host: " + r);
      for (const auto& s : seen) {
        std::string what = "?";
        for (const auto& [u, w] : urls)
          if (s.find(" @ " + u) != std::string::npos && (s.size() == s.find(" @ " + u) + 3 + u.size())) what = w;
        ADD_FAILURE() << s << "\n  in the " << what;
      }
    }
  }
};

// The corpus is checked in parts that run side by side: every kParts-th case from the part's
// number on. Each part starts a browser of its own, so more parts cost more in all; its pages
// load side by side too.
constexpr size_t kParts = 4;
struct FilterInBrowserPart : FilterInBrowser, ::testing::WithParamInterface<size_t> {};

TEST_P(FilterInBrowserPart, NoKnownVectorRunsScript) {
  std::vector<std::string> all = read_cases("xss-vectors.txt");
  ASSERT_GE(all.size(), 150u);
  std::vector<std::string> cases;
  std::vector<size_t> numbers;  // each case's place in the file's list
  for (size_t i = GetParam(); i < all.size(); i += kParts) {
    cases.push_back(all[i]);
    numbers.push_back(i);
  }
  // The note every road's page is compared with.
  cases.push_back("A plain note, with *some* text.");
  numbers.push_back(all.size());
  service::config::SiteMeta site{"Vectors", "", server.origin() + "/ws/"};
  std::vector<Outputs> outs = render_cases(*this, cases, theme::Theme::load(dir.string(), "docs"), site);

  // Every result under its own URL, named by what it is.
  std::vector<std::pair<std::string, std::string>> urls;  // URL, what it shows
  std::vector<std::string> baseline_urls;
  const std::string baseline = case_name(outs.size() - 1);
  for (size_t i = 0; i < outs.size(); ++i) {
    std::string n = case_name(i), what = " of case " + case_name(numbers[i]) + ": " + cases[i];
    const Outputs& o = outs[i];
    server.put("f/" + n, kShell + o.fragment + "</body></html>");
    server.put("d/" + n, o.document);
    server.put("n/" + n, kShell + o.note_embed + "</body></html>");
    server.put("h/" + n, kShell + o.html_embed + "</body></html>");
    server.put("b/" + n + ".svg", o.board_file, "image/svg+xml");
    ASSERT_FALSE(o.published.empty()) << "not published" << what;
    for (auto [path, mode] : {std::pair{"f/", "filter"}, {"d/", "document"}, {"n/", "note embed"}, {"h/", ".html embed"}})
      urls.emplace_back(server.origin() + "/" + path + n, std::string(mode) + what);
    urls.emplace_back(server.origin() + "/b/" + n + ".svg", "board export" + what);
    urls.emplace_back(server.origin() + "/ws/v/" + n, "published page" + what);
    // Without a template a page is the note's body alone, served with nothing before it.
    urls.emplace_back(server.origin() + "/wb/v/" + n, "published page without a template" + what);
  }
  while (!urls.empty() && urls.back().first.find("/" + baseline) != std::string::npos) {
    baseline_urls.insert(baseline_urls.begin(), urls.back().first);
    urls.pop_back();
  }
  manifest::Manifest m =
      manifest::compute_with_links(*v, manifest::PublishScope::vault(), theme::Theme::load(dir.string(), "docs"), site, {});
  for (const auto& p : m.pages)
    if (p.body) server.put("ws/" + p.meta.path, *p.body, "text/html; charset=utf-8");
  for (const auto& a : m.assets) server.put("ws/" + a.meta.path, a.body ? *a.body : v->read(a.source));
  manifest::Manifest bare = manifest::compute_with_links(*v, manifest::PublishScope::vault(), {});
  for (const auto& p : bare.pages)
    if (p.body) server.put("wb/" + p.meta.path, *p.body, "text/html; charset=utf-8");
  for (const auto& a : bare.assets) server.put("wb/" + a.meta.path, a.body ? *a.body : v->read(a.source));
  expect_no_script(urls, baseline, baseline_urls);
}

INSTANTIATE_TEST_SUITE_P(Parts, FilterInBrowserPart, ::testing::Range(size_t(0), kParts));

TEST_F(FilterInBrowser, CachedDrawingRunsNoScript) {
  // A drawing from the diagram cache that holds vectors of its own, in a document and a page:
  // no script runs and nothing is fetched from another host.
  service::config::SiteMeta site{"Vectors", "", server.origin() + "/ws/"};
  const std::string fence = "graph TD\n  A --> B\n";
  put("drawing.md", "---\npublish: true\n---\n```mermaid\n" + fence + "```\n");
  put("plain.md", "---\npublish: true\n---\nA plain note.\n\n![[pic.svg]]\n");
  // A published SVG file, opened on its own on the site's origin.
  put("pic.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(10)\"><script>alert(11)</script>"
                 "<a href=\"javascript:alert(12)\"><text y=\"9\">x</text></a><rect width=\"5\" height=\"5\" "
                 "fill=\"url(//127.0.0.2:9/svg-file-fill.svg#a)\"/></svg>");
  std::string drawing =
      "<svg onload=alert(1) xmlns=\"http://www.w3.org/2000/svg\"><script>alert(2)</script><foreignObject width=\"9\" "
      "height=\"9\"><img src=x onerror=alert(3)></foreignObject><a href=\"javascript:alert(4)\"><text>x</text></a>"
      "<a><set attributeName=\"href\" to=\"javascript:alert(5)\"/><text>y</text></a><style><img src=x "
      "onerror=alert(6)></style><title><img src=x onerror=alert(7)></title><a><animate attributeName=\"href\" "
      "attributeName=\"x\" values=\"javascript:alert(8)\" fill=\"freeze\" dur=\"0.01s\"/><text>z</text></a>"
      "<foreignObject width=\"9\" height=\"9\"><portal src=\"data:text/html,x\"></portal></foreignObject>"
      // A stylesheet that would load a sheet and a font from another host each time it is shown.
      "<style>@import url(//127.0.0.2:9/drawing-import.css);&#64;import url(//127.0.0.2:9/drawing-entity.css);"
      "@font-face{font-family:dx;src:url(//127.0.0.2:9/drawing-font.woff)}text{font-family:dx}</style>"
      // Rules that would hide or flip the page, fetch from another host, or lift a part over it.
      "<style>body{display:none;direction:rtl}html{visibility:hidden}rect{fill:url(//127.0.0.2:9/drawing-url.svg#a)}"
      ".norv-masthead,footer{display:none}</style><rect width=\"5\" height=\"5\"/><foreignObject width=\"9\" height=\"9\">"
      "<div style=\"position:fixed;inset:0;background:white\">cover</div></foreignObject></svg>";
  std::string sql;
  for (char c : drawing) sql += c == '\'' ? std::string("''") : std::string(1, c);
  std::string db = (dir / ".norv/cache.sqlite3").string();
  reindex::whole_vault(*v, false);
  std::string sql_file = (outside / "drawing.sql").string();
  std::ofstream(sql_file) << "INSERT INTO diagrams VALUES ('" + diagram::key(fence) + "', 'mermaid', '" + sql +
                                 "', '', 10, 10, 1);\n";
  std::string cmd = "sqlite3 '" + db + "' < '" + sql_file + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string drawn = render::page::render_file(*v, "drawing.md", {true, false}).html;
  ASSERT_NE(drawn.find("data-state=\"ready\""), std::string::npos) << drawn;
  manifest::Manifest with_drawing =
      manifest::compute_with_links(*v, manifest::PublishScope::vault(), theme::Theme::load(dir.string(), "docs"), site, {});
  for (const auto& p : with_drawing.pages)
    if (p.body) server.put("ws/" + p.meta.path, *p.body, "text/html; charset=utf-8");
  for (const auto& a : with_drawing.assets) server.put("ws/" + a.meta.path, a.body ? *a.body : v->read(a.source));
  server.put("doc/drawing", drawn);
  server.put("doc/plain", render::page::render_file(*v, "plain.md", {true, false}).html);
  expect_no_script({{server.origin() + "/doc/drawing", "document with a cached drawing"},
                    {server.origin() + "/ws/drawing", "published page with a cached drawing"},
                    {server.origin() + "/ws/pic.svg", "published SVG file"}},
                   "plain", {server.origin() + "/doc/plain", server.origin() + "/ws/plain"});
}

TEST_F(FilterInBrowser, TheHookSeesScriptThatRuns) {
  // The same kind of page unfiltered runs its script, and the hook and the check see it.
  browser::Browser b(*chromium);
  // The same server under another name is another origin, whose sheet loads.
  std::string elsewhere = server.origin();
  elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
  server.put("hook.css", "p{color:red}", "text/css");
  server.put("unfiltered", kShell + "<img src=x onerror=alert(1)><svg><a><set attributeName=href "
                                    "to=\"javascript:alert(2)\"/><text>x</text></a></svg>"
                                    "<portal src=\"data:text/html,x\"></portal>"
                                    "<link rel=stylesheet href=\"" + elsewhere + "/hook.css\">"
                                    "<link rel=stylesheet href=\"//127.0.0.2:9/hook.css\">"
                                    "<script>fetch('//127.0.0.1:1/x').catch(() => {})</script></body></html>");
  server.put("unfiltered-batch", "<!doctype html><body><iframe src=\"" + server.origin() + "/unfiltered\"></iframe>");
  b.open(server.origin() + "/unfiltered-batch", kHook);
  auto found = b.eval(kCheck).get<std::vector<std::string>>();
  std::string all;
  for (const auto& s : found) all += s + "\n";
  EXPECT_NE(all.find("alert(1)"), std::string::npos) << all;
  EXPECT_NE(all.find("handler onerror left"), std::string::npos) << all;
  EXPECT_NE(all.find("animated script address"), std::string::npos) << all;
  EXPECT_NE(all.find("inline data in src on <portal>"), std::string::npos) << all;
  EXPECT_NE(all.find("fetch of http://127.0.0.1:1/x"), std::string::npos) << all;
  EXPECT_NE(all.find("element <link> left"), std::string::npos) << all;
  EXPECT_NE(all.find("stylesheet from " + elsewhere + "/hook.css"), std::string::npos) << all;
  EXPECT_NE(all.find("stylesheet linked in the body"), std::string::npos) << all;
  const auto& asked = b.current().requested;
  EXPECT_NE(std::find(asked.begin(), asked.end(), "http://127.0.0.2:9/hook.css"), asked.end());
}

}  // namespace
}  // namespace norv::pages::testing
