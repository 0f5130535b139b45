// The library's start and end: the engine's units start in dependency order on the loading thread
// and end in reverse order when the library is unloaded, the export unit first.
#include "engine/UnitLocalExports.h"

namespace qv {
namespace {

// Start order after the memory manager and the date unit: object tree counter, debug center, task
// scheduler, identifier seed, crypto binding, resource center, image binding, trusted digests.
__attribute__((constructor)) void InitializeLibrary() { InitializeExports(); }

__attribute__((destructor)) void FinalizeLibrary() { FinalizeExports(); }

}  // namespace
}  // namespace qv
