// python3's standard library as an outside oracle of the codec forms.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/UnitEncodeForms.h"
#include "tests/support/QvTest.h"

namespace qv {

// Byte strings of every length below 120, then of random lengths below 2000.
inline std::vector<std::string> RandomInputs(uint32_t seed, int count, bool avoidJsonUnknowns) {
  std::mt19937 rng(seed);
  std::vector<std::string> inputs;
  for (int i = 0; i < count; ++i) {
    const size_t n = i < 120 ? static_cast<size_t>(i) : rng() % 2000;
    std::string bytes(n, '\0');
    for (char& b : bytes) {
      b = static_cast<char>(rng());
      // The system's JSON decoder reads no "\b" or "\f", and "\u0000" gives no character.
      if (avoidJsonUnknowns && (b == '\0' || b == '\b' || b == '\f')) b = 'x';
    }
    inputs.push_back(std::move(bytes));
  }
  return inputs;
}

// Runs a python3 program that reads one hexadecimal input per line and answers one line per input,
// fields separated by TAB.
inline std::vector<std::vector<std::string>> AskPython(const std::string& program, const std::vector<std::string>& lines) {
  qvtest::TempDir dir;
  const auto script = dir.path() / "oracle.py";
  qvtest::WriteFileBytes(script, program);
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  const qvtest::CommandResult r = qvtest::RunShell("python3 " + qvtest::ShellQuote(script.string()), input);
  EXPECT_EQ(r.exitCode, 0);
  std::vector<std::vector<std::string>> rows;
  std::istringstream out(r.output);
  std::string line;
  while (std::getline(out, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, '\t')) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    rows.push_back(std::move(fields));
  }
  return rows;
}

inline std::string Unhex(const std::string& hex) {
  std::string bytes;
  DecodeHex(hex, bytes);
  return bytes;
}

}  // namespace qv
