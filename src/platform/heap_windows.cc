#include "platform/heap.h"

#include <malloc.h>

namespace platform {

// The C run-time heap gives its unused blocks back to the system.
void ReleaseFreeMemory() { (void)::_heapmin(); }

}  // namespace platform
