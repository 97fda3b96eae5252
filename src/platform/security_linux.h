// The Linux side of security descriptors, for the package's set-up and the
// tests: which group stands for the Users account. The desktop users who run
// the window program are members of the product group "ostrel" (the package
// creates it); the service and they meet through folders of that group
// instead of through folders everyone may write.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>

#include "platform/security.h"

namespace platform {

inline constexpr char kUsersGroupName[] = "ostrel";

// Users are the members of usersGroup; without one, every other account,
// which may then read what Users may read but write nothing.
std::unique_ptr<Security> NewLinuxSecurity(std::optional<gid_t> usersGroup);

}  // namespace platform
