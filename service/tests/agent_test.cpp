// The HTTP agent: URLs, loopback hosts, proxies from the environment, and informational answers
// before the final one from a canned server.
#include "service/agent/agent.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "service/error.hpp"
#include "service/tests/env_guard.hpp"

namespace norv::service::agent {
namespace {

// The accepted rows pin the normal form: scheme and host in lower case, the default port written
// out, user info and fragment dropped, and a missing path turned into "/", even before a query.
// The refused rows cover a foreign or missing scheme, port 0, a port above 65535, an empty host
// and a space in the target.
TEST(AgentUrl, Parse) {
  struct Case {
    const char* in;
    const char* origin;  // "" when refused
    const char* target;
  };
  for (auto c : {Case{"https://X.test/v1/me", "https://x.test:443", "/v1/me"},
                 Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080", "/"},
                 Case{"https://user:pw@h.test:9/a?b=c#frag", "https://h.test:9", "/a?b=c"},
                 Case{"https://[::1]:4443/x", "https://[::1]:4443", "/x"}, Case{"HTTPS://h.test?q", "https://h.test:443", "/?q"},
                 Case{"ftp://h.test/", "", ""}, Case{"h.test/x", "", ""}, Case{"https://h.test:0/", "", ""},
                 Case{"https://h.test:70000/", "", ""}, Case{"https:///x", "", ""}, Case{"https://h.test/a b", "", ""}}) {
    auto u = parse_url(c.in);
    // An empty expected origin marks a row that must be refused, so its target is not looked at.
    if (!*c.origin) {
      EXPECT_FALSE(u) << c.in;
      continue;
    }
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
  // All eight variables are pinned, with null for those meant to be absent, so that the proxy
  // settings of the machine running the test do not decide the result.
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
    EnvGuard lower("https_proxy", "http://lower.test");  // no port: 1080
    EXPECT_EQ(proxy_for(*parse_url("https://h.test/"))->origin(), "http://lower.test:1080");
    // The https variable overrides ALL_PROXY for https URLs only, so an http URL still goes
    // through the general proxy.
    EXPECT_EQ(proxy_for(*parse_url("http://h.test/"))->origin(), "http://proxy.test:3128");
  }
  // A lone "*" exempts every host, although ALL_PROXY is still set.
  EnvGuard all("no_proxy", "*");
  EXPECT_FALSE(proxy_for(*parse_url("https://h.test/")));
}


// A plain HTTP server on loopback that answers each request on one connection with the next
// canned bytes, after reading the request head (the tests send no body), then closes it.
class CannedServer {
 public:
  explicit CannedServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port is left at 0, so the system picks a free one and getsockname reads it back below;
    // tests can then run side by side without clashing.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns: the connection waits in the queue until accept takes it.
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      // There is a single accept, so all canned answers have to be fetched over one connection.
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // The buffer lives outside the loop, so bytes of a following request that arrive early are
      // kept for the next round.
      std::string in;
      char buf[4096];
      for (const auto& answer : answers_) {
        while (in.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          in.append(buf, size_t(n));
        }
        size_t end = in.find("\r\n\r\n");
        // No complete head means that the client closed or the read failed, so the remaining
        // answers are dropped.
        if (end == std::string::npos) break;
        in.erase(0, end + 4);
        if (::write(c, answer.data(), answer.size()) != ssize_t(answer.size())) break;
      }
      ::close(c);
    });
  }
  // The shutdown comes first to wake a thread still waiting in accept, for a test that never
  // connected; otherwise join would hang. The descriptor is closed only after the join, so the
  // thread cannot use a number that has been handed out again.
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::vector<std::string> answers_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(AgentInterim, PassesOverInformationalAnswers) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    const char* name;
    std::string before;
  };
  for (const auto& c : {Case{"early hints", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"},
                        Case{"continue", "HTTP/1.1 100 Continue\r\n\r\n"},
                        Case{"several", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </b>\r\n\r\n"
                                        "HTTP/1.1 102 Processing\r\n\r\n"}}) {
    // The interim and the final answer arrive in one write, then a second request on the same
    // connection gets a final answer alone: nothing of the first was left unread.
    CannedServer s({c.before + ok, ok});
    // One agent serves both passes, so its connection can be kept and reused.
    Agent a;
    for (int i = 0; i < 2; ++i) {
      Response r = a.send({"GET", s.url("/x"), std::nullopt, std::nullopt, std::nullopt});
      EXPECT_EQ(r.status, 200) << c.name;
      EXPECT_EQ(r.body, "ok") << c.name;
      EXPECT_EQ(r.content_type, "text/plain") << c.name;
      EXPECT_FALSE(r.body_error) << c.name;
    }
    // Without reuse the second pass would prove nothing: on a fresh connection, leftover bytes of
    // the first answer would go unnoticed.
    EXPECT_EQ(a.connections_opened(), 1u) << c.name;
  }
}

TEST(AgentInterim, SwitchingProtocolsIsFinal) {
  // Nothing the agent sends asks for an upgrade, so a 101 is the answer, not a preamble.
  CannedServer s({"HTTP/1.1 101 Switching Protocols\r\nConnection: close\r\n\r\n"});
  Agent a;
  // An agent that skipped every 1xx status would go on reading, meet the closed connection and
  // throw instead of returning 101.
  EXPECT_EQ(a.send({"GET", s.url("/"), std::nullopt, std::nullopt, std::nullopt}).status, 101);
}

TEST(AgentInterim, InterimThenClosed) {
  // An interim answer and then the end of the connection is no answer.
  CannedServer s({"HTTP/1.1 103 Early Hints\r\n\r\n"});
  Agent a;
  // The exception is caught by hand because both its kind and its text are checked; a send that
  // returns normally is reported as a failure.
  try {
    a.send({"GET", s.url("/"), std::nullopt, std::nullopt, std::nullopt});
    ADD_FAILURE() << "an interim answer was taken as final";
  } catch (const error::Error& e) {
    EXPECT_EQ(e.kind(), error::Kind::Unreachable);
    // The message starts with the fixed text that render puts before an Unreachable error, so the
    // test searches for the part it cares about.
    EXPECT_NE(e.message().find("closed the connection without an answer"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace norv::service::agent
