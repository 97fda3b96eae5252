/*
 * POSIX build: '/' is the only separator and paths never carry a volume.
 */
#include "base/path.h"

namespace base::filepath {

const Style kStyle = Style::kPosix;
const char kSeparator = '/';

}  // namespace base::filepath
