// Text routines over 8-bit Windows-1252 texts with 1-based positions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace qv {

// The conversion error that TextToInt (and path index forms) raise.
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The error TextToGuid raises for a text that is no GUID.
class EGuidError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A GUID in the Windows memory layout: Data1, Data2, Data3 little-endian, then Data4.
struct TGuid {
  uint8_t Bytes[16] = {};
  bool operator==(const TGuid&) const = default;
};

std::string IntToText(int32_t N);
std::string Int64ToText(int64_t N);
int32_t TextToInt(std::string_view S);  // raises EConvertError
int32_t TextToIntDef(std::string_view S, int32_t Default);
int64_t TextToInt64Def(std::string_view S, int64_t Default);
double TextToFloatDef(std::string_view S, double Default);
bool IsFloatText(std::string_view S);
void TextToGuid(std::string_view S, TGuid& Guid);  // raises EGuidError

std::string UpperCaseText(std::string_view S);
std::string LowerCaseText(std::string_view S);
std::string TrimText(std::string_view S);

// One argument of FormatText.
using TFormatArg = std::variant<int64_t, uint64_t, double, std::string_view>;
// printf-like: %s %d %u %x (upper-case hex digits) with flags, width and precision; "%%" is a percent
// sign. Never raises: a bad or missing argument writes the specifier literally.
std::string FormatText(std::string_view Pattern, std::initializer_list<TFormatArg> Args);

int PosText(std::string_view Sub, std::string_view S);
std::string ReplaceAllText(std::string_view S, std::string_view Old, std::string_view New);
std::string TranslateChars(std::string_view S, std::string_view From, std::string_view To);
std::string FoldAccents(std::string_view S);
std::string RepeatString(std::string_view S, int N);
std::string ReverseChunks(std::string_view S, int N);
std::string PadNumber(uint32_t N, int Width, std::string_view Pad);
std::string HumanSize(std::string_view Units, double Divisor, int64_t Value);
std::string ToBase36(uint32_t N, int Width);

// SubText flags, applied to the piece in this order.
enum : int { stUpper = 1, stLower = 2, stFold = 4, stTrim = 8 };
std::string SubText(std::string& S, int From, int Count, int Flags, bool Delete);
std::string SubText(std::string_view S, int From, int Count, int Flags = 0);

// Overwrites the text's storage with '0' (not removable by the optimiser), then empties it.
void WipeString(std::string& S);

}  // namespace qv
