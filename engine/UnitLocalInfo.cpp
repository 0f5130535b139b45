#include "engine/UnitLocalInfo.h"

#include "common/UnitStringUtils.h"
#include "crypto/UnitOpenSSL.h"
#include "engine/UnitLocalSecrets.h"
#include "engine/UnitSystemInformation.h"

namespace qv {
namespace {

// Made on first use and freed by the library's end, never by a static destructor: the end runs from
// the process's exit or from an unload, after objects made since the start may already be gone.
constinit std::string* gFingerprintCache = nullptr;

std::string& FingerprintCache() {
  if (!gFingerprintCache) gFingerprintCache = new std::string;
  return *gFingerprintCache;
}

}  // namespace

void GetTerminalInfo(int Category, std::string& Text, std::string& EnvironmentXml, std::string& HardwareKeyXml,
                     std::string& Fingerprint) {
  Text.clear();
  EnvironmentXml.clear();
  HardwareKeyXml.clear();
  Fingerprint.clear();
  if (Category < 0 || Category > kCategoryCount) return;
  if (Category != icAll) {
    Text = GetSystemInformation(uint8_t(Category));
    return;
  }
  const TSystemSections sections = CollectSections();
  Text = sections.Joined();
  EnvironmentXml = BuildEnvironmentXml(Text);
  // The key comes from each category parsed on its own, so no category's text can move another's.
  HardwareKeyXml = BuildHardwareKey(BuildSectionedXml(sections));
  DigestText(HardwareKeyXml, 1, Fingerprint);
  FingerprintCache() = Fingerprint;
}

void GetTerminalFingerprint(std::string& Fingerprint) {
  if (FingerprintCache().empty()) {
    std::string text, environment, key;
    GetTerminalInfo(icAll, text, environment, key, Fingerprint);
  }
  Fingerprint = FingerprintCache();
}

void ClearFingerprintCache() {
  delete gFingerprintCache;
  gFingerprintCache = nullptr;
}

bool GetInfo(TXmlDoc& Request, TXmlDoc& Response) {
  const int category = TextToIntDef(Request.ValueAt("Details"), 0);
  std::string text, environment, key, fingerprint;
  GetTerminalInfo(category, text, environment, key, fingerprint);
  Response.GetNode("ID")->SetValue(fingerprint);
  Response.GetNode("InfoID")->SetValue(key);
  Response.GetNode("Details")->SetValue(Request.ValueAt("Mode") == "XML" ? environment : text);
  std::string id;
  if (ReadTerminalId(id)) Response.GetNode("StaticID")->SetValue(id);
  return true;
}

}  // namespace qv
