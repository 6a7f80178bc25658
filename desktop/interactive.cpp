#include "desktop/interactive.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/render.hpp"

namespace balgin_desktop {

namespace {

bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The longest prefix of data of at most limit bytes that does not end inside a character.
std::string_view prefix_at_char(std::string_view data, std::size_t limit) {
  if (data.size() <= limit) return data;
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(data[n]) & 0xC0) == 0x80) --n;
  return data.substr(0, n);
}

}  // namespace

std::expected<std::shared_ptr<ProgramLink>, std::string> ProgramLink::create(balgin_sys::Fd input) {
  auto wake = balgin_sys::make_pipe();
  if (!wake) return std::unexpected(std::string("cannot make a wake-up pipe"));
  if (!set_nonblocking(input.get()) || !set_nonblocking(wake->read.get()) ||
      !set_nonblocking(wake->write.get()))
    return std::unexpected(std::string("cannot make the terminal non-blocking"));
  return std::shared_ptr<ProgramLink>(new ProgramLink(std::move(input), std::move(*wake)));
}

std::string_view ProgramLink::write_now(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(input_fd_.get(), data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return data;
    // The program's side is gone: input has nowhere to go.
    input_closed_ = true;
    input_.clear();
    input_start_ = 0;
    return {};
  }
  return data;
}

void ProgramLink::write_input(std::string_view data) {
  {
    std::lock_guard lock(input_mutex_);
    if (input_closed_) return;
    const std::size_t waiting = input_.size() - input_start_;
    if (waiting == 0) {
      input_.clear();
      input_start_ = 0;
      data = write_now(data);
      if (data.empty() || input_closed_) return;
    }
    const std::size_t room = kMaxPendingInput - std::min(kMaxPendingInput, waiting);
    input_.append(prefix_at_char(data, room));
  }
  wake();
}

void ProgramLink::flush_input() {
  std::lock_guard lock(input_mutex_);
  if (input_closed_) return;
  const std::string_view waiting = std::string_view(input_).substr(input_start_);
  const std::string_view left = write_now(waiting);
  if (input_closed_) return;
  input_start_ = input_.size() - left.size();
  if (input_start_ == input_.size()) {
    input_.clear();
    input_start_ = 0;
  } else if (input_start_ > (std::size_t{1} << 20) && input_start_ * 2 > input_.size()) {
    input_.erase(0, input_start_);
    input_start_ = 0;
  }
}

bool ProgramLink::input_waiting() {
  std::lock_guard lock(input_mutex_);
  return input_.size() > input_start_;
}

std::size_t ProgramLink::input_bytes() {
  std::lock_guard lock(input_mutex_);
  return input_.size() - input_start_;
}

void ProgramLink::close_input() {
  std::lock_guard lock(input_mutex_);
  input_closed_ = true;
  std::string().swap(input_);
  input_start_ = 0;
  // This handle alone would keep the terminal allocated after its program is gone.
  input_fd_.reset();
}

void ProgramLink::note_delivered() {
  std::uint64_t delivered = delivered_.load(std::memory_order_relaxed);
  do {
    if (delivered >= sent_.load(std::memory_order_relaxed)) return;
  } while (!delivered_.compare_exchange_weak(delivered, delivered + 1, std::memory_order_relaxed));
  wake();
}

void hang_up(Session session) {
  session.link->request_stop();
  session.link->close_input();
  if (const pid_t pid = session.pty.pid(); pid > 0) {
    // The program has not been waited for, so its pid, which names its process group (it leads
    // a session of its own), cannot have been given to anyone else.
    ::kill(-pid, SIGHUP);
    ::kill(-pid, SIGCONT);
  }
  // Dropping the session closes the terminal and hands the program to the reaper.
}

void ProgramLink::wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing is lost by dropping this one.
  while (::write(wake_.write.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

void ProgramLink::drain_wake() {
  std::array<char, 256> buf;
  while (true) {
    const ssize_t n = ::read(wake_.read.get(), buf.data(), buf.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

void run_reader(balgin_pty::PtyReader reader, std::shared_ptr<Channel> channel,
                std::shared_ptr<SharedEmulator> shared, std::shared_ptr<ProgramLink> link,
                std::size_t max_in_flight, std::function<void()> on_channel_gone) {
  channel->listen({[link] { link->note_delivered(); }, [link] { link->wake(); }});
  const auto room = [&] { return link->in_flight() < max_in_flight; };
  // Called with the emulator mutex held, so the snapshot leaves in the order it was taken. It
  // is written into one of the channel's buffers, which the transport hands back once sent.
  const auto send_update = [&] {
    link->note_sent();
    std::string text = channel->buffer();
    append_render_json(text, shared->emulator, false, true);
    return channel->send(std::move(text));
  };

  bool behind = false;  // output fed since the last update sent
  bool ended = false;
  bool channel_gone = false;
  // While the program draws a frame (mode 2026) its updates wait for the frame's end, or for
  // kFrameWait, so a program that never ends one still shows.
  using Clock = std::chrono::steady_clock;
  constexpr auto kFrameWait = std::chrono::milliseconds(150);
  std::optional<Clock::time_point> frame_since;
  std::array<char, 4096> buf;
  while (!ended && !channel_gone && !link->stop_requested()) {
    std::array<pollfd, 2> fds{};
    fds[0].fd = reader.native_handle();
    fds[0].events = static_cast<short>(POLLIN | (link->input_waiting() ? POLLOUT : 0));
    fds[1].fd = link->wake_handle();
    fds[1].events = POLLIN;
    int timeout = -1;
    if (frame_since) {
      const auto left = kFrameWait - (Clock::now() - *frame_since);
      timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      ended = true;
      break;
    }
    if (fds[1].revents != 0) link->drain_wake();
    if (link->stop_requested()) break;
    if (channel->closed()) {
      channel_gone = true;
      break;
    }
    if ((fds[0].revents & POLLOUT) != 0) link->flush_input();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      auto n = reader.read(std::span(buf));
      if (!n || *n == 0) {
        ended = true;
        break;
      }
      // What the program has already written more goes into the same update, up to the
      // buffer's size: no waiting, only fewer and fuller messages for a program that writes a
      // line at a time. The end of output, should it come now, is seen by the next read.
      std::size_t got = *n;
      while (got < buf.size()) {
        pollfd more{reader.native_handle(), POLLIN, 0};
        if (poll(&more, 1, 0) <= 0 || (more.revents & POLLIN) == 0) break;
        auto extra = reader.read(std::span(buf).subspan(got));
        if (!extra || *extra == 0) break;
        got += *extra;
      }
      std::string replies;
      {
        std::lock_guard lock(shared->mutex);
        balgin_term::Term& term = shared->emulator.term;
        // Answers left by text the page wrote are nobody's to send; only those to this
        // program's own questions go back to it.
        if (!term.replies().empty()) term.take_replies();
        shared->emulator.feed(std::string_view(buf.data(), got));
        replies = term.take_replies();
        if (term.synchronized_output) {
          if (!frame_since) frame_since = Clock::now();
        } else {
          frame_since.reset();
        }
        if (!frame_since && room()) {
          channel_gone = !send_update();
          behind = false;
        } else {
          behind = true;
        }
      }
      // Written with the emulator's lock released: it is never held with another.
      if (!replies.empty()) link->write_input(replies);
    }
    if (frame_since && Clock::now() - *frame_since >= kFrameWait) frame_since.reset();
    if (behind && !frame_since && !channel_gone && room()) {
      std::lock_guard lock(shared->mutex);
      channel_gone = !send_update();
      behind = false;
    }
  }

  if (ended && !channel_gone && !link->stop_requested()) {
    // The last screen must reach the page even when it is behind: at most one update and the
    // exit message beyond the bound.
    if (behind) {
      std::lock_guard lock(shared->mutex);
      channel_gone = !send_update();
    }
    if (!channel_gone) channel->send(R"({"type":"exit"})");
  }
  channel->listen({});
  link->close_input();
  if (channel_gone && !link->stop_requested() && on_channel_gone) on_channel_gone();
  link->mark_done();
}

}  // namespace balgin_desktop
