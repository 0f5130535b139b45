/*
 * Checks the date unit, where a value is a double counting days from 1899-12-30 00:00, a bias in
 * minutes links local time to UTC (UTC = local + bias), and stamps are texts such as "2024-03-05
 * 07:08:09.010 Z+180". FormatStamp writes a value in a numbered style, and ParseStamp and
 * NormalizeStamp read texts back, applying any zone offset against the current bias. The unit
 * caches the bias, so every bias change goes through SetBias, which reloads it. The tests cover
 * table rows, edge values, random round trips and a python3 datetime oracle, all under a fixed
 * clock and bias so no result depends on the machine.
 */
#include "common/UnitDateUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include "platform/PlatformClock.h"
#include "platform/PlatformLocale.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// 2024-03-05 10:08:09.010 UTC.
constexpr int64_t kUtcMs = 1709633289010;

// Every test runs with a fixed clock and zone, so none depends on the machine.
class DateTest : public ::testing::Test {
protected:
  // With the clock at 10:08:09.010 UTC and bias 180, local now is 07:08:09.010, which the later
  // tests rely on.
  void SetUp() override {
    platform::FixClock(kUtcMs);
    SetBias(180);
  }
  // Passing nullopt hands clock and bias back to the platform. The two locale formats are reset
  // because the normalizing and reformatting tests change them and assume these values at their
  // start.
  void TearDown() override {
    platform::FixClock(std::nullopt);
    platform::FixTimeZoneBias(std::nullopt);
    platform::SetShortDateFormat("dd/MM/yyyy");
    platform::SetLongTimeFormat("HH:mm:ss");
  }
  // FixTimeZoneBias alone does not change TzBias. Without the reload, a test would still run under
  // the old cached bias.
  static void SetBias(int32_t bias) {
    platform::FixTimeZoneBias(bias);
    ReloadTzBias();
  }
  // v starts at 0, and EXPECT_TRUE records a rejected date as a failure without stopping the test.
  static double At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    double v = 0;
    EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, ms}, v));
    return v;
  }
};

// The bias is cached: the platform value changes to -60, but TzBias stays 180 until ReloadTzBias
// reads it again.
TEST_F(DateTest, TheBiasIsReadOnceAtStart) {
  EXPECT_EQ(TzBias(), 180);
  platform::FixTimeZoneBias(-60);
  EXPECT_EQ(TzBias(), 180);
  ReloadTzBias();
  EXPECT_EQ(TzBias(), -60);
  EXPECT_EQ(DefaultStampStyle(), 4);
}

// One row: bias in minutes, style number, expected text.
struct FormatCase {
  int32_t bias;
  uint8_t style;
  const char* text;
};

// Traced from local 07:08:09.010. Styles 4 and 0 append the bias unpadded ("Z+180", "Z-60", "Z+1",
// and "Z" for 0). Style 5 writes UTC, so bias 180 gives 10:08 and bias -60 gives 06:08. Style 1
// omits the zone, 2 keeps the date, and 3 keeps the time. Styles 6, 9 and 255 fall back to the
// style-1 text.
TEST_F(DateTest, FormatsEveryStyle) {
  const double v = At(2024, 3, 5, 7, 8, 9, 10);
  const FormatCase cases[] = {
      {180, 4, "2024-03-05 07:08:09.010 Z+180"}, {0, 4, "2024-03-05 07:08:09.010 Z"},
      {-60, 4, "2024-03-05 07:08:09.010 Z-60"},  {180, 0, "2024-03-05 07:08:09.010 Z+180"},
      {180, 5, "2024-03-05 10:08:09.010 Z"},     {0, 5, "2024-03-05 07:08:09.010 Z"},
      {-60, 5, "2024-03-05 06:08:09.010 Z"},     {180, 1, "2024-03-05 07:08:09.010"},
      {180, 2, "2024-03-05"},                    {180, 3, "07:08:09.010"},
      {180, 6, "2024-03-05 07:08:09.010"},       {180, 9, "2024-03-05 07:08:09.010"},
      {-60, 255, "2024-03-05 07:08:09.010"},     {1, 4, "2024-03-05 07:08:09.010 Z+1"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bias) + " style " + std::to_string(c.style));
    // The bias changes per row, so it must be reloaded before each format.
    SetBias(c.bias);
    EXPECT_EQ(FormatStamp(c.style, v), c.text);
  }
}

// 0 means "no time" and writes empty in every style. MinDate, values outside years 1 to 9999, NaN
// and infinity also write empty.
TEST_F(DateTest, NoTimeAndUnwritableValuesGiveEmptyText) {
  for (uint8_t style : {0, 1, 2, 3, 4, 5, 9}) {
    SCOPED_TRACE(static_cast<int>(style));
    EXPECT_EQ(FormatStamp(style, 0), "");
    EXPECT_EQ(FormatStamp(style, MinDate), "");
    EXPECT_EQ(FormatStamp(style, 3e6), "");  // after 9999
    EXPECT_EQ(FormatStamp(style, -7e5), "");  // before year 1
    EXPECT_EQ(FormatStamp(style, std::nan("")), "");
    EXPECT_EQ(FormatStamp(style, 1.0 / 0.0), "");
  }
  // Only the exact MinDate value (midnight of 0100-01-01) is empty: one millisecond later is
  // written, and year 1 is written too.
  EXPECT_EQ(FormatStamp(1, At(100, 1, 1)), "");
  EXPECT_EQ(FormatStamp(1, At(100, 1, 1, 0, 0, 0, 1)), "0100-01-01 00:00:00.001");
  EXPECT_EQ(FormatStamp(1, At(1, 1, 1)), "0001-01-01 00:00:00.000");
  EXPECT_EQ(FormatStamp(1, At(9999, 12, 31, 23, 59, 59, 999)), "9999-12-31 23:59:59.999");
  EXPECT_EQ(MinDate, At(100, 1, 1));
}

// 180.0 / 1440 of a day is 180 minutes, so 07:08 becomes 10:08. 0.4 ms rounds down and 0.6 ms
// rounds up. A round-up at 23:59:59.999 carries into the next day and across the year end.
TEST_F(DateTest, RoundsToTheNearestMillisecondWithCarry) {
  const double v = At(2024, 3, 5, 7, 8, 9, 10);
  EXPECT_EQ(FormatStamp(1, v + 180.0 / 1440), "2024-03-05 10:08:09.010");
  EXPECT_EQ(FormatStamp(1, v + 1.0 / 86400000 * 0.4), "2024-03-05 07:08:09.010");
  EXPECT_EQ(FormatStamp(1, v + 1.0 / 86400000 * 0.6), "2024-03-05 07:08:09.011");
  EXPECT_EQ(FormatStamp(1, At(2024, 3, 5, 23, 59, 59, 999) + 0.6 / 86400000), "2024-03-06 00:00:00.000");
  EXPECT_EQ(FormatStamp(1, At(2024, 12, 31, 23, 59, 59, 999) + 0.6 / 86400000), "2025-01-01 00:00:00.000");
  TDateParts p;
  // 0.5001 ms past 1999-12-31 23:59:59.999 rounds up to 2000-01-01. Since no part is negative, a
  // sum of 0 means every time part is zero.
  ASSERT_TRUE(DecodeDateTime(At(1999, 12, 31, 23, 59, 59, 999) + 0.5001 / 86400000, p));
  EXPECT_EQ(p.Year, 2000);
  EXPECT_EQ(p.Hour + p.Minute + p.Second + p.Millisecond, 0);
}

// Values before the epoch run straight back: -0.75 day before 1899-12-30 00:00 is 1899-12-29
// 06:00, not a negative day with a forward time. Style 5 then adds 180 minutes, giving 09:00.
TEST_F(DateTest, ValuesBeforeTheEpochCountBackwards) {
  EXPECT_EQ(At(1899, 12, 29, 6), -0.75);
  EXPECT_EQ(FormatStamp(1, -0.75), "1899-12-29 06:00:00.000");
  EXPECT_EQ(ParseStamp("1899-12-29 06:00:00.000 Z+180"), -0.75);
  EXPECT_EQ(FormatStamp(5, -0.75), "1899-12-29 09:00:00.000 Z");
}

// expected is the style-1 text of the parsed value, or "" when ParseStamp returns 0. style is
// passed to ParseStamp and defaults to 0.
struct ParseCase {
  int32_t bias;
  const char* text;
  const char* expected;  // as style 1 of the result; "" for 0
  uint8_t style = 0;
};

// The result is the text's time + its offset - current bias, in minutes. For example, "07:08
// Z+180" at bias -60 gives 07:08 + 180 + 60 = 11:08, and "Z" counts as offset 0. Text without a
// readable offset is taken as local time. Offsets of ±1440 or more, like MinutesToTime, give 0.
// Missing seconds, milliseconds or time default to zero, and time-only text lands on 1899-12-30.
// Zero date parts are read as counts, and invalid calendar or clock parts give 0. The epoch itself
// parses to 0, which reads as "no time".
TEST_F(DateTest, ParsesStamps) {
  const ParseCase cases[] = {
      {180, "2024-03-05 07:08:09.010 Z+180", "2024-03-05 07:08:09.010"},
      {180, "2024-03-05 10:08:09.010 Z", "2024-03-05 07:08:09.010"},
      {180, "2024-03-05 07:08:09.010", "2024-03-05 07:08:09.010"},
      {0, "2024-03-05 07:08:09.010 Z+180", "2024-03-05 10:08:09.010"},
      {-60, "2024-03-05 07:08:09.010 Z+180", "2024-03-05 11:08:09.010"},
      {-60, "2024-03-05 07:08:09.010 Z-60", "2024-03-05 07:08:09.010"},
      {0, "2024-03-05 07:08:09.010 Z-30", "2024-03-05 06:38:09.010"},
      {0, "2024-03-05 07:08:09.010 Z+1439", "2024-03-06 07:07:09.010"},
      {0, "2024-03-05 07:08:09.010 Z+1440", ""},
      {0, "2024-03-05 07:08:09.010 Z-1440", ""},
      {0, "2024-03-05 07:08:09.010 Zabc", "2024-03-05 07:08:09.010"},
      {180, "  2024-03-05 07:08:09.010  Z", "2024-03-05 04:08:09.010"},
      {180, "2024-03-05 10:08:09 Z", "2024-03-05 07:08:09.000"},
      // The zone mark is the letter Z in either case; the offset is decimal, without blanks.
      {180, "2024-03-05 07:08:09.010 z", "2024-03-05 04:08:09.010"},
      {0, "2024-03-05 07:08:09.010 z+180", "2024-03-05 10:08:09.010"},
      {0, "2024-03-05 07:08:09.010z-60", "2024-03-05 06:08:09.010"},
      {0, "2024-03-05 07:08:09.010 Z$B4", "2024-03-05 07:08:09.010"},
      {0, "2024-03-05 07:08:09.010 Z +180", "2024-03-05 07:08:09.010"},
      {0, "2024-03-05 07:08:09.010 Z+180 ", "2024-03-05 07:08:09.010"},
      {0, "2024-03-05 07:08:09.010 Z+", "2024-03-05 07:08:09.010"},
      {0, "2024-03-05 07:08:09.010 Z+00090", "2024-03-05 08:38:09.010"},
      {0, "2024-03-05 07:08:09.010 Z99999999999", ""},
      {180, "2024-03-05 07:08", "2024-03-05 07:08:00.000"},
      {180, "2024-03-05", "2024-03-05 00:00:00.000"},
      {180, "2024-03-05 Z", "2024-03-04 21:00:00.000"},
      {180, "07:08:09.010", "1899-12-30 07:08:09.010"},
      {180, "0000-00-05 00:00:00.000", "1900-01-04 00:00:00.000"},  // 5 days
      {180, "0001-02-00 12:00:00.000", "1901-02-28 12:00:00.000"},  // 425.5 days
      {180, "2024-02-29", "2024-02-29 00:00:00.000"},
      {180, "2023-02-29", ""},
      {180, "2024-13-05", ""},
      {180, "2024-03-05 24:00:00.000", ""},
      {180, "2024-03-05 23:60:00.000", ""},
      {180, "2024-03-05 23:00:60.000", ""},
      {180, "", ""},
      {180, "nonsense", ""},
      {180, "1899-12-30 00:00:00.000", ""},
      // Style 2 keeps the date, 3 the time, also when the offset crosses midnight.
      {180, "2024-03-05 07:08:09.010", "2024-03-05 00:00:00.000", 2},
      {180, "2024-03-05 07:08:09.010", "1899-12-30 07:08:09.010", 3},
      {0, "2024-03-05 23:08:09.010 Z+180", "1899-12-30 02:08:09.010", 3},
      {0, "2024-03-05 Z+180", "2024-03-05 00:00:00.000", 2},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " bias " + std::to_string(c.bias));
    SetBias(c.bias);
    // Mode 0: unreadable text gives 0.
    const double v = ParseStamp(c.text, 0, c.style);
    EXPECT_EQ(v == 0 ? "" : FormatStamp(1, v), c.expected);
  }
  // All-zero year and month read as a plain day count: 5 days, and 425.5 days for the second text.
  EXPECT_EQ(ParseStamp("0000-00-05 00:00:00.000"), 5.0);
  EXPECT_EQ(ParseStamp("0001-02-00 12:00:00.000"), 425.5);
}

// The second argument picks the result for unreadable text: mode 0 gives 0, 1 gives MinDate, 2
// gives Now(), 3 gives the fourth argument, and 4 gives 0. The style argument still trims the
// chosen value, so style 2 of now keeps 2024-03-05 and style 3 keeps 07:08:09.010.
TEST_F(DateTest, ModesGiveTheValueOfTextWithoutTime) {
  const double now = Now();
  EXPECT_EQ(FormatStamp(1, now), "2024-03-05 07:08:09.010");
  const double fallback = At(2020, 1, 2, 3, 4, 5, 6);
  for (const char* text : {"", "2024-13-05", "junk"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseStamp(text, 0), 0);
    EXPECT_EQ(ParseStamp(text, 1), MinDate);
    EXPECT_EQ(ParseStamp(text, 2), now);
    EXPECT_EQ(ParseStamp(text, 3, 0, fallback), fallback);
    EXPECT_EQ(ParseStamp(text, 4, 0, fallback), 0);
    EXPECT_EQ(FormatStamp(1, ParseStamp(text, 2, 2)), "2024-03-05 00:00:00.000");
    EXPECT_EQ(FormatStamp(1, ParseStamp(text, 2, 3)), "1899-12-30 07:08:09.010");
    EXPECT_EQ(FormatStamp(1, ParseStamp(text, 3, 3, fallback)), "1899-12-30 03:04:05.006");
  }
}

// The suffix is built the way style 4 writes it; to_string already puts the minus sign on negative
// biases. The UTC results are the same for all three biases because the fixed clock is in UTC.
TEST_F(DateTest, NowAndUtcStamps) {
  for (int32_t bias : {180, 0, -60}) {
    SCOPED_TRACE(bias);
    SetBias(bias);
    const std::string suffix = bias == 0 ? " Z" : bias > 0 ? " Z+" + std::to_string(bias) : " Z" + std::to_string(bias);
    const std::string local = FormatStamp(1, Now());
    EXPECT_EQ(NowStamp(), local + suffix);
    EXPECT_EQ(NowStamp(2), local.substr(0, 10));
    EXPECT_EQ(NowUTCStamp(), "2024-03-05 10:08:09.010");
    EXPECT_EQ(UTCStamp(Now()), "2024-03-05 10:08:09.010");
    EXPECT_EQ(StampToUTCStamp(NowStamp()), "2024-03-05 10:08:09.010");
    EXPECT_EQ(StampToUTCStamp("2024-03-05 10:08:09.010 Z"), "2024-03-05 10:08:09.010");
    EXPECT_EQ(StampToUTCStamp("2024-03-05 07:08:09.010 Z+180"), "2024-03-05 10:08:09.010");
    EXPECT_EQ(StampToUTCStamp(""), "");
    EXPECT_EQ(StampToUTCStamp("2024-13-05"), "");
    EXPECT_EQ(UTCStamp(0), "");
    EXPECT_EQ(UTCStamp(MinDate), "");
  }
  // The loop leaves the bias at -60: local now is 11:08, and 11:08 + (-60) gives 10:08 UTC.
  EXPECT_EQ(FormatStamp(1, LocalToUTC(Now())), "2024-03-05 10:08:09.010");
  SetBias(-60);
  // At bias -60 the unzoned text is local 10:08, and UTCToLocal subtracts the bias, giving 11:08.
  EXPECT_EQ(FormatStamp(1, UTCToLocal(ParseStamp("2024-03-05 10:08:09.010"))), "2024-03-05 11:08:09.010");
}

// Minutes become a fraction of a day (720 gives 0.5, -360 gives -0.25), and only magnitudes below
// 1440 give a value. PadDatePart zero-fills to the width and keeps only the last digits, so 12345
// at width 3 gives "345".
TEST_F(DateTest, MinutesToTime) {
  EXPECT_EQ(MinutesToTime(0).value(), 0);
  EXPECT_EQ(MinutesToTime(720).value(), 0.5);
  EXPECT_EQ(MinutesToTime(-360).value(), -0.25);
  EXPECT_TRUE(MinutesToTime(1439).has_value());
  EXPECT_FALSE(MinutesToTime(1440).has_value());
  EXPECT_FALSE(MinutesToTime(-1440).has_value());
  EXPECT_EQ(PadDatePart(7, 3), "007");
  EXPECT_EQ(PadDatePart(12345, 3), "345");
}

struct NormalizeCase {
  const char* text;
  uint8_t style;
  const char* expected;
};

// NormalizeStamp reads either the stamp form or text in the locale short-date and long-time
// formats ("dd/MM/yyyy", "HH:mm:ss" here), then writes it in the given style. Single-digit parts
// and surrounding blanks are accepted. Two-digit years map 24 to 2024 and 99 to 1999, a missing
// year takes the clock's 2024, and ".5" seconds gives 500 ms.
TEST_F(DateTest, NormalizesDateTexts) {
  const NormalizeCase cases[] = {
      {"2024-03-05 10:08:09 Z", 0, "2024-03-05 07:08:09.000 Z+180"},
      {"2024-03-05 10:08:09 Z", 5, "2024-03-05 10:08:09.000 Z"},
      {"2024-03-05", 1, "2024-03-05 00:00:00.000"},
      {"2024-3-5", 1, ""},  // fifth and eighth characters are no "-", and no locale date either
      {"05/03/2024 07:08:09", 0, "2024-03-05 07:08:09.000 Z+180"},
      {"05/03/2024", 1, "2024-03-05 00:00:00.000"},
      {" 5/3/2024  7:08 ", 1, "2024-03-05 07:08:00.000"},
      {"05/03/24", 2, "2024-03-05"},
      {"05/03/99", 2, "1999-03-05"},
      {"05/03", 2, "2024-03-05"},
      {"07:08:09", 3, "07:08:09.000"},
      {"05/03/2024 07:08:09.5", 1, "2024-03-05 07:08:09.500"},
      {"31/02/2024", 1, ""},
      {"05/03/2024 25:00", 1, ""},
      {"05/03/2024 x", 1, ""},
      {"yesterday", 1, ""},
      {"", 1, ""},
      {"2024-13-05", 1, ""},
  };
  for (const NormalizeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NormalizeStamp(c.text, c.style), c.expected);
  }
  // The date order follows the locale setting; TearDown restores the default.
  platform::SetShortDateFormat("M/d/yyyy");
  EXPECT_EQ(NormalizeStamp("3/5/2024 7:08:09", 1), "2024-03-05 07:08:09.000");
  platform::SetShortDateFormat("yyyy.MM.dd");
  EXPECT_EQ(NormalizeStamp("2024.03.05", 2), "2024-03-05");
}

// ReformatStamp converts the stamp to local time at the current bias (10:08 Z becomes 07:08) and
// writes it in the locale formats without milliseconds; a date-only stamp gives only the date.
TEST_F(DateTest, ReformatsStampsInTheLocaleFormats) {
  EXPECT_EQ(ReformatStamp("2024-03-05 07:08:09.010 Z+180"), "05/03/2024 07:08:09");
  EXPECT_EQ(ReformatStamp("2024-03-05 10:08:09.010 Z"), "05/03/2024 07:08:09");
  EXPECT_EQ(ReformatStamp("2024-03-05"), "05/03/2024");
  EXPECT_EQ(ReformatStamp(""), "");
  EXPECT_EQ(ReformatStamp("2024-13-05"), "");
  platform::SetShortDateFormat("M/d/yy");
  // Under this format, "h" is a 12-hour hour (17 becomes 5 and 0 becomes 12), and the quoted ' h'
  // is copied literally.
  platform::SetLongTimeFormat("h:mm:ss' h'");
  EXPECT_EQ(ReformatStamp("2024-03-05 17:08:09"), "3/5/24 5:08:09 h");
  EXPECT_EQ(DateTimeToText(At(2024, 11, 25, 0, 0, 1)), "11/25/24 12:00:01 h");
}

// A fixed seed keeps the 8000 cases the same on every run. DateTimeToMilliseconds rounds each
// value to whole milliseconds, and MillisecondsToDateTime gives the exact double every written
// style must parse back to, at each of the four biases.
TEST_F(DateTest, StampsReadBackToTheSameValue) {
  std::mt19937_64 rng(7);
  for (int32_t bias : {180, 0, -60, 330}) {
    SetBias(bias);
    for (int i = 0; i < 2000; ++i) {
      // The remainder stays below 3e12, so v lies in [-100000, 2900000) days, in steps of a
      // millionth of a day.
      const double v = static_cast<double>(rng() % 3000000000000ull) / 1e6 - 100000;
      int64_t ms = 0;
      ASSERT_TRUE(DateTimeToMilliseconds(v, ms));
      const double exact = MillisecondsToDateTime(ms);
      SCOPED_TRACE(FormatStamp(1, v));
      EXPECT_EQ(ParseStamp(FormatStamp(4, v)), exact);
      EXPECT_EQ(ParseStamp(FormatStamp(5, v)), exact);
      EXPECT_EQ(ParseStamp(FormatStamp(0, v)), exact);
      EXPECT_EQ(ParseStamp(NormalizeStamp(FormatStamp(5, v), 4)), exact);
    }
  }
}

// Python's datetime is the outside oracle: value = (moment - 1899-12-30) / 1 day.
TEST_F(DateTest, AgreesWithPythonDatetimeInEveryStyle) {
  struct Row {
    int y, mo, d, h, mi, s, ms;
  };
  // Fixed edge rows: a time before the epoch, 1 ms after it, 1 ms after MinDate, the last
  // millisecond that +180 minutes keeps inside year 9999, a leap day, the day after February of
  // 1900 (not a leap year), and the reference moment.
  std::vector<Row> rows = {{1899, 12, 29, 6, 0, 0, 0}, {1899, 12, 30, 0, 0, 0, 1}, {100, 1, 1, 0, 0, 0, 1},
                           {9999, 12, 31, 20, 59, 59, 999}, {2000, 2, 29, 23, 59, 59, 999}, {1900, 3, 1, 0, 0, 0, 0},
                           {2024, 3, 5, 7, 8, 9, 10}};
  std::mt19937 rng(20240305);
  while (rows.size() < 600) {
    // Every third row falls in 1900 to 2099; the others spread over years 100 to 9999.
    const int y = rows.size() % 3 == 0 ? 1900 + static_cast<int>(rng() % 200) : 100 + static_cast<int>(rng() % 9900);
    const int mo = 1 + static_cast<int>(rng() % 12);
    // Day counts per month under the Gregorian leap rule, so every random date exists.
    const int dim[] = {31, (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    Row r{y, mo, 1 + static_cast<int>(rng() % dim[mo - 1]), static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
          static_cast<int>(rng() % 60), static_cast<int>(rng() % 1000)};
    // Random rows skip the first day of year 100, where the MinDate value writes empty, and the
    // last day of 9999, where a +180 shift could leave year 9999; the fixed rows cover those days.
    if ((r.y == 100 && r.mo == 1 && r.d == 1) || (r.y == 9999 && r.mo == 12 && r.d == 31)) continue;
    rows.push_back(r);
  }
  std::string input;
  for (const Row& r : rows)
    input += std::to_string(r.y) + " " + std::to_string(r.mo) + " " + std::to_string(r.d) + " " + std::to_string(r.h) +
             " " + std::to_string(r.mi) + " " + std::to_string(r.s) + " " + std::to_string(r.ms) + "\n";
  // For each input line the script prints twelve "|"-separated fields: the value, its midnight
  // value, its time fraction, the full text, and the date and time parts of that text. Then, for
  // each of the biases 180, 0 and -60, it prints the UTC text (moment + bias) and the value of
  // moment + (90 - bias) minutes, which is what " Z+90" must parse to.
  const char* script = R"PY(
import sys
from datetime import datetime, timedelta
E = datetime(1899, 12, 30)
day = timedelta(days=1)
def full(t): return "%04d-%02d-%02d %02d:%02d:%02d.%03d" % (t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond // 1000)
for line in sys.stdin.read().split("\n"):
    if not line: continue
    y, mo, d, h, mi, s, ms = map(int, line.split())
    t = datetime(y, mo, d, h, mi, s, ms * 1000)
    midnight = t.replace(hour=0, minute=0, second=0, microsecond=0)
    out = [repr((t - E) / day), repr((midnight - E) / day), repr((t - midnight) / day), full(t), full(t)[:10], full(t)[11:]]
    for bias in (180, 0, -60):
        out.append(full(t + timedelta(minutes=bias)))
        out.append(repr((t + timedelta(minutes=90 - bias) - E) / day))
    print("|".join(out))
)PY";
  // The rows are piped to python3 on stdin, one line per row, in the same order as rows.
  const qvtest::CommandResult r = qvtest::RunShell("python3 -c " + qvtest::ShellQuote(script), input);
  ASSERT_EQ(r.exitCode, 0);
  std::istringstream lines(r.output);
  for (const Row& row : rows) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '|');) f.push_back(cell);
    ASSERT_EQ(f.size(), 12u);
    SCOPED_TRACE(f[3]);
    // The value fields come from Python's repr of a float, and strtod parses that text back to the
    // same double, so exact equality is fair.
    const double value = std::strtod(f[0].c_str(), nullptr);
    const double dateValue = std::strtod(f[1].c_str(), nullptr);
    const double timeValue = std::strtod(f[2].c_str(), nullptr);
    const std::string& fullText = f[3];
    EXPECT_EQ(At(row.y, row.mo, row.d, row.h, row.mi, row.s, row.ms), value);
    const int32_t biases[] = {180, 0, -60};
    for (int b = 0; b < 3; ++b) {
      const int32_t bias = biases[b];
      SCOPED_TRACE(bias);
      SetBias(bias);
      const std::string suffix = bias == 0 ? " Z" : bias > 0 ? " Z+" + std::to_string(bias) : " Z" + std::to_string(bias);
      const std::string& utcText = f[6 + 2 * b];
      EXPECT_EQ(FormatStamp(0, value), fullText + suffix);
      EXPECT_EQ(FormatStamp(1, value), fullText);
      EXPECT_EQ(FormatStamp(2, value), f[4]);
      // Style 3 is compared only for rows whose time of day is not midnight.
      if (value != dateValue) {
        EXPECT_EQ(FormatStamp(3, value), f[5]);
      }
      EXPECT_EQ(FormatStamp(4, value), fullText + suffix);
      EXPECT_EQ(FormatStamp(5, value), utcText + " Z");
      // Every style number above 5 writes the full text without a zone.
      for (uint8_t style : {6, 7, 8, 9, 128, 255}) EXPECT_EQ(FormatStamp(style, value), fullText);
      EXPECT_EQ(UTCStamp(value), utcText);

      EXPECT_EQ(ParseStamp(fullText), value);
      EXPECT_EQ(ParseStamp(fullText + suffix), value);
      EXPECT_EQ(ParseStamp(utcText + " Z"), value);
      // Offset 90 against the current bias shifts the value by 90 - bias minutes, matching the
      // script's last field for this bias.
      EXPECT_EQ(ParseStamp(fullText + " Z+90"), std::strtod(f[7 + 2 * b].c_str(), nullptr));
      EXPECT_EQ(ParseStamp(f[4]), dateValue);
      EXPECT_EQ(ParseStamp(fullText, 0, 2), dateValue);
      EXPECT_EQ(ParseStamp(f[5]), timeValue);
      EXPECT_EQ(ParseStamp(fullText, 0, 3), timeValue);
    }
  }
}

}  // namespace
}  // namespace qv
