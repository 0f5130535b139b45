/*
 * Builds the text of each machine information category as CRLF lines: what helper libraries
 * return, socket listings, mounted drives, environment variables, shares, and the IP
 * configuration. Most collectors read system files below a Root argument, so the same code can
 * read a fixture tree instead of "/". Readers and parsers are kept apart from the Format
 * functions, which take plain values and build the output blocks. Category texts are converted
 * from UTF-8 with Utf8ToAnsi, and one time limit covers external commands and volume queries.
 */
#include "engine/UnitSystemCollectors.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <exception>
#include <map>

#include "common/UnitDateUtils.h"
#include "common/UnitListUtils.h"
#include "common/UnitShellUtils.h"
#include "common/UnitStringUtils.h"
#include "engine/UnitSystemInformation.h"
#include "platform/PlatformHex.h"
#include "platform/PlatformLibrary.h"
#include "platform/PlatformLocale.h"
#include "platform/PlatformProcess.h"

namespace qv {
namespace {

// Indexed by DriveTypeOf's result, 0 through 6; 4 is "Remote", the only type that gets a UNC line.
constexpr std::string_view kDriveTypeNames[] = {"Unknown", "Invalid", "Removable", "Fixed", "Remote", "CDRom", "RamDisk"};
// The unit list passed to HumanSize together with a base of 1024.
constexpr std::string_view kSizeUnits = "B,KB,MB,GB,TB";

// The lines of a text split at LF, each without a CR at its end.
std::vector<std::string_view> Lines(std::string_view Text) {
  // Blank lines in the middle are kept, and SynthesisedVariables relies on them; no empty line
  // follows a final LF. "a\r\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!Text.empty()) {
    const size_t lf = Text.find('\n');
    std::string_view line = Text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    Text = lf == std::string_view::npos ? std::string_view() : Text.substr(lf + 1);
  }
  return lines;
}

std::vector<std::string_view> Fields(std::string_view Line) {
  // Runs of spaces and tabs separate the fields, so " a\t  b " gives "a" and "b".
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < Line.size()) {
    const size_t start = Line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const size_t end = Line.find_first_of(" \t", start);
    fields.push_back(Line.substr(start, end - start));
    at = end == std::string_view::npos ? Line.size() : end;
  }
  return fields;
}

// "\040" and the other octal escapes of the mounts table.
std::string Unescape(std::string_view Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    // i + 3 is the index of the last octal digit, so an escape that ends the text is still read.
    // "a\040b" gives "a b"; a backslash not followed by three octal digits is copied as it is.
    if (Text[i] == '\\' && i + 3 < Text.size()) {
      const std::string_view digits = Text.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
        out += char((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += Text[i];
  }
  return out;
}

bool StartsWith(std::string_view S, std::string_view Prefix) { return S.substr(0, Prefix.size()) == Prefix; }

std::string LastPathPart(std::string_view Path) {
  const size_t slash = Path.rfind('/');
  return std::string(slash == std::string_view::npos ? Path : Path.substr(slash + 1));
}

// Restores the capture time limit however the command ends.
struct TCaptureLimit {
  // The member initialiser reads the old limit before the constructor body sets the new one.
  int Old = platform::CaptureTimeLimit();
  explicit TCaptureLimit(int Ms) { platform::SetCaptureTimeLimit(Ms); }
  ~TCaptureLimit() { platform::SetCaptureTimeLimit(Old); }
};

std::string SocketsInfo() {
  TCaptureLimit limit(kCollectorTimeLimitMs);
  // The output is captured under the collector time limit and its lines end in CRLF.
  return ToCrLf(RunCaptured("ss -tuan", ""));
}

using TExecute = int32_t (*)(int32_t);
using TReadBuffer = void (*)(char*, int32_t);

// An address inside the engine library, to find its folder.
void EngineAnchor() {}

}  // namespace

std::string ToCrLf(std::string_view Text) {
  std::string out;
  out.reserve(Text.size() + Text.size() / 16);
  for (size_t i = 0; i < Text.size(); ++i) {
    // Only a bare LF gets a CR, so "a\nb\r\n" becomes "a\r\nb\r\n" and an existing CRLF is not
    // doubled.
    if (Text[i] == '\n' && (i == 0 || Text[i - 1] != '\r')) out += '\r';
    out += Text[i];
  }
  return out;
}

std::string CallHelperLibrary(int N) {
  const std::optional<std::string> folder = platform::ModuleFolder(reinterpret_cast<const void*>(&EngineAnchor));
  // Never the search path: a library planted there would run in the service's account.
  if (!folder) return {};
  return CallHelperLibrary(N, *folder);
}

std::string CallHelperLibrary(int N, const std::string& Folder) {
  // A folder without a trailing "/" would join its last name to the file name.
  if (Folder.empty() || Folder.back() != '/') return {};
  // For N = 1 this loads "libqvLocal1.so" from that folder.
  platform::TLibraryHandle library = platform::LoadLibraryFile(Folder + "libqvLocal" + std::to_string(N) + ".so");
  if (!library) return {};
  std::string text;
  const auto execute = reinterpret_cast<TExecute>(platform::FindLibraryEntry(library, "Execute"));
  const auto readBuffer = reinterpret_cast<TReadBuffer>(platform::FindLibraryEntry(library, "ReadBuffer"));
  // Protocol: Execute(N) returns the text's size, then ReadBuffer fills a buffer of exactly that
  // size. Without both entries the text is empty.
  if (execute && readBuffer) {
    int32_t size = 0;
    try {
      size = execute(N);
      // A size above kMaxHelperText becomes an error text in place of the result; a size of zero
      // or below reads nothing and leaves the text empty.
      if (size > kMaxHelperText) throw std::length_error("text of " + std::to_string(size) + " bytes");
      if (size > 0) text.assign(size_t(size), '\0');
    } catch (const std::exception& e) {
      text = std::string("Call error: ") + e.what();
      size = 0;
    }
    if (size > 0) {
      try {
        readBuffer(text.data(), size);
      } catch (const std::exception& e) {
        text = std::string("Read error: ") + e.what() + " - " + std::to_string(size) + " Bytes";
      }
    }
  }
  // The library is freed on every path once it has been loaded.
  platform::FreeLibraryFile(library);
  return text;
}

std::string CollectMachineCategory(uint8_t Category) {
  // Hardware and Wifi come from helper libraries 1 and 2; the others read the live machine below
  // "/". An unknown category gives an empty text.
  switch (Category) {
    case icHardware: return CallHelperLibrary(1);
    case icWifi: return CallHelperLibrary(2);
    case icIp: return IpInfo("/");
    case icSockets: return SocketsInfo();
    case icDrives: return DrivesInfo("/");
    case icVariables: return VariablesInfo("/");
    case icShares: return SharesInfo("/");
    default: return {};
  }
}

// ---- Drives ----

std::vector<TMount> ParseMounts(std::string_view Text) {
  std::vector<TMount> mounts;
  for (std::string_view line : Lines(Text)) {
    const auto fields = Fields(line);
    // The first three fields are source, folder and file system type; shorter lines are skipped.
    if (fields.size() < 3) continue;
    mounts.push_back({Unescape(fields[0]), Unescape(fields[1]), Unescape(fields[2])});
  }
  return mounts;
}

int DriveTypeOf(const TMount& Mount, bool Removable) {
  static const char* const kPseudo[] = {"proc", "sysfs", "devtmpfs", "devpts", "mqueue", "debugfs", "tracefs",
                                        "securityfs", "pstore", "bpf", "configfs", "fusectl", "autofs",
                                        "binfmt_misc", "nsfs", "hugetlbfs", "efivarfs", "rpc_pipefs", "selinuxfs"};
  // -1 marks a mount that is not a drive. The checks on type come before the check on source, so a
  // tmpfs whose source is under /dev/ is still 6. A source that is not a device and has no known
  // type, such as an overlay, is 0.
  const std::string_view type = Mount.Type;
  for (const char* pseudo : kPseudo)
    if (type == pseudo) return -1;
  if (StartsWith(type, "cgroup")) return -1;
  if (StartsWith(type, "nfs") || type == "cifs" || type == "smb3" || type == "smbfs" || type == "fuse.sshfs") return 4;
  if (type == "iso9660" || type == "udf") return 5;
  if (type == "tmpfs" || type == "ramfs") return 6;
  if (StartsWith(Mount.Source, "/dev/")) return Removable ? 2 : 3;
  return 0;
}

std::optional<uint32_t> SerialOfUuid(std::string_view Uuid) {
  std::string digits;
  for (char c : Uuid) {
    if (c == '-') continue;
    if (!hex::IsDigit(c)) return std::nullopt;
    digits += c;
  }
  if (digits.empty()) return std::nullopt;
  // Only the last eight hex digits are kept: "1234-5678" gives 0x12345678, and a longer UUID keeps
  // its tail. Any character that is not a hex digit or "-" gives no serial.
  if (digits.size() > 8) digits.erase(0, digits.size() - 8);
  uint32_t value = 0;
  for (char c : digits) value = value * 16 + hex::ValueOf(c);
  return value;
}

std::string FormatDrives(const std::vector<TDriveFacts>& Drives) {
  std::string text;
  auto line = [&](std::string_view a, std::string_view b = {}) {
    text += a;
    text += b;
    text += "\r\n";
  };
  // Each drive is a block: its root, then key=value lines, then an empty line. A drive without
  // Stats gets only its root, its type and a UNC line when it is remote.
  for (const TDriveFacts& d : Drives) {
    line(d.Root);
    if (d.Type >= 0 && d.Type <= 6) line("DriveType=", kDriveTypeNames[d.Type]);
    if (d.Stats) {
      const platform::TVolumeStats& s = *d.Stats;
      // Sizes are given only for types 3 to 6, in bytes as fragment size times block count.
      if (d.Type >= 3) {
        line("TotalSize=", HumanSize(kSizeUnits, 1024, int64_t(s.FragmentSize * s.Blocks)));
        line("FreeSize=", HumanSize(kSizeUnits, 1024, int64_t(s.FragmentSize * s.Available)));
      }
      line("VolumeName=", d.VolumeName);
      line("SerialNumber=", std::to_string(d.Serial));
      line("MaxFileNameLength=", std::to_string(s.NameMax));
      line("Flags=", std::to_string(s.Flags));
      line("FileSysType=", d.FileSystem);
    }
    if (d.Type == 4) line("UNC=", d.Unc);
    line("");
  }
  return text;
}

std::string DrivesInfo(const std::string& Root) {
  const std::optional<std::string> table = platform::ReadSystemFile(Root, "proc/self/mounts");
  if (!table) return {};
  // Device names to their UUID and label.
  std::map<std::string, std::string> uuids, labels;
  // The link folders map names to devices; these maps are turned round to look up by device, and
  // emplace keeps the first name when a device has several.
  for (const auto& [uuid, device] : platform::ReadLinkFolder(Root, "dev/disk/by-uuid")) uuids.emplace(device, uuid);
  for (const auto& [label, device] : platform::ReadLinkFolder(Root, "dev/disk/by-label")) labels.emplace(device, label);
  std::vector<TDriveFacts> drives;
  std::vector<std::string> devices, folders;
  for (const TMount& mount : ParseMounts(*table)) {
    // Only /dev/ sources have a device name, such as "sda1"; other sources keep an empty one.
    const std::string device = StartsWith(mount.Source, "/dev/") ? LastPathPart(mount.Source) : std::string();
    bool removable = false;
    if (!device.empty()) {
      // A partition carries no flag of its own: its disk, the folder above it, does.
      auto flag = platform::ReadSystemFile(Root, "sys/class/block/" + device + "/removable", 64);
      if (!flag) flag = platform::ReadSystemFile(Root, "sys/class/block/" + device + "/../removable", 64);
      // The flag counts only when its trimmed text is "1".
      removable = flag && TrimText(*flag) == "1";
    }
    TDriveFacts d;
    d.Type = DriveTypeOf(mount, removable);
    // Pseudo file systems, and folders that IsSystemFolder rejects, are left out before any stats
    // are requested.
    if (d.Type < 0 || !platform::IsSystemFolder(Root, mount.Folder)) continue;
    d.Root = mount.Folder;
    d.FileSystem = mount.Type;
    if (d.Type == 4) d.Unc = mount.Source;
    // Only the machine's own folders are queried; a fixture tree's mounts name folders of another machine.
    folders.push_back(Root == "/" ? mount.Folder : Root + mount.Folder);
    // drives, devices and folders are pushed together, so index i refers to the same mount in
    // each; stats[i] is read for drives[i] on that basis.
    devices.push_back(device);
    drives.push_back(std::move(d));
  }
  // All at once: several dead network mounts cost one time limit, not one each.
  std::vector<std::optional<platform::TVolumeStats>> stats = platform::VolumeStatsOf(folders, kCollectorTimeLimitMs);
  for (size_t i = 0; i < drives.size(); ++i) {
    TDriveFacts& d = drives[i];
    d.Stats = std::move(stats[i]);
    if (auto label = labels.find(devices[i]); label != labels.end()) d.VolumeName = Unescape(label->second);
    std::optional<uint32_t> serial;
    if (auto uuid = uuids.find(devices[i]); uuid != uuids.end()) serial = SerialOfUuid(uuid->second);
    // The serial comes from the UUID when one is linked, otherwise from the file system id when
    // stats exist, otherwise it is 0.
    d.Serial = serial ? *serial : d.Stats ? uint32_t(d.Stats->FsId) : 0;
  }
  // Folders, devices and labels are names of this machine.
  return platform::Utf8ToAnsi(FormatDrives(drives));
}

// ---- Variables ----

std::vector<std::string> SynthesisedVariables(std::string_view CpuInfo, std::string_view Machine) {
  std::map<std::string, std::string> cpu;
  for (std::string_view line : Lines(CpuInfo)) {
    // A blank line ends the first processor's block. A repeated key keeps its first value.
    if (TrimText(line).empty()) break;  // the first processor only
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    cpu.emplace(TrimText(line.substr(0, colon)), TrimText(line.substr(colon + 1)));
  }
  std::string arch(Machine);
  // "i686" matches because it is four characters, starts with 'i' and ends with "86".
  const bool x86 = Machine == "x86_64" || (Machine.size() == 4 && Machine[0] == 'i' && Machine.substr(2) == "86");
  if (Machine == "x86_64") arch = "AMD64";
  else if (x86) arch = "x86";
  else if (Machine == "aarch64") arch = "ARM64";
  std::vector<std::string> list = {"SystemDrive=/", "PROCESSOR_ARCHITECTURE=" + arch};
  // operator[] gives an empty text for a missing key, so only a missing "cpu family" leaves out
  // the PROCESSOR lines.
  const std::string family = cpu["cpu family"], model = cpu["model"], stepping = cpu["stepping"], vendor = cpu["vendor_id"];
  if (!family.empty()) {
    const std::string kind = vendor == "GenuineIntel" ? (Machine == "x86_64" ? "Intel64" : "x86") : arch;
    list.push_back("PROCESSOR_IDENTIFIER=" + kind + " Family " + family + " Model " + model + " Stepping " + stepping +
                   ", " + vendor);
    list.push_back("PROCESSOR_LEVEL=" + family);
    char revision[16];
    // Model and stepping become two hex bytes: model 158 and stepping 10 give "9e0a".
    std::snprintf(revision, sizeof revision, "%02x%02x", unsigned(TextToIntDef(model, 0)) & 0xFF,
                  unsigned(TextToIntDef(stepping, 0)) & 0xFF);
    list.push_back(std::string("PROCESSOR_REVISION=") + revision);
  }
  return list;
}

int CodePageOfCodeset(std::string_view Codeset) {
  // Spellings differ ("UTF-8", "utf8", "ISO8859-1"): compared without case, "-" and "_".
  std::string name;
  for (char c : Codeset)
    if (c != '-' && c != '_') name += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // An unknown code set gives 0.
  static constexpr std::pair<std::string_view, int> kPages[] = {
      {"utf8", 65001},     {"iso88591", 28591}, {"iso885915", 28605}, {"ansix3.41968", 20127},
      {"ascii", 20127},    {"usascii", 20127},  {"cp1252", 1252},     {"windows1252", 1252},
  };
  for (const auto& [set, page] : kPages)
    if (name == set) return page;
  return 0;
}

int CodePageOfLocale(std::string_view Locale) {
  // The "@" modifier is dropped first: "en_US.UTF-8@euro" reads code set "UTF-8", which gives
  // 65001.
  const std::string_view name = Locale.substr(0, Locale.find('@'));
  const size_t dot = name.find('.');
  if (dot != std::string_view::npos) return CodePageOfCodeset(name.substr(dot + 1));
  // An empty locale, "C" or "POSIX" gives 20127; a name such as "de_DE", which has no code set,
  // gives 28591.
  if (name.empty() || name == "C" || name == "POSIX") return 20127;
  // A locale named without a code set has its traditional one.
  return 28591;
}

std::string ConfiguredLocale(std::string_view Text) {
  std::string all, ctype, lang;
  for (std::string_view raw : Lines(Text)) {
    std::string line = TrimText(raw);
    // Lines may use the shell form "export NAME=value".
    if (line.starts_with("export ")) line = TrimText(std::string_view(line).substr(7));
    const size_t equal = line.find('=');
    if (line.empty() || line[0] == '#' || equal == std::string::npos) continue;
    const std::string name = TrimText(std::string_view(line).substr(0, equal));
    std::string value = TrimText(std::string_view(line).substr(equal + 1));
    // Quotes are removed only when the same quote mark opens and closes the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // A later assignment to the same name replaces an earlier one.
    if (name == "LC_ALL") all = value;
    else if (name == "LC_CTYPE") ctype = value;
    else if (name == "LANG") lang = value;
  }
  // LC_ALL wins over LC_CTYPE, and LC_CTYPE wins over LANG.
  return !all.empty() ? all : !ctype.empty() ? ctype : lang;
}

TCodePages MachineCodePages(const std::string& Root, std::string_view EnvironmentLocale) {
  std::string configured;
  for (std::string_view file : {"etc/locale.conf", "etc/default/locale"})
    if (configured.empty()) configured = ConfiguredLocale(platform::ReadSystemFile(Root, file, 65536).value_or(""));
  if (configured.empty()) configured = EnvironmentLocale;
  // The first page comes from the configured locale; the second comes from the environment's
  // locale, or from the configured one when the environment names none.
  return {CodePageOfLocale(configured),
          CodePageOfLocale(EnvironmentLocale.empty() ? std::string_view(configured) : EnvironmentLocale)};
}

std::string FormatVariables(const std::vector<std::string>& Environment, const std::vector<std::string>& Synthesised,
                            std::string_view Clock, TCodePages CodePages) {
  // The search for '=' starts at 1, so an entry such as "=X=1" has the name "=X".
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=', 1)); };
  std::string text = "SYSTEM\r\n";
  for (const std::string& entry : Environment) {
    bool replaced = false;
    for (const std::string& own : Synthesised) replaced = replaced || EqualText(nameOf(entry), nameOf(own));
    // An environment entry whose name matches a synthesised one is dropped, and the synthesised
    // line takes its place further down.
    if (replaced) continue;
    // A line break inside a value would make groups and items of its own.
    text += TranslateChars(entry, "\r\n", "  ") + "\r\n";
  }
  for (const std::string& own : Synthesised) text += own + "\r\n";
  // A blank line separates the SYSTEM group from the CUSTOM group, and WINDOWS CP is always 1252.
  text += "\r\nCUSTOM\r\nCLOCK=" + std::string(Clock) + "\r\nWINDOWS CP=1252\r\nDOS CP=" +
          std::to_string(CodePages.Dos) + "\r\nCONSOLE CP=" + std::to_string(CodePages.Console) + "\r\n";
  return text;
}

std::string VariablesInfo(const std::string& Root) {
  const std::string cpuinfo = platform::ReadSystemFile(Root, "proc/cpuinfo").value_or("");
  return FormatVariables(platform::EnvironmentStrings(), SynthesisedVariables(cpuinfo, platform::MachineName()),
                         NowStamp(0), MachineCodePages(Root, platform::EnvironmentLocale()));
}

// ---- Shares ----

std::string FormatShares(const std::optional<std::string>& SambaConfig, const std::optional<std::string>& Exports) {
  // Empty only when neither file exists; files that exist but define no shares also give an empty
  // text.
  if (!SambaConfig && !Exports) return {};
  std::string text;
  auto share = [&](std::string_view name, std::string_view path) {
    text += std::string(name) + "\r\nPath=" + std::string(path) + "\r\n\r\n";
  };
  if (SambaConfig) {
    std::string section;
    for (std::string_view raw : Lines(*SambaConfig)) {
      const std::string line = TrimText(raw);
      // Lines starting with "#" or ";" are comments.
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line.front() == '[' && line.back() == ']') {
        section = TrimText(std::string_view(line).substr(1, line.size() - 2));
        // The global and printers sections define no shares.
        if (EqualText(section, "global") || EqualText(section, "printers")) section.clear();
        continue;
      }
      const size_t equal = line.find('=');
      if (section.empty() || equal == std::string::npos) continue;
      if (EqualText(TrimText(std::string_view(line).substr(0, equal)), "path")) {
        share(section, TrimText(std::string_view(line).substr(equal + 1)));
        section.clear();  // one path per share
      }
    }
  }
  if (Exports)
    for (std::string_view line : Lines(*Exports)) {
      const auto fields = Fields(line);
      // The first field is the exported folder; it serves as both the share name and the path.
      // "/srv/data host(rw)" gives the share "/srv/data".
      if (fields.empty() || fields[0][0] == '#') continue;
      const std::string folder = Unescape(fields[0]);
      share(folder, folder);
    }
  return text;
}

namespace {

// Path with "." parts, doubled separators and each name followed by ".." taken out, by its text
// alone (".." right after the root is dropped, a leading one of a relative path kept). The C++
// library's lexically_normal gives the same, but in a text its own operator new made.
std::string LexicallyNormal(std::string_view Path) {
  if (Path.empty()) return {};
  const bool rooted = Path.front() == '/';
  std::vector<std::string_view> parts;
  bool folder = false;  // the normal form ends with a separator
  // The loop runs to Path.size() itself, so the empty piece after a trailing "/" is visited and
  // marks a folder.
  for (size_t from = 0; from <= Path.size();) {
    const size_t to = std::min(Path.find('/', from), Path.size());
    const std::string_view part = Path.substr(from, to - from);
    from = to + 1;
    if (part.empty()) {
      folder = folder || to == Path.size();
    } else if (part == ".") {
      folder = true;
    } else if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      folder = true;
    } else if (part == ".." && rooted) {
      folder = true;
    } else {
      parts.push_back(part);
      folder = false;
    }
  }
  // "a/.." gives ".", and "/.." gives "/".
  if (parts.empty()) return rooted ? "/" : ".";
  std::string normal = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) normal += '/';
    normal += parts[i];
  }
  // "/a/./b/../c/" gives "/a/c/"; a result that ends in ".." gets no trailing "/".
  if (folder && parts.back() != "..") normal += '/';
  return normal;
}

// Appends the text of the samba configuration file Path (below Root) to Text, each of its
// "include = file" lines replaced by that file's text. Read holds the files read so far: one already
// read is not read again, so includes cannot loop, and their number bounds the work.
void AppendSambaFile(const std::string& Root, const std::string& Path, int Depth, std::vector<std::string>& Read,
                     std::string& Text) {
  const std::optional<std::string> file = platform::ReadSystemFile(Root, Path);
  // The path is recorded even when it cannot be read, so a missing file is never tried again.
  Read.push_back(Path);
  if (!file) return;
  for (std::string_view raw : Lines(*file)) {
    const std::string line = TrimText(raw);
    const size_t equal = line.find('=');
    if (equal != std::string::npos && EqualText(TrimText(std::string_view(line).substr(0, equal)), "include")) {
      // A name with a substitution ("%m") depends on the client; none is known here.
      const std::string included = LexicallyNormal(TrimText(std::string_view(line).substr(equal + 1)));
      // The include line itself is never copied, whether its file is read or not.
      if (Depth < kMaxSambaIncludeDepth && int(Read.size()) < kMaxSambaFiles && !included.empty() &&
          included.find('%') == std::string::npos && std::find(Read.begin(), Read.end(), included) == Read.end())
        AppendSambaFile(Root, included, Depth + 1, Read, Text);
      continue;
    }
    // Lines are copied trimmed, each followed by LF.
    Text += line;
    Text += '\n';
  }
}

}  // namespace

std::optional<std::string> SambaConfiguration(const std::string& Root) {
  // A missing main file gives no configuration, which is different from an empty one.
  if (!platform::ReadSystemFile(Root, kSambaConfig)) return std::nullopt;
  std::string text;
  std::vector<std::string> read;
  AppendSambaFile(Root, std::string(kSambaConfig), 0, read, text);
  return text;
}

std::optional<std::string> ExportsTable(const std::string& Root) {
  std::optional<std::string> table = platform::ReadSystemFile(Root, "/etc/exports");
  for (const std::string& name : platform::SystemFolderFiles(Root, "/etc/exports.d", ".exports", kMaxExportFiles)) {
    const std::optional<std::string> more = platform::ReadSystemFile(Root, "/etc/exports.d/" + name);
    if (!more) continue;
    // Fragments from exports.d alone are enough to make a table; each is added after an LF.
    if (!table) table.emplace();
    *table += '\n';
    *table += *more;
  }
  return table;
}

std::string SharesInfo(const std::string& Root) {
  // Share names and folders are texts of this machine.
  return platform::Utf8ToAnsi(FormatShares(SambaConfiguration(Root), ExportsTable(Root)));
}

// ---- IP ----

std::string FormatIpText(std::string_view HostName, const std::vector<platform::TInterfaceAddress>& Addresses,
                         std::string_view Routes, std::string_view Resolver) {
  auto item = [](std::string_view caption, std::string_view value) {
    // Dot leaders on alternate columns up to the colon's column, as the tool prints them.
    std::string line = "   " + std::string(caption);
    while (line.size() < 37) line += (line.size() - 3) % 2 ? ' ' : '.';
    return line + ": " + std::string(value) + "\r\n";
  };
  std::string text = "\r\nIP Configuration\r\n\r\n" + item("Host Name", HostName);
  for (std::string_view line : Lines(Resolver)) {
    const auto fields = Fields(line);
    // One item line per server: a continuation line holding ":" (IPv6) would read as an item.
    if (fields.size() >= 2 && fields[0] == "nameserver") text += item("DNS Servers", fields[1]);
  }
  std::map<std::string, std::string> gateways;
  for (std::string_view line : Lines(Routes)) {
    const auto f = Fields(line);
    // Fields: interface, destination, gateway; destination 00000000 is the default route.
    if (f.size() < 3 || f[1] != "00000000") continue;
    std::string bytes;
    if (f[2].size() != 8 || !hex::Decode(f[2], bytes)) continue;
    // The table holds the address in the machine's byte order (little-endian here).
    gateways.emplace(std::string(f[0]), std::to_string(uint8_t(bytes[3])) + "." + std::to_string(uint8_t(bytes[2])) +
                                            "." + std::to_string(uint8_t(bytes[1])) + "." +
                                            std::to_string(uint8_t(bytes[0])));
  }
  std::vector<std::string> order;
  // Interfaces are listed in the order they are first seen in Addresses.
  for (const auto& a : Addresses)
    if (std::find(order.begin(), order.end(), a.Interface) == order.end()) order.push_back(a.Interface);
  for (const std::string& name : order) {
    text += "\r\nEthernet adapter " + name + ":\r\n\r\n";
    for (const auto& a : Addresses) {
      if (a.Interface != name) continue;
      // Family 0 is a hardware address, printed as hex bytes joined by "-"; 4 is IPv4 and any
      // other family is IPv6.
      if (a.Family == 0) {
        std::string mac;
        for (char c : a.Address) {
          if (!mac.empty()) mac += '-';
          hex::AppendByte(mac, uint8_t(c));
        }
        text += item("Physical Address", mac);
      } else if (a.Family == 4) {
        text += item("IPv4 Address", a.Address);
        if (!a.Mask.empty()) text += item("Subnet Mask", a.Mask);
      } else {
        text += item("IPv6 Address", a.Address);
      }
    }
    if (auto g = gateways.find(name); g != gateways.end()) text += item("Default Gateway", g->second);
  }
  return text;
}

std::string IpInfo(const std::string& Root) {
  // The host name and addresses come from the live machine; only the route table and the resolver
  // file are read below Root.
  return FormatIpText(platform::HostName(), platform::InterfaceAddresses(),
                      platform::ReadSystemFile(Root, "proc/net/route").value_or(""),
                      platform::ReadSystemFile(Root, "etc/resolv.conf").value_or(""));
}

}  // namespace qv
