/*
 * Collects the seven category texts through replaceable sources, times each one and joins them
 * under "---- NAME ----" headers, then turns such text back into an "EnvironmentInformation"
 * document and draws the nineteen hardware keys from it. CategoryText calls the shared sources and
 * turns any exception into an "Error: " text. CollectSections wraps each text with blank lines and
 * a TimeN line, and Joined adds the headers. BuildEnvironmentXml splits at the markers, and
 * AddSection hands each body, reshaped for IP and emptied for SOCKETS, to TextToInfoNodes;
 * BuildHardwareKey then reads the HARDWARE, VARIABLES and DRIVES elements back.
 */
#include "engine/UnitSystemInformation.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "common/UnitDateUtils.h"
#include "common/UnitListUtils.h"
#include "common/UnitStringUtils.h"
#include "engine/UnitSystemCollectors.h"

namespace qv {

// Slot 0 is empty so that a category number indexes its name directly; the loops over sections run
// 1..kCategoryCount.
const std::array<std::string_view, kCategoryCount + 1> CategoryNames = {
    "", "HARDWARE", "WIFI", "IP", "SOCKETS", "DRIVES", "VARIABLES", "SHARES"};

namespace {

constexpr std::string_view kMarker = "----";
constexpr std::string_view kCrLf = "\r\n";

TSystemSources& Sources() {
  // Built from the machine on first use; SetSystemSources assigns into this same object, so every
  // later collection sees the replacement.
  static TSystemSources sources = MachineSources();
  return sources;
}

// The next line: the text up to its first CR. The rest loses the CR and LF characters at its start,
// so empty lines vanish.
std::string_view TakeLine(std::string_view& Text) {
  // Only CR ends a line, so a text with bare LF breaks comes back as one line; "a\r\n\r\nb" gives
  // "a", then "b".
  const size_t cr = Text.find('\r');
  const std::string_view line = Text.substr(0, cr);
  Text = cr == std::string_view::npos ? std::string_view() : Text.substr(cr);
  const size_t next = Text.find_first_not_of("\r\n");
  Text = next == std::string_view::npos ? std::string_view() : Text.substr(next);
  return line;
}

bool IsBlank(std::string_view Text) { return TrimText(Text).empty(); }

std::string CategoryText(uint8_t Category) {
  try {
    // A failing category becomes its own text, so CollectSections still reaches the categories
    // after it; a non-standard exception leaves just "Error: ".
    return Sources().Collect(Category);
  } catch (const std::exception& e) {
    return std::string("Error: ") + e.what();
  } catch (...) {
    return "Error: ";
  }
}

void AddSection(TXmlDoc& Root, std::string_view Name, std::string_view Body) {
  std::string lines;
  if (EqualText(Name, "IP"))
    lines = FormatIpConfig(Body);
  else if (EqualText(Name, "SOCKETS"))
    lines = FormatSockets(Body);
  else
    lines = Body;
  TXmlDoc* section = nullptr;
  // A name met twice reuses the earlier element, so the second body's lines are added after the
  // first's.
  if (!Root.HasNode(Name, section)) section = Root.New(Name);
  TextToInfoNodes(section, lines);
}

// The nineteen keys of the hardware-key document, in their order.
constexpr std::string_view kHardwareKeys[] = {
    "MOTHERBOARD.SerialNumber", "MOTHERBOARD.Manufacturer", "MOTHERBOARD.Product", "MOTHERBOARD.Model",
    "OS.BuildType", "OS.Manufacturer", "OS.Name", "OS.SerialNumber",
    "BIOS.BIOSVersion", "BIOS.Description", "BIOS.Manufacturer", "BIOS.Name", "BIOS.SerialNumber", "BIOS.Version",
    "SYSTEMDRIVE.SerialNumber",
    "SYSTEM.PROCESSOR_ARCHITECTURE", "SYSTEM.PROCESSOR_IDENTIFIER", "SYSTEM.PROCESSOR_LEVEL",
    "SYSTEM.PROCESSOR_REVISION"};

// Looks the key up without creating anything: a created child would change the document's text.
void SetHardwareKey(TXmlDoc& Info, std::string_view Group, std::string_view Caption, std::string_view Value) {
  // Only the keys that BuildHardwareKey created beforehand can be set; any other group and caption
  // pair is dropped.
  const std::string key = std::string(Group) + "." + std::string(Caption);
  for (TXmlDoc* node : Info.Nodes())
    if (EqualText(node->Name(), key)) {
      node->SetValue(Value, "length");
      return;
    }
}

const TXmlDoc* ChildNamed(const TXmlDoc& Parent, std::string_view Name) {
  for (const TXmlDoc* node : Parent.Nodes())
    if (node->Name() == Name) return node;
  return nullptr;
}

const std::string& Caption(const TXmlDoc* Node) { return Node->PropValue("Caption"); }

// The first element at or below Node, each element before its children, whose caption is Caption.
const TXmlDoc* FindCaption(const TXmlDoc* Node, std::string_view Text) {
  for (const TXmlDoc* child : Node->Nodes()) {
    if (EqualText(Caption(child), Text)) return child;
    if (const TXmlDoc* found = FindCaption(child, Text)) return found;
  }
  return nullptr;
}

// The groups of a section with their items, for each item whose group passes Accept.
template <class F>
void TakeKeys(TXmlDoc& Info, const TXmlDoc* Section, F Accept) {
  // A missing section leaves every key it would supply at the value it was created with.
  if (!Section) return;
  for (const TXmlDoc* group : Section->Nodes()) {
    if (!Accept(Caption(group))) continue;
    for (const TXmlDoc* item : group->Nodes())
      SetHardwareKey(Info, Caption(group), Caption(item), item->PropValue("Value"));
  }
}

// The serial number of the drive that the "SystemDrive" variable names.
std::string SystemDriveSerial(const TXmlDoc* Variables, const TXmlDoc* Drives) {
  if (!Variables || !Drives) return {};
  const TXmlDoc* system = nullptr;
  for (const TXmlDoc* group : Variables->Nodes())
    if (Caption(group) == "SYSTEM") {
      system = group;
      break;
    }
  if (!system) return {};
  const TXmlDoc* drive = FindCaption(system, "SystemDrive");
  if (!drive || drive->PropValue("Value").empty()) return {};
  // The drive group's caption is the variable's value plus kDriveGroupSuffix, here empty:
  // SystemDrive "/" looks for a group captioned "/" anywhere below DRIVES.
  const TXmlDoc* group = FindCaption(Drives, drive->PropValue("Value") + std::string(kDriveGroupSuffix));
  if (!group) return {};
  const TXmlDoc* serial = FindCaption(group, "SerialNumber");
  return serial ? serial->PropValue("Value") : std::string();
}

}  // namespace

TSystemSources MachineSources() {
  return {CollectMachineCategory, [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
          }};
}

void SetSystemSources(TSystemSources Sources_) {
  TSystemSources machine = MachineSources();
  // Each empty member is filled from the machine, so a test may replace only one of the two.
  if (!Sources_.Collect) Sources_.Collect = machine.Collect;
  if (!Sources_.TickMs) Sources_.TickMs = machine.TickMs;
  Sources() = std::move(Sources_);
}

std::string TSystemSections::Joined() const {
  std::string text;
  for (int i = 1; i <= kCategoryCount; ++i) {
    // The header runs straight into the body, which starts with its own blank lines: "----
    // HARDWARE ----\r\n\r\n<text>\r\n\r\nTime1=...\r\n".
    text += "---- ";
    text += CategoryNames[i];
    text += " ----";
    text += Bodies[i];
  }
  return text;
}

TSystemSections CollectSections() {
  TSystemSections sections;
  for (uint8_t i = 1; i <= kCategoryCount; ++i) {
    const int64_t start = Sources().TickMs();
    std::string body = "\r\n\r\n" + CategoryText(i) + "\r\n";
    int64_t elapsed = Sources().TickMs() - start;
    if (elapsed < 0) elapsed = 0;
    // FormatStamp is given days, so the milliseconds are divided by 86400000: 1500 ms becomes
    // about 0.0000174 days.
    body += "\r\nTime" + std::to_string(i) + "=" + FormatStamp(3, double(elapsed) / 86400000.0) + "\r\n";
    sections.Bodies[i] = std::move(body);
  }
  return sections;
}

std::string GetSystemInformation(uint8_t Category) {
  if (Category > kCategoryCount) return {};
  if (Category == icAll) return CollectSections().Joined();
  return CategoryText(Category);
}

std::string FormatIpConfig(std::string_view Text) {
  std::string result;
  std::string lastKey;
  bool afterItem = false;
  while (!Text.empty()) {
    const std::string_view line = TakeLine(Text);
    if (IsBlank(line)) {
      if (afterItem) result += kCrLf;
      continue;
    }
    const size_t colon = line.find(':');
    if (line[0] == ' ' && colon != std::string_view::npos) {
      std::string_view key = line.substr(0, colon);
      key = key.substr(0, key.find('.'));
      lastKey = TrimText(key);
      result += lastKey + "=" + TrimText(line.substr(colon + 1)) + "\r\n";
      afterItem = true;
    } else if (line[0] == ' ' && !lastKey.empty()) {
      result += lastKey + "=" + TrimText(line) + "\r\n";
    } else {
      // An unindented line is a heading, cut at its colon and set off by a blank line, so
      // "Ethernet adapter eth0:" becomes a group caption in TextToInfoNodes.
      result += "\r\n" + TrimText(line.substr(0, colon)) + "\r\n";
      afterItem = false;
    }
  }
  return result;
}

std::string FormatSockets(std::string_view) { return {}; }

void TextToInfoNodes(TXmlDoc* Target, std::string_view Text) {
  TXmlDoc* group = nullptr;
  while (!Text.empty()) {
    const std::string_view line = TakeLine(Text);
    if (IsBlank(line)) continue;
    const size_t equal = line.find('=');
    // A line without "=" opens a group; lines with "=" go into the latest group, or straight below
    // Target before any group.
    if (equal == std::string_view::npos) {
      group = Target->New("Tag");
      group->SetPropValue("Caption", line);
      continue;
    }
    const std::string_view caption = line.substr(0, equal);
    std::string value = TrimText(line.substr(equal + 1));
    TXmlDoc* node = (group ? group : Target)->New("Tag");
    // Without a caption the "=" is kept in the value, so the line "=x" gives a Tag with Value "=x"
    // and no Caption.
    if (caption.empty())
      value = "=" + value;
    else
      node->SetPropValue("Caption", caption);
    node->SetPropValue("Value", value);
  }
}

std::string BuildEnvironmentXml(std::string_view Text) {
  TXmlDoc root("EnvironmentInformation");
  std::string rest(Text);
  while (!rest.empty()) {
    const size_t first = rest.find(kMarker);
    if (first == std::string::npos) break;
    // Text before the first marker is dropped; the name runs up to the next marker and the body up
    // to the one after it.
    rest.erase(0, first + kMarker.size());
    const size_t nameEnd = rest.find(kMarker);
    const std::string name = TrimText(std::string_view(rest).substr(0, nameEnd));
    rest.erase(0, nameEnd == std::string::npos ? rest.size() : nameEnd + kMarker.size());
    const size_t bodyEnd = rest.find(kMarker);
    const std::string body = rest.substr(0, bodyEnd);
    rest.erase(0, bodyEnd == std::string::npos ? rest.size() : bodyEnd + kMarker.size());
    // The marker that closed the body also opens the next header, so it is put back: after "----
    // HARDWARE ----BODY---- WIFI ----..." the rest becomes "---- WIFI ----...". A body holding
    // "----" ends at that point.
    if (bodyEnd != std::string::npos && !IsBlank(rest)) rest.insert(0, kMarker);
    AddSection(root, name, body);
  }
  return root.XML();
}

std::string BuildSectionedXml(const TSystemSections& Sections) {
  TXmlDoc root("EnvironmentInformation");
  for (int i = 1; i <= kCategoryCount; ++i) AddSection(root, CategoryNames[i], Sections.Bodies[i]);
  return root.XML();
}

std::string BuildHardwareKey(std::string_view EnvironmentXml) {
  auto root = std::make_unique<TXmlDoc>();
  root->SetXML(EnvironmentXml);
  TXmlDoc* info = root->New("Info");
  // All nineteen keys are created up front in fixed order, so the document holds each of them,
  // filled or not.
  for (std::string_view key : kHardwareKeys) info->New(key);
  const TXmlDoc* hardware = ChildNamed(*root, "HARDWARE");
  const TXmlDoc* variables = ChildNamed(*root, "VARIABLES");
  // SYSTEM and SYSTEMDRIVE groups are skipped here; those keys come only from VARIABLES and
  // DRIVES.
  TakeKeys(*info, hardware, [](const std::string& group) {
    return !EqualText(group, "SYSTEM") && !EqualText(group, "SYSTEMDRIVE");
  });
  TakeKeys(*info, variables, [](const std::string& group) { return group == "SYSTEM"; });
  SetHardwareKey(*info, "SYSTEMDRIVE", "SerialNumber", SystemDriveSerial(variables, ChildNamed(*root, "DRIVES")));
  return info->XML();
}

}  // namespace qv
