#include "platform/console.h"

namespace platform {

void UseUtf8Console() {}

}  // namespace platform
