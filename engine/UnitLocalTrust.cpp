#include "engine/UnitLocalTrust.h"

#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "platform/PlatformKnownFolders.h"

namespace qv {

// Until the trust lists are read, nothing is trusted.
bool IsTrusted(std::string_view) { return false; }
void AddTrusted(std::string_view) {}
bool TrustDigest(std::string_view) { return false; }
bool TrustFile(std::string_view, std::string&) { return false; }
void ClearTrusted() {}

std::string HostFileName() { return platform::ProgramFileName(); }

std::string HostDigest() {
  std::string digest;
  DigestFile(HostFileName(), kSha1, digest);
  return digest;
}

bool TrustHost() {
  std::string digest;
  return TrustFile(HostFileName(), digest);
}

}  // namespace qv
