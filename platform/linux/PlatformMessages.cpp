/*
 * Returns the kernel's id for the calling thread, narrowed to 32 bits.
 */
#include "platform/PlatformMessages.h"

#include <unistd.h>

namespace qv::platform {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

}  // namespace qv::platform
