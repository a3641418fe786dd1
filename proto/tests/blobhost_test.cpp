// The blob host client against a loopback HTTPS stand-in: URL rules, the exact request, every
// response framing, keep-alive reuse and the one retry of a stale pooled connection.
#include "proto/blobhost.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <filesystem>

#include "proto/tls.hpp"
#include "tests/fakes/sync/blobhost.hpp"
#include "tests/fakes/sync/server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace norv::proto;
using namespace norv::proto::blobhost;
using norv::fakes::sync::BlobHost;

namespace {
// Matched word for word by the redirect row of ResponseFramings, after the "protocol: " prefix
// that fails() adds.
const std::string kRedirect =
    "the blob host answered with a redirect; norv never follows one, because a signed URL authorises exactly one host to "
    "receive this vault's ciphertext";

// Runs f and folds its outcome into one string that a table row can hold: the LinkError's kind as
// a prefix, then its text. Only LinkError is caught, so an exception of another type leaves here
// and fails the test.
std::string fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const LinkError& e) {
    return std::string(e.kind == LinkError::Kind::Protocol ? "protocol: " : "transport: ") + e.what();
  }
  // No error text can equal this, since each one starts with "protocol: " or "transport: ".
  return "(ok)";
}

// Makes one test CA for the whole suite and points SSL_CERT_FILE at it around each test. Tests
// start their host first and the pool second, so the pool and its idle connections are destroyed
// before the host.
class BlobHostClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because the CA is made under its path; TearDownTestSuite deletes
    // them in the reverse order.
    dir_ = new norv::test_support::TempDir({.prefix = "norv-blob", .pid_name = true});
    ca_ = new norv::fakes::sync::TestCa(norv::fakes::sync::make_test_ca(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }
  // Runs before the test body, so the variable already names the test CA when the body calls
  // tls::client_context().
  void SetUp() override {
    ::unsetenv("SSL_CERT_DIR");
    ::setenv("SSL_CERT_FILE", ca_->ca_pem.c_str(), 1);
  }
  // The path lies in a directory that goes away with the suite, so it must not stay set for later
  // tests in the process.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
  std::unique_ptr<BlobHost> host(BlobHost::Responder r) {
    return std::make_unique<BlobHost>(ca_->cert_pem, ca_->key_pem, std::move(r));
  }
  static inline norv::test_support::TempDir* dir_ = nullptr;
  static inline norv::fakes::sync::TestCa* ca_ = nullptr;
};
}  // namespace

// The first table holds URLs that must be refused, the second how accepted ones split into host,
// Host header, path and port.
TEST(SignedUrl, ValidationAndTargets) {
  struct Case {
    std::string url, error;
  } refused[] = {
      {"http://h/x", "protocol: a signed blob URL must be https"},
      {"HTTPS://h/x", "protocol: a signed blob URL must be https"},
      {"https:/", "protocol: a signed blob URL must be https"},
      {"https://u:p@h/x", "protocol: a signed blob URL must not carry userinfo"},
      {"https:///x", "protocol: a signed blob URL has no host"},
      {"https://h:/x", "protocol: a signed blob URL has an unreadable port"},
      {"https://h:65536/x", "protocol: a signed blob URL has an unreadable port"},
      {"https://h:8a/x", "protocol: a signed blob URL has an unreadable port"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(fails([&] {
                // Both calls share one lambda, so a row names the first error thrown by either and
                // does not say which call threw it. The port rows cover an empty port, a trailing
                // letter, and 65536, one above what 16 bits hold.
                validate_signed_url(c.url);
                BlobTarget::parse(c.url);
              }),
              c.error)
        << c.url;
  // Without a port the result is 443 and the header carries none; without a path it is "/". "+80"
  // is accepted but written back as "80". An IPv6 address loses its brackets in host and keeps
  // them in host_header.
  struct Target {
    std::string url, host, host_header, path;
    uint16_t port;
  } targets[] = {
      {"https://h.example:8443/a?b=c", "h.example", "h.example:8443", "/a?b=c", 8443},
      {"https://h.example", "h.example", "h.example", "/", 443},
      {"https://h:+80/x", "h", "h:80", "/x", 80},
      {"https://[::1]:8443/a", "::1", "[::1]:8443", "/a", 8443},
      {"https://[::1]/a", "::1", "[::1]", "/a", 443},
  };
  for (const auto& t : targets) {
    BlobTarget b = BlobTarget::parse(t.url);
    EXPECT_EQ(b.host, t.host) << t.url;
    EXPECT_EQ(b.host_header, t.host_header) << t.url;
    EXPECT_EQ(b.path, t.path) << t.url;
    EXPECT_EQ(b.port, t.port) << t.url;
  }
}

TEST_F(BlobHostClient, RequestsAreWrittenExactly) {
  // The PUTs get a body too: unless "ok" is read off, it would stand before the next answer on the
  // shared connection.
  auto h = host([](const BlobHost::Request&) { return BlobHost::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}; });
  BlobPool pool(tls::client_context());
  std::vector<uint8_t> xyz = {'x', 'y', 'z'};
  pool.put(h->url("/a?b=c"), xyz);
  // An empty upload still states its Content-Length, as 0.
  pool.put(h->url("/e"), {});
  EXPECT_EQ(pool.get(h->url("/g")), (std::vector<uint8_t>{'o', 'k'}));
  auto log = h->log();
  // An assertion rather than an expectation, because the lines below index the log.
  ASSERT_EQ(log.size(), 3u);
  std::string host_value = "Host: 127.0.0.1:" + std::to_string(h->port()) + "\r\n";
  EXPECT_EQ(log[0].head, "PUT /a?b=c HTTP/1.1\r\n" + host_value +
                             "User-Agent: norv-sync\r\nContent-Length: 3\r\nContent-Type: application/octet-stream\r\n\r\n");
  EXPECT_EQ(log[0].body, "xyz");
  EXPECT_EQ(log[1].head, "PUT /e HTTP/1.1\r\n" + host_value +
                             "User-Agent: norv-sync\r\nContent-Length: 0\r\nContent-Type: application/octet-stream\r\n\r\n");
  EXPECT_EQ(log[2].head, "GET /g HTTP/1.1\r\n" + host_value + "User-Agent: norv-sync\r\n\r\n");
  // Kept alive: all three on one connection, which is back in the pool.
  EXPECT_EQ(h->connections(), 1u);
  EXPECT_EQ(pool.idle_count(), 1u);
}

// Each row is a raw answer with the body or error it must give. The size limit is 4194304 + 28
// bytes, so 4194333, or 40001D as a hex chunk size, is the first length refused. In the head rows
// 43 is the length of everything but the filler, blank line included: 65,536 bytes pass and one
// more fails.
TEST_F(BlobHostClient, ResponseFramings) {
  std::string az = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    std::string name, raw;
    // Whether the host hangs up after the answer. Rows without a stated length, or cut short, need
    // it, since the close is what ends the read.
    bool close_after;
    std::string result;  // the body, or the error
    // Connections in the pool afterwards: 1 only after a success on a connection that stays open.
    // The redirect and 404 rows expect 0 although their answers are complete and the host keeps
    // the line open.
    size_t idle;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "hello", 1},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n1A;name=value\r\n" + az +
           "\r\n2\r\n!!\r\n0\r\nTrailer: x\r\n\r\n",
       false, az + "!!", 1},
      {"close-delimited", "HTTP/1.1 200 OK\r\n\r\nto the end", true, "to the end", 0},
      {"interim answer skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz", false, "z", 1},
      {"204 reads no body", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", false, "", 1},
      {"Connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nc", true, "c", 0},
      {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nd", true, "d", 0},
      {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\ne", false, "e", 1},
      {"redirect never followed", "HTTP/1.1 302 Found\r\nLocation: https://elsewhere/\r\nContent-Length: 0\r\n\r\n", false,
       "protocol: " + kRedirect, 0},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", false, "transport: the blob host answered 404", 0},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
       "transport: the blob host closed the connection mid-body", 0},
      {"chunks cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
       "transport: the blob host closed the connection mid-body", 0},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true,
       "transport: the blob host sent an unreadable chunk size", 0},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", true,
       "transport: the blob host sent an unreadable Content-Length", 0},
      {"no status code", "HTTP/1.1 OK\r\n\r\n", true, "transport: the blob host sent no status line", 0},
      {"head cut", "HTTP/1.1 200 OK\r\nContent-", true, "transport: the blob host sent no complete response head", 0},
      {"more than a blob by length", "HTTP/1.1 200 OK\r\nContent-Length: 4194333\r\n\r\n", true,
       "transport: the blob host sent more than a blob", 0},
      {"more than a blob to the close", "HTTP/1.1 200 OK\r\n\r\n" + std::string(4194333, 'x'), true,
       "transport: the blob host sent more than a blob", 0},
      {"more than a blob by chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40001D\r\n", true,
       "transport: the blob host sent more than a blob", 0},
      {"head of 65,536 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(65536 - 43, 'h') + "\r\nContent-Length: 1\r\n\r\nk",
       false, "k", 1},
      {"head of 65,537 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(65537 - 43, 'h') + "\r\nContent-Length: 1\r\n\r\nk",
       true, "transport: the blob host sent no complete response head", 0},
  };
  for (const auto& c : cases) {
    // A new host and pool for every row, so the idle count belongs to that row alone.
    auto h = host([&](const BlobHost::Request&) { return BlobHost::Reply{c.raw, c.close_after}; });
    BlobPool pool(tls::client_context());
    std::string result;
    std::string error = fails([&] {
      auto body = pool.get(h->url("/b"));
      result.assign(body.begin(), body.end());
    });
    // The body counts only when nothing was thrown; otherwise the error text is compared.
    EXPECT_EQ(error == "(ok)" ? result : error, c.result) << c.name;
    EXPECT_EQ(pool.idle_count(), c.idle) << c.name;
  }
}

TEST_F(BlobHostClient, StalePooledConnectionIsRetriedOnce) {
  size_t n = 0;
  // The first answer promises keep-alive, then the host closes while the connection idles.
  auto h = host([&](const BlobHost::Request&) {
    ++n;
    // The body is the request's number, so "2" below proves a fresh answer. Only the first answer
    // is followed by a close.
    return BlobHost::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::to_string(n), n == 1};
  });
  BlobPool pool(tls::client_context());
  EXPECT_EQ(pool.get(h->url("/1")), (std::vector<uint8_t>{'1'}));
  EXPECT_EQ(pool.idle_count(), 1u);
  // Without this wait the second get could run before the close and would not meet a dead
  // connection.
  ASSERT_TRUE(h->wait_closed(0, std::chrono::seconds(20))) << "the host never closed the first connection";
  EXPECT_EQ(pool.get(h->url("/2")), (std::vector<uint8_t>{'2'}));
  EXPECT_EQ(h->connections(), 2u);
  // Two entries for two gets: the attempt on the closed connection never reached the host as a
  // request.
  ASSERT_EQ(h->log().size(), 2u);
  // Connections count from 0, so the second request came over the new one.
  EXPECT_EQ(h->log()[1].connection, 1u);
}

// Nine gets share one pool at the same time; each succeeds on its own connection, and the pool
// then keeps eight and lets the ninth go.
TEST_F(BlobHostClient, AtMostEightIdleConnectionsAreKept) {
  // Declared before the host, whose responder refers to them, so they outlive it.
  std::mutex m;
  std::condition_variable cv;
  size_t arrived = 0;
  // Every answer waits until nine requests are in, so nine connections are open at once.
  auto h = host([&](const BlobHost::Request&) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    // Waiting releases the lock, which lets the other requests be counted. The time limit keeps a
    // lost request from hanging the test: the answers go out anyway and the counts below are
    // checked.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 9; });
    return BlobHost::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nk"};
  });
  BlobPool pool(tls::client_context());
  std::vector<std::thread> gets;
  std::atomic<size_t> ok{0};
  for (int i = 0; i < 9; ++i)
    gets.emplace_back([&] {
      if (pool.get(h->url("/k")) == std::vector<uint8_t>{'k'}) ++ok;
    });
  for (auto& t : gets) t.join();
  EXPECT_EQ(ok.load(), 9u);
  EXPECT_EQ(h->connections(), 9u);
  EXPECT_EQ(pool.idle_count(), 8u);
}
