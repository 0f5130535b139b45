// Text routines over 8-bit Windows-1252 texts with 1-based positions.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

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

// One argument of FormatText: an integer of any type (its width and sign are kept, so "%x" of a
// 32-bit -1 gives FFFFFFFF), a floating-point number or a text. Text arguments are viewed, not copied.
class TFormatArg {
public:
  enum class TKind : uint8_t { Signed, Unsigned, Float, Text };

  template <std::integral T>
  TFormatArg(T Value) : Bits(sizeof(T) * 8) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T>) {
      Kind = TKind::Signed;
      Int = static_cast<int64_t>(Value);
    } else {
      Kind = TKind::Unsigned;
      UInt = static_cast<uint64_t>(Value);
    }
  }
  template <typename T>
    requires std::is_enum_v<T>
  TFormatArg(T Value) : TFormatArg(static_cast<std::underlying_type_t<T>>(Value)) {}
  TFormatArg(double Value) : Kind(TKind::Float), Float(Value) {}
  TFormatArg(const char* Value) : Kind(TKind::Text), Text(Value ? std::string_view(Value) : std::string_view()) {}
  TFormatArg(const std::string& Value) : Kind(TKind::Text), Text(Value) {}
  TFormatArg(std::string_view Value) : Kind(TKind::Text), Text(Value) {}

  TKind Kind = TKind::Signed;
  int Bits = 64;  // width of the integer type given
  union {
    int64_t Int = 0;
    uint64_t UInt;
    double Float;
  };
  std::string_view Text;
};

// printf-like: %d %u %x %X (upper-case hex digits either way) %s %f %e %g with the flags "-", "0", "+"
// and " ", a width and a precision; "%%" is a percent sign. The point of %f %e %g is the locale's
// decimal separator. Never raises: a specifier that is malformed, has no argument left or does not
// fit its argument is written literally (a misfit still uses up its argument).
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
