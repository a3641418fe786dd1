// The transfer pool: the process-wide limit, worker counts, taking results, dropping a busy
// pool, and the engine's drain of downloads and failed uploads.
#include <condition_variable>
#include <thread>

#include "sync/engine/fetch.hpp"
#include "sync/tests/engine/support.hpp"

namespace enginetest {
namespace {

namespace fetch = norv::sync::engine::fetch;

// A blob client whose transfers wait for a gate and count how many run at once.
struct GatedFetch : norv::proto::blobhost::UrlFetch {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  int running = 0, most = 0, calls = 0;
  std::map<std::string, std::vector<uint8_t>> bodies;  // by URL; others fail

  void enter() {
    std::unique_lock lock(m);
    ++calls;
    most = std::max(most, ++running);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
  }
  void leave() {
    std::lock_guard lock(m);
    --running;
  }
  std::vector<uint8_t> get(const std::string& url) override {
    enter();
    // Let transfers overlap long enough for the limit to matter.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    leave();
    std::lock_guard lock(m);
    if (auto it = bodies.find(url); it != bodies.end()) return it->second;
    throw norv::proto::LinkError::transport("GET " + url + " failed");
  }
  void put(const std::string& url, std::span<const uint8_t>) override {
    enter();
    leave();
    if (url.find("fail") != std::string::npos) throw norv::proto::LinkError::transport("PUT failed");
  }
  void wait_calls(int n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
  }
};

fetch::Job get_job(const std::string& url, uint8_t fill = 1) {
  fetch::Job j;
  j.cid.bytes.fill(fill);
  j.url = url;
  return j;
}

// Waits (boundedly) until the pool has handed back `n` results.
std::vector<fetch::Done> take(fetch::FetchPool& pool, size_t n) {
  std::vector<fetch::Done> out;
  for (int i = 0; i < 20000 && out.size() < n; ++i) {
    if (auto d = pool.try_take())
      out.push_back(std::move(*d));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return out;
}

struct LimitReset {
  ~LimitReset() { fetch::set_limit(4); }
};

TEST(FetchPool, LimitAndWorkerCounts) {
  LimitReset reset;
  EXPECT_EQ(fetch::limit(), 4u) << "before any setting";
  for (auto [set, want] : {std::pair<uint64_t, uint64_t>{0, 1}, {1, 1}, {7, 7}}) {
    fetch::set_limit(set);
    EXPECT_EQ(fetch::limit(), want) << set;
  }
  auto client = std::make_shared<GatedFetch>();
  for (auto [asked, started] : {std::pair<size_t, size_t>{0, 1}, {1, 1}, {3, 3}}) {
    fetch::FetchPool pool(client, asked);
    EXPECT_EQ(pool.workers(), started) << asked;
  }
}

TEST(FetchPool, TwoPoolsShareOneLimit) {
  LimitReset reset;
  fetch::set_limit(2);
  auto client = std::make_shared<GatedFetch>();
  for (int i = 0; i < 16; ++i) client->bodies["u" + std::to_string(i)] = {uint8_t(i)};
  fetch::FetchPool a(client, 4), b(client, 4);
  for (int i = 0; i < 16; ++i) (i % 2 ? a : b).submit(get_job("u" + std::to_string(i)));
  EXPECT_EQ(take(a, 8).size(), 8u);
  EXPECT_EQ(take(b, 8).size(), 8u);
  EXPECT_LE(client->most, 2);
  EXPECT_EQ(fetch::active(), 0u);
  EXPECT_EQ(a.outstanding(), 0u);
}

TEST(FetchPool, LoweredLimitWaitsForRunningTransfers) {
  LimitReset reset;
  fetch::set_limit(3);
  auto client = std::make_shared<GatedFetch>();
  client->open = false;
  for (int i = 0; i < 6; ++i) client->bodies["u" + std::to_string(i)] = {1};
  fetch::FetchPool pool(client, 6);
  for (int i = 0; i < 6; ++i) pool.submit(get_job("u" + std::to_string(i)));
  client->wait_calls(3);
  fetch::set_limit(1);
  {
    std::lock_guard lock(client->m);
    EXPECT_EQ(client->running, 3) << "running transfers keep their slots";
    client->most = 0;
    client->open = true;
  }
  client->cv.notify_all();
  auto done = take(pool, 6);
  EXPECT_EQ(done.size(), 6u);
  // The three that waited ran one at a time under the lowered limit.
  EXPECT_EQ(client->most, 1);
  EXPECT_EQ(fetch::active(), 0u);
}

TEST(FetchPool, TakingAndDropping) {
  auto client = std::make_shared<GatedFetch>();
  {
    fetch::FetchPool pool(client, 1);
    EXPECT_FALSE(pool.try_take());
    EXPECT_EQ(pool.outstanding(), 0u);
    pool.submit(get_job("missing"));
    auto d = take(pool, 1);
    ASSERT_EQ(d.size(), 1u);
    ASSERT_TRUE(d[0].error) << "a failed transfer comes back as a result";
    EXPECT_EQ(d[0].error->message(), "sync transport: GET missing failed");
    EXPECT_FALSE(pool.try_take());
    EXPECT_EQ(pool.outstanding(), 0u);
  }
  // A pool dropped with jobs queued behind a running transfer runs none of them.
  client->open = false;
  client->calls = 0;
  auto pool = std::make_unique<fetch::FetchPool>(client, 1);
  for (int i = 0; i < 11; ++i) pool->submit(get_job("u"));
  client->wait_calls(1);
  // The drop waits for the running transfer, which ends only once the drop has closed the queue.
  fetch::testing::on_drop = [&] {
    {
      std::lock_guard lock(client->m);
      client->open = true;
    }
    client->cv.notify_all();
  };
  pool.reset();
  fetch::testing::on_drop = nullptr;
  EXPECT_EQ(client->calls, 1);
}

class Drain : public EngineTest {};

TEST_F(Drain, DownloadsAndFailedUploads) {
  World w;
  auto server = serve(w);
  auto c = test_config();
  c.fetch_parallel = 2;
  auto e = open(c);
  auto t = link_up(*e, *server);
  EXPECT_EQ(e->drain_fetched(*t), 0u) << "no pool yet";

  auto client = std::make_shared<GatedFetch>();
  const std::string text = "downloaded\n";
  const Cid good = e->crypto().content_id(norv::crypto::as_bytes(text));
  auto sealed = e->crypto().seal(norv::crypto::as_bytes(text));
  client->bodies["https://h/good"] = std::vector<uint8_t>(sealed.begin(), sealed.end());
  ASSERT_TRUE(e->fetch_pool(client));
  // One worker, so the results come back in the order the jobs went in.
  e->pull_side.use_pool(std::make_unique<fetch::FetchPool>(client, 1));
  fetch::Job bad = get_job("https://h/bad", 9), ok = get_job("https://h/good");
  ok.cid = good;
  e->pull_side.downloading(bad.cid);
  e->pull_side.downloading(good);
  e->pull_side.fetch->submit(bad);
  e->pull_side.fetch->submit(ok);
  std::optional<std::string> failure;
  for (int i = 0; i < 5000 && !failure; ++i) {
    try {
      e->drain_fetched(*t);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } catch (const error::Error& err) {
      failure = err.message();
    }
  }
  EXPECT_EQ(failure, "sync transport: GET https://h/bad failed") << "a failed download ends the drain";
  EXPECT_EQ(e->pull_side.in_flight, std::unordered_set<Cid>{good});
  for (int i = 0; i < 2000 && !e->pull_side.blobs.count(good); ++i) {
    e->drain_fetched(*t);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(e->pull_side.blobs.count(good)) << "the next drain takes what waited behind the failure";
  EXPECT_EQ(std::string(e->pull_side.blobs[good].begin(), e->pull_side.blobs[good].end()), text);
  EXPECT_TRUE(e->pull_side.in_flight.empty());

  // A failed upload of a small blob goes over the link instead; a large one's does not. Both
  // leave `need`.
  Cid small, large;
  small.bytes.fill(0x51);
  large.bytes.fill(0x52);
  e->push_side.needs({small, large, small});
  for (auto [cid, fallback] : {std::pair{small, true}, std::pair{large, false}}) {
    fetch::Job j{fetch::Job::Kind::Put, cid, "https://h/fail", {1, 2, 3}, fallback};
    e->pull_side.fetch->submit(j);
  }
  for (int i = 0; i < 2000 && !e->push_side.need.empty(); ++i) {
    e->drain_fetched(*t);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(e->push_side.need.empty());
  for (int i = 0; i < 200 && w.frames_of("blob").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto blobs = w.frames_of("blob");
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_EQ(blobs[0]["cid"], small.to_hex());
}

}  // namespace
}  // namespace enginetest
