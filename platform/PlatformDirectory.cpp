// The rules of the Windows file search: masks and the order of a listing.
#include "platform/PlatformDirectory.h"

#include <algorithm>

#include "platform/PlatformLocale.h"

namespace qv::platform {
namespace {

bool MatchesWildcards(std::string_view name, std::string_view mask) {
  // Iterative match with one remembered star: linear in practice, never recursive.
  size_t n = 0, m = 0;
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || FoldChar(static_cast<uint8_t>(mask[m])) == FoldChar(static_cast<uint8_t>(name[n])))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (MatchesWildcards(name, mask)) return true;
  // "x.*" stands for "x" with any extension, none included.
  return mask.size() >= 2 && mask.ends_with(".*") && name.find('.') == std::string_view::npos &&
         MatchesWildcards(name, mask.substr(0, mask.size() - 2));
}

void SortListing(std::vector<DirectoryEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    const int c = CompareTextIgnoreCase(a.Name, b.Name);
    return c != 0 ? c < 0 : a.Name < b.Name;
  });
}

}  // namespace qv::platform
