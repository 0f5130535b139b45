/*
 * Helpers for separated lists: AppendItem builds a list, and CutToken splits off its first item,
 * which InList and IndexInList use to read items one by one. Whole items are compared with
 * EqualText.
 */
#include "common/UnitListUtils.h"

#include "platform/PlatformLocale.h"

namespace qv {

bool EqualText(std::string_view A, std::string_view B) { return platform::EqualTextIgnoreCase(A, B); }

bool TextInArray(std::string_view S, std::span<const std::string_view> Items, bool IgnoreCase) {
  for (std::string_view item : Items)
    if (IgnoreCase ? EqualText(S, item) : S == item) return true;
  return false;
}

bool TextInArray(std::string_view S, std::initializer_list<std::string_view> Items, bool IgnoreCase) {
  return TextInArray(S, std::span<const std::string_view>(Items.begin(), Items.size()), IgnoreCase);
}

std::string CutToken(std::string& List, std::string_view Sep) {
  const size_t p = Sep.empty() ? std::string::npos : List.find(Sep);
  if (p == std::string::npos) {
    // A moved-from string has an unspecified value, so the clear below is what leaves List empty.
    std::string all = std::move(List);
    List.clear();
    return all;
  }
  std::string token = List.substr(0, p);
  List.erase(0, p + Sep.size());
  return token;
}

void AppendItem(std::string& List, std::string_view Item, std::string_view Sep) {
  if (Item.empty()) return;
  if (!List.empty() && !std::string_view(List).ends_with(Sep)) List += Sep;
  List += Item;
}

bool InList(std::string_view List, std::string_view Item, std::string_view Sep) {
  if (Item.empty()) return false;
  std::string_view rest = List;
  size_t from = 0;
  while (!rest.empty()) {
    const size_t at = rest.find(Item, from);
    if (at == std::string_view::npos) return false;
    // A hit counts only where an item begins, either at the front or right after Sep; otherwise
    // the search moves one byte on.
    const bool beginsItem = at == 0 || (at >= Sep.size() && rest.substr(at - Sep.size(), Sep.size()) == Sep);
    if (!beginsItem) {
      from = at + 1;
      continue;
    }
    std::string tail(rest.substr(at));
    const std::string item = CutToken(tail, Sep);
    if (EqualText(item, Item)) return true;
    // rest moves past the item just cut. With "abcd,abc" and "abc", the hit at 0 gives "abcd",
    // which fails, and the next search finds "abc".
    rest = rest.substr(rest.size() - tail.size());
    from = 0;
  }
  return false;
}

int IndexInList(std::string_view List, std::string_view Item, std::string_view Sep) {
  if (Item.empty() || List.empty()) return -1;
  std::string work(List);
  for (int index = 0; !work.empty(); ++index)
    if (EqualText(CutToken(work, Sep), Item)) return index;
  return -1;
}

int CountOccurrences(std::string_view Sub, std::string_view S) {
  if (Sub.empty() || S.empty()) return 0;
  int count = 0;
  // Searching again past each hit keeps matches apart, so "aa" in "aaaa" counts 2.
  for (size_t at = S.find(Sub); at != std::string_view::npos; at = S.find(Sub, at + Sub.size())) ++count;
  return count;
}

}  // namespace qv
