// The category texts of this machine: each category is a pure formatter over plain data and a
// reader of the machine (below a root folder, "/" for the machine itself).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformSystemInfo.h"

namespace qv {

// The text of category 1..7 of this machine.
std::string CollectMachineCategory(uint8_t Category);

// Information library N ("libqvLocal<N>.so") of the engine library's own folder, or of Folder
// (ending in "/"). '' when the library or one of its entries is missing; a text longer than
// kMaxHelperText gives a "Call error: " text.
std::string CallHelperLibrary(int N);
std::string CallHelperLibrary(int N, const std::string& Folder);
inline constexpr int32_t kMaxHelperText = 64 << 20;

// How long an outside command or a query of a network mount may take.
inline constexpr int kCollectorTimeLimitMs = 2000;

// Drives.
struct TMount {
  std::string Source, Folder, Type;
};
// The lines of a mounts table ("source folder type options ..."), octal escapes decoded.
std::vector<TMount> ParseMounts(std::string_view Text);
// Drive type numbers: 0 Unknown, 1 Invalid, 2 Removable, 3 Fixed, 4 Remote, 5 CDRom, 6 RamDisk; -1 for
// a file system that is no drive (proc, sysfs, ...).
int DriveTypeOf(const TMount& Mount, bool Removable);
struct TDriveFacts {
  std::string Root;
  int Type = 0;
  std::optional<platform::TVolumeStats> Stats;
  std::string VolumeName;
  uint32_t Serial = 0;
  std::string FileSystem;
  std::string Unc;
};
std::string FormatDrives(const std::vector<TDriveFacts>& Drives);
// The low 32 bits of a file system UUID's hexadecimal digits; nullopt without any.
std::optional<uint32_t> SerialOfUuid(std::string_view Uuid);
std::string DrivesInfo(const std::string& Root);

// Variables.
// Entries that stand in for the system's own variables: SystemDrive and the processor entries, from
// the text of a cpuinfo file and the machine's hardware name.
std::vector<std::string> SynthesisedVariables(std::string_view CpuInfo, std::string_view Machine);
// Code page number of a character set name (spelt with or without case, "-" and "_"); 0 when unknown.
int CodePageOfCodeset(std::string_view Codeset);
// Code page of a locale name ("language_TERRITORY.codeset@modifier"): its code set's; the C and
// POSIX locales (and none) are ASCII, 20127; a name without a code set has ISO-8859-1, 28591.
int CodePageOfLocale(std::string_view Locale);
// The locale that a system locale file (lines NAME=value, values perhaps quoted, "#" comments) sets
// for character types: LC_ALL, else LC_CTYPE, else LANG; '' when it sets none.
std::string ConfiguredLocale(std::string_view Text);
// The OEM ("DOS") and console code pages. The machine's OEM page follows its configured locale:
// "etc/locale.conf", else "etc/default/locale" below Root, else the environment's locale. A console
// program started here takes the environment's locale (EnvironmentLocale, as the platform reads
// it), or the machine's when the environment names none.
struct TCodePages {
  int Dos = 0;
  int Console = 0;
};
TCodePages MachineCodePages(const std::string& Root, std::string_view EnvironmentLocale);
// "SYSTEM", the environment (CR and LF inside a string become blanks; entries named like a
// synthesised one are left out, the synthesised ones follow), an empty line, "CUSTOM" and its items.
std::string FormatVariables(const std::vector<std::string>& Environment, const std::vector<std::string>& Synthesised,
                            std::string_view Clock, TCodePages CodePages);
std::string VariablesInfo(const std::string& Root);

// Shares: the sections of a samba configuration with a path and the folders of an exports table.
// '' when neither file exists.
std::string FormatShares(const std::optional<std::string>& SambaConfig, const std::optional<std::string>& Exports);
// The samba configuration below Root ("etc/samba/smb.conf") with each "include = file" line replaced
// by that file's text, nested ones too: at most kMaxSambaFiles files in all and kMaxSambaIncludeDepth
// levels; a file already read is not read again, and a name with a substitution ("%m") is left out.
// nullopt when the configuration is missing.
inline constexpr std::string_view kSambaConfig = "/etc/samba/smb.conf";
inline constexpr int kMaxSambaFiles = 32;
inline constexpr int kMaxSambaIncludeDepth = 8;
std::optional<std::string> SambaConfiguration(const std::string& Root);
// The exports table below Root: "etc/exports", then the files "etc/exports.d/*.exports" in name order
// (at most kMaxExportFiles); nullopt when there is none of them.
inline constexpr size_t kMaxExportFiles = 64;
std::optional<std::string> ExportsTable(const std::string& Root);
std::string SharesInfo(const std::string& Root);

// The ipconfig-shaped text of the interfaces, the routes table ("proc/net/route") and the resolver
// configuration.
std::string FormatIpText(std::string_view HostName, const std::vector<platform::TInterfaceAddress>& Addresses,
                         std::string_view Routes, std::string_view Resolver);
std::string IpInfo(const std::string& Root);

// Lone LF and CR LF alike become CR LF.
std::string ToCrLf(std::string_view Text);

}  // namespace qv
