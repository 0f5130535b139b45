// What the engine reports about the machine: seven categories of text, each from its own source, the
// joined text of all seven, its document form, and the hardware-key document whose digest is the
// terminal's fingerprint.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/UnitXmlDoc.h"

namespace qv {

enum : uint8_t {
  icAll = 0,
  icHardware = 1,
  icWifi = 2,
  icIp = 3,
  icSockets = 4,
  icDrives = 5,
  icVariables = 6,
  icShares = 7,
};
inline constexpr int kCategoryCount = 7;

// By category number; '' for 0.
extern const std::array<std::string_view, kCategoryCount + 1> CategoryNames;

// Where the category texts and the elapsed times come from. Tests put their own in place.
struct TSystemSources {
  std::function<std::string(uint8_t Category)> Collect;  // categories 1..7; may raise
  std::function<int64_t()> TickMs;                       // a monotonic clock
};
// The machine's own sources.
TSystemSources MachineSources();
// Replaces the sources for the process; an empty Collect restores the machine's.
void SetSystemSources(TSystemSources Sources);

// Category 0 as its parts: the body of each section as the joined text holds it (the blank lines,
// the category's text and its time line).
struct TSystemSections {
  std::array<std::string, kCategoryCount + 1> Bodies;
  std::string Joined() const;
};
TSystemSections CollectSections();

// The text of one category (categories above 7 give ''); a category that raises gives "Error: "
// and the message.
std::string GetSystemInformation(uint8_t Category);

// "ipconfig /all"-shaped text to category lines.
std::string FormatIpConfig(std::string_view Text);
// The sockets text gives no lines for the document form.
std::string FormatSockets(std::string_view Text);
// Category lines to "Tag" elements below Target.
void TextToInfoNodes(TXmlDoc* Target, std::string_view Text);
// The "EnvironmentInformation" document of a joined text. A text without a further section marker
// ends the parse.
std::string BuildEnvironmentXml(std::string_view Text);
// The same document with each section parsed on its own, so that no text inside one category can
// move a section boundary. Equal to BuildEnvironmentXml(Sections.Joined()) while no text holds the
// section marker.
std::string BuildSectionedXml(const TSystemSections& Sections);
// The "Info" document of the nineteen hardware keys. Board, system and firmware keys come only from
// the "HARDWARE" section, processor keys only from the "SYSTEM" group of "VARIABLES", the system
// drive only from "VARIABLES" and its serial number only from "DRIVES".
std::string BuildHardwareKey(std::string_view EnvironmentXml);

// Caption of a drive's group: its root (the mount point on this system) followed by this.
inline constexpr std::string_view kDriveGroupSuffix = "";

}  // namespace qv
