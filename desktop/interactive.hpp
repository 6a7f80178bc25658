#pragma once

// One interactive program: its session, the input it has not taken yet, and the reader thread
// that turns its output into render messages.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/channel.hpp"
#include "pty/session.hpp"
#include "sys/fd.hpp"
#include "term/emulator.hpp"

namespace balgin_desktop {

// The emulator and the mutex that guards it; the handle is shared with reader threads.
struct SharedEmulator {
  SharedEmulator(unsigned cols, unsigned rows) : emulator(cols, rows) {}
  std::mutex mutex;
  balgin_term::Emulator emulator;
};

// Input waiting for a program that does not read it yet.
inline constexpr std::size_t kMaxPendingInput = std::size_t{16} << 20;
// What the command thread and one program's reader thread share besides the emulator: the
// wake-up pipe, delivery reports, the stop request and the input queue.
class ProgramLink {
 public:
  // input: a non-blocking handle on the program's terminal.
  static std::expected<std::shared_ptr<ProgramLink>, std::string> create(balgin_sys::Fd input);

  // Never blocks: what the terminal cannot take now waits, in order, up to kMaxPendingInput;
  // the rest is dropped, as a failed write is.
  void write_input(std::string_view data);
  // Writes what the terminal takes now of the waiting input.
  void flush_input();
  bool input_waiting();
  // The program is gone: waiting input is dropped and later input too.
  void close_input();
  std::size_t input_bytes();

  void wake();
  void drain_wake();
  int wake_handle() const { return wake_.read.get(); }

  // The reader counts what it sends; a delivery report counts only against a message sent and
  // not yet reported, so a page that reports too much can never open the bound.
  void note_sent() { sent_.fetch_add(1, std::memory_order_relaxed); }
  void note_delivered();
  std::uint64_t in_flight() const {
    return sent_.load(std::memory_order_relaxed) - delivered_.load(std::memory_order_relaxed);
  }

  void request_stop() {
    stop_.store(true);
    wake();
  }
  bool stop_requested() const { return stop_.load(); }
  void mark_done() { done_.store(true); }
  bool done() const { return done_.load(); }

 private:
  ProgramLink(balgin_sys::Fd input, balgin_sys::Pipe wake)
      : input_fd_(std::move(input)), wake_(std::move(wake)) {}
  // Called with input_mutex_ held.
  std::string_view write_now(std::string_view data);

  balgin_sys::Fd input_fd_;
  balgin_sys::Pipe wake_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};

  std::mutex input_mutex_;
  std::string input_;  // waiting input from input_start_ on
  std::size_t input_start_ = 0;
  bool input_closed_ = false;
};

// The running program as the command thread holds it.
struct Session {
  Session(balgin_pty::PtySession p, std::shared_ptr<ProgramLink> l)
      : pty(std::move(p)), link(std::move(l)) {}
  Session(Session&&) = default;
  Session& operator=(Session&&) = default;
  ~Session() {
    if (link) link->close_input();
  }

  balgin_pty::PtySession pty;
  std::shared_ptr<ProgramLink> link;
};

// Ends a session as closing a terminal window does, without waiting for anything: the reader
// stops, every handle on the terminal closes, the program's process group gets SIGHUP (and
// SIGCONT, should it be stopped), and the shared reaper collects the program whenever it ends.
// A program that ignores the hang-up lives on, detached.
void hang_up(Session session);

// The reader thread's body: reads at most 4096 bytes at a time, feeds the emulator and sends one
// update per read while fewer than max_in_flight are undelivered; when the page is behind it
// keeps feeding and sends one update with everything changed as soon as one is delivered. The
// exit message comes last. A stop request ends it silently. A channel whose page is gone (a
// failed send, or the transport closing it) ends it too, and then on_channel_gone runs on this
// thread so the owner can hang the program up: nobody is left to read what it prints.
void run_reader(balgin_pty::PtyReader reader, std::shared_ptr<Channel> channel,
                std::shared_ptr<SharedEmulator> emulator, std::shared_ptr<ProgramLink> link,
                std::size_t max_in_flight, std::function<void()> on_channel_gone);

}  // namespace balgin_desktop
