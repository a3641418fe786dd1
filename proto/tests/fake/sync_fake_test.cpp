// The link and the blob host client against the stand-in sync service over wss: hello and its
// refusals, seqs and live ops between two devices, commit replays and refusals, blob uploads
// and downloads over the link and through signed URLs, every blob host framing from its log,
// and the injected faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/text/base64.hpp"
#include "proto/blobhost.hpp"
#include "proto/tls.hpp"
#include "proto/ws.hpp"
#include "tests/fakes/sync/fake.hpp"
#include "tests/fakes/sync/faults.hpp"
#include "tests/support/temp_dir.hpp"

using namespace norv::proto;
using namespace norv::proto::ws;
using norv::fakes::sync::Fake;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

const std::string kVault = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
const std::string kDevA = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4aa1";
const std::string kDevB = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4bb2";

// Repeats one digit 64 times, so c has to be a hex digit or from_hex throws. The id is not derived
// from any bytes: the tests upload whatever text they like under it.
cas::Cid cid_of(char c) { return cas::Cid::from_hex(std::string(64, c)); }

std::string text_of(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }
std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One frame or event as a short text, so a sequence compares as one list.
std::string describe(const Inbound& in) {
  // The alternatives that carry no frame are handled first, because std::get<InFrame> below throws
  // on them. A history frame is the one kind without a line of its own, so it falls through to the
  // last return.
  if (auto* b = std::get_if<InBlob>(&in)) return "bytes " + text_of(b->bytes);
  if (std::holds_alternative<Idle>(in)) return "idle";
  if (std::holds_alternative<Closed>(in)) return "closed";
  const auto& v = std::get<InFrame>(in).frame.v;
  using namespace frames::server;
  if (auto* f = std::get_if<Ready>(&v)) return "ready " + std::to_string(f->seq) + " used " + std::to_string(f->storage_used);
  if (auto* f = std::get_if<Op>(&v)) return "op " + std::to_string(f->seq) + " size " + std::to_string(f->op.size);
  if (auto* f = std::get_if<OpsEnd>(&v)) return "ops_end " + std::to_string(f->seq);
  if (auto* f = std::get_if<Accepted>(&v)) return "accepted " + std::to_string(f->seq) + " need " + std::to_string(f->need.size());
  if (auto* f = std::get_if<Rejected>(&v))
    return "rejected " + std::string(frames::text_of(f->code)) + " head " + std::to_string(f->head_seq);
  if (auto* f = std::get_if<Blob>(&v)) return "blob " + std::to_string(f->size) + " in " + std::to_string(f->n_frames);
  if (auto* f = std::get_if<Url>(&v)) return "url " + std::string(frames::text_of(f->method));
  if (auto* f = std::get_if<Pong>(&v)) return "pong " + std::to_string(f->seq);
  if (auto* f = std::get_if<Err>(&v)) return "err " + f->code + (f->fatal ? " fatal" : "");
  return "history";
}

// One device's connection. The constructor only opens the link; a test then calls hello(), or
// sends a hello_frame() it has altered, before it commits or asks for blobs.
struct Client {
  std::unique_ptr<WsTransport> link;
  std::string device;
  // take() appends in order of arrival and nothing clears the list, so back() is the newest URL
  // and the indexes follow the order in which the fake announced them.
  std::vector<frames::server::Url> urls;  // every url frame taken

  Client(const Fake& fake, std::string dev) : link(WsTransport::connect(fake.url())), device(std::move(dev)) {}

  // The defaults form a hello that the fake accepts for kVault. The key hash is 32 bytes of value
  // 1, and a test that wants a refusal changes one field of the returned copy.
  frames::client::Hello hello_frame(int64_t since = 0, std::string token = "good-token") const {
    return {1, std::move(token), Uuid::parse(kVault), std::vector<uint8_t>(32, 1), since, Uuid::parse(device), "test", {}, 0};
  }
  // Items until `n` arrived, the link ended or it went quiet for a second.
  std::vector<std::string> take(size_t n) {
    std::vector<std::string> got;
    // Ten idle waits of 100 ms make up the quiet second. The count is not reset when an item
    // arrives, so it adds up over the whole call, and asking for more items than come costs about
    // a second.
    for (int quiet = 0; got.size() < n && quiet < 10;) {
      try {
        auto in = link->recv(100ms);
        if (std::holds_alternative<Idle>(in)) {
          ++quiet;
          continue;
        }
        // The URL is saved here because describe() keeps just its method in the text line.
        if (auto* f = std::get_if<InFrame>(&in))
          if (auto* u = std::get_if<frames::server::Url>(&f->frame.v)) urls.push_back(*u);
        got.push_back(describe(in));
        if (got.back() == "closed") break;
      } catch (const LinkError& e) {
        // A link error becomes an item of its own and reading goes on, so a test can see what
        // follows it, such as "failed: ..." and then "closed".
        got.push_back(std::string("failed: ") + e.what());
      }
    }
    return got;
  }
  // Sends a hello and reads until ops_end, so that a later take() starts behind the backlog. A
  // first item other than ready, such as a refusal, is returned at once. It may be called again on
  // the same link.
  std::vector<std::string> hello(int64_t since = 0) {
    link->send({hello_frame(since)});
    auto got = take(1);
    if (got.empty() || got[0].rfind("ready", 0) != 0) return got;
    // The length of the backlog is not known beforehand, so items are taken one by one; a quiet
    // second also ends the loop.
    for (auto more = take(1); !more.empty(); more = take(1)) {
      got.push_back(more[0]);
      if (more[0].rfind("ops_end", 0) == 0) break;
    }
    return got;
  }
};

// The size also picks the path: its last digit, repeated twelve times, ends the path id. Size 3
// gives 333333333333, while sizes 1, 11 and 101 all name the same file.
frames::FileOp put(uint64_t size, std::vector<cas::Cid> cids) {
  frames::FileOp op;
  op.path_id = Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-" + std::string(12, char('0' + size % 10)));
  op.path_hash = cid_of('c').bytes;
  op.enc_path = {1, 2};
  op.size = size;
  // One cid means the file is a single blob; any other number goes into the chunk list.
  if (cids.size() == 1) op.cid = cids[0];
  else op.chunks = cids;
  return op;
}

// id is the last group of the UUID and needs twelve hex digits. Sending the same id again makes
// the commit a replay of the earlier one.
frames::ClientFrame commit(const std::string& id, int64_t base, std::vector<frames::FileOp> ops) {
  return {frames::client::Commit{Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-" + id), base, std::move(ops)}};
}

// The certificates are made once for the whole suite, while each test gets a fake of its own with
// an empty store and default switches.
class SyncFake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because the certificate files are written into it; the teardown
    // deletes the two in the reverse order.
    dir_ = new norv::test_support::TempDir({.prefix = "norv-fake", .pid_name = true});
    ca_ = new norv::fakes::sync::TestCa(norv::fakes::sync::make_test_ca(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }
  // The test CA has to be in SSL_CERT_FILE before a client connects, or the fake's certificate
  // would not verify. Some tests call this again in a loop: the new fake is built first, then the
  // assignment destroys the old one.
  void SetUp() override {
    ::unsetenv("SSL_CERT_DIR");
    ::setenv("SSL_CERT_FILE", ca_->ca_pem.c_str(), 1);
    Fake::Options o;
    o.cert_pem = ca_->cert_pem;
    o.key_pem = ca_->key_pem;
    fake_ = std::make_unique<Fake>(o);
  }
  void TearDown() override {
    fake_.reset();
    ::unsetenv("SSL_CERT_FILE");
  }
  std::unique_ptr<Fake> fake_;
  static inline norv::test_support::TempDir* dir_ = nullptr;
  static inline norv::fakes::sync::TestCa* ca_ = nullptr;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(SyncFake, HelloRefusalsThenReadyWithTheBacklog) {
  Client a(*fake_, kDevA);
  a.link->send({a.hello_frame(0, "stolen")});
  EXPECT_EQ(a.take(1), Lines{"err bad_token fatal"});
  // The fatal err did not end the connection: this hello goes over the same link and is accepted.
  EXPECT_EQ(a.hello(), (Lines{"ready 0 used 0", "ops_end 0"}));
  a.link->send(commit("000000000001", 0, {put(3, {cid_of('a')}), put(4, {cid_of('b')})}));
  // Each op takes a seq, and the answer carries the last one, here 2. Neither blob has been
  // uploaded, so both are needed.
  EXPECT_EQ(a.take(1), Lines{"accepted 2 need 2"});

  // The key hash is the one the vault registered with.
  Client b(*fake_, kDevB);
  auto wrong = b.hello_frame();
  wrong.key_hash = std::vector<uint8_t>(32, 2);
  b.link->send({wrong});
  // The refused hello left nothing behind that hinders the next one on this link.
  EXPECT_EQ(b.take(1), Lines{"err key_mismatch"});
  // The backlog holds what came after since_seq, own ops included.
  EXPECT_EQ(b.hello(1), (Lines{"ready 2 used 0", "op 2 size 4", "ops_end 2"}));
  EXPECT_EQ(a.hello(0), (Lines{"ready 2 used 0", "op 1 size 3", "op 2 size 4", "ops_end 2"}));
  auto shot = fake_->snapshot();
  // Three hellos from a and two from b over two connections; the two refused ones count as well.
  EXPECT_EQ(shot["hellos"], 5);
  EXPECT_EQ(shot["connections"], 2);
  EXPECT_EQ(shot["head"], 2);
}

TEST_F(SyncFake, TokensPerVaultAndTheOneEndpointPath) {
  const std::string other_vault = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a99";
  // The same 32 bytes that hello_frame sends as key hash, so the token is the one thing that can
  // be refused here.
  std::string key = norv::text::base64_encode(std::vector<uint8_t>(32, 1));
  fake_->add_vault(other_vault, key, {"vault-token"});
  Client a(*fake_, kDevA);
  auto hello = a.hello_frame();
  hello.vault_id = Uuid::parse(other_vault);
  a.link->send({hello});  // the server's token is not this vault's
  EXPECT_EQ(a.take(1), Lines{"err bad_token fatal"});
  hello.token = "vault-token";
  a.link->send({hello});
  EXPECT_EQ(a.take(2), (Lines{"ready 0 used 0", "ops_end 0"}));

  std::string url = fake_->url();
  try {
    // Cuts the last eight characters, the whole endpoint path, and puts another path of the same
    // length in their place.
    WsTransport::connect(url.substr(0, url.size() - 8) + "/v2/sync");
    ADD_FAILURE() << "connected";
  } catch (const LinkError& e) {
    EXPECT_STREQ(e.what(), "cannot connect: HTTP error: the server refused the upgrade");
  }
  // Index 0 is the handshake of a; the refused upgrade is logged behind it.
  EXPECT_EQ(fake_->snapshot()["handshakes"][1]["target"], "/v2/sync");
}

TEST_F(SyncFake, LiveOpsAndLowerSeqsBeforeAccepted) {
  Client a(*fake_, kDevA), b(*fake_, kDevB);
  a.hello();
  b.hello();
  // Without this, b's commit below would be refused as stale, since its base is 0 while the head
  // is already 1.
  fake_->set("stale", "off");
  a.link->send(commit("000000000001", 0, {put(1, {cid_of('a')})}));
  EXPECT_EQ(a.take(1), Lines{"accepted 1 need 1"});
  // B commits before it has read A's op: that op still reaches it before its answer.
  b.link->send(commit("000000000002", 0, {put(2, {cid_of('b')}), put(3, {cid_of('c')})}));
  // The order matters to a client that moves its cursor to the accepted seq: had "accepted 3" come
  // first, op 1 would arrive behind the cursor.
  EXPECT_EQ(b.take(2), (Lines{"op 1 size 1", "accepted 3 need 2"}));
  EXPECT_EQ(a.take(2), (Lines{"op 2 size 2", "op 3 size 3"}));  // live, one seq per op
  EXPECT_EQ(a.take(1), Lines{});                               // own ops are not echoed

  // From here on the ops of one commit share a seq: the head goes from 3 to 4 although two ops
  // follow.
  fake_->set("seq-per-commit", "on");
  a.link->send(commit("000000000003", 3, {put(4, {cid_of('d')}), put(5, {cid_of('e')})}));
  EXPECT_EQ(a.take(1), Lines{"accepted 4 need 2"});
  EXPECT_EQ(b.take(2), (Lines{"op 4 size 4", "op 4 size 5"}));
}

TEST_F(SyncFake, CommitReplaysAndRefusals) {
  Client a(*fake_, kDevA), b(*fake_, kDevB);
  a.hello();
  b.hello();
  a.link->send(commit("000000000001", 0, {put(1, {cid_of('a')})}));
  EXPECT_EQ(a.take(1), Lines{"accepted 1 need 1"});
  // The upload changes the answer to the replay below: the seq stays 1, but the need is worked out
  // again from the blobs held and drops from 1 to 0.
  a.link->send_blob(cid_of('a'), bytes_of("sealed"));
  a.link->send(commit("000000000001", 0, {put(1, {cid_of('a')})}));
  EXPECT_EQ(a.take(1), Lines{"accepted 1 need 0"});  // a known commit is answered again
  // The id is the same but the op differs in size and path, so it is not taken for a replay.
  a.link->send(commit("000000000001", 0, {put(9, {cid_of('a')})}));
  EXPECT_EQ(a.take(1), Lines{"err replay_mismatch"});
  EXPECT_EQ(b.take(1), Lines{"op 1 size 1"});

  // A row may turn one switch, inject one fault, or do neither; empty strings mean that nothing is
  // set. The answer is the single line that the commit gets back.
  struct Case {
    std::string name, set, value, fault, arg;
    frames::FileOp op;
    std::string answer;
  } cases[] = {
      {"planned before another device's op", "", "", "", "", put(2, {cid_of('b')}), "rejected stale head 1"},
      {"file over max-file", "max-file", "10", "", "", put(11, {cid_of('b')}), "rejected too_big head 1"},
      {"over the storage limit", "storage-limit", "100", "", "", put(101, {cid_of('b')}), "rejected quota head 1"},
      {"more ops than max-ops", "max-ops", "1", "", "", put(2, {cid_of('b')}), "err too_many_ops"},
      {"an older key epoch", "epoch", "2", "", "", put(2, {cid_of('b')}), "err stale_epoch"},
      {"storage full", "", "", "storage-full", "", put(2, {cid_of('b')}), "rejected quota head 1"},
      {"refused on purpose", "", "", "refuse", "too_big", put(2, {cid_of('b')}), "rejected too_big head 1"},
      {"refused on purpose by err", "", "", "refuse", "too_many_ops", put(2, {cid_of('b')}), "err too_many_ops"},
  };
  int n = 10;
  for (auto& c : cases) {
    // The clients a and b belong to the fake that this replaces and are not used again; each row
    // opens its own pair.
    SetUp();  // a fresh fake for each case
    Client d(*fake_, kDevA), other(*fake_, kDevB);
    d.hello();
    other.hello();
    other.link->send(commit("000000000001", 0, {put(1, {cid_of('a')})}));
    other.take(1);
    // Left unread, this op would be taken for the answer to the commit.
    d.take(1);  // the live op
    // The first row alone tests the stale check and commits on base 0 behind head 1. The others
    // commit on base 1, the current head, so their refusal comes from the switch or the fault.
    fake_->set("stale", c.name == cases[0].name ? "on" : "off");
    if (!c.set.empty()) fake_->set(c.set, c.value);
    if (!c.fault.empty()) fake_->fault(c.fault, c.arg);
    std::vector<frames::FileOp> ops{c.op};
    // A limit of one op needs a second op to be exceeded.
    if (c.set == "max-ops") ops.push_back(put(3, {cid_of('c')}));
    // n runs from 11 upwards, so its two digits fill the id to the twelve that commit() needs.
    d.link->send(commit("0000000000" + std::to_string(++n), c.name == cases[0].name ? 0 : 1, ops));
    EXPECT_EQ(d.take(1), Lines{c.answer}) << c.name;
  }
}

TEST_F(SyncFake, BlobsOverTheLinkAndThroughSignedUrls) {
  Client a(*fake_, kDevA), b(*fake_, kDevB);
  a.hello();
  b.hello();
  // The file's size decides, not the blob's: "first" and "small" are both five bytes, but "first"
  // belongs to a file of 200 and travels by URL.
  fake_->set("url-threshold", "100");
  // Splits downloads over the link into three binary frames; the client still gets them as one
  // piece, "bytes small".
  fake_->set("n-frames", "3");
  // Chunks of a large file get PUT URLs after the answer; small files come over the link.
  a.link->send(commit("000000000001", 0, {put(200, {cid_of('a'), cid_of('b')}), put(5, {cid_of('c')})}));
  EXPECT_EQ(a.take(3), (Lines{"accepted 2 need 3", "url put", "url put"}));
  for (size_t i = 0; i < 2; ++i) a.link->put_url(a.urls[i].url, bytes_of(i ? "second" : "first"));
  a.link->send_blob(cid_of('c'), bytes_of("small"));
  // The link keeps its order, so the pong shows that the blob sent before it has been taken in.
  // Without this wait, b could ask for it too early.
  a.link->send({frames::client::Ping{}});
  EXPECT_EQ(a.take(1), Lines{"pong 2"});

  // Takes the two live ops of a's commit, so that the answers to the Want come next.
  b.take(2);
  b.link->send({frames::client::Want{{cid_of('c'), cid_of('a'), cid_of('e')}}});
  // The answers follow the order of the cids asked for. Nobody committed the last one, and its
  // absence is reported without spoiling the other two.
  EXPECT_EQ(b.take(4), (Lines{"blob 5 in 3", "bytes small", "url get", "err blob_absent"}));
  EXPECT_EQ(text_of(b.link->pool()->get(b.urls.at(0).url)), "first");
  // A URL the fake did not sign is refused.
  std::string forged = b.urls.at(0).url.substr(0, b.urls.at(0).url.find("?sig=")) + "?sig=999";
  try {
    b.link->pool()->get(forged);
    ADD_FAILURE() << "forged URL";
  } catch (const LinkError& e) {
    EXPECT_STREQ(e.what(), "the blob host answered 404");
  }
  auto shot = fake_->snapshot();
  // Uploads by URL and over the link end up in the same store.
  EXPECT_EQ(shot["vaults"][kVault]["blobs"].size(), 3u);
  auto http = shot["http"];
  // Two uploads and two downloads; the request with the forged signature was refused but is logged
  // too.
  ASSERT_EQ(http.size(), 4u);
  EXPECT_EQ(http[0]["method"], "PUT");
  EXPECT_EQ(http[0]["body_size"], 5);
  EXPECT_EQ(http[2]["method"], "GET");
  // One kept-alive connection per link's pool.
  EXPECT_EQ(http[0]["connection"], http[1]["connection"]);
  EXPECT_EQ(http[2]["connection"], http[3]["connection"]);
  EXPECT_EQ(shot["http_connections"], 2);
}

TEST_F(SyncFake, BlobHostFramings) {
  Client a(*fake_, kDevA);
  a.hello();
  // With a threshold of 0, even a file of one blob goes through a signed URL.
  fake_->set("url-threshold", "0");
  std::string body(70000, 'z');  // past one chunk and the 8 KiB window
  // The marker shows that the start of the body is in place: long results are compared as first
  // character plus length, here "A70000".
  body[0] = 'A';
  a.link->send(commit("000000000001", 0, {put(70000, {cid_of('a')})}));
  EXPECT_EQ(a.take(2), (Lines{"accepted 1 need 1", "url put"}));
  a.link->put_url(a.urls.at(0).url, bytes_of(body));
  const std::string kRedirect = "the blob host answered with a redirect; norv never follows one, because a signed URL "
                                "authorises exactly one host to receive this vault's ciphertext";
  // A connection goes back to the pool when the exchange ended cleanly and the host keeps it open.
  // The modes close and http10 end it, and the error rows leave none behind either.
  struct Case {
    std::string mode, result;
    size_t idle;  // connections left in the pool
  } cases[] = {
      {"length", body, 1},
      {"chunked", body, 1},
      {"close", body, 0},
      {"continue", body, 1},
      {"http10", body, 0},
      {"drip", body, 1},
      {"no-content", "", 1},
      {"redirect", kRedirect, 0},
      {"not-found", "the blob host answered 404", 0},
      {"bad-utf8", "cannot read the blob response head: stream did not contain valid UTF-8", 0},
  };
  for (const auto& c : cases) {
    fake_->set("blob-mode", c.mode);
    a.link->send({frames::client::Want{{cid_of('a')}}});
    // take() has stored the new URL by now, which is why urls.back() below belongs to this round.
    ASSERT_EQ(a.take(1), Lines{"url get"}) << c.mode;
    // A new pool for each row, so that idle_count() speaks of this one response and not of
    // connections left by earlier rows.
    blobhost::BlobPool pool(tls::client_context());
    std::string got;
    try {
      got = text_of(pool.get(a.urls.back().url));
    } catch (const LinkError& e) {
      got = e.what();
    }
    // Results over 100 characters are shortened on both sides, so that a failure does not print
    // 70000 letters. The redirect text is long enough to be shortened too; the other errors are
    // compared in full.
    EXPECT_EQ(got.size() > 100 ? got.substr(0, 1) + std::to_string(got.size()) : got,
              c.result.size() > 100 ? c.result.substr(0, 1) + std::to_string(c.result.size()) : c.result)
        << c.mode;
    EXPECT_EQ(pool.idle_count(), c.idle) << c.mode;
  }

  // The host closes a kept connection that idles: the next request finds it stale and is sent
  // once more on a new connection.
  fake_->set("blob-mode", "idle-close");
  // Both requests below have to share this pool, since the second is meant to find the connection
  // that the first one left.
  blobhost::BlobPool pool(tls::client_context());
  a.link->send({frames::client::Want{{cid_of('a')}}});
  a.take(1);
  EXPECT_EQ(pool.get(a.urls.back().url).size(), body.size());
  auto shot = fake_->snapshot();
  size_t before = shot["http_connections"];
  // Waits until the fake itself has closed the connection. Asking again sooner could reuse it
  // while it is still open, and the retry would go untested.
  ASSERT_TRUE(fake_->wait_http_closed(shot["http"].back()["connection"], 20s)) << "the host never closed the idle connection";
  EXPECT_EQ(pool.get(a.urls.back().url).size(), body.size());
  // Exactly one more connection: the stale one was given up and the request went through on the
  // first new one.
  EXPECT_EQ(fake_->snapshot()["http_connections"], before + 1);
  EXPECT_EQ(pool.idle_count(), 1u);
}

// Every row stores the same two ops and one blob through a first client, then injects one fault
// and compares what a second client sees. "used 5" is the one uploaded blob; the six bytes of the
// other file were never sent.
TEST_F(SyncFake, InjectedFaults) {
  struct Case {
    std::string fault, arg;
    bool with_blob;  // the fault needs a blob on its way
    Lines after_hello;
  } cases[] = {
      {"no-ready", "", false, {}},
      {"fatal-err", "", false, {"err server_error fatal"}},
      {"close-after-frames", "1", false, {"ready 2 used 5", "closed"}},
      {"bad-text", "", false, {"failed: server sent a frame we cannot parse", "closed"}},
      {"unannounced-binary", "", false, {"ready 2 used 5", "op 1 size 5", "op 2 size 6", "ops_end 2"}},
      {"dup-ops", "", false, {"ready 2 used 5", "op 1 size 5", "op 1 size 5", "op 2 size 6", "op 2 size 6", "ops_end 2"}},
      {"reorder-ops", "", false, {"ready 2 used 5", "op 2 size 6", "op 1 size 5", "ops_end 2"}},
      {"wrong-bytes", "", true, {"blob 5 in 1", "bytes )eald"}},
      {"close-mid-blob", "", true, {"blob 5 in 1", "closed"}},
  };
  for (const auto& c : cases) {
    SetUp();
    {
      Client a(*fake_, kDevA);
      a.hello();
      a.link->send(commit("000000000001", 0, {put(5, {cid_of('a')}), put(6, {cid_of('b')})}));
      a.take(1);
      a.link->send_blob(cid_of('a'), bytes_of("seald"));
      a.link->send({frames::client::Ping{}});
      a.take(1);  // the blob is stored once the ping is answered
    }
    Client b(*fake_, kDevB);
    // Set after the first client has finished, so the fault cannot strike the preparation, and
    // before the second one says hello.
    fake_->fault(c.fault, c.arg);
    Lines got;
    // These faults act on a download, so the hello has to pass normally first. With wrong-bytes
    // the link hands over the altered first byte as it came: "seald" arrives as ")eald".
    if (c.with_blob) {
      b.hello();
      b.link->send({frames::client::Want{{cid_of('a')}}});
      got = b.take(2);
    } else {
      b.link->send({b.hello_frame()});
      // Six is the longest list, that of dup-ops. Shorter ones end at "closed" or after a quiet
      // second, which is also how no-ready yields an empty list.
      got = b.take(6);
    }
    // Cuts off the parser's detail. The search starts at 10 to skip the colon in "failed: ", which
    // stands at index 6.
    if (c.fault == "bad-text" && !got.empty()) got[0] = got[0].substr(0, got[0].find(": ", 10));
    EXPECT_EQ(got, c.after_hello) << c.fault;
  }
}

TEST_F(SyncFake, RestartKeepsTheStore) {
  auto a = std::make_unique<Client>(*fake_, kDevA);
  a->hello();
  a->link->send(commit("000000000001", 0, {put(1, {cid_of('a')})}));
  a->take(1);
  fake_->restart(100ms);
  // Dropped without a Close message: an end of stream or a reset, whichever the socket saw.
  auto end = a->take(1);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_TRUE(end[0] == "closed" || end[0].rfind("failed: IO error: ", 0) == 0) << end[0];
  a.reset();
  std::unique_ptr<Client> again;
  // The fake refuses connections while it is down, so up to 50 attempts are made with 50 ms
  // between them.
  for (int i = 0; i < 50 && !again; ++i) {
    try {
      again = std::make_unique<Client>(*fake_, kDevA);
    } catch (const LinkError&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->hello(), (Lines{"ready 1 used 0", "op 1 size 1", "ops_end 1"}));
  again->link->send(commit("000000000001", 0, {put(1, {cid_of('a')})}));
  // The commit id survived the restart as well: the replay gets its old seq 1 instead of a new
  // one, and the blob is still needed because it was never sent.
  EXPECT_EQ(again->take(1), Lines{"accepted 1 need 1"});
}

TEST_F(SyncFake, ServerPingsAreAnsweredWithTheirPayload) {
  // Set before the client connects, so that its connection starts with the short interval.
  fake_->set("ping-ms", "100");
  Client a(*fake_, kDevA);
  a.hello();
  std::vector<std::string> pongs;
  // Each round reads the link for a while and then asks the fake which pongs it has seen; the
  // limit of 40 keeps a client that does not answer from hanging the test.
  for (int i = 0; i < 40 && pongs.size() < 2; ++i) {
    a.take(1);
    pongs = fake_->snapshot()["pongs"].get<std::vector<std::string>>();
  }
  ASSERT_GE(pongs.size(), 2u);
  // The payload is numbered per ping, so an answer with an empty or fixed payload would not match.
  EXPECT_EQ(pongs[0], "norv-fake-1");
  EXPECT_EQ(pongs[1], "norv-fake-2");
}

// The one list of fault names against what reads it: the fault command takes each name with a
// value of its kind (and a flag no value), the usage text names each once, and the soak draws
// the same faults in the same order, so that a seed found before replays the same faults.
TEST_F(SyncFake, FaultNamesAgreeWithTheCommandTheUsageAndTheSoak) {
  using norv::fakes::sync::FaultValue;
  using norv::fakes::sync::kFaultNames;
  using norv::fakes::sync::SwitchError;
  const std::string help = norv::fakes::sync::switch_help();
  // Starts at the list of faults, so that names in the text before it are not counted.
  const std::string listing = help.substr(help.find("faults ("));
  std::vector<std::string> soak;
  for (const auto& k : kFaultNames) {
    const std::string name(k.name);
    // A value that suits the kind: a number, one of the reject codes, or nothing for a flag.
    const std::string value = k.value == FaultValue::Count ? "3" : k.value == FaultValue::Code ? "quota" : "";
    EXPECT_NO_THROW(fake_->fault(name, value)) << name;
    if (k.value == FaultValue::None) EXPECT_THROW(fake_->fault(name, "1"), SwitchError) << name;
    size_t seen = 0;
    // Counts whole words: a space before, and a comma, space, line break or the end of the text
    // after. A name that merely begins a longer one is therefore not counted.
    for (size_t at = listing.find(" " + name); at != std::string::npos; at = listing.find(" " + name, at + 1)) {
      const char after = at + 1 + name.size() < listing.size() ? listing[at + 1 + name.size()] : '\n';
      seen += after == ',' || after == ' ' || after == '\n';
    }
    EXPECT_EQ(seen, 1u) << name;
    if (k.soak) soak.push_back(name);
  }
  // The order comes from kFaultNames, so moving an entry in that table, or marking another one for
  // the soak, changes what a seed replays and fails here.
  EXPECT_EQ(soak, (Lines{"close-after-frames", "close-mid-blob", "wrong-bytes", "dup-ops", "reorder-ops", "refuse", "corrupt-stored"}));
}

TEST_F(SyncFake, SwitchRefusals) {
  struct Case {
    std::string kind, name, value, error;
  } cases[] = {
      {"set", "colour", "red", "there is no switch called \"colour\""},
      {"set", "n-frames", "0", "n-frames takes a whole number from 1 to 1000, not \"0\""},
      {"set", "max-ops", "-1", "max-ops takes a whole number from 0 to 1000000, not \"-1\""},
      {"set", "stale", "yes", "stale takes on or off, not \"yes\""},
      {"set", "blob-mode", "fast",
       "blob-mode takes one of length, chunked, close, continue, no-content, redirect, not-found, http10, idle-close, "
       "drip, bad-utf8, not \"fast\""},
      {"fault", "gremlins", "", "there is no fault called \"gremlins\""},
      {"fault", "no-ready", "2", "the fault no-ready takes no value"},
      {"fault", "refuse", "later", "the fault refuse takes one of stale, quota, too_big, too_many_ops, stale_epoch, not \"later\""},
      {"fault", "close-after-frames", "", "close-after-frames takes a whole number from 0 to 1000000, not \"\""},
  };
  for (const auto& c : cases) {
    try {
      // kind chooses between the two commands. The line after it is reached only if the value was
      // accepted, which is the failure.
      c.kind == "set" ? fake_->set(c.name, c.value) : fake_->fault(c.name, c.value);
      ADD_FAILURE() << c.name;
    } catch (const norv::fakes::sync::SwitchError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}
