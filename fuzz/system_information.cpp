// The texts of the machine's categories, which outside parties can write into (network names, volume
// labels, environment values): the section parse, the line conversions, the hardware key and the
// readers of mounts, shares, locale, processor and os-release texts. No crash, no hang, and the key always
// has its nineteen entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/UnitXmlDoc.h"
#include "engine/UnitSystemCollectors.h"
#include "engine/UnitSystemInformation.h"
#include "engine/info1/HardwareInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string xml = qv::BuildEnvironmentXml(text);
  const std::string key = qv::BuildHardwareKey(xml);
  // A value may hold any byte but the key always reads back as its nineteen entries.
  qv::TXmlDoc parsed;
  parsed.SetXML(key);
  if (parsed.Name() != "Info" || parsed.NodeCount() != 19) std::abort();
  qv::TSystemSections sections;
  for (int i = 1; i <= qv::kCategoryCount; ++i) sections.Bodies[i] = std::string(text);
  qv::BuildHardwareKey(qv::BuildSectionedXml(sections));
  qv::FormatIpConfig(text);
  qv::ParseMounts(text);
  qv::FormatShares(std::string(text), std::string(text));
  qv::SynthesisedVariables(text, "x86_64");
  qv::CodePageOfLocale(qv::ConfiguredLocale(text));
  qv::CodePageOfLocale(text);
  qv::info1::OsReleaseValue(text, "ID");
  qv::ToCrLf(text);
  return 0;
}
