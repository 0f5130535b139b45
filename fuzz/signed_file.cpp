// Signed files come from a folder that a component outside the engine fills. The input is one file
// of the signed folder, loaded as a trust list, an entitlement list or a command definition (by the
// size modulo 3) and judged; the trust question then scans the folder with it. The drive root is a temporary folder
// of this process, its terminal folder empty, the machine's texts fixed.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitFolderUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitLibEay32.h"
#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalTrust.h"
#include "engine/UnitSystemInformation.h"
#include "platform/PlatformFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = [] {
    static char root[] = "/tmp/qv-fuzz-signed-XXXXXX";
    if (!mkdtemp(root) || setenv("QV_ROOT", root, 1) != 0) __builtin_trap();
    qv::LoadCryptoLibrary();
    qv::InstallAsn1Accessors();
    qv::SetSystemSources({[](uint8_t) { return std::string("FIXED\r\n"); }, [] { return int64_t(0); }});
    std::string folder(qv::kSignedFolder);
    if (!qv::ForceFolder(folder, true)) __builtin_trap();
    return folder + "input.THC";
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (qv::platform::ReplaceFileContent(file, bytes) != qv::platform::WriteResult::Written) __builtin_trap();
  qv::TXmlDoc doc;
  constexpr std::string_view kinds[] = {qv::kTrustListType, qv::kEntitlementListType, qv::kCommandDefinitionType};
  const std::string_view kind = kinds[size % 3];
  if (qv::LoadSignedFile(file, kind, doc)) {
    (void)qv::VerifySignedFile(doc);
    (void)doc.XML();
  }
  (void)qv::TrustDigest("0123456789ABCDEF0123456789ABCDEF01234567");
  qv::ClearTrusted();
  return 0;
}
