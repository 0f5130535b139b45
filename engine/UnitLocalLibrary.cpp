// The library's start and end: the engine's units start in dependency order on the loading thread
// and end in reverse order when the library is unloaded, the export unit first.
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCAPICOM.h"
#include "crypto/UnitLibEay32.h"
#include "engine/UnitLocalExports.h"

namespace qv {
namespace {

// Nothing may escape a library constructor or destructor: it would end the loading process. A unit
// that fails to start leaves its state unloaded, and the commands that need it fail one by one.
template <class F>
void Guarded(F Step) noexcept {
  try {
    Step();
  } catch (...) {
  }
}

// Start order after the memory manager and the date unit: object tree counter, debug center, task
// scheduler, identifier seed, crypto binding, resource center, image binding, trusted digests.
__attribute__((constructor)) void InitializeLibrary() {
  InstallAsn1Accessors();
  Guarded(InitializeUnitLibEay32);
  Guarded(InitializeExports);
}

__attribute__((destructor)) void FinalizeLibrary() {
  Guarded(FinalizeExports);
  Guarded(FinalizeUnitCAPICOM);
  Guarded(FinalizeUnitLibEay32);
}

}  // namespace
}  // namespace qv
