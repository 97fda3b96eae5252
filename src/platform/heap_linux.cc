#include "platform/heap.h"

#include <malloc.h>

namespace platform {

// Zero padding asks the allocator to keep back no free space at the heap's top.
void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace platform
