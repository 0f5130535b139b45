/*
 * Tests the list helpers of UnitListUtils against tables of cases and one randomized check.
 * CutToken removes the first item from a separator-joined string, AppendItem joins an item on,
 * InList and IndexInList search a list, and CountOccurrences, TextInArray and EqualText compare
 * text. Each parameterized suite feeds one struct of inputs and expected results into a single
 * test body.
 */
#include "common/UnitListUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qv {
namespace {

struct CutCase {
  const char* list;
  const char* sep;
  const char* token;
  const char* rest;
};

class CutTokenTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTokenTest, CutsFirstItem) {
  const CutCase& c = GetParam();
  std::string list = c.list;
  EXPECT_EQ(CutToken(list, c.sep), c.token);
  EXPECT_EQ(list, c.rest);
}

// An empty separator never splits, so the whole list is the token; a separator absent from the
// list, like ",,,,", does the same.
INSTANTIATE_TEST_SUITE_P(Table, CutTokenTest,
                         ::testing::Values(CutCase{"a,b,c", ",", "a", "b,c"}, CutCase{"abc", ",", "abc", ""},
                                           CutCase{",x", ",", "", "x"}, CutCase{"a::b", "::", "a", "b"},
                                           CutCase{"a,b", "", "a,b", ""}, CutCase{"", ",", "", ""},
                                           CutCase{"a", ",,,,", "a", ""}));

struct AppendCase {
  const char* list;
  const char* item;
  const char* sep;
  const char* result;
};

class AppendItemTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendItemTest, Appends) {
  const AppendCase& c = GetParam();
  std::string list = c.list;
  AppendItem(list, c.item, c.sep);
  EXPECT_EQ(list, c.result);
}

// A separator is added only between items: an empty list takes the item alone, an empty item
// changes nothing, and a list already ending in the separator is not given a second one.
INSTANTIATE_TEST_SUITE_P(Table, AppendItemTest,
                         ::testing::Values(AppendCase{"", "x", ",", "x"}, AppendCase{"a", "", ",", "a"},
                                           AppendCase{"a,", "b", ",", "a,b"}, AppendCase{"a", "b", ",", "a,b"},
                                           AppendCase{"a", "b", "", "ab"}, AppendCase{"a", "b", "::", "a::b"}));

struct SearchCase {
  const char* list;
  const char* item;
  const char* sep;
  bool inList;
  int index;
};

class SearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTest, MembershipAndIndex) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(InList(c.list, c.item, c.sep), c.inList);
  EXPECT_EQ(IndexInList(c.list, c.item, c.sep), c.index);
}

// Items match whole, never as substrings ("ab" is not found inside "abc"), and empty items still
// take an index, as "b" is at 2 in "a,,b".
INSTANTIATE_TEST_SUITE_P(
    Table, SearchTest,
    ::testing::Values(SearchCase{"ab,b", "b", ",", true, 1}, SearchCase{"abc,ab", "ab", ",", true, 1},
                      SearchCase{"a,B", "b", ",", false, 1},  // membership is exact, the index ignores case
                      SearchCase{"a,b", "a,b", ",", false, -1}, SearchCase{"", "a", ",", false, -1},
                      SearchCase{"a", "", ",", false, -1},
                      SearchCase{"Trust,TrustMe,GetData", "trustme", ",", false, 1},
                      SearchCase{"a,,b", "b", ",", true, 2}, SearchCase{",b", "b", ",", true, 1},
                      SearchCase{"\xC9" "COLE,x", "\xE9" "cole", ",", false, 0},
                      SearchCase{"a,,,,b", ",b", ",,", true, -1}));

// The needle comes first, and matches do not overlap: "aa" occurs once in "aaa".
TEST(ListUtils, CountOccurrences) {
  EXPECT_EQ(CountOccurrences("ab", "xabyab"), 2);
  EXPECT_EQ(CountOccurrences("aa", "aaa"), 1);
  EXPECT_EQ(CountOccurrences("", "aaa"), 0);
  EXPECT_EQ(CountOccurrences("a", ""), 0);
}

// With the last argument true the match ignores case; with false it is exact.
TEST(ListUtils, TextInArray) {
  EXPECT_FALSE(TextInArray("x", std::initializer_list<std::string_view>{}, true));
  EXPECT_TRUE(TextInArray("false", {"FALSE", "F"}, true));
  EXPECT_FALSE(TextInArray("false", {"FALSE", "F"}, false));
  EXPECT_TRUE(TextInArray("F", {"FALSE", "F"}, false));
}

// Only the case of a letter is folded; lengths must agree and no letter is expanded or stripped of
// its accent.
TEST(ListUtils, EqualTextFoldsWindows1252LettersOnly) {
  EXPECT_TRUE(EqualText("A\xE7\xE3o", "a\xC7\xC3O"));
  EXPECT_FALSE(EqualText("\xE9", "e"));  // accents are not ignored
  EXPECT_FALSE(EqualText("\xDF", "ss"));
  EXPECT_FALSE(EqualText("ab", "abc"));
}

// With a one-character separator, membership is the same as splitting and comparing exactly.
TEST(ListUtils, InListMatchesSplitAndCompare) {
  // The fixed seed makes every failing round repeat.
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', 'A', ','};
  for (int round = 0; round < 3000; ++round) {
    std::string list, item;
    for (int i = rng() % 9; i > 0; --i) list += alphabet[rng() % 4];
    // Items take no comma, so each is exactly one item; for list "a,,A" and item "A" the cuts give
    // "a", "" and "A", so expected is true.
    for (int i = 1 + rng() % 3; i > 0; --i) item += alphabet[rng() % 3];
    bool expected = false;
    std::string work = list;
    while (!work.empty() && !expected) expected = CutToken(work, ",") == item;
    EXPECT_EQ(InList(list, item, ","), expected) << list << " / " << item;
  }
}

}  // namespace
}  // namespace qv
