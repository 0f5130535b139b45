// Separated lists: small collections kept as one text with a separator ("," throughout the system).
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// Equal under the locale's comparison that ignores case (Windows-1252 letters fold, accents do not).
bool EqualText(std::string_view A, std::string_view B);

// S equals one of Items (by EqualText when IgnoreCase, else byte-exact).
bool TextInArray(std::string_view S, std::span<const std::string_view> Items, bool IgnoreCase);
bool TextInArray(std::string_view S, std::initializer_list<std::string_view> Items, bool IgnoreCase);

// The first item; List keeps what follows the first separator (all of it goes when none is found).
std::string CutToken(std::string& List, std::string_view Sep);

// Appends Item (never an empty one), putting Sep in front unless List is empty or already ends with it.
void AppendItem(std::string& List, std::string_view Item, std::string_view Sep);

// Exact, case-sensitive membership.
bool InList(std::string_view List, std::string_view Item, std::string_view Sep);

// 0-based index of the first item equal to Item ignoring case, -1 when none.
int IndexInList(std::string_view List, std::string_view Item, std::string_view Sep);

// Non-overlapping occurrences of Sub in S (case-sensitive).
int CountOccurrences(std::string_view Sub, std::string_view S);

}  // namespace qv
