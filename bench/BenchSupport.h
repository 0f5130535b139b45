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
