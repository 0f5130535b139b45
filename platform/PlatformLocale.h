// The user locale of the terminal: Windows-1252 case tables, the comparison that ignores case and
// the decimal separator. A process setting, never the C library's locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// 256-entry tables over Windows-1252 bytes. Fold equals upper-case.
const uint8_t* UpperCaseTable();
const uint8_t* LowerCaseTable();
const uint8_t* FoldTable();

inline uint8_t UpperChar(uint8_t c) { return UpperCaseTable()[c]; }
inline uint8_t LowerChar(uint8_t c) { return LowerCaseTable()[c]; }
inline uint8_t FoldChar(uint8_t c) { return FoldTable()[c]; }

// True when both texts have the same length and equal folded bytes.
bool EqualTextIgnoreCase(std::string_view a, std::string_view b);

// Ordering of the locale's comparison that ignores case: negative, zero or positive.
int CompareTextIgnoreCase(std::string_view a, std::string_view b);

// The code page: Windows-1252 bytes as Unicode characters. Bytes 80 to 9F hold the code page's own
// characters; the five it leaves undefined map to the control character of the same number, as the
// system's conversion does. Every other byte is the character of the same number.
uint16_t AnsiCharToUnicode(uint8_t c);
// The byte of a Unicode character, false when the code page has none.
bool UnicodeToAnsiChar(uint32_t unicode, uint8_t& c);
// Whole texts to and from UTF-8, the form of this machine's texts: the one conversion between the
// system's texts and the machine's (file names, command lines, the environment, the names the system
// reports). Every text of the code page converts exactly and back. Going the other way, a character
// that the code page cannot spell becomes "?", as the system's own ANSI interfaces give it, and so
// does each byte that starts no well-formed UTF-8 sequence (a stray or missing continuation byte,
// an overlong form, a surrogate, a value past U+10FFFF).
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);

// The locale's decimal separator (default '.').
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// The locale's short date and long time formats, in the notation of Windows locale settings (d, dd,
// M, MM, yy, yyyy; H, HH, h, hh, m, mm, s, ss; any other character stands for itself). Defaults:
// "dd/MM/yyyy" and "HH:mm:ss".
std::string ShortDateFormat();
void SetShortDateFormat(std::string_view format);
std::string LongTimeFormat();
void SetLongTimeFormat(std::string_view format);

}  // namespace qv::platform
