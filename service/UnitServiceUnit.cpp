/*
 * Turns a TServiceUnit into the text of a systemd unit file: the free texts go through UnitValue,
 * the program path through UnitCommandWord, and ServiceUnitText joins the results into the [Unit],
 * [Service] and [Install] sections. Only the command word can refuse its input, so ServiceUnitText
 * fails only for a program path holding a control character.
 */
#include "service/UnitServiceUnit.h"

#include "platform/PlatformLocale.h"
#include "platform/PlatformServiceControl.h"

namespace qv {
namespace {

// Taken as unsigned so that bytes from 0x80 up, the code page's own letters, are not counted as
// control characters.
bool IsControl(unsigned char C) { return C < 0x20 || C == 0x7F; }
bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

}  // namespace

bool IsServiceName(std::string_view Name) {
  // The first character must be a letter or "_", so "_9" passes and "9a" fails.
  if (Name.empty() || !IsLetter(Name.front())) return false;
  for (char C : Name)
    if (!IsLetter(C) && !IsDigit(C)) return false;
  return true;
}

std::string UnitValue(std::string_view Text) {
  std::string Value;
  // True after an odd run of backslashes: for "a\" it ends true and a second backslash is added,
  // while "a\\" ends false and is left as it is.
  bool Escaped = false;  // systemd's reading: a backslash takes the character after it along
  for (char C : Text) {
    if (IsControl(static_cast<unsigned char>(C))) C = ' ';
    // A control character has already become a blank here, so only a real "%" is doubled: "50%"
    // becomes "50%%".
    if (C == '%') Value += '%';
    Value += C;
    Escaped = !Escaped && C == '\\';
  }
  if (Escaped) Value += '\\';
  // Unit files are UTF-8; the system's texts are Windows-1252.
  return platform::AnsiToUtf8(Value);
}

bool UnitCommandWord(std::string_view Program, std::string& Word) {
  std::string Quoted = "\"";
  for (char C : Program) {
    if (IsControl(static_cast<unsigned char>(C))) return false;
    // A path such as C:\a"b comes out as "C:\\a\"b", with the quotes around it added below.
    if (C == '\\' || C == '"') Quoted += '\\';
    // "%" becomes "%%" and "$" becomes "$$", so systemd expands neither a specifier nor a variable
    // inside the command word.
    if (C == '%' || C == '$') Quoted += C;
    Quoted += C;
  }
  Word = Quoted + "\"";
  return true;
}

bool ServiceUnitText(const TServiceUnit& Unit, std::string& Text) {
  std::string Command;
  if (!UnitCommandWord(Unit.Program, Command)) return false;
  // An empty DisplayName falls back to Name.
  Text = "[Unit]\n"
         "Description=" + UnitValue(Unit.Description) + "\n"
         "X-DisplayName=" + UnitValue(Unit.DisplayName.empty() ? Unit.Name : Unit.DisplayName) + "\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + Command + "\n"
         "KillMode=mixed\n"
         "Environment=" + std::string(platform::kServiceNameVariable) + "=" + UnitValue(Unit.Name) + "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
  return true;
}

}  // namespace qv
