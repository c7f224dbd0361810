// Acting as other users in a child process, for tests of what one user can do to another's
// calls. Numbers of no account: only the numbers matter to the system.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace varnok::test {

// Turns this (child) process into `uid` with primary group `gid` and the supplementary `groups`.
inline bool becomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 &&
         ::setuid(uid) == 0;
}

}  // namespace varnok::test
