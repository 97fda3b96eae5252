/*
 * Returns the version and commit strings stamped in by build_stamp.h.
 */
#include "base/build_info.h"

#include "build_stamp.h"

namespace base {

std::string_view BuildVersion() { return OSTREL_BUILD_VERSION; }
std::string_view BuildCommit() { return OSTREL_BUILD_COMMIT; }

}  // namespace base
