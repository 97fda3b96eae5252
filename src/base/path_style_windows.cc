/*
 * Windows build: '\' is the separator written, and a path may begin with a drive or share.
 */
#include "base/path.h"

namespace base::filepath {

const Style kStyle = Style::kWindows;
const char kSeparator = '\\';

}  // namespace base::filepath
