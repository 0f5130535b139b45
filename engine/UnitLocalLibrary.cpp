// The library's start and end: the engine's units start in dependency order on the loading thread
// and end in reverse order, the export unit first.
#include "engine/UnitLocalLibrary.h"

#include <mutex>
#include <span>

#include "crypto/UnitAsn1.h"
#include "crypto/UnitCAPICOM.h"
#include "crypto/UnitCmsBuild.h"
#include "crypto/UnitLibEay32.h"
#include "engine/UnitDebugCenter.h"
#include "engine/UnitFreeImage.h"
#include "engine/UnitFreeImageHook.h"
#include "engine/UnitLocalExports.h"
#include "engine/UnitLocalInfo.h"
#include "engine/UnitLocalLog.h"
#include "engine/UnitLocalShell.h"
#include "engine/UnitLocalTrust.h"
#include "engine/UnitLocalUpload.h"
#include "engine/UnitPluginCenter.h"
#include "engine/UnitResourceCenter.h"
#include "engine/UnitTaskCenter.h"
#include "platform/PlatformFiles.h"

namespace qv {

constinit TLibraryStepSink LibraryStepSink = nullptr;

namespace {

// The object tree's serial counter and live count start at 0 with the library's image, and no
// run-time random generator is seeded: identifiers take the system's random source.
//
// A unit that needs a call at the start or the end adds a row where its dependencies stand.
// Upload parts an earlier process left half written are removed at the start.
void RemoveStaleParts() { RemoveStaleUploadParts(); }
// And the files of signed command runs that no engine answers for any more.
void RemoveLeftFiles() { RemoveLeftRunFiles(); }

// What the platform refuses to use, a folder or file that another account could change, is told in
// the engine's log while the library is loaded.
bool LogRefusal(std::string_view Text) { return LogText(Text, 0); }
void ReportRefusalsToLog() { platform::SetRefusalReporter(LogRefusal); }
void StopReportingToLog() { platform::SetRefusalReporter(nullptr); }

constexpr TLibraryStep kSteps[] = {
    {"DebugCenter", InitializeUnitDebugCenter, FinalizeUnitDebugCenter},
    {"TaskCenter", InitializeUnitTaskCenter, FinalizeUnitTaskCenter},
    {"Asn1", InstallAsn1Accessors, nullptr},
    {"CmsBuild", InstallCmsSignedDataBuilder, nullptr},
    {"PluginForm", InstallPluginForm, nullptr},
    {"LibEay32", InitializeUnitLibEay32, FinalizeUnitLibEay32},
    {"CAPICOM", nullptr, FinalizeUnitCAPICOM},
    {"ResourceCenter", InitializeUnitResourceCenter, FinalizeUnitResourceCenter},
    {"FreeImage", InitializeUnitFreeImage, FinalizeUnitFreeImage},
    {"FreeImageHook", InitializeUnitFreeImageHook, FinalizeUnitFreeImageHook},
    {"LocalTrust", nullptr, ClearTrusted},
    {"LocalLog", ReportRefusalsToLog, StopReportingToLog},
    {"LocalUpload", RemoveStaleParts, nullptr},
    {"LocalShell", RemoveLeftFiles, CloseIssuedRuns},
    {"PluginCore", nullptr, FreeRegistry},
    {"LocalInfo", nullptr, ClearFingerprintCache},
    {"Exports", InitializeExports, FinalizeExports},
};

// Nothing may escape the start or the end: a unit that fails to start leaves its state unloaded,
// and the commands that need it fail one by one.
void Guarded(void (*Step)()) noexcept {
  try {
    Step();
  } catch (...) {
  }
}

void Report(const char* Unit, bool Starting) {
  if (LibraryStepSink) LibraryStepSink(Unit, Starting);
}

// Constructed last by the start, so its end runs before the end of anything the start made (the
// crypto library registers its own exit cleanup while it starts). Objects made after the start are
// destroyed before it, at the process's exit and at an unload alike: so nothing an end step touches
// is an object with a static destructor. What a unit keeps for the library's life is a heap object
// that its end step frees (or constant-initialised, trivially destructible data).
struct TLibraryEnd {
  ~TLibraryEnd() { EndUnits(); }
};

}  // namespace

std::span<const TLibraryStep> LibrarySteps() { return kSteps; }

void StartUnits() {
  for (const TLibraryStep& step : kSteps) {
    if (!step.Start) continue;
    Report(step.Unit, true);
    Guarded(step.Start);
  }
}

void EndUnits() {
  for (auto it = std::rbegin(kSteps); it != std::rend(kSteps); ++it) {
    if (!it->End) continue;
    Report(it->Unit, false);
    Guarded(it->End);
  }
}

void StartLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    StartUnits();
    static TLibraryEnd end;
  });
}

}  // namespace qv
