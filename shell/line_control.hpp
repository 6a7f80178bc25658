#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>

#include "sys/fd.hpp"

namespace balgin_shell {

// Stops the line a shell is running, from any thread, without the shell's own lock: the thread
// that runs the line holds that lock for as long as the line runs.
//
// Each foreground pipeline of a line runs as a process group of its own, as a job does in any
// shell. An interrupt sends SIGINT to that group, ends the line with status 130 and runs nothing
// more of it. A program that outlives the SIGINT by kGrace gets SIGTERM, and one that outlives
// that by kGrace more gets SIGKILL, so no program can hold the line forever; each of these
// signals also goes to the whole group, followed by SIGCONT for a program that was stopped.
// Pipelines started in the background are never signalled.
class LineControl {
 public:
  static constexpr std::chrono::milliseconds kGrace{1000};

  LineControl();
  LineControl(const LineControl&) = delete;
  LineControl& operator=(const LineControl&) = delete;

  // Does nothing when no line is running.
  void interrupt();

  // The rest is the running line's side.

  void begin_line();
  void end_line();
  bool interrupted() const;
  // The foreground job that an interrupt reaches; when the line was interrupted while the job
  // was being started, the job is sent SIGINT now.
  void set_job(pid_t group);
  // Before the job's children are waited for: once its leader is reaped, its group number may
  // name someone else's group.
  void clear_job();
  // To the current job's group, if there is one.
  void signal_job(int sig);
  // Readable after an interrupt until `consume_wake`; -1 when the system gave no descriptor for
  // it, and the line then looks at `interrupted` on a short clock.
  int wake_fd() const { return wake_.get(); }
  void consume_wake();

 private:
  void signal_locked(int sig);

  mutable std::mutex mu_;
  bool running_ = false;
  bool interrupted_ = false;
  pid_t job_ = 0;
  balgin_sys::Fd wake_;
};

}  // namespace balgin_shell
