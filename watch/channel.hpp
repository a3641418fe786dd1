// A small unbounded channel with many senders and one receiver. The receiver learns when the
// last sender is gone, which is how the watcher thread sees that nobody can stop it any more.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace norv::watch {

template <class T>
class Channel {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone; the value is dropped then.
    bool send(T value) const {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
      s_->cv.notify_one();
      return true;
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
    void attach() {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
    void detach() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      if (--s_->senders == 0) s_->cv.notify_all();
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
      s_->queue.clear();
    }

    // The next value; nullopt once the queue is empty and no sender is left.
    std::optional<T> recv() {
      std::unique_lock lock(s_->mu);
      s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
      if (s_->queue.empty()) return std::nullopt;
      T v = std::move(s_->queue.front());
      s_->queue.pop_front();
      return v;
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace norv::watch
