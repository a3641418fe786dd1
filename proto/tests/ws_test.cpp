// The WebSocket link against the stand-in endpoint on loopback, over wss with a throwaway
// authority trusted through SSL_CERT_FILE.
#include "proto/ws.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/fakes/sync/blobhost.hpp"
#include "tests/fakes/sync/server.hpp"
#include "tests/support/temp_dir.hpp"

using namespace norv::proto;
using namespace norv::proto::ws;
using norv::fakes::sync::Message;
using norv::fakes::sync::Server;
using norv::fakes::sync::Session;
using namespace std::chrono_literals;

namespace {
const std::string A(64, 'a');

class Link : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new norv::test_support::TempDir({.prefix = "norv-ws", .pid_name = true});
    ca_ = new norv::fakes::sync::TestCa(norv::fakes::sync::make_test_ca(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }
  void SetUp() override {
    // Only the test authority is trusted, whatever the environment names.
    ::unsetenv("SSL_CERT_DIR");
    ::setenv("SSL_CERT_FILE", ca_->ca_pem.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  Server::Options tls_options(Server::Mode mode = Server::Mode::WebSocket) {
    Server::Options o;
    o.cert_pem = ca_->cert_pem;
    o.key_pem = ca_->key_pem;
    o.mode = mode;
    return o;
  }
  static std::string connect_error(const std::string& url, const ConnectOptions& o = {}) {
    try {
      WsTransport::connect(url, o);
    } catch (const LinkError& e) {
      return e.what();
    }
    return "(connected)";
  }
  static inline norv::test_support::TempDir* dir_ = nullptr;
  static inline norv::fakes::sync::TestCa* ca_ = nullptr;
};

std::string fails_put(WsTransport& link, const std::string& url) {
  try {
    link.put_url(url, {});
  } catch (const LinkError& e) {
    return e.what();
  }
  return "(ok)";
}

std::string kind_of(const Inbound& in) {
  if (auto* f = std::get_if<InFrame>(&in)) return "frame" + std::to_string(f->frame.v.index());
  if (auto* b = std::get_if<InBlob>(&in)) return "blob:" + std::string(b->bytes.begin(), b->bytes.end());
  if (std::holds_alternative<Idle>(in)) return "idle";
  return "closed";
}

std::string random_bytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}
}  // namespace

TEST_F(Link, HandshakeCarriesOnlyTheRequiredHeaders) {
  Server server(tls_options(), {[](Session& s) { s.read(2s); }});
  auto link = WsTransport::connect(server.url("/v1/sync?x=1"));
  link.reset();
  server.wait();
  auto hs = server.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].target, "/v1/sync?x=1");
  std::vector<std::string> names;
  for (auto& [n, v] : hs[0].headers) {
    std::string lower = n;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    names.push_back(lower);
    if (lower == "host") EXPECT_EQ(v, "127.0.0.1:" + std::to_string(server.port()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"connection", "host", "sec-websocket-key", "sec-websocket-version", "upgrade"}));
}

TEST_F(Link, DeliversInOrderThenClosed) {
  std::string blob = R"({"t":"blob","cid":")" + A + R"(","size":5,"n_frames":2})";
  Server server(tls_options(), {[&](Session& s) {
                  s.send_text(R"({"t":"ops_end","seq":3})");
                  s.send_binary("stray");  // no announcement: dropped
                  s.send_text(blob);
                  s.send_binary("he");
                  s.ping("echo-me");
                  s.send_binary("llo");
                  s.read(1s);  // takes the pong
                  s.close();
                }});
  auto link = WsTransport::connect(server.url());
  std::vector<std::string> got;
  for (int i = 0; i < 50 && (got.empty() || got.back() != "closed"); ++i) {
    auto in = link->recv(200ms);
    if (!std::holds_alternative<Idle>(in)) got.push_back(kind_of(in));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"frame2", "frame5", "blob:hello", "closed"}));
  EXPECT_TRUE(link->closed());
  EXPECT_EQ(kind_of(link->recv(10s)), "closed");  // at once, every time
  server.wait();
  try {
    link->send(frames::ClientFrame{frames::client::Ping{}});
    ADD_FAILURE() << "send after the end";
  } catch (const LinkError& e) {
    EXPECT_STREQ(e.what(), "the socket task has stopped");
  }
}

TEST_F(Link, PingIsAnsweredWithItsPayloadUnseenByTheEngine) {
  std::vector<std::string> pongs;
  Server server(tls_options(), {[&](Session& s) {
                  s.ping("p-123");
                  s.read(300ms);
                  pongs = s.pongs;
                  s.send_text(R"({"t":"pong","seq":1})");
                  s.read(2s);
                }});
  auto link = WsTransport::connect(server.url());
  Inbound in = Idle{};
  for (int i = 0; i < 20 && std::holds_alternative<Idle>(in); ++i) in = link->recv(200ms);
  EXPECT_EQ(kind_of(in), "frame8");
  link.reset();
  server.wait();
  EXPECT_EQ(pongs, (std::vector<std::string>{"p-123"}));
}

TEST_F(Link, ClientFramesAndBlobsOnTheWire) {
  std::vector<Message> seen;
  Server server(tls_options(), {[&](Session& s) {
                  for (int i = 0; i < 5; ++i) seen.push_back(s.read(10s));
                }});
  auto link = WsTransport::connect(server.url());
  EXPECT_EQ(kind_of(link->recv(50ms)), "idle");
  EXPECT_FALSE(link->closed());
  link->send(frames::ClientFrame{frames::client::Ping{}});
  std::vector<uint8_t> ten = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  link->send_blob(cas::Cid::from_hex(A), ten);
  // A large blob goes out masked in pieces; the peer must see exactly its bytes.
  std::string large = random_bytes((4u << 20) + 28, 6);
  link->send_blob(cas::Cid::from_hex(A), std::span(reinterpret_cast<const uint8_t*>(large.data()), large.size()));
  server.wait();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].kind, Message::Kind::Binary);
  EXPECT_TRUE(seen[4].data == large);
  EXPECT_EQ(seen[0].kind, Message::Kind::Text);
  EXPECT_EQ(seen[0].data, R"({"t":"ping"})");
  EXPECT_EQ(seen[1].kind, Message::Kind::Text);
  EXPECT_EQ(seen[1].data, R"({"t":"blob","cid":")" + A + R"(","size":10,"n_frames":1})");
  EXPECT_EQ(seen[2].kind, Message::Kind::Binary);
  EXPECT_EQ(seen[2].data, "0123456789");
}

// Written bytes are gathered and their tail leaves on the socket task's next turn: whatever a
// blob's size (on, before and past the 64 KiB pieces a write is handed in and the 256 KiB gulp),
// its last bytes must reach the peer while nothing else is written after it.
TEST_F(Link, BlobTailsLeaveWithoutALaterWrite) {
  const std::vector<size_t> sizes = {1, (64u << 10) - 14, 64u << 10, (64u << 10) + 1, 81910, (256u << 10) - 14,
                                     256u << 10, (1u << 20) + 3};
  std::vector<Message> seen;
  Server server(tls_options(), {[&](Session& s) {
                  for (size_t i = 0; i < sizes.size(); ++i) {
                    seen.push_back(s.read(10s));
                    seen.push_back(s.read(10s));
                    if (seen.back().kind != Message::Kind::Binary) return;
                    s.send_text(R"({"t":"ops_end","seq":3})");  // the next blob waits for this
                  }
                }});
  auto link = WsTransport::connect(server.url());
  const std::string ack = "frame" + std::to_string(frames::ServerFrame::decode(R"({"t":"ops_end","seq":3})").v.index());
  std::vector<std::string> blobs;
  for (size_t i = 0; i < sizes.size(); ++i) {
    blobs.push_back(random_bytes(sizes[i], 10 + i));
    link->send_blob(cas::Cid::from_hex(A), std::span(reinterpret_cast<const uint8_t*>(blobs[i].data()), sizes[i]));
    std::string got = "idle";
    for (int k = 0; k < 150 && got == "idle"; ++k) got = kind_of(link->recv(100ms));
    ASSERT_EQ(got, ack) << sizes[i] << " bytes";
  }
  server.wait();
  ASSERT_EQ(seen.size(), 2 * sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(seen[2 * i + 1].kind, Message::Kind::Binary);
    EXPECT_TRUE(seen[2 * i + 1].data == blobs[i]) << sizes[i] << " bytes";
  }
}

// Large blobs are read straight into buffers sized from their frames: every byte must land in
// place whatever the sizes and whatever came before on the link.
TEST_F(Link, LargeBlobsArriveWholeBetweenFrames) {
  const std::string sealed = random_bytes((4u << 20) + 28, 1), small = random_bytes(3, 2);
  const std::vector<std::string> parts = {random_bytes(1, 3), random_bytes(100u << 10, 4), random_bytes(3u << 20, 5)};
  const std::string long_text = R"({"t":"pong","seq":2})" + std::string(2u << 20, ' ');
  auto announce = [](size_t size, int n) {
    return R"({"t":"blob","cid":")" + A + R"(","size":)" + std::to_string(size) + R"(,"n_frames":)" + std::to_string(n) + "}";
  };
  Server server(tls_options(), {[&](Session& s) {
                  s.send_text(announce(sealed.size(), 1));
                  s.send_binary(sealed);
                  s.send_text(long_text);
                  s.send_text(announce(small.size(), 1));
                  s.send_binary(small);
                  s.send_text(announce(0, 3));
                  for (auto& p : parts) s.send_binary(p);
                  s.send_text(announce(sealed.size(), 1));
                  s.send_binary(sealed);
                  s.read(5s);
                }});
  auto link = WsTransport::connect(server.url());
  std::vector<std::string> blobs;
  size_t frames = 0;
  for (int i = 0; i < 200 && blobs.size() < 4; ++i) {
    auto in = link->recv(200ms);
    if (auto* b = std::get_if<InBlob>(&in)) blobs.emplace_back(b->bytes.begin(), b->bytes.end());
    else if (std::holds_alternative<InFrame>(in)) ++frames;
    else if (std::holds_alternative<Closed>(in)) break;
  }
  ASSERT_EQ(blobs.size(), 4u);
  EXPECT_EQ(frames, 5u);
  EXPECT_TRUE(blobs[0] == sealed);
  EXPECT_EQ(blobs[1], small);
  EXPECT_TRUE(blobs[2] == parts[0] + parts[1] + parts[2]);
  EXPECT_TRUE(blobs[3] == sealed);
}

// A stand-in that seals its records before sending them (the throughput bench's): nothing leaves
// while held, everything leaves in order at release, and later sends go out as before. Held past
// its bound, the excess leaves early and still in order.
TEST_F(Link, HeldSendsLeaveTogetherAndInOrder) {
  struct Case {
    size_t most;
    bool all_held;
  };
  for (const Case c : {Case{64u << 20, true}, Case{256u << 10, false}}) {
    SCOPED_TRACE(c.most);
    const std::string big = random_bytes((3u << 20) + 5, 7), after = random_bytes(70000, 8);
    auto announce = [](size_t size) {
      return R"({"t":"blob","cid":")" + A + R"(","size":)" + std::to_string(size) + R"(,"n_frames":1})";
    };
    std::atomic<bool> sealed{false}, checked{false};
    Server server(tls_options(), {[&](Session& s) {
                    s.hold(c.most);
                    s.send_text(announce(big.size()));
                    s.send_binary(big);
                    s.send_text(R"({"t":"ops_end","seq":3})");
                    sealed = true;
                    for (int i = 0; i < 500 && !checked; ++i) std::this_thread::sleep_for(10ms);
                    s.release();
                    s.send_text(announce(after.size()));
                    s.send_binary(after);
                    s.read(5s);
                  }});
    auto link = WsTransport::connect(server.url());
    for (int i = 0; i < 500 && !sealed; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(sealed);
    // Blobs are named by which of the two they match, so a failure prints no megabytes.
    std::vector<std::string> got;
    auto next = [&](std::chrono::milliseconds wait) {
      auto in = link->recv(wait);
      if (auto* b = std::get_if<InBlob>(&in)) {
        std::string bytes(b->bytes.begin(), b->bytes.end());
        got.push_back(bytes == big ? "big" : bytes == after ? "after" : "blob of " + std::to_string(bytes.size()));
      } else if (auto k = kind_of(in); k != "idle") {
        got.push_back(k);
      }
    };
    next(300ms);
    if (c.all_held) EXPECT_TRUE(got.empty()) << "a held message arrived before the release";
    checked = true;
    for (int i = 0; i < 100 && got.size() < 5; ++i) next(100ms);
    const std::string announced = "frame" + std::to_string(frames::ServerFrame::decode(announce(1)).v.index()),
                      ack = "frame" + std::to_string(frames::ServerFrame::decode(R"({"t":"ops_end","seq":3})").v.index());
    EXPECT_EQ(got, (std::vector<std::string>{announced, "big", ack, announced, "after"}));
    link.reset();
    server.wait();
  }
}

// The link reads blob after blob into the blocks the engine drops: one still held must never be
// read into again, whatever the engine keeps and drops in between; and a small blob held (a
// backlog of them) must not pin a large block each.
TEST_F(Link, HeldBlobsStayIntactWhileLaterOnesReuseDroppedMemory) {
  std::vector<std::string> sealed;
  for (int i = 0; i < 12; ++i) sealed.push_back(random_bytes(i % 6 == 3 ? 100u << 10 : (4u << 20) + 28 - size_t(i) * 1000, 20 + i));
  Server server(tls_options(), {[&](Session& s) {
                  for (auto& b : sealed) {
                    s.send_text(R"({"t":"blob","cid":")" + A + R"(","size":)" + std::to_string(b.size()) + R"(,"n_frames":1})");
                    s.send_binary(b);
                  }
                  s.read(5s);
                }});
  auto link = WsTransport::connect(server.url());
  std::vector<InBlob> held;
  size_t got = 0;
  for (int i = 0; i < 300 && got < sealed.size(); ++i) {
    auto in = link->recv(200ms);
    if (std::holds_alternative<Closed>(in)) break;
    auto* b = std::get_if<InBlob>(&in);
    if (!b) continue;
    // Every third blob is kept to the end; the others are checked and dropped at once.
    if (got % 3 == 0) held.push_back(std::move(*b));
    else EXPECT_TRUE(std::string(b->bytes.begin(), b->bytes.end()) == sealed[got]) << "blob " << got;
    ++got;
  }
  ASSERT_EQ(got, sealed.size());
  for (size_t k = 0; k < held.size(); ++k) {
    EXPECT_TRUE(std::string(held[k].bytes.begin(), held[k].bytes.end()) == sealed[3 * k]) << "held blob " << 3 * k;
    if (sealed[3 * k].size() < (1u << 20)) EXPECT_LT(held[k].bytes.capacity(), size_t(1) << 20) << "held blob " << 3 * k;
  }
}

TEST_F(Link, FailuresEndTheLinkOnce) {
  struct Case {
    std::string name;
    std::function<void(Session&)> script;
    std::string prefix;
  } cases[] = {
      {"not a frame", [](Session& s) { s.send_text("nonsense"); s.read(2s); },
       "server sent a frame we cannot parse: expected ident at line 1 column 2"},
      {"over 8 MiB", [](Session& s) { s.send_text(std::string((8u << 20) + 1, ' ')); s.read(2s); },
       "the server sent a message over 8 MiB"},
      {"binary over 8 MiB",
       [](Session& s) {
         s.send_text(R"({"t":"blob","cid":")" + A + R"(","size":1,"n_frames":1})");
         s.send_binary(std::string((8u << 20) + 1, 'x'));
         s.read(2s);
       },
       "the server sent a message over 8 MiB"},
  };
  for (auto& c : cases) {
    Server server(tls_options(), {c.script});
    auto link = WsTransport::connect(server.url());
    std::string error;
    // Generous: a loaded machine may take long over 8 MiB; the outcome is what counts.
    for (int i = 0; i < 300 && error.empty(); ++i) {
      try {
        auto in = link->recv(200ms);
        // A blob's announcement comes before its bytes fail the link.
        if (!std::holds_alternative<Idle>(in) && !std::holds_alternative<InFrame>(in)) error = "unexpected " + kind_of(in);
      } catch (const LinkError& e) {
        error = e.what();
      }
    }
    EXPECT_EQ(error.substr(0, c.prefix.size()), c.prefix) << c.name << ": " << error;
    EXPECT_EQ(kind_of(link->recv(1s)), "closed") << c.name;
  }
}

namespace {
// The peak resident size in KiB since the last reset_peak (VmHWM), or -1 when unknown.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
bool reset_peak() { return bool(std::ofstream("/proc/self/clear_refs") << "5"); }
}  // namespace

TEST_F(Link, AMessageFarOverTheBoundFailsWithMemoryFlat) {
  Server server(tls_options(), {[](Session& s) { s.send_long_text(size_t(256) << 20); }});
  auto link = WsTransport::connect(server.url());
  long base = peak_kib();
  if (base < 0 || !reset_peak()) GTEST_SKIP() << "no peak memory figures on this system";
  base = peak_kib();
  std::string error;
  for (int i = 0; i < 600 && error.empty(); ++i) {
    try {
      link->recv(100ms);
    } catch (const LinkError& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "the server sent a message over 8 MiB");
  // A 256 MiB message costs the link no more than the bound and its read buffer.
  EXPECT_LT(peak_kib() - base, 24 * 1024);
}

TEST_F(Link, ConnectRefusals) {
  // Plain ws to anything but loopback is refused before any name is looked up.
  for (std::string host : {"example.invalid", "10.0.0.1", "[::2]", "128.0.0.1"})
    EXPECT_EQ(connect_error("ws://" + host + ":1/v1/sync"),
              "cannot connect: plain ws:// would send the token in clear; use wss://")
        << host;
  for (std::string host : {"127.0.0.1", "127.8.9.10", "localhost", "[::1]"}) {
    ::setenv("SSL_CERT_FILE", ca_->ca_pem.c_str(), 1);
    EXPECT_NE(connect_error("ws://" + host + ":1/v1/sync"),
              "cannot connect: plain ws:// would send the token in clear; use wss://")
        << host;
  }
  EXPECT_EQ(connect_error("https://127.0.0.1/v1/sync"), "cannot connect: the sync endpoint must be a ws:// or wss:// URL");

  // An empty trust store fails before any traffic.
  Server server(tls_options(), {[](Session&) {}, [](Session&) {}});
  std::string empty = (dir_->path() / "empty.pem").string();
  std::ofstream(empty).close();
  ::setenv("SSL_CERT_FILE", empty.c_str(), 1);
  EXPECT_EQ(connect_error(server.url()), "no trusted certificate authorities are available on this machine");
  EXPECT_EQ(server.connections(), 0u);
  // A store without the server's authority fails the TLS handshake.
  ::setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
  EXPECT_EQ(connect_error(server.url()).rfind("cannot connect: TLS error: ", 0), 0u);
}

TEST_F(Link, PlainWsToANameThatIsNotLoopbackOpensNoSocket) {
  // 2130706433 is 127.0.0.1 to the resolver, but not a loopback name: it is refused unopened.
  Server::Options o;
  o.tls = false;
  Server plain(o, {[](Session& s) { s.read(2s); }});
  EXPECT_EQ(connect_error("ws://2130706433:" + std::to_string(plain.port()) + "/v1/sync"),
            "cannot connect: plain ws:// would send the token in clear; use wss://");
  EXPECT_EQ(plain.connections(), 0u);
  // The same name over wss does reach the listener (and fails the certificate check there).
  Server secure(tls_options(), {[](Session& s) { s.read(2s); }});
  EXPECT_EQ(connect_error("wss://2130706433:" + std::to_string(secure.port()) + "/v1/sync").rfind("cannot connect: TLS error: ", 0),
            0u);
  EXPECT_EQ(secure.connections(), 1u);
}

TEST_F(Link, PlainWsOnLoopback) {
  Server::Options o;
  o.tls = false;
  Server server(o, {[](Session& s) { s.send_text(R"({"t":"pong","seq":9})"); s.read(2s); }});
  auto link = WsTransport::connect(server.url());
  Inbound in = Idle{};
  for (int i = 0; i < 20 && std::holds_alternative<Idle>(in); ++i) in = link->recv(200ms);
  EXPECT_EQ(kind_of(in), "frame8");
}

TEST_F(Link, SilentListenerFailsByTheBoundOrAtStop) {
  {
    Server server(tls_options(Server::Mode::Silent), {[](Session&) {}});
    ConnectOptions o;
    o.handshake_limit = 300ms;
    EXPECT_EQ(connect_error(server.url(), o), "cannot connect: the TLS and WebSocket handshakes took longer than 300 ms");
  }
  {
    Server server(tls_options(Server::Mode::Silent), {[](Session&) {}});
    // The stop check is asked every 200 ms; a stop seen at the first ask ends the connect there.
    std::atomic<int> asked{0};
    ConnectOptions o;
    o.stop = [&] { return ++asked >= 1; };
    EXPECT_EQ(connect_error(server.url(), o), "cannot connect: stopped while connecting");
    EXPECT_EQ(asked.load(), 1);
  }
}

TEST_F(Link, DropReturnsWhenTheServerNoLongerAnswers) {
  std::atomic<bool> release{false};
  Server server(tls_options(), {[&](Session& s) {
                  // Reads nothing: the Close request is never answered.
                  for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(10ms);
                }});
  auto link = WsTransport::connect(server.url());
  link.reset();
  release = true;
  server.wait();
  SUCCEED();
}

TEST_F(Link, PutUrlGoesThroughTheLinksBlobHostClient) {
  Server server(tls_options(), {[](Session& s) { s.read(2s); }});
  norv::fakes::sync::BlobHost host(ca_->cert_pem, ca_->key_pem, [](const norv::fakes::sync::BlobHost::Request&) {
    return norv::fakes::sync::BlobHost::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndrop"};
  });
  auto link = WsTransport::connect(server.url());
  std::vector<uint8_t> sealed = {1, 2, 3};
  link->put_url(host.url("/put/1"), sealed);
  ASSERT_EQ(host.log().size(), 1u);
  EXPECT_EQ(host.log()[0].body, std::string("\x01\x02\x03"));
  EXPECT_EQ(link->pool()->idle_count(), 1u);
  EXPECT_EQ(fails_put(*link, "http://127.0.0.1/x"), "a signed blob URL must be https");
}

TEST_F(Link, SendWaitsOnlyWhenSixtyFourItemsAreQueued) {
  std::atomic<bool> drain{false};
  size_t received = 0;
  Server server(tls_options(), {[&](Session& s) {
                  // Reads nothing until told: the big write below stalls in the socket task.
                  for (int i = 0; i < 1500 && !drain; ++i) std::this_thread::sleep_for(10ms);
                  // A loaded machine can take seconds over the big blob; the count is what matters.
                  for (int i = 0; i < 80 && received < 72 && s.read(20s).kind != Message::Kind::Timeout; ++i) ++received;
                }});
  auto link = WsTransport::connect(server.url());
  std::vector<uint8_t> big(48u << 20, 1);
  link->send_blob(cas::Cid::from_hex(A), big);
  // The announcement and the blob leave the queue for the stalled write first: still queued on a
  // slow machine, they would take two of the 64 places.
  for (int i = 0; i < 2000 && link->queued() != 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(link->queued(), 0u);
  std::atomic<int> sent{0};
  std::string send_error;
  std::thread sender([&] {
    try {
      for (int i = 0; i < 70; ++i) {
        link->send(frames::ClientFrame{frames::client::Ping{}});
        ++sent;
      }
    } catch (const LinkError& e) {
      send_error = e.what();
    }
  });
  // The sender gets 64 items past the stalled write, then waits: seen waiting, it has sent 64.
  for (int i = 0; i < 2000 && link->senders_waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(link->senders_waiting(), 1u);
  EXPECT_EQ(sent.load(), 64);
  drain = true;
  sender.join();
  EXPECT_EQ(send_error, "");
  EXPECT_EQ(sent.load(), 70);
  server.wait();
  EXPECT_EQ(received, 72u);  // the announcement, the blob and 70 pings
}
