// Every built-in template, published from a small vault and loaded in a headless browser: no
// console error and no failed request on any page, every component defined and upgraded, the
// theme toggle, search, form posting, and the component script loaded twice.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "pages/publish/compute.hpp"
#include "pages/publish/push.hpp"
#include "pages/publish/tests/vault_fixture.hpp"
#include "service/client.hpp"
#include "tests/browser/browser.hpp"
#include "tests/fakes/service/server.hpp"
#include "tests/fakes/sync/server.hpp"

namespace norv::pages::manifest {
namespace {

namespace browser = norv::testing::browser;

const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00"
    "\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xdf\xc0\x00\x00\x04\x01\x01\x80\xc5\x2a\x18\x5d\x00"
    "\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);
// A transparent 1x1 GIF, for the view-count picture every page preloads.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00"
                       "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       42);

// Script that defines until(element, test): resolves once test() holds, looked at again on each
// change in or below the element.
const char* const kUntil = R"JS(var until = (el, test) => new Promise((r) => {
  if (test()) return r();
  new MutationObserver((_, o) => { if (test()) { o.disconnect(); r(); } }).observe(el, { attributes: true, childList: true, subtree: true });
});
)JS";

struct SiteInBrowser : testing::VaultFixture {
  std::optional<std::string> chromium = browser::find_chromium();

  void SetUp() override {
    if (!chromium) GTEST_SKIP() << "no Chromium on this machine (set NORV_CHROMIUM to its binary)";
    VaultFixture::SetUp();
    put("guide/start.md",
        "---\npublish: true\ntitle: Start here\ndescription: First steps\ntags: [setup]\ndate: 2024-05-01\n---\n"
        "Intro with a link to [[guide/next]].\n\n## Install\n\nText.\n\n### Details\n\nMore.\n\n"
        "```chart\ntype: bar\nsource:\n  values:\n    - {name: a, v: 1}\n    - {name: b, v: 3}\nx: name\ny: v\n```\n\n"
        "```mermaid\ngraph TD\n  A --> B\n```\n\n"
        "<norv-tabs label=\"Ways\"><norv-tab label=\"One\">first</norv-tab><norv-tab label=\"Two\">second</norv-tab></norv-tabs>\n\n"
        "<norv-gallery min=\"120\" gap=\"8\"><img src=\"../pic.png\" alt=\"a picture\"></norv-gallery>\n\n"
        "<norv-details summary=\"More\">\n\nhidden\n\n</norv-details>\n\n"
        "<norv-copy>\n\n```\ncopy me\n```\n\n</norv-copy>\n\n"
        "<norv-grid min=\"100\"><norv-card gap=\"4\">card</norv-card></norv-grid>\n\n"
        "<norv-stack gap=\"4\"><norv-row>row</norv-row></norv-stack>\n\n"
        "![[pic.png]]\n");
    put("guide/next.md", "---\npublish: true\ntags: setup, more\ndate: 2024-06-01\n---\n# Next\n\nBack to [[guide/start]].\n");
    put("pic.png", kPng);
  }

  // Publishes the vault with the template into a server at /ws/ and gives the page URLs.
  std::vector<std::string> publish(browser::StaticServer& server, const std::string& name) {
    service::config::SiteMeta site{"Field notes", "What we learned", server.origin() + "/ws/"};
    Manifest m = compute_with_links(*v, PublishScope::vault(), theme::Theme::load(dir.string(), name), site, {});
    std::vector<std::string> urls;
    for (const auto& p : m.pages) {
      server.put("ws/" + p.meta.path, *p.body, "text/html; charset=utf-8");
      urls.push_back(server.origin() + "/ws/" + p.meta.path);
    }
    for (const auto& a : m.assets) server.put("ws/" + a.meta.path, a.body ? *a.body : v->read(a.source));
    server.put("ws/_norv/px", kGif, "image/gif");
    server.put("ws/_norv/search.json",
               R"({"v": 1, "docs": [{"p": "guide/start", "t": "Start here", "d": "First steps", "x": "install"},)"
               R"( {"p": "guide/next", "t": "Next", "d": "", "x": "back to the start"}], "more": false})");
    return urls;
  }
};

// Components written on one line, in a paragraph, keep their block children in the page the
// browser builds, and the text around them stays in paragraphs.
TEST_F(SiteInBrowser, InlineComponentsKeepTheirChildren) {
  put("guide/inline.md",
      "---\npublish: true\n---\n"
      "Before <norv-details summary=\"Inline\"><p>inside</p></norv-details> after\n\n"
      "<norv-grid min=\"50\"><div>cell</div><div>cell</div></norv-grid>\n");
  browser::Browser b(*chromium);
  browser::StaticServer server;
  publish(server, "docs");
  browser::Load load = b.open(server.origin() + "/ws/guide/inline");
  ASSERT_TRUE(load.clean()) << load.report();
  EXPECT_EQ(b.eval("document.querySelector('norv-details[summary=Inline] p').textContent"), "inside");
  EXPECT_EQ(b.eval("document.querySelectorAll('norv-grid > div').length"), 2);
  EXPECT_EQ(b.eval("[...document.querySelectorAll('article > p')].map(p => p.textContent.trim())"),
            nlohmann::json::parse(R"(["Before", "after"])"));
}

// The driver itself sees what goes wrong on a page.
TEST_F(SiteInBrowser, ReportsErrorsAndFailedRequests) {
  browser::Browser b(*chromium);
  browser::StaticServer server;
  server.put("bad", "<!doctype html><img src=\"missing.png\"><script>console.error('boom'); undefined_call();</script>");
  server.put("good", "<!doctype html><p>fine</p>");
  browser::Load bad = b.open(server.origin() + "/bad");
  EXPECT_FALSE(bad.clean());
  EXPECT_NE(std::find(bad.console_errors.begin(), bad.console_errors.end(), "boom"), bad.console_errors.end()) << bad.report();
  EXPECT_NE(bad.report().find("undefined_call"), std::string::npos) << bad.report();
  EXPECT_NE(bad.report().find(server.origin() + "/missing.png: status 404"), std::string::npos) << bad.report();
  EXPECT_TRUE(b.open(server.origin() + "/good").clean());
  b.eval("new Promise((r) => setTimeout(() => { console.error('later'); r(1); }, 10))");
  EXPECT_EQ(b.current().console_errors, std::vector<std::string>{"later"});
  EXPECT_THROW(b.eval("nope()"), std::runtime_error);
}

// Each template a test of its own, so that they load side by side.
struct SiteTemplateInBrowser : SiteInBrowser, ::testing::WithParamInterface<const char*> {};

TEST_P(SiteTemplateInBrowser, LoadsCleanly) {
  browser::Browser b(*chromium);
  {
    const char* name = GetParam();
    browser::StaticServer server;
    for (const auto& url : publish(server, name)) {
      browser::Load load = b.open(url);
      EXPECT_TRUE(load.clean()) << name << ": " << load.report();
      auto undefined = b.eval(
          "Array.from(document.querySelectorAll('*')).filter(e => e.localName.startsWith('norv-'))"
          ".filter(e => !customElements.get(e.localName) || !e.hasAttribute('data-norv-ready')).map(e => e.localName)");
      EXPECT_EQ(undefined, nlohmann::json::array()) << name << " " << url;
    }
    // NORV_SCREENSHOTS names a folder for a picture of each template's first page.
    if (const char* shots = std::getenv("NORV_SCREENSHOTS")) {
      b.open(server.origin() + "/ws/guide/start");
      b.screenshot(std::string(shots) + "/" + name + ".png");
    }
    // The fonts the tokens name are fetched and served.
    bool font = false;
    for (const auto& r : server.requests()) font = font || r.ends_with(".woff2");
    EXPECT_TRUE(font) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTemplate, SiteTemplateInBrowser,
                         ::testing::Values("docs", "blog", "garden", "landing", "portfolio", "single"));

TEST_F(SiteInBrowser, ComponentsWork) {
  browser::Browser b(*chromium);
  browser::StaticServer server;
  publish(server, "docs");
  browser::Load load = b.open(server.origin() + "/ws/guide/start");
  ASSERT_TRUE(load.clean()) << load.report();

  // Tabs: one panel shown, a strip of two tabs.
  EXPECT_EQ(b.eval("[...document.querySelectorAll('norv-tab')].map(t => t.hidden)"), nlohmann::json::parse("[false, true]"));
  EXPECT_EQ(b.eval("document.querySelectorAll('norv-tabs [role=tab]').length"), 2);
  // A closed disclosure hides its content behind its button; a copy block gets its button.
  EXPECT_EQ(b.eval("[...document.querySelectorAll('norv-details > p')].map(p => getComputedStyle(p).display)"),
            nlohmann::json::array({"none"}));
  EXPECT_EQ(b.eval("document.querySelector('norv-details > button').click(); "
                   "getComputedStyle(document.querySelector('norv-details > p')).display"),
            "block");
  EXPECT_EQ(b.eval("document.querySelectorAll('norv-copy pre, norv-copy [data-norv-role=tools] button').length"), 2);
  // Grid and card mirror their attributes as custom properties.
  EXPECT_EQ(b.eval("document.querySelector('norv-grid').style.getPropertyValue('--norv-grid-min')"), "100px");
  EXPECT_EQ(b.eval("document.querySelector('norv-card').style.getPropertyValue('--norv-gap')"), "4px");
  // The chart's legend and marks are upgraded from the rendered markup.
  EXPECT_EQ(b.eval("!!document.querySelector('norv-chart [data-norv-role=tooltip]')"), true);

  // The theme toggle cycles system, light, dark and stores the choice under the head script's key.
  std::string cycle = R"((() => {
    document.body.insertAdjacentHTML('beforeend', '<norv-theme-toggle></norv-theme-toggle>');
    const b = document.querySelector('norv-theme-toggle button');
    const seen = [document.documentElement.dataset.theme || 'system'];
    for (let i = 0; i < 3; i++) { b.click(); seen.push((document.documentElement.dataset.theme || 'system') + ':' + localStorage.getItem('norv-theme')); }
    return seen;
  })())";
  EXPECT_EQ(b.eval(cycle), nlohmann::json::parse(R"(["system", "light:light", "dark:dark", "system:null"])"));

  // Search reads the site index on first focus and lists title matches first.
  std::string search = std::string(kUntil) + R"((async () => {
    document.body.insertAdjacentHTML('beforeend', '<norv-search limit="5"></norv-search>');
    const host = document.querySelector('norv-search'), input = host.querySelector('norv-search input');
    input.focus();
    await until(host, () => host.getAttribute('data-norv-state') !== 'busy');
    input.value = 'start';
    input.dispatchEvent(new Event('input'));
    return [...document.querySelectorAll('norv-search li a')].map(a => a.getAttribute('href'));
  })())";
  EXPECT_EQ(b.eval(search), nlohmann::json::array({server.origin() + "/ws/guide/start", server.origin() + "/ws/guide/next"}));

  // A form posts to the site's form path and reports success.
  std::string form = std::string(kUntil) + R"((async () => {
    document.body.insertAdjacentHTML('beforeend', '<norv-form name="contact us"><form><input name="a" value="1"><button>Send</button></form></norv-form>');
    const f = document.querySelector('norv-form form');
    const action = f.getAttribute('action'), method = f.getAttribute('method');
    f.requestSubmit();
    const status = f.querySelector('[data-norv-role=status]');
    await until(f, () => status.getAttribute('data-norv-state') !== 'busy');
    return [action, method, !!f.querySelector('[data-norv-state=ok]')];
  })())";
  EXPECT_EQ(b.eval(form), nlohmann::json::array({server.origin() + "/ws/_norv/form/contact%20us", "post", true}));

  // Loading the script a second time defines nothing again and throws nothing.
  std::string twice = R"((async () => {
    const s = document.createElement('script');
    s.src = document.querySelector('script[src$="components.js"]').src;
    await new Promise((ok, bad) => { s.onload = ok; s.onerror = bad; document.head.appendChild(s); });
    return customElements.get('norv-toc') !== undefined;
  })())";
  EXPECT_EQ(b.eval(twice), true);
  EXPECT_TRUE(b.current().clean()) << b.current().report();
}

// The search field links only pages of the site: a "p" from the index that is not a path
// relative to the site root (a scheme, a host, a backslash form, a way out of the root) is
// never made into a link; an index or a form address outside the site is never fetched.
TEST_F(SiteInBrowser, ComponentsReachOnlyTheSite) {
  browser::Browser b(*chromium);
  browser::StaticServer server, other;
  publish(server, "docs");
  other.put("x.json", R"({"v": 1, "docs": [{"p": "guide/start", "t": "a elsewhere"}], "more": false})",
            "application/json");
  server.put("ws/_norv/search.json",
             R"J({"v": 1, "more": false, "docs": [{"p": "guide/start", "t": "a page"}, {"p": "./c:d", "t": "a colon"},)J"
             R"J( {"p": "", "t": "a home"}, {"p": "notes/my%20note", "t": "a space"},)J"
             R"J( {"p": "javascript:alert(1)", "t": "a1"}, {"p": " javascript:alert(1)", "t": "a2"},)J"
             R"J( {"p": "java\tscript:alert(1)", "t": "a3"}, {"p": "JAVASCRIPT:alert(1)", "t": "a4"},)J"
             R"J( {"p": "data:text/html,x", "t": "a5"}, {"p": "//example.invalid/x", "t": "a6"},)J"
             R"J( {"p": "\\\\example.invalid/x", "t": "a7"}, {"p": "/\\example.invalid/x", "t": "a8"},)J"
             R"J( {"p": "https://example.invalid/x", "t": "a9"}, {"p": "http:example.invalid", "t": "a10"},)J"
             R"J( {"p": "/ws/guide/start", "t": "a11"}, {"p": "../outside", "t": "a12"},)J"
             R"J( {"p": "%2e%2e/outside", "t": "a13"}, {"p": 5, "t": "a14"}, {"p": "a\nb", "t": "a15"},)J"
             R"J( {"t": "a16"}, {"p": "x\\y", "t": "a17"}]})J",
             "application/json");
  browser::Load load = b.open(server.origin() + "/ws/guide/start");
  ASSERT_TRUE(load.clean()) << load.report();
  // Adds a search field with the given attributes, searches "a" and gives the state and links.
  auto search = [&](const std::string& attrs) {
    std::string js = std::string(kUntil) + R"((async () => {
      document.querySelectorAll('norv-search').forEach((e) => e.remove());
      document.body.insertAdjacentHTML('beforeend', '<norv-search limit="50" )" + attrs + R"("></norv-search>');
      const host = document.querySelector('norv-search');
      const input = host.querySelector('input');
      input.value = 'a';
      input.dispatchEvent(new FocusEvent('focus'));
      await until(host, () => host.getAttribute('data-norv-state') !== 'busy');
      return [host.getAttribute('data-norv-state'), [...host.querySelectorAll('li a')].map(a => a.getAttribute('href'))];
    })())";
    return b.eval(js);
  };
  const std::string ws = server.origin() + "/ws/";
  EXPECT_EQ(search(""), nlohmann::json::parse(R"([null, [")" + ws + R"(guide/start", ")" + ws + R"(c:d", ")" + ws +
                                              R"(", ")" + ws + R"(notes/my%20note"]])"));
  // An index inside the site, by any relative spelling, is read.
  EXPECT_EQ(search("src=\"../_norv/search.json\"")[1].size(), 4u);
  EXPECT_EQ(search("src=\"/ws/_norv/search.json\"")[1].size(), 4u);
  // One from another origin, an inline one, or one outside the site is not even asked for.
  for (const std::string& src : {other.origin() + "/x.json", "//" + other.origin().substr(7) + "/x.json",
                                 "/\\\\" + other.origin().substr(7) + "/x.json", "\\\\\\\\/" + other.origin().substr(7) + "/x.json",
                                 std::string("data:application/json,{&quot;v&quot;:1,&quot;docs&quot;:[]}"),
                                 std::string("../../elsewhere.json"), std::string("javascript:alert(1)")})
    EXPECT_EQ(search("src=\"" + src + "\""), nlohmann::json::parse(R"(["off", []])")) << src;
  EXPECT_TRUE(other.requests().empty());
  for (const auto& r : server.requests()) EXPECT_EQ(r.find("elsewhere"), std::string::npos) << r;

  // A form whose action lies outside the site is not sent by the script.
  std::string form = R"((async () => {
    document.body.insertAdjacentHTML('beforeend', '<norv-form name="x"><form action=")" + other.origin() +
                     R"(/_norv/form/x"><input name="a" value="1"><button>Send</button></form></norv-form>');
    const f = document.querySelector('norv-form form');
    // The browser sends a form itself unless its submission is turned away.
    let kept = null;
    window.addEventListener('submit', (e) => { kept = e.defaultPrevented; }, { once: true });
    f.requestSubmit();
    return [kept, f.querySelector('[data-norv-role=status]').getAttribute('data-norv-state')];
  })())";
  EXPECT_EQ(b.eval(form), nlohmann::json::parse(R"([true, "error"])"));
  EXPECT_TRUE(b.current().clean()) << b.current().report();
  EXPECT_EQ(b.eval("location.href"), server.origin() + "/ws/guide/start");
  EXPECT_TRUE(other.requests().empty());
}

// The base64 SHA-256 of a certificate's public key, the form the browser pins a test leaf by.
std::string spki_pin(const std::string& cert_path) {
  FILE* f = std::fopen(cert_path.c_str(), "r");
  if (!f) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return {};
  unsigned char* der = nullptr;
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  unsigned char digest[32];
  unsigned int dlen = 0;
  EVP_Digest(der, size_t(len), digest, &dlen, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  X509_free(cert);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, int(dlen));
  return std::string(reinterpret_cast<char*>(b64), size_t(n));
}

// Published through the stand-in service over TLS and read back from it at /<workspace>/.
TEST_F(SiteInBrowser, ServedByTheService) {
  namespace fs = std::filesystem;
  fs::path cadir = outside / "ca";
  auto ca = fakes::sync::make_test_ca(cadir, "IP:127.0.0.1");
  const char* old_roots = std::getenv("SSL_CERT_FILE");
  std::string saved = old_roots ? old_roots : "";
  ::setenv("SSL_CERT_FILE", ca.ca_pem.c_str(), 1);
  fakes::service::Options o;
  o.cert_pem = ca.cert_pem;
  o.key_pem = ca.key_pem;
  fakes::service::Server service(o);
  const std::string site_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  service.seed(R"({"sites":[{"id":")" + site_id + R"(","workspace":"demo","token":"t","groups":[]}]})");
  service::config::Config c;
  c.server = service.origin() + "/";
  c.site_id = proto::Uuid::parse(site_id);
  c.workspace = "demo";
  service::Client client(c, service::config::Credentials{"t"});
  service::config::SiteMeta site{"Field notes", "", service.origin() + "/demo/"};
  Manifest m = compute_with_links(*v, PublishScope::vault(), theme::Theme::load(dir.string(), "docs"), site, {});
  push::push(*v, client, m, nullptr);
  if (old_roots) ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else ::unsetenv("SSL_CERT_FILE");

  browser::Browser b(*chromium, {"--ignore-certificate-errors-spki-list=" + spki_pin(ca.cert_pem)});
  for (const auto& p : m.pages) {
    // The service answers the search index itself; the page asks for it only when searched.
    browser::Load load = b.open(service.origin() + "/demo/" + p.meta.path);
    EXPECT_TRUE(load.clean()) << load.report();
    EXPECT_EQ(b.eval("document.documentElement.dataset.norvTemplate"), "docs");
  }
}

}  // namespace
}  // namespace norv::pages::manifest
