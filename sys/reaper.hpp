#pragma once

#include <sys/types.h>

namespace balgin_sys {

// Hands over a child that nobody will wait for: it is reaped once it ends, so it never stays a
// zombie (for at most a fraction of a second once it ends). One thread serves every child handed
// over, however many there are, and holds a bounded number of descriptors for them. It waits for
// these pids alone, never for any child, so the children other owners wait for stay theirs.
void reap_later(pid_t pid);

}  // namespace balgin_sys
