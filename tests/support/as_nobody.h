// Running a piece of a test as a user who is not root, for what root would see through: files it
// may not read, device nodes it may not open, groups it is not in. CI runs the tests as root.
// POSIX only.
//
// Thread-safety: forks; call it while the test runs no other thread.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_AS_NOBODY_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_AS_NOBODY_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace flash_migration::testing {

// Runs `f` in a child that has given root up for the user nobody, with `groups` as its groups
// (the first is its own group; none given: nobody's own group alone), and gives what `f` returns.
// With a `group_database`, the child sees that file as /etc/group, in a mount namespace of its
// own (Linux; the rest of the system sees no change). Without root, `f` runs in this process as
// it is. The child runs no program, so it needs nothing of the build tree; what `f` reads must be
// readable by nobody. A child that fails is a test failure.
std::string as_nobody(const std::function<std::string()>& f, const std::vector<gid_t>& groups = {},
                      const std::string& group_database = {});

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_AS_NOBODY_H_
