// What the test programs report of how they were started: their open descriptors.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <string>

namespace qvtest {

// The open descriptors of this process, blank-separated, without the one that lists them.
inline std::string OpenDescriptors() {
  std::string out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
    if (!out.empty()) out += ' ';
    out += e->d_name;
  }
  closedir(dir);
  return out;
}

}  // namespace qvtest
