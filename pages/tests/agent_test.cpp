/*
 * Checks how the agent takes URLs apart, which hosts it counts as loopback, and which proxy the
 * environment gives for a URL. The URL and proxy cases are tables in which an empty string stands
 * for a refusal or a direct connection. The proxy test passes each URL through parse_url first, so
 * it depends on what the parsing test checks.
 */
#include "pages/agent.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "pages/tests/env_guard.hpp"

namespace norv::pages::agent {
namespace {

TEST(AgentUrl, Parse) {
  struct Case {
    const char* in;
    const char* origin;  // "" when refused
    const char* target;
  };
  // An accepted URL loses its userinfo and fragment and gains its default port and a leading
  // slash. The refused ones have another scheme or none, port 0 or one above 65535, no host, or a
  // space.
  for (auto c : {Case{"https://X.test/v1/me", "https://x.test:443", "/v1/me"},
                 Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080", "/"},
                 Case{"https://user:pw@h.test:9/a?b=c#frag", "https://h.test:9", "/a?b=c"},
                 Case{"https://[::1]:4443/x", "https://[::1]:4443", "/x"}, Case{"HTTPS://h.test?q", "https://h.test:443", "/?q"},
                 Case{"ftp://h.test/", "", ""}, Case{"h.test/x", "", ""}, Case{"https://h.test:0/", "", ""},
                 Case{"https://h.test:70000/", "", ""}, Case{"https:///x", "", ""}, Case{"https://h.test/a b", "", ""}}) {
    auto u = parse_url(c.in);
    if (!*c.origin) {
      EXPECT_FALSE(u) << c.in;
      continue;
    }
    // Stops the test here, since u is dereferenced next.
    ASSERT_TRUE(u) << c.in;
    EXPECT_EQ(u->origin(), c.origin) << c.in;
    EXPECT_EQ(u->target, c.target) << c.in;
  }
}

TEST(AgentUrl, Loopback) {
  for (auto [host, want] : std::vector<std::pair<const char*, bool>>{{"127.0.0.1", true}, {"127.9.9.9", true}, {"::1", true},
                                                                     {"localhost", true}, {"a.localhost", true},
                                                                     {"localhost.example", false}, {"10.0.0.1", false},
                                                                     {"example.test", false}})
    EXPECT_EQ(is_loopback(host), want) << host;
}

using testing::EnvGuard;

TEST(AgentProxy, FromEnvironment) {
  EnvGuard a("HTTPS_PROXY", nullptr), b("https_proxy", nullptr), c("HTTP_PROXY", nullptr), d("http_proxy", nullptr),
      e("ALL_PROXY", "proxy.test:3128"), f("all_proxy", nullptr), g("NO_PROXY", nullptr),
      h("no_proxy", " .corp.test, 10.1.2.3:8080,[::1] ");
  struct Case {
    const char* url;
    const char* proxy;  // "" for direct
  };
  for (auto k : {Case{"https://h.test/", "http://proxy.test:3128"}, Case{"https://a.corp.test/", ""},
                 Case{"https://corp.test/", ""}, Case{"https://xcorp.test/", "http://proxy.test:3128"},
                 Case{"https://10.1.2.3/", ""}, Case{"https://[::1]/", ""}}) {
    auto p = proxy_for(*parse_url(k.url));
    EXPECT_EQ(p ? p->origin() : std::string(), k.proxy) << k.url;
  }
  {
    // The scheme's own variable wins over ALL_PROXY, but only for https.
    EnvGuard lower("https_proxy", "http://lower.test");  // no port: 1080
    EXPECT_EQ(proxy_for(*parse_url("https://h.test/"))->origin(), "http://lower.test:1080");
    EXPECT_EQ(proxy_for(*parse_url("http://h.test/"))->origin(), "http://proxy.test:3128");
  }
  EnvGuard all("no_proxy", "*");
  EXPECT_FALSE(proxy_for(*parse_url("https://h.test/")));
}

}  // namespace
}  // namespace norv::pages::agent
