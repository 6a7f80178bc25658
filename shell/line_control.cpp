#include "shell/line_control.hpp"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace balgin_shell {

LineControl::LineControl() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ && !balgin_sys::lift_above_stdio(wake_)) wake_.reset();
}

void LineControl::interrupt() {
  std::lock_guard lock(mu_);
  if (!running_) return;
  interrupted_ = true;
  signal_locked(SIGINT);
  if (wake_) {
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
}

void LineControl::begin_line() {
  consume_wake();  // left by an interrupt of an earlier line that had no more to wait for
  std::lock_guard lock(mu_);
  running_ = true;
  interrupted_ = false;
  job_ = 0;
}

void LineControl::end_line() {
  std::lock_guard lock(mu_);
  running_ = false;
  job_ = 0;
}

bool LineControl::interrupted() const {
  std::lock_guard lock(mu_);
  return interrupted_;
}

void LineControl::set_job(pid_t group) {
  std::lock_guard lock(mu_);
  job_ = group;
  if (interrupted_) signal_locked(SIGINT);
}

void LineControl::clear_job() {
  std::lock_guard lock(mu_);
  job_ = 0;
}

void LineControl::signal_job(int sig) {
  std::lock_guard lock(mu_);
  signal_locked(sig);
}

void LineControl::consume_wake() {
  if (!wake_) return;
  std::uint64_t count;
  (void)!::read(wake_.get(), &count, sizeof count);
}

// Under the lock, so the group cannot be reaped and its number reused in between.
void LineControl::signal_locked(int sig) {
  if (job_ <= 0) return;
  ::killpg(job_, sig);
  if (sig != SIGKILL && sig != SIGCONT) ::killpg(job_, SIGCONT);
}

}  // namespace balgin_shell
