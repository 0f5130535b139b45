// What the test program qvArgsEcho writes to the file named by QV_ECHO_FILE, read back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/QvTest.h"

namespace qvtest {

inline const std::string kArgsEcho = std::string(QV_TEST_PROGRAMS_DIR) + "/qvArgsEcho";

struct EchoRecord {
  std::string Argv0, Folder, Uid, Descriptors, Blocked, Ignored;
  std::vector<std::string> Args;
};

// Empty fields when the file is missing or cut short.
inline EchoRecord ReadEcho(const std::filesystem::path& file) {
  const std::string bytes = ReadFileBytes(file);
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
    fields.push_back(bytes.substr(start, nul - start));
  EchoRecord e;
  if (fields.size() < 6) return e;
  e.Argv0 = fields[0];
  e.Folder = fields[1];
  e.Uid = fields[2];
  e.Descriptors = fields[3];
  e.Blocked = fields[4];
  e.Ignored = fields[5];
  e.Args.assign(fields.begin() + 6, fields.end());
  return e;
}

}  // namespace qvtest
