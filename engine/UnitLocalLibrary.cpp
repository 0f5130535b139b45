// The library's start and end: the engine's units start in dependency order and end in reverse order,
// the export unit first.
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCAPICOM.h"
#include "crypto/UnitLibEay32.h"
#include "engine/UnitFreeImage.h"
#include "engine/UnitFreeImageHook.h"
#include "engine/UnitLocalExports.h"
#include "engine/UnitLocalInfo.h"
#include "engine/UnitPluginCenter.h"
#include "engine/UnitResourceCenter.h"

namespace qv {
namespace {

// Nothing may escape the start or the end: a unit that fails to start leaves its state unloaded,
// and the commands that need it fail one by one.
template <class F>
void Guarded(F Step) noexcept {
  try {
    Step();
  } catch (...) {
  }
}

// Constructed last by the start, so its end runs before the end of anything the start made (the
// crypto library registers its own exit cleanup while it starts).
struct TLibraryEnd {
  ~TLibraryEnd() {
    Guarded(FinalizeExports);
    Guarded(ClearFingerprintCache);
    Guarded(FreeRegistry);
    Guarded(FinalizeUnitFreeImageHook);
    Guarded(FinalizeUnitFreeImage);
    Guarded(FinalizeUnitResourceCenter);
    Guarded(FinalizeUnitCAPICOM);
    Guarded(FinalizeUnitLibEay32);
  }
};

}  // namespace

// Start order after the memory manager and the date unit: object tree counter, debug center, task
// scheduler, identifier seed, crypto binding, resource center, image binding, trusted digests.
void StartLibrary() {
  InstallAsn1Accessors();
  InstallPluginForm();
  Guarded(InitializeUnitLibEay32);
  Guarded(InitializeUnitResourceCenter);
  Guarded(InitializeUnitFreeImage);
  Guarded(InitializeUnitFreeImageHook);
  Guarded(InitializeExports);
  static TLibraryEnd end;
}

}  // namespace qv
