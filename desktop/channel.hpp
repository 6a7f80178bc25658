#pragma once

// Where a command's stream of messages goes ("onOutput"). Each transport implements send; the
// host reads delivery reports to bound how many messages are in flight, and the transport closes
// the channel when its page goes, so whoever feeds it stops at once instead of at its next send.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace balgin_desktop {

class Channel {
 public:
  virtual ~Channel() = default;

  // Queues one message (the compact JSON text of a render message) for the page, after
  // everything this transport queued before it, answers included. May be called from any
  // thread, possibly while an emulator lock is held, so it must only queue. False when the page
  // or its channel is gone: nothing sent later will arrive.
  virtual bool send(std::string message) = 0;

  // Buffers for messages, handed back and forth so that a stream of updates reuses a few
  // instead of making one per message: whoever feeds the channel writes into buffer(), and the
  // transport gives a message it no longer needs back with recycle(). Any thread.
  std::string buffer() {
    std::lock_guard lock(pool_mutex_);
    if (pool_.empty()) return {};
    std::string b = std::move(pool_.back());
    pool_.pop_back();
    b.clear();
    return b;
  }
  void recycle(std::string message) {
    // A burst's one huge message is not kept around after it.
    if (message.capacity() > kKeptCapacity) return;
    std::lock_guard lock(pool_mutex_);
    if (pool_.size() < kKeptBuffers) pool_.push_back(std::move(message));
  }

  // The transport calls this, from any thread, once for each message the page has taken.
  void delivered() { notify(&Listeners::delivered); }

  // The transport calls this, from any thread, when the page that reads the channel is gone.
  void close() {
    if (!closed_.exchange(true)) notify(&Listeners::closed);
  }
  bool closed() const { return closed_.load(); }

  // Whoever feeds the channel listens for delivery reports and for the page going; empty
  // functions stop listening. A channel already closed reports it at once. Listeners run under
  // the channel's lock, so once listen({}) returns none is running or will run: a listener may
  // refer to an object that goes right after. They must not call back into the channel.
  struct Listeners {
    std::function<void()> delivered;
    std::function<void()> closed;
  };
  void listen(Listeners listeners) {
    std::lock_guard lock(mutex_);
    listeners_ = std::move(listeners);
    if (closed_.load() && listeners_.closed) listeners_.closed();
  }

 private:
  void notify(std::function<void()> Listeners::*which) {
    std::lock_guard lock(mutex_);
    if (const auto& listener = listeners_.*which) listener();
  }

  static constexpr std::size_t kKeptBuffers = 8;
  static constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

  std::mutex mutex_;
  Listeners listeners_;
  std::mutex pool_mutex_;
  std::vector<std::string> pool_;
  std::atomic<bool> closed_{false};
};

}  // namespace balgin_desktop
