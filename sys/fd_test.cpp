#include "sys/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace balgin_sys {
namespace {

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

}  // namespace
}  // namespace balgin_sys
