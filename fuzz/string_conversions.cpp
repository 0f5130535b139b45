// The text conversions read values that arrive in documents: none may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitStringUtils.h"
#include "platform/PlatformLocale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Odd sizes convert with ',' as the decimal separator and even sizes with '.', so both settings
  // get exercised; a 7-byte input uses ','.
  qv::platform::SetDecimalSeparator(size % 2 ? ',' : '.');
  (void)qv::TextToIntDef(text, 0);
  (void)qv::TextToInt64Def(text, 0);
  (void)qv::TextToFloatDef(text, 0);
  // Under '.', a text that converts gives the same value whatever the default, while a failed
  // conversion returns the differing defaults -1 and -2 and traps.
  const bool isFloat = qv::IsFloatText(text);
  if (isFloat && qv::platform::DecimalSeparator() == '.' && qv::TextToFloatDef(text, -1) != qv::TextToFloatDef(text, -2))
    __builtin_trap();  // a text IsFloatText accepts always converts
  // A guid text that fails to parse may raise EGuidError, which is caught so the run goes on.
  try {
    qv::TGuid guid;
    qv::TextToGuid(text, guid);
  } catch (const qv::EGuidError&) {
  }
  (void)qv::FormatText(text.substr(0, 64), {1, -2, "x", 1.5, std::string_view(text)});
  (void)qv::PosText(text.substr(0, size / 2), text.substr(size / 2));
  (void)qv::ReplaceAllText(text, text.substr(0, size % 4), "ab");
  (void)qv::TranslateChars(text, text.substr(0, size / 3), text.substr(size / 3));
  (void)qv::FoldAccents(text);
  (void)qv::TrimText(text);
  // SubText works on a copy; its first two numbers are the first two bytes read as signed (0xFF
  // gives -1), the third the low four bits of byte three.
  std::string copy(text);
  (void)qv::SubText(copy, size ? static_cast<int8_t>(data[0]) : 0, size > 1 ? static_cast<int8_t>(data[1]) : 0,
                    size > 2 ? data[2] & 15 : 0, true);
  return 0;
}
