#include "common/UnitStringUtils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/UnitListUtils.h"
#include "platform/PlatformHex.h"
#include "platform/PlatformLocale.h"

namespace qv {
namespace {

uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  const uint8_t v = hex::ValueOf(c);
  return v == hex::kNotHex ? -1 : v;
}

// The integer grammar of the conversions: leading spaces, then either an optional sign and decimal
// digits within the type's range, or "$" and 1 to 2*sizeof(T) hex digits whose bits are taken as the
// signed value ("$FFFFFFFF" is -1 for 32 bits). Nothing may follow.
template <typename T>
bool ParseInteger(std::string_view S, T& Out) {
  using U = std::make_unsigned_t<T>;
  size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  if (i < S.size() && S[i] == '$') {
    ++i;
    const size_t digits = S.size() - i;
    if (digits == 0 || digits > sizeof(T) * 2) return false;
    U value = 0;
    for (; i < S.size(); ++i) {
      const int h = HexValue(S[i]);
      if (h < 0) return false;
      value = static_cast<U>((value << 4) | static_cast<U>(h));
    }
    Out = static_cast<T>(value);
    return true;
  }
  bool negative = false;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';
  if (i == S.size()) return false;
  // Accumulate the magnitude as unsigned; the negative range reaches one further than the positive.
  const U limit = negative ? static_cast<U>(static_cast<U>(std::numeric_limits<T>::max()) + 1)
                           : static_cast<U>(std::numeric_limits<T>::max());
  U value = 0;
  for (; i < S.size(); ++i) {
    if (!IsDigit(S[i])) return false;
    const U digit = static_cast<U>(S[i] - '0');
    if (value > (limit - digit) / 10) return false;
    value = static_cast<U>(value * 10 + digit);
  }
  Out = negative ? static_cast<T>(0 - value) : static_cast<T>(value);
  return true;
}

// The float grammar of IsFloatText with Point as the decimal point: leading spaces, an optional sign,
// digits with at most one point (at least one digit), an optional exponent E or e with an optional
// sign and at least one digit; nothing may follow. On success Plain holds the number in the form
// std::from_chars reads (no leading "+", "." as the point).
bool MatchFloat(std::string_view S, char Point, std::string& Plain) {
  Plain.clear();
  size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) {
    if (S[i] == '-') Plain += '-';
    ++i;
  }
  size_t digits = 0;
  bool point = false;
  for (; i < S.size(); ++i) {
    if (IsDigit(S[i])) {
      Plain += S[i];
      ++digits;
    } else if (S[i] == Point && !point) {
      if (digits == 0) Plain += '0';
      Plain += '.';
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < S.size() && (S[i] == 'E' || S[i] == 'e')) {
    Plain += 'e';
    ++i;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) Plain += S[i++];
    size_t expDigits = 0;
    for (; i < S.size() && IsDigit(S[i]); ++i, ++expDigits) Plain += S[i];
    if (expDigits == 0) return false;
  }
  return i == S.size();
}

// For a matched number that std::from_chars found out of range: true when it is too small (it then
// reads as zero), false when too large. The two are told apart by the decimal exponent of the first
// significant digit, which lies far beyond +-300 either way.
bool IsUnderflow(std::string_view Plain) {
  const size_t e = Plain.find('e');
  const std::string_view mantissa = Plain.substr(0, e);
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_of("123456789");
  int64_t magnitude = first < point ? static_cast<int64_t>(point - first) - 1 : static_cast<int64_t>(point) - static_cast<int64_t>(first);
  if (e != std::string_view::npos) {
    std::string_view exponent = Plain.substr(e + 1);
    const bool negative = !exponent.empty() && exponent.front() == '-';
    if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) exponent.remove_prefix(1);
    int64_t value = 0;
    for (char c : exponent) value = std::min<int64_t>(value * 10 + (c - '0'), 1000000000);
    magnitude += negative ? -value : value;
  }
  return magnitude < 0;
}

// Converts by the float grammar; false when S does not match or the value is beyond the double range.
// A value too small for a double reads as zero.
bool ParseFloat(std::string_view S, char Point, double& Out) {
  std::string plain;
  if (!MatchFloat(S, Point, plain)) return false;
  double value = 0;
  const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (end != plain.data() + plain.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    if (!IsUnderflow(plain)) return false;
    value = plain.front() == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  Out = value;
  return true;
}

std::string MapBytes(std::string_view S, const uint8_t* Table) {
  std::string out(S);
  for (char& c : out) c = static_cast<char>(Table[Byte(c)]);
  return out;
}

using TByteMap = std::array<uint8_t, 256>;

// The effect of TranslateChars as one byte map: each pass replaces, ignoring case, every byte whose
// current image folds like From[i] by To[i], so composing the passes over all 256 bytes is exact.
TByteMap TranslationMap(std::string_view From, std::string_view To) {
  TByteMap map;
  for (int b = 0; b < 256; ++b) map[b] = static_cast<uint8_t>(b);
  const size_t pairs = std::min(From.size(), To.size());
  for (size_t i = 0; i < pairs; ++i) {
    const uint8_t from = platform::FoldChar(Byte(From[i]));
    const uint8_t to = Byte(To[i]);
    for (uint8_t& image : map)
      if (platform::FoldChar(image) == from) image = to;
  }
  return map;
}

std::string ApplyMap(std::string_view S, const TByteMap& Map) {
  std::string out(S);
  for (char& c : out) c = static_cast<char>(Map[Byte(c)]);
  return out;
}

// Per row: the plain lower-case letter, its lower-case accented forms, the plain upper-case letter,
// its upper-case accented forms; the target holds the row's upper-case letter throughout.
constexpr std::string_view kFoldSource =
    "a\xE0\xE1\xE2\xE3\xE4\xE5" "A\xC0\xC1\xC2\xC3\xC4\xC5"
    "e\xE8\xE9\xEA\xEB" "E\xC8\xC9\xCA\xCB"
    "i\xEC\xED\xEE\xEF" "I\xCC\xCD\xCE\xCF"
    "o\xF2\xF3\xF4\xF5\xF6" "O\xD2\xD3\xD4\xD5\xD6"
    "u\xF9\xFA\xFB\xFC" "U\xD9\xDA\xDB\xDC"
    "c\xE7" "C\xC7"
    "n\xF1" "N\xD1"
    "y\xFD\xFF" "Y\xDD\x9F";
constexpr std::string_view kFoldTarget =
    "AAAAAAAAAAAAAA"
    "EEEEEEEEEE"
    "IIIIIIIIII"
    "OOOOOOOOOOOO"
    "UUUUUUUUUU"
    "CCCC"
    "NNNN"
    "YYYYYY";
static_assert(kFoldSource.size() == 70 && kFoldTarget.size() == 70);

// --- FormatText ---

struct TSpec {
  bool Left = false, Zero = false, Plus = false, Space = false;
  int Width = 0;
  int Precision = -1;
  char Conversion = 0;
};

constexpr int kMaxFormatField = 65535;

// Reads flags, width, precision, length modifiers and the conversion at Pattern[i] (just after "%").
// False for a malformed specifier; i is then where literal copying may resume.
bool ParseSpec(std::string_view Pattern, size_t& i, TSpec& Spec) {
  for (; i < Pattern.size(); ++i) {
    const char c = Pattern[i];
    if (c == '-') Spec.Left = true;
    else if (c == '0') Spec.Zero = true;
    else if (c == '+') Spec.Plus = true;
    else if (c == ' ') Spec.Space = true;
    else break;
  }
  auto number = [&](int& out) {
    out = 0;
    for (; i < Pattern.size() && IsDigit(Pattern[i]); ++i) {
      out = out * 10 + (Pattern[i] - '0');
      if (out > kMaxFormatField) return false;
    }
    return true;
  };
  if (!number(Spec.Width)) return false;
  if (i < Pattern.size() && Pattern[i] == '.') {
    ++i;
    if (!number(Spec.Precision)) return false;
  }
  while (i < Pattern.size() && std::string_view("hlLjzt").find(Pattern[i]) != std::string_view::npos) ++i;
  if (i == Pattern.size()) return false;
  Spec.Conversion = Pattern[i++];
  return std::string_view("dixXuseEfgG").find(Spec.Conversion) != std::string_view::npos;
}

// The unsigned bits of an integer argument at its own width.
uint64_t ArgBits(const TFormatArg& Arg) {
  const uint64_t bits = Arg.Kind == TFormatArg::TKind::Signed ? static_cast<uint64_t>(Arg.Int) : Arg.UInt;
  return Arg.Bits >= 64 ? bits : bits & ((uint64_t{1} << Arg.Bits) - 1);
}

// Sign, then zeros up to the width when asked (never with "-"), then the body; padded with spaces.
void AppendField(std::string& Out, const TSpec& Spec, std::string_view Sign, std::string_view Body,
                 bool ZeroPadAllowed) {
  const size_t length = Sign.size() + Body.size();
  const size_t pad = Spec.Width > 0 && static_cast<size_t>(Spec.Width) > length ? Spec.Width - length : 0;
  if (Spec.Left) {
    Out += Sign;
    Out += Body;
    Out.append(pad, ' ');
  } else if (Spec.Zero && ZeroPadAllowed) {
    Out += Sign;
    Out.append(pad, '0');
    Out += Body;
  } else {
    Out.append(pad, ' ');
    Out += Sign;
    Out += Body;
  }
}

bool FormatInteger(std::string& Out, const TSpec& Spec, const TFormatArg& Arg) {
  if (Arg.Kind != TFormatArg::TKind::Signed && Arg.Kind != TFormatArg::TKind::Unsigned) return false;
  std::string_view sign;
  uint64_t magnitude = 0;
  int base = 10;
  if (Spec.Conversion == 'd' || Spec.Conversion == 'i') {
    if (Arg.Kind == TFormatArg::TKind::Signed && Arg.Int < 0) {
      sign = "-";
      magnitude = 0 - static_cast<uint64_t>(Arg.Int);
    } else {
      magnitude = Arg.Kind == TFormatArg::TKind::Signed ? static_cast<uint64_t>(Arg.Int) : Arg.UInt;
      if (Spec.Plus) sign = "+";
      else if (Spec.Space) sign = " ";
    }
  } else {
    magnitude = ArgBits(Arg);
    if (Spec.Conversion != 'u') base = 16;
  }
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr;
  if (base == 16) std::transform(digits, end, digits, [](char c) { return c >= 'a' ? c - 'a' + 'A' : c; });
  std::string body;
  if (Spec.Precision >= 0) {
    const size_t n = static_cast<size_t>(end - digits);
    if (static_cast<size_t>(Spec.Precision) > n) body.append(Spec.Precision - n, '0');
    if (!(Spec.Precision == 0 && magnitude == 0)) body.append(digits, end);
  } else {
    body.assign(digits, end);
  }
  AppendField(Out, Spec, sign, body, Spec.Precision < 0);
  return true;
}

bool FormatFloat(std::string& Out, const TSpec& Spec, const TFormatArg& Arg) {
  if (Arg.Kind != TFormatArg::TKind::Float) return false;
  const double value = Arg.Float;
  const int precision = Spec.Precision < 0 ? 6 : Spec.Precision;
  std::chars_format format = std::chars_format::fixed;
  if (Spec.Conversion == 'e' || Spec.Conversion == 'E') format = std::chars_format::scientific;
  if (Spec.Conversion == 'g' || Spec.Conversion == 'G') format = std::chars_format::general;
  std::string buffer(static_cast<size_t>(precision) + 330, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), format,
                                    format == std::chars_format::general ? std::max(precision, 1) : precision);
  buffer.resize(static_cast<size_t>(result.ptr - buffer.data()));
  for (char& c : buffer) {
    if (c == '.') c = platform::DecimalSeparator();
    else if ((Spec.Conversion == 'E' || Spec.Conversion == 'G') && c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  }
  std::string_view sign;
  if (std::signbit(value) && !std::isnan(value)) sign = "-";
  else if (Spec.Plus) sign = "+";
  else if (Spec.Space) sign = " ";
  AppendField(Out, Spec, sign, buffer, std::isfinite(value));
  return true;
}

bool FormatString(std::string& Out, const TSpec& Spec, const TFormatArg& Arg) {
  if (Arg.Kind != TFormatArg::TKind::Text) return false;
  std::string_view text = Arg.Text;
  if (Spec.Precision >= 0 && text.size() > static_cast<size_t>(Spec.Precision)) text = text.substr(0, Spec.Precision);
  AppendField(Out, Spec, {}, text, false);
  return true;
}

// Half away from zero on the exact value, at most two decimals, trailing zeros and a bare point dropped.
// Value is finite: an int64 divided only by divisors above 1.
std::string FormatSizeNumber(double Value) {
  // Far more digits than any double needs for the tie to be decided exactly: a double that is not a
  // tie at the third decimal lies at least 1e-21 away from one.
  std::string digits(400, '\0');
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), std::fabs(Value),
                                    std::chars_format::fixed, 60);
  digits.resize(static_cast<size_t>(result.ptr - digits.data()));
  const size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  std::string fraction = digits.substr(point + 1, 2);
  std::string number = whole + fraction;  // the value times 100, truncated
  if (digits[point + 3] >= '5') {
    size_t k = number.size();
    while (k > 0 && number[k - 1] == '9') number[--k] = '0';
    if (k == 0) number.insert(number.begin(), '1');
    else ++number[k - 1];
  }
  whole = number.substr(0, number.size() - 2);
  fraction = number.substr(number.size() - 2);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out;
  if (Value < 0 && (whole != "0" || !fraction.empty())) out += '-';
  out += whole;
  if (!fraction.empty()) {
    out += platform::DecimalSeparator();
    out += fraction;
  }
  return out;
}

}  // namespace

std::string IntToText(int32_t N) { return Int64ToText(N); }

std::string Int64ToText(int64_t N) {
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, N).ptr);
}

int32_t TextToInt(std::string_view S) {
  int32_t value = 0;
  if (!ParseInteger(S, value)) throw EConvertError("'" + std::string(S) + "' is not a valid integer value");
  return value;
}

int32_t TextToIntDef(std::string_view S, int32_t Default) {
  int32_t value = 0;
  return ParseInteger(S, value) ? value : Default;
}

int64_t TextToInt64Def(std::string_view S, int64_t Default) {
  int64_t value = 0;
  return ParseInteger(S, value) ? value : Default;
}

double TextToFloatDef(std::string_view S, double Default) {
  const char separator = platform::DecimalSeparator();
  const std::string text = ReplaceAllText(S, ".", std::string_view(&separator, 1));
  double value = 0;
  return ParseFloat(text, separator, value) ? value : Default;
}

bool IsFloatText(std::string_view S) {
  if (S.empty()) return false;
  const size_t p = S.find('.');
  if (p == 0 || p == S.size() - 1) return false;
  // A number beyond the double range is no number: IsFloatText promises that the conversion succeeds.
  double value = 0;
  return ParseFloat(S, '.', value);
}

[[noreturn]] static void ThrowNoGuid(std::string_view S) {
  throw EGuidError("'" + std::string(S) + "' is not a valid GUID");
}

void TextToGuid(std::string_view S, TGuid& Guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; the first three groups are stored little-endian.
  static constexpr int kGroups[5] = {8, 4, 4, 4, 12};
  auto fail = [&] { ThrowNoGuid(S); };
  if (S.size() != 38 || S.front() != '{' || S.back() != '}') fail();
  uint8_t bytes[16];
  size_t at = 1;
  int out = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0 && S[at++] != '-') fail();
    uint8_t group[6];
    for (int k = 0; k < kGroups[g] / 2; ++k) {
      const int hi = HexValue(S[at]), lo = HexValue(S[at + 1]);
      if (hi < 0 || lo < 0) fail();
      group[k] = static_cast<uint8_t>(hi << 4 | lo);
      at += 2;
    }
    const int n = kGroups[g] / 2;
    for (int k = 0; k < n; ++k) bytes[out++] = g < 3 ? group[n - 1 - k] : group[k];
  }
  std::copy(bytes, bytes + 16, Guid.Bytes);
}

std::string UpperCaseText(std::string_view S) { return MapBytes(S, platform::UpperCaseTable()); }
std::string LowerCaseText(std::string_view S) { return MapBytes(S, platform::LowerCaseTable()); }

std::string TrimText(std::string_view S) {
  size_t first = 0, last = S.size();
  while (first < last && Byte(S[first]) <= 0x20) ++first;
  while (last > first && Byte(S[last - 1]) <= 0x20) --last;
  return std::string(S.substr(first, last - first));
}

std::string FormatText(std::string_view Pattern, std::initializer_list<TFormatArg> Args) {
  std::string out;
  out.reserve(Pattern.size() + 16 * Args.size());
  const TFormatArg* next = Args.begin();
  size_t i = 0;
  while (i < Pattern.size()) {
    const size_t percent = Pattern.find('%', i);
    out.append(Pattern.substr(i, percent == std::string_view::npos ? std::string_view::npos : percent - i));
    if (percent == std::string_view::npos) break;
    if (percent + 1 < Pattern.size() && Pattern[percent + 1] == '%') {
      out += '%';
      i = percent + 2;
      continue;
    }
    i = percent + 1;
    TSpec spec;
    const bool wellFormed = ParseSpec(Pattern, i, spec);
    const std::string_view whole = Pattern.substr(percent, i - percent);
    if (!wellFormed || next == Args.end()) {
      out += whole;
      continue;
    }
    const TFormatArg& arg = *next++;
    bool written = false;
    switch (spec.Conversion) {
      case 's': written = FormatString(out, spec, arg); break;
      case 'e': case 'E': case 'f': case 'g': case 'G': written = FormatFloat(out, spec, arg); break;
      default: written = FormatInteger(out, spec, arg); break;
    }
    if (!written) out += whole;
  }
  return out;
}

int PosText(std::string_view Sub, std::string_view S) {
  if (Sub.empty() || Sub.size() > S.size()) return 0;
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  const auto at = std::search(S.begin(), S.end(), Sub.begin(), Sub.end(),
                              [&](char a, char b) { return fold(a) == fold(b); });
  return at == S.end() ? 0 : static_cast<int>(at - S.begin()) + 1;
}

std::string ReplaceAllText(std::string_view S, std::string_view Old, std::string_view New) {
  if (Old.empty() || Old.size() > S.size()) return std::string(S);
  // Folding keeps every length, so positions in the folded image are positions in S.
  const std::string image = MapBytes(S, platform::FoldTable());
  const std::string old = MapBytes(Old, platform::FoldTable());
  std::string out;
  size_t from = 0;
  for (size_t at = image.find(old); at != std::string::npos; at = image.find(old, from)) {
    out.append(S.substr(from, at - from));
    out.append(New);
    from = at + old.size();
  }
  out.append(S.substr(from));
  return out;
}

std::string TranslateChars(std::string_view S, std::string_view From, std::string_view To) {
  if (From.empty() || To.empty()) return std::string(S);
  return ApplyMap(S, TranslationMap(From, To));
}

std::string FoldAccents(std::string_view S) {
  static const TByteMap map = TranslationMap(kFoldSource, kFoldTarget);
  return ApplyMap(S, map);
}

std::string RepeatString(std::string_view S, int N) {
  std::string out;
  if (N <= 0) return out;
  out.reserve(S.size() * static_cast<size_t>(N));
  for (int i = 0; i < N; ++i) out += S;
  return out;
}

std::string ReverseChunks(std::string_view S, int N) {
  if (N <= 0 || S.empty()) return std::string(S);
  const size_t n = static_cast<size_t>(N);
  std::string out;
  out.reserve(S.size());
  size_t last = (S.size() - 1) / n * n;  // start of the final (possibly shorter) piece
  for (;; last -= n) {
    out.append(S.substr(last, n));
    if (last == 0) break;
  }
  return out;
}

std::string PadNumber(uint32_t N, int Width, std::string_view Pad) {
  if (Width <= 0) return {};
  const std::string digits = Int64ToText(N);
  std::string all = RepeatString(Pad, Width) + digits;
  const size_t width = static_cast<size_t>(Width);
  return all.size() > width ? all.substr(all.size() - width) : all;
}

std::string HumanSize(std::string_view Units, double Divisor, int64_t Value) {
  std::string units(Units);
  double value = static_cast<double>(Value);
  // Dividing stops at the last unit name, and a divisor of 1 or less never divides.
  if (Divisor > 1) {
    while (value > Divisor && units.find(',') != std::string::npos) {
      value /= Divisor;
      CutToken(units, ",");
    }
  }
  return FormatSizeNumber(value) + CutToken(units, ",");
}

std::string ToBase36(uint32_t N, int Width) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[N % 36]);
    N /= 36;
  } while (N != 0);
  if (Width > 0) {
    const size_t width = static_cast<size_t>(Width);
    if (out.size() < width) out.insert(0, width - out.size(), '0');
    out = out.substr(out.size() - width);
  }
  return out;
}

std::string SubText(std::string& S, int From, int Count, int Flags, bool Delete) {
  const int64_t length = static_cast<int64_t>(S.size());
  int64_t from = From, count = Count;
  if (from == 0) from = 1;
  if (from < 0) from = std::max<int64_t>(from + length + 1, 1);
  if (count < 0) {
    from += count;
    count = -count;
  }
  if (count == 0) count = length - from + 1;
  // The window [from, from + count - 1] cut to the text; a window reaching before the start keeps
  // only its part inside the text, for the piece and the removal alike.
  const int64_t first = std::max<int64_t>(from, 1);
  const int64_t last = std::min<int64_t>(from + count - 1, length);
  std::string piece;
  if (count > 0 && first <= last) {
    piece = S.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
    if (Delete) S.erase(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
  }
  if (Flags & stUpper) piece = UpperCaseText(piece);
  if (Flags & stLower) piece = LowerCaseText(piece);
  if (Flags & stFold) piece = FoldAccents(piece);
  if (Flags & stTrim) piece = TrimText(piece);
  return piece;
}

std::string SubText(std::string_view S, int From, int Count, int Flags) {
  std::string copy(S);
  return SubText(copy, From, Count, Flags, false);
}

void WipeString(std::string& S) {
  if (S.empty()) return;
  // Volatile stores: the text is emptied right after, so plain stores would be dead and removable.
  volatile char* p = S.data();
  for (size_t i = 0; i < S.size(); ++i) p[i] = '0';
  S.clear();
}

}  // namespace qv
