// The stand-in sync service as a program of its own, as later whole-binary sync tests run it:
// its refusals at start, its URLs and key files, commands and their answers, a link through
// it, and that it ends when the test's end of its input closes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "proto/ws.hpp"
#include "tests/fakes/sync/process.hpp"
#include "tests/support.hpp"

using norv::e2e::TempDir;
using norv::fakes::sync::FakeSyncProcess;
using namespace std::chrono_literals;

// Runs one process per case with nothing but bad arguments. A refusal means three things together:
// the process never reports itself started, it exits with status 2, and its standard error holds
// the one line that explains why.
TEST(FakeSyncServer, RefusesBadSwitchesAtStart) {
  TempDir t;
  std::string dir = t.str("tls");
  struct Case {
    std::vector<std::string> args;
    // The message without the program name and line break, which the loop below adds around it.
    std::string error;
  } cases[] = {
      {{}, "--tls-dir DIR is needed: the blob host always speaks https"},
      {{"--tls-dir"}, "--tls-dir needs a value"},
      {{"--tls-dir", dir, "--lifetime", "0"}, "--lifetime takes whole seconds from 1 to 86400, not \"0\""},
      {{"--tls-dir", dir, "extra"}, "unexpected argument \"extra\" (see --help)"},
      {{"--tls-dir", dir, "--colour", "red"}, "there is no switch called \"colour\""},
      {{"--tls-dir", dir, "--n-frames", "many"}, "n-frames takes a whole number from 1 to 1000, not \"many\""},
      {{"--tls-dir", dir, "--fault", "gremlins"}, "there is no fault called \"gremlins\""},
      {{"--tls-dir", dir, "--fault", "refuse=later"},
       "the fault refuse takes one of stale, quota, too_big, too_many_ops, stale_epoch, not \"later\""},
  };
  for (const auto& c : cases) {
    FakeSyncProcess p(c.args);
    EXPECT_FALSE(p.started());
    EXPECT_EQ(p.finish(), 2);
    // Compared whole, not searched, so an extra warning or a second line on standard error fails
    // the case too.
    EXPECT_EQ(p.stderr_text(), "norv_fake_sync_server: " + c.error + "\n");
  }
}

// Follows one process through its whole life: start, commands, a real link, the recorded state,
// then the end. The steps share that process, so the counts checked near the end hold only while a
// single link has been made before them.
TEST(FakeSyncServer, ServesALinkAndAnswersCommands) {
  TempDir t;
  FakeSyncProcess p({"--tls-dir", t.str("tls"), "--lifetime", "60", "--n-frames", "2"});
  ASSERT_TRUE(p.started()) << p.stderr_text();
  // rfind(prefix, 0) == 0 is a starts-with test; the port after the colon is left open because it
  // differs from run to run.
  EXPECT_EQ(p.url().rfind("wss://127.0.0.1:", 0), 0u) << p.url();
  // The path "/v1/sync" is eight characters long, hence the 8.
  EXPECT_EQ(p.url().substr(p.url().size() - 8), "/v1/sync");
  EXPECT_EQ(p.blob_host().rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_EQ(p.ca(), t.str("tls/ca.pem"));
  struct stat st {};
  ASSERT_EQ(::stat(t.str("tls/server.key").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct Case {
    std::string command;
    nlohmann::json answer;
  } cases[] = {
      {"set blob-mode chunked", {{"ok", true}}},
      {"fault close-after-frames 3", {{"ok", true}}},
      {"set blob-mode fast", {{"ok", false},
                              {"error", "blob-mode takes one of length, chunked, close, continue, no-content, redirect, "
                                        "not-found, http10, idle-close, drip, bad-utf8, not \"fast\""}}},
      {"restart soon", {{"ok", false}, {"error", "restart takes a pause from 0 to 60000 ms, not \"soon\""}}},
      {"set stale", {{"ok", false}, {"error", "wrong number of words for set"}}},
      {"dance", {{"ok", false}, {"error", "there is no command called \"dance\""}}},
      {"fault close-after-frames off", {{"ok", false}, {"error", "close-after-frames takes a whole number from 0 to 1000000, not \"off\""}}},
  };
  // All commands go to the same process in table order, so an accepted one still counts for what
  // follows. JSON objects compare by content, so the order of keys in an answer doesn't matter.
  for (const auto& c : cases) EXPECT_EQ(p.command(c.command), c.answer) << c.command;
  // The table set this to 3; it is set again to 100, far above the two frames awaited below,
  // before the link opens.
  ASSERT_EQ(p.command("fault close-after-frames 100"), (nlohmann::json{{"ok", true}}));

  ::setenv("SSL_CERT_FILE", p.ca().c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  {
    // The connection has to come after SSL_CERT_FILE names the test authority. The enclosing block
    // ends the link before the state is read.
    auto link = norv::proto::ws::WsTransport::connect(p.url());
    norv::proto::frames::client::Hello hello{1, "good-token", norv::proto::Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"),
                                             std::vector<uint8_t>(32, 1), 0,
                                             norv::proto::Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a51"), "e2e", {}, 0};
    link->send({hello});
    size_t frames = 0;
    // Waits at most 50 times 100 ms, about five seconds. A recv that yields something other than a
    // frame uses up a turn without being counted.
    for (int i = 0; i < 50 && frames < 2; ++i)
      if (std::holds_alternative<norv::proto::ws::InFrame>(link->recv(100ms))) ++frames;
    EXPECT_EQ(frames, 2u);  // ready and ops_end
  }
  ::unsetenv("SSL_CERT_FILE");
  auto state = p.state();
  EXPECT_EQ(state["hellos"], 1);
  EXPECT_EQ(state["connections"], 1);
  ASSERT_EQ(state["frames"].size(), 1u);
  // Only the start of the recorded frame is compared, which pins the order of its first three keys
  // and their values.
  EXPECT_EQ(state["frames"][0].get<std::string>().rfind(R"({"t":"hello","v":1,"token":"good-token")", 0), 0u);
  // The handshake the link made carries only what the opening handshake needs.
  std::vector<std::string> names;
  for (const auto& h : state["handshakes"][0]["headers"]) names.push_back(h[0]);
  // Sorted so that the order the headers were sent in doesn't matter; the exact comparison still
  // fails on an additional or missing one.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version", "Upgrade"}));

  // Closing its input ends it.
  EXPECT_EQ(p.finish(), 0);
  // Covers the whole run, since the process has ended by now.
  EXPECT_EQ(p.stderr_text(), "");
}

TEST(FakeSyncServer, PlainEndpointAndQuit) {
  TempDir t;
  // The TLS folder is still passed although the endpoint is plain, as the program refuses to start
  // without one.
  FakeSyncProcess p({"--tls-dir", t.str("tls"), "--plain", "--fault", "no-ready"});
  ASSERT_TRUE(p.started()) << p.stderr_text();
  EXPECT_EQ(p.url().rfind("ws://127.0.0.1:", 0), 0u);
  // The answer to quit arrives before the process ends, and the exit status is 0 as it is when the
  // input closes.
  EXPECT_EQ(p.command("quit"), (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(p.finish(), 0);
}
