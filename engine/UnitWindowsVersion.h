// The enumeration of the system's version that decides whether a signed command run starts elevated
// (8 and above: Vista or later).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// The fields of the system's extended version record that the enumeration reads.
struct TVersionRecord {
  uint32_t Platform = 0;  // 1 the 9x family, 2 the NT family
  uint32_t Major = 0;
  uint32_t Minor = 0;
  std::string ServicePack;
  uint8_t ProductType = 0;  // 1 workstation
};

// 0 for a record that no row matches, nullopt (the query failed) included.
uint8_t VersionFromRecord(const std::optional<TVersionRecord>& Record);

// This system has no version record: 0.
uint8_t GetWindowsVersion();

}  // namespace qv
