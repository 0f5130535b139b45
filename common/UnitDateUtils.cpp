/*
 * Converts between date-time values (days since 1899-12-30), integer milliseconds, calendar fields
 * and stamp texts. Values become milliseconds through DateTimeToMilliseconds, are split by
 * DecodeMs and CivilFromDays, and are written by Layout or by the locale's formats. Text comes
 * back through ParseStampMs or the Scan helpers, and is checked by TryEncodeDateMs and
 * TryEncodeTimeMs. The zone bias is read once during static initialisation into an atomic cell
 * that FormatStamp, ParseStampMs and LocalToUTC share. The locale's formats are fetched from the
 * platform on every call.
 */
#include "common/UnitDateUtils.h"

#include <atomic>
#include <cmath>

#include "common/UnitProfile.h"
#include "common/UnitStringUtils.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformLocale.h"

namespace qv {
namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerMinute = 60000;
// 0001-01-01 and 9999-12-31, the range the calendar fields can write.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;

// Rounds toward negative infinity, unlike plain division: FloorDiv(-1, 86400000) is -1, so a
// moment just before 1899-12-30 falls on the day before.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1899-12-30 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March so that the leap day ends the year, in 400-year eras of 146097
  // days. For 1970-01-01 the steps give era 4, yoe 369 and doy 306, so doe 135080, and 584388 +
  // 135080 - 719468 + 25569 = 25569.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Days before month m in the March-based year, plus the day: January 1 maps to month index 10
  // and gives doy 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + kUnixEpochDays;
}

void CivilFromDays(int64_t days, TDateParts& p) {
  // The inverse of DaysFromCivil: yoe subtracts the leap days at 1460, 36524 and 146096 days into
  // the era before dividing by 365.
  const int64_t z = days - kUnixEpochDays + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  p.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  p.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February end the March-based year, so their calendar year is one more.
  p.Year = static_cast<int>(yoe + era * 400 + (p.Month <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool TryEncodeDateMs(int y, int m, int d, int64_t& ms) {
  // The day is checked against its month's length, so 29 February fails in a year that is not a
  // leap year.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  ms = DaysFromCivil(y, m, d) * kMsPerDay;
  return true;
}

bool TryEncodeTimeMs(int h, int n, int s, int z, int64_t& ms) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || z < 0 || z > 999) return false;
  ms = ((int64_t{h} * 60 + n) * 60 + s) * 1000 + z;
  return true;
}

bool DecodeMs(int64_t ms, TDateParts& p) {
  // Floor division keeps the time of day non-negative: -21600000 ms is day -1 with 64800000 ms
  // left, which is 18:00.
  const int64_t day = FloorDiv(ms, kMsPerDay);
  if (day < kFirstDay || day > kLastDay) return false;
  CivilFromDays(day, p);
  int64_t t = ms - day * kMsPerDay;
  p.Millisecond = static_cast<int>(t % 1000);
  t /= 1000;
  p.Second = static_cast<int>(t % 60);
  t /= 60;
  p.Minute = static_cast<int>(t % 60);
  p.Hour = static_cast<int>(t / 60);
  return true;
}

// A function-local static exists on first use, so gStarted's initialiser can store into it
// whatever order other statics take.
std::atomic<int32_t>& BiasCell() {
  static std::atomic<int32_t> cell{0};
  return cell;
}

// The unit's start: the bias is read here once. Nothing else of the locale needs setting, since the
// locale's formats are process settings of the platform.
[[maybe_unused]] const bool gStarted = (ReloadTzBias(), true);

// The last Width digits of Value, zero-padded (as PadDatePart), written at At.
void PutDigits(char*& At, uint32_t Value, int Width) {
  // Digits are written from the right, so a wider value loses its high digits: 12345 at width 4
  // writes "2345".
  for (int i = Width - 1; i >= 0; --i) {
    At[i] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  }
  At += Width;
}

// Written in place: readers of DER and documents format a stamp for every time they meet.
std::string Layout(uint8_t style, const TDateParts& p) {
  // The longest layout, date and time with milliseconds, is 23 characters. Style 3 skips the date,
  // style 2 returns after it, and every other style writes both.
  char text[24];
  char* at = text;
  if (style != 3) {
    PutDigits(at, static_cast<uint32_t>(p.Year), 4);
    *at++ = '-';
    PutDigits(at, static_cast<uint32_t>(p.Month), 2);
    *at++ = '-';
    PutDigits(at, static_cast<uint32_t>(p.Day), 2);
    if (style == 2) return std::string(text, at);
    *at++ = ' ';
  }
  PutDigits(at, static_cast<uint32_t>(p.Hour), 2);
  *at++ = ':';
  PutDigits(at, static_cast<uint32_t>(p.Minute), 2);
  *at++ = ':';
  PutDigits(at, static_cast<uint32_t>(p.Second), 2);
  *at++ = '.';
  PutDigits(at, static_cast<uint32_t>(p.Millisecond), 3);
  return std::string(text, at);
}

std::string BiasSuffix(int32_t bias) {
  // Only a positive bias gets an explicit "+": 180 gives " Z+180".
  if (bias == 0) return " Z";
  return bias > 0 ? " Z+" + IntToText(bias) : " Z" + IntToText(bias);
}

// A field of the stamp at fixed 1-based places; missing or not a number counts as 0.
int Field(std::string_view s, size_t from, size_t count) {
  // from is 1-based, so a field starting past the end counts as 0, and substr clips a field that
  // runs over the end.
  if (from - 1 >= s.size()) return 0;
  return TextToIntDef(s.substr(from - 1, count), 0);
}

// The offset after the zone mark: an optional sign and decimal digits, nothing else (0 when it is
// anything else). False for 24 hours or more.
bool ZoneOffset(std::string_view s, int32_t& offset) {
  offset = 0;
  // One leading sign is skipped. A sign alone or an empty suffix means offset 0.
  size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
  if (i == s.size()) return true;
  int64_t value = 0;
  for (size_t k = i; k < s.size(); ++k) {
    // Any non-digit makes the offset 0 but still accepts the stamp.
    if (s[k] < '0' || s[k] > '9') return true;
    // Accumulation stops at 1440, so a long digit run cannot overflow and is still refused below.
    if (value < 1440) value = value * 10 + (s[k] - '0');
  }
  if (value >= 1440) return false;
  offset = static_cast<int32_t>(s[0] == '-' ? -value : value);
  return true;
}

std::optional<int64_t> ParseStampMs(std::string_view text, uint8_t style) {
  std::string body(text);
  bool marked = false;
  int32_t offset = 0;
  // The zone mark is the letter Z in either case.
  const size_t z = text.find_first_of("Zz");
  if (z != std::string_view::npos) {
    marked = true;
    body = TrimText(text.substr(0, z));
    if (!ZoneOffset(text.substr(z + 1), offset)) return std::nullopt;
  }
  int y, m, d, h = 0, n = 0, s = 0, ms = 0;
  const std::string_view b = body;
  // Three shapes: a 10-character date, a 12-character time, or else the full stamp read at fixed
  // places, where unreadable fields count as 0.
  if (b.size() == 10 && b[4] == '-' && b[7] == '-') {
    y = Field(b, 1, 4), m = Field(b, 6, 2), d = Field(b, 9, 2);
  } else if (b.size() == 12 && b[2] == ':' && b[5] == ':' && b[8] == '.') {
    y = m = d = 0;
    h = Field(b, 1, 2), n = Field(b, 4, 2), s = Field(b, 7, 2), ms = Field(b, 10, 3);
  } else {
    y = Field(b, 1, 4), m = Field(b, 6, 2), d = Field(b, 9, 2);
    h = Field(b, 12, 2), n = Field(b, 15, 2), s = Field(b, 18, 2), ms = Field(b, 21, 3);
  }
  int64_t result = 0;
  if (style != 3) {
    if (y != 0 && m != 0 && d != 0) {
      // An impossible date such as 30 February fails the whole parse.
      if (!TryEncodeDateMs(y, m, d, result)) return std::nullopt;
    } else {
      // A date with a zero field is a duration: "0000-00-05" is 5 days.
      result = (int64_t{y} * 365 + int64_t{m} * 30 + d) * kMsPerDay;
    }
  }
  if (style != 2) {
    int64_t time = 0;
    if (!TryEncodeTimeMs(h, n, s, ms, time)) return std::nullopt;
    result += time;
  }
  // The text is UTC plus the offset, and local time is UTC minus the bias. With offset 0 and bias
  // -60, 10:00 becomes 11:00 local.
  if (marked) result += (int64_t{offset} - TzBias()) * kMsPerMinute;
  return result;
}


// --- The locale's conversions ---

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Writes a value's fields in a Windows locale format: runs of d, M, y, H, h, m and s are fields,
// text in single quotes and every other character stand for themselves.
std::string FormatFields(std::string_view format, const TDateParts& p) {
  std::string out;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (c == '\'') {
      const size_t end = format.find('\'', i + 1);
      out += format.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
      i = end == std::string_view::npos ? format.size() : end + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    // A run of two or more letters pads to 2 digits. One or two y give the year modulo 100; three
    // or more give the full year padded to 4.
    int value = -1, width = run >= 2 ? 2 : 1;
    switch (c) {
      case 'd': value = p.Day; break;
      case 'M': value = p.Month; break;
      case 'y':
        value = run <= 2 ? p.Year % 100 : p.Year;
        width = run <= 2 ? width : 4;
        break;
      case 'H': value = p.Hour; break;
      // On the 12-hour clock both hour 0 and hour 12 print as 12.
      case 'h': value = p.Hour % 12 == 0 ? 12 : p.Hour % 12; break;
      case 'm': value = p.Minute; break;
      case 's': value = p.Second; break;
      default: break;
    }
    if (value < 0) {
      // Runs of other letters are copied as they stand.
      out.append(format.substr(i, run));
    } else {
      const std::string digits = IntToText(value);
      // Values already at least width digits long are written whole.
      out += digits.size() < static_cast<size_t>(width) ? PadDatePart(static_cast<uint32_t>(value), width) : digits;
    }
    i += run;
  }
  return out;
}

// The first character of a format that is no field letter: its separator.
char SeparatorOf(std::string_view format, char fallback) {
  // "dd.MM.yyyy" gives '.'. A format of letters, quotes and blanks only gives the fallback.
  for (char c : format)
    if (!IsAsciiLetter(c) && c != '\'' && c != ' ') return c;
  return fallback;
}

// Reads the unsigned decimal number at `at` (at most `maxDigits` digits), skipping blanks before it.
bool ScanNumber(std::string_view s, size_t& at, int& value, size_t maxDigits = 4) {
  while (at < s.size() && s[at] == ' ') ++at;
  size_t n = 0;
  value = 0;
  // At most maxDigits digits are read, so "12345" read with 4 leaves the '5'.
  while (at < s.size() && n < maxDigits && s[at] >= '0' && s[at] <= '9') {
    value = value * 10 + (s[at++] - '0');
    ++n;
  }
  return n > 0;
}

bool ScanChar(std::string_view s, size_t& at, char c) {
  while (at < s.size() && s[at] == ' ' && c != ' ') ++at;
  if (at < s.size() && s[at] == c) {
    ++at;
    return true;
  }
  return false;
}

bool ScanDate(std::string_view s, size_t& at, int64_t& ms) {
  const std::string format = platform::ShortDateFormat();
  const char sep = SeparatorOf(format, '/');
  std::string order;  // the fields in the format's order, such as "dMy"
  for (char c : format)
    if ((c == 'd' || c == 'M' || c == 'y') && order.find(c) == std::string::npos) order += c;
  // A format that does not name all three fields is read as day, month, year.
  if (order.size() != 3) order = "dMy";
  size_t pos = at;
  int values[3] = {};
  size_t digits[3] = {};
  int count = 0;
  for (; count < 3; ++count) {
    // A missing separator ends the date. A missing number after a separator fails outright.
    if (count > 0 && !ScanChar(s, pos, sep)) break;
    const size_t before = pos;
    if (!ScanNumber(s, pos, values[count])) {
      if (count > 0) return false;
      break;
    }
    digits[count] = pos - before;
  }
  // Two numbers are taken in the format's order without the year, which stays the current one.
  if (count < 2) return false;
  TDateParts now;
  DecodeDateTime(Now(), now);
  int y = now.Year, m = 0, d = 0;
  size_t yearDigits = 4;
  int k = 0;
  for (char field : order) {
    // With two numbers, k indexes only the day and month: for "dMy", "5/3" is day 5 of month 3.
    if (field == 'y' && count == 2) continue;
    if (field == 'y') y = values[k], yearDigits = digits[k];
    if (field == 'M') m = values[k];
    if (field == 'd') d = values[k];
    ++k;
  }
  // One- or two-digit years are windowed. With the current year 2040, "95" first gives 2095, which
  // is over 2090 and so becomes 1995; "30" gives 2030.
  if (yearDigits <= 2) {
    // Two-digit years fall within fifty years before the current year and after it.
    y += now.Year / 100 * 100;
    if (y <= now.Year - 50) y += 100;
    if (y > now.Year + 50) y -= 100;
  }
  if (!TryEncodeDateMs(y, m, d, ms)) return false;
  at = pos;
  return true;
}

bool ScanTime(std::string_view s, size_t& at, int64_t& ms) {
  const char sep = SeparatorOf(platform::LongTimeFormat(), ':');
  size_t pos = at;
  int h = 0, n = 0, sec = 0, z = 0;
  // Hours and minutes are required, and seconds and milliseconds optional. Fewer than three
  // millisecond digits are scaled as a fraction, so ".5" is 500.
  if (!ScanNumber(s, pos, h, 2) || !ScanChar(s, pos, sep) || !ScanNumber(s, pos, n, 2)) return false;
  if (ScanChar(s, pos, sep)) {
    if (!ScanNumber(s, pos, sec, 2)) return false;
    if (ScanChar(s, pos, '.')) {
      const size_t before = pos;
      if (!ScanNumber(s, pos, z, 3)) return false;
      for (size_t d = pos - before; d < 3; ++d) z *= 10;
    }
  }
  if (!TryEncodeTimeMs(h, n, sec, z, ms)) return false;
  // The position moves only on success, so a failed scan leaves the caller's place unchanged.
  at = pos;
  return true;
}

bool AtEnd(std::string_view s, size_t at) {
  while (at < s.size() && static_cast<unsigned char>(s[at]) <= ' ') ++at;
  return at == s.size();
}

}  // namespace

uint8_t DefaultStampStyle() { return profile::kClock ? 1 : 4; }

int32_t TzBias() { return BiasCell().load(std::memory_order_relaxed); }

void ReloadTzBias() {
  const int32_t bias = platform::TimeZoneBias();
  // A bias of a day or more either way is stored as 0. Relaxed order suffices for one independent
  // value.
  BiasCell().store(bias > -1440 && bias < 1440 ? bias : 0, std::memory_order_relaxed);
}

bool DateTimeToMilliseconds(double Value, int64_t& Ms) {
  // The 1e8-day limit keeps the product within about 8.64e15, well inside int64. DecodeMs then
  // narrows the range to years 1 to 9999.
  if (!std::isfinite(Value) || std::fabs(Value) > 1e8) return false;
  Ms = std::llround(Value * static_cast<double>(kMsPerDay));
  return true;
}

double MillisecondsToDateTime(int64_t Ms) { return static_cast<double>(Ms) / static_cast<double>(kMsPerDay); }

bool DecodeDateTime(double Value, TDateParts& Parts) {
  int64_t ms = 0;
  return DateTimeToMilliseconds(Value, ms) && DecodeMs(ms, Parts);
}

bool TryEncodeDateTime(const TDateParts& p, double& Value) {
  int64_t date = 0, time = 0;
  if (!TryEncodeDateMs(p.Year, p.Month, p.Day, date) || !TryEncodeTimeMs(p.Hour, p.Minute, p.Second, p.Millisecond, time))
    return false;
  Value = MillisecondsToDateTime(date + time);
  return true;
}

// The platform's local milliseconds since 1970 are moved to the 1899-12-30 origin by adding 25569
// days.
double Now() { return MillisecondsToDateTime(platform::LocalNowMs() + kUnixEpochDays * kMsPerDay); }

std::optional<double> MinutesToTime(int32_t Minutes) {
  if (Minutes <= -1440 || Minutes >= 1440) return std::nullopt;
  return MillisecondsToDateTime(int64_t{Minutes} * kMsPerMinute);
}

// UTC = local + bias as a fraction of a day: a bias of 180 adds 0.125.
double LocalToUTC(double Value) { return Value + MinutesToTime(TzBias()).value_or(0); }
double UTCToLocal(double Value) { return Value - MinutesToTime(TzBias()).value_or(0); }

std::string PadDatePart(uint32_t Value, int Width) { return PadNumber(Value, Width, "0"); }

std::string FormatStamp(uint8_t Style, double Value) {
  // 0 and MinDate give empty text before any style applies.
  if (Value == 0 || Value == MinDate) return {};
  if (Style == 0) Style = DefaultStampStyle();
  int64_t ms = 0;
  if (!DateTimeToMilliseconds(Value, ms)) return {};
  // Style 5 adds the bias before splitting, moving local time to UTC.
  if (Style == 5) ms += int64_t{TzBias()} * kMsPerMinute;
  TDateParts p;
  if (!DecodeMs(ms, p)) return {};
  std::string text = Layout(Style, p);
  if (Style == 5) text += " Z";
  if (Style == 4) text += BiasSuffix(TzBias());
  return text;
}

double ParseStamp(std::string_view Text, int Mode, uint8_t Style, double Default) {
  if (Style == 0) Style = DefaultStampStyle();
  std::optional<int64_t> ms;
  if (!Text.empty()) ms = ParseStampMs(Text, Style);
  // A parse that yields exactly 0 ms is treated as no time and falls through to Mode, which
  // includes a style-3 "00:00:00.000".
  if (ms && *ms != 0) {
    // An offset may move a date or a time across midnight; the style still keeps only its part.
    if (Style == 3) *ms -= FloorDiv(*ms, kMsPerDay) * kMsPerDay;
    if (Style == 2) *ms = FloorDiv(*ms, kMsPerDay) * kMsPerDay;
    return MillisecondsToDateTime(*ms);
  }
  double result = 0;
  switch (Mode) {
    case 1: result = MinDate; break;
    case 2: result = Now(); break;
    case 3: result = Default; break;
    default: break;
  }
  // The fallback is cut to the style's part too. floor keeps a negative value's time positive:
  // -0.75 keeps 0.25.
  if (Style == 3) result -= std::floor(result);
  if (Style == 2) result = std::floor(result);
  return result;
}

std::string NowStamp(uint8_t Style) { return FormatStamp(Style, Now()); }

std::string UTCStamp(double Value) {
  // MinDate stands for no date here too: moved by the bias it would print as a date.
  if (Value == 0 || Value == MinDate) return {};
  return FormatStamp(1, LocalToUTC(Value));
}

std::string NowUTCStamp() { return UTCStamp(Now()); }

std::string StampToUTCStamp(std::string_view Text) {
  if (Text.empty()) return {};
  // Mode 0 gives 0 for an unreadable stamp, which UTCStamp turns into ''.
  return UTCStamp(ParseStamp(Text, 0, 0));
}

std::string NormalizeStamp(std::string_view Text, uint8_t Style) {
  if (Text.empty()) return {};
  double value = 0;
  // Dashes at indexes 4 and 7 mark a stamp. Any other text goes through the locale's reader, and a
  // failed read gives ''.
  if (Text.size() >= 8 && Text[4] == '-' && Text[7] == '-')
    value = ParseStamp(Text, 0, 0);
  else if (!TextToDateTime(Text, value))
    return {};
  return FormatStamp(Style, value);
}

std::string ReformatStamp(std::string_view Text) {
  if (Text.empty()) return {};
  const double value = ParseStamp(Text, 0, 0);
  // 0 means the stamp gave no time.
  return value == 0 ? std::string() : DateTimeToText(value);
}

std::string DateTimeToText(double Value) {
  int64_t ms = 0;
  TDateParts p;
  if (!DateTimeToMilliseconds(Value, ms) || !DecodeMs(ms, p)) return {};
  std::string text = FormatFields(platform::ShortDateFormat(), p);
  // The time is appended only when the milliseconds within the day are not 0.
  if (ms - FloorDiv(ms, kMsPerDay) * kMsPerDay != 0) text += " " + FormatFields(platform::LongTimeFormat(), p);
  return text;
}

bool TextToDateTime(std::string_view Text, double& Value) {
  const std::string text = TrimText(Text);
  size_t at = 0;
  int64_t date = 0, time = 0;
  // A date may stand alone or be followed by a time. Failing a date, the whole text must be a
  // time, which then falls on day 0.
  if (ScanDate(text, at, date)) {
    if (!AtEnd(text, at) && !(ScanTime(text, at, time) && AtEnd(text, at))) return false;
  } else {
    at = 0;
    if (!ScanTime(text, at, time) || !AtEnd(text, at)) return false;
  }
  Value = MillisecondsToDateTime(date + time);
  return true;
}

}  // namespace qv
