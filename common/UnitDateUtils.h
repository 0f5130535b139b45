// Date-time values and stamp texts. A value counts days since 1899-12-30 00:00 (before that date it
// is negative: -0.75 is 1899-12-29 06:00); 0 stands for no time. Stamps are
// "yyyy-mm-dd hh:nn:ss.zzz" with a zone suffix: " Z" for UTC (or local time with a bias of 0), else
// " Z" + the signed bias in minutes, with UTC = local + bias (" Z+180" is UTC-3).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// 0100-01-01 00:00:00.000, the earliest date, which stands for no date.
inline constexpr double MinDate = -657434.0;

// Days from 1899-12-30 to 1970-01-01.
inline constexpr int64_t kUnixEpochDays = 25569;

// The style of style 0: 4 in the engine and service builds, 1 in the clock's.
uint8_t DefaultStampStyle();

// The zone's bias in minutes (UTC = local + TzBias), read once when the unit starts and never again,
// so a change of zone while the process runs is not seen.
int32_t TzBias();
// Reads the bias again: only for tests that fix the platform's zone after the start.
void ReloadTzBias();

// A value split into its calendar fields.
struct TDateParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// The value's milliseconds since 1899-12-30, rounded to the nearest (so 23:59:59.9996 is the next
// day). False for values that are no number or lie far outside the years 1 to 9999.
bool DateTimeToMilliseconds(double Value, int64_t& Ms);
double MillisecondsToDateTime(int64_t Ms);

// Splits a value, rounding to the nearest millisecond with carry. False outside the years 1 to 9999.
bool DecodeDateTime(double Value, TDateParts& Parts);
// False for an impossible date or time (year 1 to 9999, hour below 24, ...).
bool TryEncodeDateTime(const TDateParts& Parts, double& Value);

// Local time now, from the platform's clock.
double Now();

// A signed minute count as a value difference; nullopt for 24 hours or more.
std::optional<double> MinutesToTime(int32_t Minutes);
double LocalToUTC(double Value);
double UTCToLocal(double Value);

// The value in decimal, left-padded with "0" to Width (only the last Width digits are kept).
std::string PadDatePart(uint32_t Value, int Width);

// Styles: 0 the default style; 1 full layout; 2 date; 3 time; 4 full layout and the bias suffix of
// TzBias; 5 the value moved from local time to UTC, full layout and " Z"; 6 to 255 as 1.
// 0 and MinDate, and values that cannot be written, give ''.
std::string FormatStamp(uint8_t Style, double Value);

// Reads a stamp (see the unit's source for the layouts it accepts); a suffix "Z<offset>" makes the
// text UTC plus the offset, and the result is local time. Text that gives no time gives by Mode: 0 -> 0,
// 1 -> MinDate, 2 -> now, 3 -> Default. Style 2 keeps only the date of the result, 3 only the time.
double ParseStamp(std::string_view Text, int Mode = 0, uint8_t Style = 0, double Default = 0);

std::string NowStamp(uint8_t Style = 0);
// The value moved from local time to UTC, full layout without suffix; '' for 0 and MinDate.
std::string UTCStamp(double Value);
std::string NowUTCStamp();
std::string StampToUTCStamp(std::string_view Text);

// Any date text (a stamp, or a date and time in the locale's formats) written in the given style.
std::string NormalizeStamp(std::string_view Text, uint8_t Style = 0);
// A stamp as the locale's date-and-time text (the time left out at midnight); '' for no time.
std::string ReformatStamp(std::string_view Text);

// The locale's conversions: its short date format and long time format. DateTimeToText writes the
// date, then a blank and the time unless the time is midnight; TextToDateTime reads a date, a date
// and a time, or a time (seconds optional) and fails with false.
std::string DateTimeToText(double Value);
bool TextToDateTime(std::string_view Text, double& Value);

}  // namespace qv
