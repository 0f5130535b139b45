// The command-line rules of the Windows C run-time: how a line splits into arguments, and how an
// argument is quoted so that it splits back unchanged.
#include "platform/PlatformProcess.h"

#include "platform/PlatformLocale.h"

namespace qv::platform {
namespace {

// Only space and tab separate; a newline or other whitespace stays inside an argument.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Each argument starts at a non-blank; a quote toggles quoting without ending the argument, so a"b
// c"d gives the one argument ab cd.
std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    for (;;) {
      size_t slashes = 0;
      while (i < n && text[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < n && text[i] == '"') {
        // Backslashes count only before a quote: three and a quote give one backslash and a
        // literal quote; four give two backslashes and toggle quoting.
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
          ++i;
        } else if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg.append(slashes, '\\');
      // End of text or an unquoted blank ends the argument; an unclosed quote runs to the end.
      if (i >= n || (!quoted && IsBlank(text[i]))) break;
      arg += text[i++];
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::string program;
  bool quoted = false;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && IsBlank(c)) break;
    program += c;
  }
  std::vector<std::string> out{std::move(program)};
  for (auto& arg : SplitArguments(line.substr(i))) out.push_back(std::move(arg));
  return out;
}

std::string QuoteArgument(std::string_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(slashes, '\\');
      out += c;
    }
    slashes = 0;
  }
  if (enclose) {
    out.append(slashes * 2, '\\');
    out += '"';
  } else {
    out.append(slashes, '\\');
  }
  return out;
}

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Skips argv[0] and converts each argument from UTF-8 to the code page.
  for (int i = 1; i < argc; ++i) args.push_back(Utf8ToAnsi(argv[i]));
  return args;
}

// Refuses any quote, since SplitCommandLine treats quotes in the program word only as grouping and
// could not give one back.
bool QuoteProgramName(std::string_view program, std::string& word) {
  if (program.find('"') != std::string_view::npos) return false;
  if (program.find_first_of(" \t") != std::string_view::npos)
    word = "\"" + std::string(program) + "\"";
  else
    word = std::string(program);
  return true;
}

}  // namespace qv::platform
