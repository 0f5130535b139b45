/*
 * Implements the clock build's small helpers, and only when QV_PROFILE_CLOCK is defined:
 * hexadecimal and floating-point text in fixed forms, an integer test built on TextToIntDef, and
 * file operations that pass straight to the platform layer.
 */
#include "common/UnitClockUtils.h"

#if defined(QV_PROFILE_CLOCK)
#include <charconv>
#include <cmath>

#include "common/UnitStringUtils.h"
#include "platform/PlatformFileSwap.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformHex.h"

namespace qv {

std::string IntToHexText(int32_t Value, int Digits) {
  const uint32_t bits = static_cast<uint32_t>(Value);
  std::string out;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const unsigned nibble = (bits >> shift) & 0xF;
    // Leading zero nibbles are dropped until the last Digits nibbles are reached: for 0x1A with
    // Digits 4, shifts 28 to 16 are skipped and "001A" results, and Digits of 8 or more keeps all
    // eight.
    if (out.empty() && nibble == 0 && shift >= 4 * Digits) continue;
    out += hex::kDigits[nibble];
  }
  // Reached only for the value 0 with Digits of 0 or less, when every nibble was skipped.
  if (out.empty()) out = "0";
  return out;
}

std::string FloatToDotText(double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  if (Value == 0) return "0";
  char buffer[64];
  // General format with precision 15 gives at most 15 significant digits and switches to exponent
  // form for large or small magnitudes, which the lines below rewrite.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::general, 15);
  std::string text(buffer, written.ptr);
  const size_t e = text.find('e');
  if (e == std::string::npos) return text;
  // "1e+20" -> "1E20", "1e-05" -> "1E-5"
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  const size_t digits = exponent.find_first_not_of('0');
  exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
  return mantissa + "E" + sign + exponent;
}

// Parsing with the defaults 0 and 1: text that does not read as an integer returns each default
// and so differs, while readable text returns the same number twice.
bool IsIntegerText(std::string_view S) { return !S.empty() && TextToIntDef(S, 0) == TextToIntDef(S, 1); }

bool FileExistsAt(std::string_view FileName) { return platform::FileExists(FileName); }

bool RenameFileTo(std::string_view OldName, std::string_view NewName) {
  return platform::RenameFile(OldName, NewName, false);
}

bool DeleteFileAt(std::string_view FileName) { return platform::DeleteFile(FileName); }

}  // namespace qv
#endif
