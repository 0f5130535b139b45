// What the crypto benchmarks share: the committed test fixtures, the crypto binding bound once, and a
// scratch drive root for the units that write the repository.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "crypto/UnitAsn1.h"
#include "crypto/UnitLibEay32.h"

namespace qvbench {

inline std::string FixtureBytes(const char* Folder, const char* Name) {
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / Folder / Name;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bound once for the whole run: unbinding would unload the providers the OpenSSL peers use too.
inline void BindCryptoLibrary() {
  static const bool bound = [] {
    qv::LoadCryptoLibrary();
    qv::InstallAsn1Accessors();
    return true;
  }();
  (void)bound;
}

// A file of Size bytes (a whole number of MiB) of a pattern that differs from MiB to MiB.
inline void WritePatternFile(const std::filesystem::path& File, size_t Size) {
  std::ofstream out(File, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + (i >> 9));
  for (size_t done = 0; done < Size; done += block.size()) {
    block[0] = char(done >> 20);
    out.write(block.data(), std::streamsize(block.size()));
  }
}

struct TScratchRoot {
  TScratchRoot() {
    char pattern[] = "/tmp/qv-bench-XXXXXX";
    Path = mkdtemp(pattern);
    setenv("QV_ROOT", Path.c_str(), 1);
  }
  ~TScratchRoot() { std::filesystem::remove_all(Path); }
  std::string Path;
};

}  // namespace qvbench
