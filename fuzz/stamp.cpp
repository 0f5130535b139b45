// Stamp texts come from requests, certificates and signed files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitDateUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (uint8_t style : {0, 2, 3}) {
    const double v = qv::ParseStamp(text, 0, style);
    // What a stamp gave writes and reads back to the same value.
    const std::string written = qv::FormatStamp(4, v);
    if (style == 0 && !written.empty() && qv::ParseStamp(written) != v) __builtin_trap();
  }
  // The zone mark is read in either case.
  std::string upper(text);
  for (char& c : upper)
    if (c == 'z') c = 'Z';
  if (qv::ParseStamp(upper) != qv::ParseStamp(text)) __builtin_trap();
  qv::NormalizeStamp(text, 4);
  qv::ReformatStamp(text);
  qv::StampToUTCStamp(text);
  return 0;
}
