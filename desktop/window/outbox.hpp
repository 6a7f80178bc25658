#pragma once

// The one ordered outbox of a transport. Answers and channel messages are queued from the
// command worker and the reader threads (possibly under an emulator lock, so queuing must never
// block on the page) and handed to the transport on its main-context thread in exactly the order
// they were queued: that order is the order their snapshots were taken.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <glib.h>

namespace balgin_desktop {

template <class Item>
class Outbox : public std::enable_shared_from_this<Outbox<Item>> {
 public:
  using Sink = std::function<void(Item&)>;

  // The sink runs on the thread that iterates context, once per item, in queue order.
  static std::shared_ptr<Outbox> create(GMainContext* context, Sink sink) {
    return std::shared_ptr<Outbox>(new Outbox(context, std::move(sink)));
  }

  ~Outbox() { g_main_context_unref(context_); }
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // From any thread. False once the outbox is closed: the item is dropped.
  bool push(Item item) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
      wake = !wake_pending_;
      wake_pending_ = true;
    }
    // An idle source rather than g_main_context_invoke: on the main thread itself invoke would
    // run the sink inside push, ahead of items an earlier wake has not delivered yet.
    if (wake) {
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(
          source, &Outbox::drain, new std::shared_ptr<Outbox>(this->shared_from_this()),
          [](gpointer self) { delete static_cast<std::shared_ptr<Outbox>*>(self); });
      g_source_attach(source, context_);
      g_source_unref(source);
    }
    return true;
  }

  // Drops what is queued and refuses everything later (the page is gone).
  void close() {
    std::deque<Item> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(items_);
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  Outbox(GMainContext* context, Sink sink)
      : context_(g_main_context_ref(context)), sink_(std::move(sink)) {}

  static gboolean drain(gpointer data) {
    auto& self = *static_cast<std::shared_ptr<Outbox>*>(data);
    std::deque<Item> batch;
    {
      std::lock_guard lock(self->mutex_);
      batch.swap(self->items_);
      self->wake_pending_ = false;
    }
    // A later push schedules a new source, which runs after this one returns, so order holds
    // across batches.
    for (Item& item : batch) {
      if (self->closed()) break;
      self->sink_(item);
    }
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  Sink sink_;
  std::mutex mutex_;
  std::deque<Item> items_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace balgin_desktop
