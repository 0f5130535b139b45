/*
 * Maps the system's version record onto the enumeration by platform, major and minor number; from
 * 6.0 on, product type 1 picks the lower, workstation number. GetWindowsVersion passes no record
 * and so answers 0.
 */
#include "engine/UnitWindowsVersion.h"

namespace qv {

uint8_t VersionFromRecord(const std::optional<TVersionRecord>& Record) {
  if (!Record) return 0;
  const TVersionRecord& r = *Record;
  const bool workstation = r.ProductType == 1;
  if (r.Platform == 1) {
    if (r.Major == 4 && r.Minor == 0) return 1;
    // A second service-pack character 'A' gives 3; any other or shorter text gives 2.
    if (r.Major == 4 && r.Minor == 10) return r.ServicePack.size() >= 2 && r.ServicePack[1] == 'A' ? 3 : 2;
    if (r.Major == 4 && r.Minor == 90) return 4;
    return 0;
  }
  if (r.Platform != 2) return 0;
  if (r.Major <= 4) return 5;
  if (r.Major == 5 && r.Minor == 0) return 6;
  if (r.Major == 5 && r.Minor == 1) return 7;
  if (r.Major == 6 && r.Minor == 0) return workstation ? 8 : 9;
  if (r.Major == 6 && r.Minor == 1) return workstation ? 10 : 11;
  if (r.Major == 6 && r.Minor == 2) return workstation ? 12 : 13;
  return 0;
}

uint8_t GetWindowsVersion() { return VersionFromRecord(std::nullopt); }

}  // namespace qv
