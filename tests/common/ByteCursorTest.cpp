// The bounded cursor over outside bytes: every take either serves exactly what it asks for or takes
// nothing and leaves the cursor where it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/UnitByteCursor.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

using namespace std::string_literals;

// One take on a fresh cursor: the input, the call made, whether it must succeed, and what must
// remain.
struct TakeRow {
  const char* name;
  std::string input;
  // Runs one take; gives whether it succeeded and, as text, what it took.
  std::function<bool(TByteCursor&, std::string&)> take;
  bool ok;
  std::string taken;  // what the take served, when it succeeded
  size_t left;        // bytes left after it
};

// Numbers are turned into decimal text so every row compares what it took as a string.
std::string Number(uint64_t V) { return std::to_string(V); }

// Worked values: 01 02 03 read big-endian is 66051, with one byte left. 12 34 as U16 is 4660. 00
// 00 01 00 as U32 is 256, and 00 01 00 00 read little-endian is also 256, leaving the 09.
// Big-endian widths of 0 and 9 are refused, as is a size of SIZE_MAX. A refused take keeps the
// full count of bytes.
const TakeRow kRows[] = {
    {"TakeByte", "\x01\x02"s, [](TByteCursor& C, std::string& T) { uint8_t b = 0; bool ok = C.TakeByte(b); T = Number(b); return ok; }, true, "1", 1},
    {"TakeByteOfNothing", ""s, [](TByteCursor& C, std::string&) { uint8_t b = 0; return C.TakeByte(b); }, false, "", 0},
    {"PeekTakesNothing", "\xFF"s, [](TByteCursor& C, std::string& T) { uint8_t b = 0; bool ok = C.Peek(b); T = Number(b); return ok; }, true, "255", 1},
    {"TakeAll", "abc"s, [](TByteCursor& C, std::string& T) { std::string_view v; bool ok = C.Take(3, v); T = v; return ok; }, true, "abc", 0},
    {"TakeZero", "abc"s, [](TByteCursor& C, std::string& T) { std::string_view v; bool ok = C.Take(0, v); T = v; return ok; }, true, "", 3},
    {"TakePastTheEnd", "abc"s, [](TByteCursor& C, std::string&) { std::string_view v; return C.Take(4, v); }, false, "", 3},
    {"TakeHuge", "abc"s, [](TByteCursor& C, std::string&) { std::string_view v; return C.Take(SIZE_MAX, v); }, false, "", 3},
    {"SkipPastTheEnd", "ab"s, [](TByteCursor& C, std::string&) { return C.Skip(3); }, false, "", 2},
    {"Skip", "abc"s, [](TByteCursor& C, std::string& T) { bool ok = C.Skip(2); T = C.Rest(); return ok; }, true, "c", 1},
    {"SubCursor", "abcd"s, [](TByteCursor& C, std::string& T) { TByteCursor s; bool ok = C.TakeCursor(2, s); T = s.Rest(); return ok; }, true, "ab", 2},
    {"SubCursorPastTheEnd", "ab"s, [](TByteCursor& C, std::string&) { TByteCursor s; return C.TakeCursor(3, s); }, false, "", 2},
    {"BigEndianThree", "\x01\x02\x03\x04"s, [](TByteCursor& C, std::string& T) { uint64_t v = 0; bool ok = C.TakeBigEndian(3, v); T = Number(v); return ok; }, true, "66051", 1},
    {"BigEndianEight", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, [](TByteCursor& C, std::string& T) { uint64_t v = 0; bool ok = C.TakeBigEndian(8, v); T = Number(v); return ok; }, true, "18446744073709551615", 0},
    {"BigEndianNine", std::string(9, '\x01'), [](TByteCursor& C, std::string&) { uint64_t v = 0; return C.TakeBigEndian(9, v); }, false, "", 9},
    {"BigEndianNone", "\x01"s, [](TByteCursor& C, std::string&) { uint64_t v = 0; return C.TakeBigEndian(0, v); }, false, "", 1},
    {"BigEndianShort", "\x01\x02"s, [](TByteCursor& C, std::string&) { uint64_t v = 0; return C.TakeBigEndian(3, v); }, false, "", 2},
    {"U16", "\x12\x34\x56"s, [](TByteCursor& C, std::string& T) { uint16_t v = 0; bool ok = C.TakeU16(v); T = Number(v); return ok; }, true, "4660", 1},
    {"U32", "\x00\x00\x01\x00"s, [](TByteCursor& C, std::string& T) { uint32_t v = 0; bool ok = C.TakeU32(v); T = Number(v); return ok; }, true, "256", 0},
    {"U32Short", "\x00\x00\x01"s, [](TByteCursor& C, std::string&) { uint32_t v = 0; return C.TakeU32(v); }, false, "", 3},
    {"U32LittleEndian", "\x00\x01\x00\x00\x09"s, [](TByteCursor& C, std::string& T) { uint32_t v = 0; bool ok = C.TakeU32LE(v); T = Number(v); return ok; }, true, "256", 1},
    {"U32LittleEndianShort", "\x00\x01"s, [](TByteCursor& C, std::string&) { uint32_t v = 0; return C.TakeU32LE(v); }, false, "", 2},
};

class ByteCursorTest : public ::testing::TestWithParam<TakeRow> {};

TEST_P(ByteCursorTest, TakesExactlyOrNothing) {
  const TakeRow& row = GetParam();
  // The cursor reads row.input in place; it lives in the static table, so the views stay valid for
  // the whole test.
  TByteCursor cursor(row.input);
  const std::string_view before = cursor.Rest();
  std::string taken;
  EXPECT_EQ(row.take(cursor, taken), row.ok);
  if (row.ok) {
    // What was taken is compared only on success, because refused takes leave the text unset.
    EXPECT_EQ(taken, row.taken);
  }
  EXPECT_EQ(cursor.Size(), row.left);
  // A refused take leaves the cursor where it was; any take leaves the rest a tail of the input.
  if (!row.ok) {
    // The refused take is checked by pointer, not by content, so the position itself must be
    // unchanged.
    EXPECT_EQ(cursor.Rest().data(), before.data());
  }
  // Even after a successful take, what remains must be the last Size() bytes of the original rest,
  // never a copy or a shifted range.
  EXPECT_EQ(cursor.Rest(), before.substr(before.size() - cursor.Size()));
}

INSTANTIATE_TEST_SUITE_P(Rows, ByteCursorTest, ::testing::ValuesIn(kRows), qvtest::RowName{});

// StartsWith only looks ahead; it consumes nothing, and it is false when the prefix is longer than
// the bytes left (6 against 5). A take gives a view whose data is the input's own first byte, and
// a default-built cursor is empty.
TEST(ByteCursor, ViewsPointIntoTheInputAndStartsWithLooksAhead) {
  const std::string input = "\x30\x03\x02\x01\x05"s;
  TByteCursor cursor(input);
  EXPECT_TRUE(cursor.StartsWith("\x30\x03"));
  EXPECT_FALSE(cursor.StartsWith(std::string(6, '\x30')));
  std::string_view head;
  ASSERT_TRUE(cursor.Take(2, head));
  EXPECT_EQ(head.data(), input.data());
  EXPECT_FALSE(cursor.Empty());
  ASSERT_TRUE(cursor.Skip(3));
  EXPECT_TRUE(cursor.Empty());
  EXPECT_TRUE(TByteCursor().Empty());
}

}  // namespace
}  // namespace qv
