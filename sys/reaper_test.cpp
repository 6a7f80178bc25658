#include "sys/reaper.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sys/fd.hpp"

extern char** environ;

namespace balgin_sys {
namespace {

namespace fs = std::filesystem;

// A shell that ends once `gate` (its standard input) reaches its end.
pid_t spawn_waiting_on(int gate) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, gate, 0);
  char sh[] = "/bin/sh", c[] = "-c", script[] = "read x";
  char* argv[] = {sh, c, script, nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& t : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// 'Z' for a zombie, ' ' for a pid that is gone.
char state_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return ' ';
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? ' ' : line[close + 2];
}

bool all_gone(const std::vector<pid_t>& pids) {
  for (pid_t p : pids)
    if (state_of(p) != ' ') return false;
  return true;
}

TEST(Reaper, OneThreadReapsEveryChildItIsGiven) {
  auto gate = make_pipe();
  ASSERT_TRUE(gate.has_value());
  reap_later(spawn_waiting_on(gate->read.get()));  // the reaper's thread, if it is not there yet
  const std::size_t before = thread_count();
  std::vector<pid_t> pids;
  for (int i = 0; i < 64; ++i) {
    pid_t pid = spawn_waiting_on(gate->read.get());
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
    reap_later(pid);
  }
  EXPECT_EQ(thread_count(), before);
  gate->write.reset();  // every child reads the end and exits
  for (int i = 0; i < 400 && !all_gone(pids); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(all_gone(pids));
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Reaper, HoldsFewDescriptorsHoweverManyChildren) {
  auto gate = make_pipe();
  ASSERT_TRUE(gate.has_value());
  const std::size_t before = open_descriptors();
  std::vector<pid_t> pids;
  for (int i = 0; i < 100; ++i) {
    pid_t pid = spawn_waiting_on(gate->read.get());
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
    reap_later(pid);
  }
  // A child handed over last and already ended: once it is gone, the reaper has taken in every
  // child before it.
  auto ended = make_pipe();
  ASSERT_TRUE(ended.has_value());
  pid_t last = spawn_waiting_on(ended->read.get());
  ended->write.reset();
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(last), &info, WEXITED | WNOWAIT), 0);
  reap_later(last);
  for (int i = 0; i < 400 && state_of(last) != ' '; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(state_of(last), ' ');
  EXPECT_LE(open_descriptors(), before + 40);
  gate->write.reset();
  for (int i = 0; i < 400 && !all_gone(pids); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(all_gone(pids));
}

TEST(Reaper, LeavesOtherChildrenToTheirOwners) {
  auto gate = make_pipe();
  ASSERT_TRUE(gate.has_value());
  pid_t mine = spawn_waiting_on(gate->read.get());
  pid_t handed = spawn_waiting_on(gate->read.get());
  ASSERT_GT(mine, 0);
  ASSERT_GT(handed, 0);
  gate->write.reset();
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(mine), &info, WEXITED | WNOWAIT), 0);
  reap_later(handed);
  for (int i = 0; i < 400 && state_of(handed) != ' '; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(state_of(handed), ' ');
  // Ended before the other was reaped, and still there for its owner to wait for.
  int status = -1;
  EXPECT_EQ(::waitpid(mine, &status, 0), mine);
  EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace
}  // namespace balgin_sys
