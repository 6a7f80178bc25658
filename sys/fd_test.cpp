/*
 * Tests descriptor ownership, pipe creation and complete writes against real kernel descriptors.
 * Numbers are noted before a handle is moved or reset, then the kernel is asked whether they are
 * still open. Some steps touch state of the whole process, namely its standard streams and its
 * SIGPIPE handling.
 */
#include "sys/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace balgin_sys {
namespace {

// F_GETFD changes nothing and fails on a closed number. It cannot tell whether a number has since
// been reused, so ask before anything else is opened.
bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, ClosesWhenTheOwnerGoesAndNotAfterRelease) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.has_value());
  int r = pipe->read.get(), w = pipe->write.get();
  {
    Fd moved = std::move(pipe->read);
    EXPECT_FALSE(pipe->read);
    EXPECT_TRUE(is_open(r));
  }
  EXPECT_FALSE(is_open(r));
  {
    Fd owner = std::move(pipe->write);
    EXPECT_EQ(owner.release(), w);
  }
  // release left -1 in the owner, so its destructor closed nothing and the test must close the
  // number itself.
  EXPECT_TRUE(is_open(w));
  ::close(w);
}

TEST(Fd, PipeEndsAreCloseOnExec) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.has_value());
  EXPECT_TRUE(fcntl(pipe->read.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(pipe->write.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(Fd, MoveAssignmentClosesWhatItHeld) {
  auto a = make_pipe(), b = make_pipe();
  ASSERT_TRUE(a && b);
  int old = a->read.get();
  a->read = std::move(b->read);
  EXPECT_FALSE(is_open(old));
  EXPECT_TRUE(is_open(a->read.get()));
}

TEST(Fd, PipesAndLiftedDescriptorsStayAboveTheStandardStreams) {
  int saved[3];
  // The copies start at 10, clear of the numbers 0 to 2 that are freed next.
  for (int fd = 0; fd < 3; ++fd) saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  auto pipe = make_pipe();
  Fd opened(::open("/dev/null", O_RDONLY));  // takes the lowest free number, 0
  const int opened_at = opened.get();
  auto lifted = lift_above_stdio(opened);
  // Results are only stored until the streams are restored; a failing assertion before that would
  // have nowhere to print.
  const bool stdio_free = !is_open(0) && !is_open(1) && !is_open(2);
  // dup2 does not carry over close-on-exec, so the restored streams are inherited by children
  // again.
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  ASSERT_TRUE(pipe.has_value());
  EXPECT_GT(pipe->read.get(), 2);
  EXPECT_GT(pipe->write.get(), 2);
  EXPECT_TRUE(fcntl(pipe->read.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(pipe->write.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(opened_at, 0);
  EXPECT_TRUE(lifted.has_value());
  EXPECT_GT(opened.get(), 2);
  EXPECT_TRUE(fcntl(opened.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(stdio_free);
}

}  // namespace
// A pipe takes at most its capacity per write, so a larger buffer needs several; a closed reader
// is an error, not a silent partial write.
TEST(Fd, WriteAllGoesOnAfterShortWritesAndReportsAClosedReader) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe);
  const std::string data(256 * 1024, 'x');
  std::string got;
  // 256 KiB is more than a Linux pipe holds by default, so without a reader running alongside, the
  // write would block for good.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe->read.get(), buf, sizeof buf)) > 0;) got.append(buf, n);
  });
  auto written = write_all(pipe->write.get(), data);
  // This must come before the join: the reader's loop ends only when no write end is left open.
  pipe->write.reset();
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(got.size(), data.size());

  auto closed = make_pipe();
  ASSERT_TRUE(closed);
  closed->read.reset();
  // By default SIGPIPE would end the process before write could return EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  auto failed = write_all(closed->write.get(), "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EPIPE);
}

}  // namespace balgin_sys
