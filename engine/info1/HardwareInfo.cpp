/*
 * Gathers the board, firmware and operating system facts from files below a root directory and
 * writes them as grouped Caption=Value text. ReadHardware reads each DMI attribute, the os-release
 * file and machine-id, and turns a missing or unreadable file into empty text. FormatHardware
 * passes every value through OneLine again, so facts filled in elsewhere cannot break a line
 * either.
 */
#include "engine/info1/HardwareInfo.h"

#include "platform/PlatformSystemInfo.h"

namespace qv::info1 {
namespace {

// One line of a value: blanks at either end go, line breaks inside become blanks, so no value can
// open a group or an item of its own.
std::string OneLine(std::string_view Text) {
  std::string out(Text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  // Only spaces and tabs are trimmed, after the breaks have become blanks: " a\r\n" gives "a", and
  // all-blank text gives empty text.
  const size_t first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = out.find_last_not_of(" \t");
  return out.substr(first, last - first + 1);
}

// Reads at most 4096 bytes of sys/class/dmi/id/Name below Root; a failed read gives empty text.
std::string Attribute(const std::string& Root, std::string_view Name) {
  return OneLine(platform::ReadSystemFile(Root, "sys/class/dmi/id/" + std::string(Name), 4096).value_or(""));
}

}  // namespace

std::string FormatHardware(const THardwareFacts& F) {
  std::string text;
  auto item = [&](std::string_view caption, const std::string& value) {
    text += caption;
    text += "=";
    text += OneLine(value);
    text += "\r\n";
  };
  // Each item ends in CR LF and each later header starts with another CR LF, so an empty line
  // separates the groups.
  text += "MOTHERBOARD\r\n";
  item("SerialNumber", F.BoardSerial);
  item("Manufacturer", F.BoardVendor);
  item("Product", F.BoardName);
  item("Model", F.BoardVersion);
  text += "\r\nOS\r\n";
  item("BuildType", F.Architecture);
  item("Manufacturer", F.OsVendor);
  item("Name", F.OsName);
  item("SerialNumber", F.MachineId);
  text += "\r\nBIOS\r\n";
  item("BIOSVersion", F.BiosVersion);
  item("Description", F.BiosDate);
  item("Manufacturer", F.BiosVendor);
  item("Name", F.ProductName);
  item("SerialNumber", F.ProductSerial);
  item("Version", F.BiosRelease);
  return text;
}

std::string OsReleaseValue(std::string_view Text, std::string_view Key) {
  while (!Text.empty()) {
    const size_t lf = Text.find('\n');
    std::string_view line = Text.substr(0, lf);
    Text = lf == std::string_view::npos ? std::string_view() : Text.substr(lf + 1);
    // The character right after the matched prefix must be '=', so the key ID skips a line
    // "ID_LIKE=debian", whose prefix matches but whose next character is '_'.
    if (line.size() <= Key.size() || line.substr(0, Key.size()) != Key || line[Key.size()] != '=') continue;
    std::string_view value = line.substr(Key.size() + 1);
    // Dropping a trailing CR lets CR LF files work. Quotes go only when both ends hold the same
    // one: 'x' gives x, while 'x stays as it is.
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

THardwareFacts ReadHardware(const std::string& Root) {
  THardwareFacts f;
  f.BoardSerial = Attribute(Root, "board_serial");
  f.BoardVendor = Attribute(Root, "board_vendor");
  f.BoardName = Attribute(Root, "board_name");
  f.BoardVersion = Attribute(Root, "board_version");
  f.Architecture = platform::MachineName();
  std::optional<std::string> release = platform::ReadSystemFile(Root, "etc/os-release", 65536);
  // usr/lib/os-release is read only when etc/os-release fails; both reads stop at 65536 bytes.
  if (!release) release = platform::ReadSystemFile(Root, "usr/lib/os-release", 65536);
  f.OsVendor = OsReleaseValue(release.value_or(""), "ID");
  f.OsName = OsReleaseValue(release.value_or(""), "PRETTY_NAME");
  f.MachineId = OneLine(platform::ReadSystemFile(Root, "etc/machine-id", 4096).value_or(""));
  f.BiosVersion = Attribute(Root, "bios_version");
  f.BiosDate = Attribute(Root, "bios_date");
  f.BiosVendor = Attribute(Root, "bios_vendor");
  f.ProductName = Attribute(Root, "product_name");
  f.ProductSerial = Attribute(Root, "product_serial");
  f.BiosRelease = Attribute(Root, "bios_release");
  return f;
}

}  // namespace qv::info1
