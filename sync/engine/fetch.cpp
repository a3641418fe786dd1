// The process-wide transfer limit and its permits, and the pool of workers that fetch and send blobs
// by signed URL and hand the results back when the engine asks.
#include "sync/engine/fetch.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "proto/link_error.hpp"

namespace norv::sync::engine::fetch {

// Jobs go from submit into a queue shared by the pool's workers; each worker pops one, waits for a
// permit counted across the process, runs the transfer and queues a Done that try_take later hands
// back. The queue and the results have separate mutexes, so collecting results does not contend
// with workers waiting for jobs. Dropping a pool closes its queue, discards what has not started
// and joins the threads.
std::function<void()> testing::on_drop;

namespace {

struct Limit {
  std::mutex m;
  std::condition_variable cv;
  uint64_t limit = 4;
  uint64_t active = 0;
};

Limit& the_limit() {
  static Limit* l = new Limit;  // lives as long as the process, workers of any engine included
  return *l;
}

[[noreturn]] void spawn_failed(const std::system_error& e) {
  const std::string text = "norv: internal error: spawn a fetch worker: " + std::string(e.what()) + "\n";
  (void)!::write(2, text.data(), text.size());
  std::_Exit(70);
}

}  // namespace

void set_limit(uint64_t n) {
  Limit& l = the_limit();
  {
    std::lock_guard lock(l.m);
    l.limit = n < 1 ? 1 : n;
  }
  l.cv.notify_all();
}

uint64_t limit() {
  Limit& l = the_limit();
  std::lock_guard lock(l.m);
  return l.limit;
}

uint64_t active() {
  Limit& l = the_limit();
  std::lock_guard lock(l.m);
  return l.active;
}

Permit::Permit() {
  Limit& l = the_limit();
  std::unique_lock lock(l.m);
  // With 4 transfers active and the limit cut to 2, a new permit waits until active has fallen to
  // 1.
  l.cv.wait(lock, [&] { return l.active < l.limit; });
  ++l.active;
}

Permit::~Permit() {
  Limit& l = the_limit();
  {
    std::lock_guard lock(l.m);
    if (l.active > 0) --l.active;
  }
  l.cv.notify_one();
}

FetchPool::FetchPool(std::shared_ptr<proto::blobhost::UrlFetch> client, size_t workers)
    : shared_(std::make_shared<Shared>()) {
  const size_t n = workers < 1 ? 1 : workers;
  shared_->live = n;
  for (size_t i = 0; i < n; ++i) {
    try {
      threads_.emplace_back(work, shared_, client, i);
    } catch (const std::system_error& e) {
      // Letting the exception out would destroy the threads already started while still joinable,
      // which ends in std::terminate without this message.
      spawn_failed(e);
    }
  }
}

FetchPool::~FetchPool() {
  // Set before the queue closes, so a worker woken by the closing drops the remaining jobs instead
  // of running them.
  shared_->stop = true;
  {
    std::lock_guard lock(shared_->m);
    // Changed under the mutex so that a worker between testing its condition and going to sleep
    // cannot miss the wakeup.
    shared_->closed = true;
  }
  shared_->cv.notify_all();
  if (testing::on_drop) testing::on_drop();
  for (auto& t : threads_) t.join();
}

void FetchPool::work(std::shared_ptr<Shared> s, std::shared_ptr<proto::blobhost::UrlFetch> client, size_t n) {
  const std::string name = "norv-fetch-" + std::to_string(n);
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
  for (;;) {
    Job job;
    {
      std::unique_lock lock(s->m);
      s->cv.wait(lock, [&] { return s->closed || !s->jobs.empty(); });
      // An empty queue here means it is closed; jobs still queued at closing are popped first.
      if (s->jobs.empty()) break;
      job = std::move(s->jobs.front());
      s->jobs.pop_front();
    }
    if (s->stop) continue;
    Permit permit;
    // The wait for a permit can be long, so the pool may have begun to stop meanwhile.
    if (s->stop) continue;
    Done d;
    d.kind = job.kind;
    d.cid = job.cid;
    d.socket_fallback = job.socket_fallback;
    try {
      if (job.kind == Job::Kind::Get) {
        d.bytes = client->get(job.url);
      } else {
        client->put(job.url, job.bytes);
        d.bytes = std::move(job.bytes);
      }
    } catch (const proto::LinkError& e) {
      d.error = error::Error::from_link(e);
      if (job.kind == Job::Kind::Put) d.bytes = std::move(job.bytes);
    } catch (const error::Error& e) {
      d.error = e;
      if (job.kind == Job::Kind::Put) d.bytes = std::move(job.bytes);
    }
    if (s->stop) continue;  // the pool is going: nobody takes this result
    std::lock_guard lock(s->results_m);
    s->results.push_back(std::move(d));
  }
  std::lock_guard lock(s->results_m);
  --s->live;
}

void FetchPool::submit(Job job) {
  {
    std::lock_guard lock(shared_->m);
    if (shared_->closed) return;
    {
      // Taken inside the queue's mutex; workers never hold both, so the order cannot deadlock.
      std::lock_guard results(shared_->results_m);
      if (shared_->live == 0) return;
    }
    shared_->jobs.push_back(std::move(job));
  }
  // A refused job returns earlier and is not counted, as no result will come for it.
  ++outstanding_;
  shared_->cv.notify_one();
}

std::optional<Done> FetchPool::try_take() {
  std::lock_guard lock(shared_->results_m);
  if (shared_->results.empty()) return std::nullopt;
  Done d = std::move(shared_->results.front());
  shared_->results.pop_front();
  if (outstanding_ > 0) --outstanding_;
  return d;
}

}  // namespace norv::sync::engine::fetch
