#include "sys/reaper.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "sys/fd.hpp"

namespace balgin_sys {

namespace {

// Through syscall: the C library's own declaration is not usable from C++ everywhere.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Whether the child is gone: reaped now, or no longer ours to wait for.
bool reaped(pid_t pid) {
  pid_t done;
  do done = ::waitpid(pid, nullptr, WNOHANG);
  while (done < 0 && errno == EINTR);
  return done != 0;
}

// Each watched child costs the host a descriptor; past this many, the rest are looked at on a
// short clock, so a line of a thousand & commands cannot use up the host's descriptors.
constexpr std::size_t kMostWatched = 32;

class Reaper {
 public:
  static Reaper& instance() {
    // Never destroyed: its thread runs until the process ends, past static destruction.
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  void add(pid_t pid) {
    std::lock_guard lock(mu_);
    if (!started_ && !start()) {
      // Without a thread the child is reaped only if it has already ended.
      (void)reaped(pid);
      return;
    }
    pending_.push_back(pid);
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

 private:
  struct Child {
    pid_t pid;
    Fd exited;  // a pidfd: readable once the child has ended
  };

  bool start() {
    if (!wake_) {
      wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (!wake_ || !lift_above_stdio(wake_)) {
        wake_.reset();
        return false;
      }
    }
    // Signals meant for the host are never delivered to this thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      std::thread([this] { run(); }).detach();
      started_ = true;
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started_;
  }

  void take_pending(std::vector<Child>& watched, std::vector<pid_t>& unwatched) {
    std::uint64_t count;
    (void)!::read(wake_.get(), &count, sizeof count);
    std::vector<pid_t> fresh;
    {
      std::lock_guard lock(mu_);
      fresh.swap(pending_);
    }
    for (pid_t pid : fresh) {
      Fd exited;
      if (watched.size() < kMostWatched) exited.reset(pidfd_open(pid));
      if (exited && lift_above_stdio(exited))
        watched.push_back({pid, std::move(exited)});
      else
        unwatched.push_back(pid);  // looked at on a short clock instead
    }
  }

  [[noreturn]] void run() {
    std::vector<Child> watched;
    std::vector<pid_t> unwatched;
    std::vector<pollfd> fds;
    while (true) {
      fds.assign(1, {wake_.get(), POLLIN, 0});
      for (const auto& c : watched) fds.push_back({c.exited.get(), POLLIN, 0});
      int ready = ::poll(fds.data(), fds.size(), unwatched.empty() ? -1 : 100);
      if (ready < 0) continue;  // EINTR, or a passing shortage of memory
      for (std::size_t i = watched.size(); i-- > 0;)
        if (fds[i + 1].revents != 0 && reaped(watched[i].pid))
          watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
      std::erase_if(unwatched, reaped);
      if (fds[0].revents != 0) take_pending(watched, unwatched);
    }
  }

  std::mutex mu_;
  std::vector<pid_t> pending_;
  Fd wake_;
  bool started_ = false;
};

}  // namespace

void reap_later(pid_t pid) {
  if (pid > 0) Reaper::instance().add(pid);
}

}  // namespace balgin_sys
