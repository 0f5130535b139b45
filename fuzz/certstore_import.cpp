// Certificates from outside bytes: the encoded forms a request may carry ("Data") and PKCS#12 files,
// then every member that reads what was loaded.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/PlatformCertStore.h"
#include "platform/PlatformPaths.h"

using namespace qv::platform;

namespace {

void ReadAll(const Certificate& cert) {
  (void)cert.Thumbprint();
  (void)cert.GetInfo(kInfoSubjectSimpleName);
  (void)cert.GetInfo(kInfoIssuerSimpleName);
  (void)cert.Export(kEncodeBase64);
  if (cert.HasPrivateKey()) (void)cert.PrivateKey();
  CertChain chain = CertChain::Create();
  (void)chain.Build(cert);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ComScope com;
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    Certificate cert = Certificate::Create();
    if (data[0] & 1) {
      // As a file: the first bytes up to a NUL are the password. The file lives in memory only.
      static const int fd = memfd_create("certstore-import", 0);
      static const std::string file = FromHostPath("/proc/self/fd/" + std::to_string(fd));
      const size_t nul = bytes.find('\0');
      const std::string password = nul == std::string::npos ? std::string() : bytes.substr(0, nul);
      const std::string content = nul == std::string::npos ? bytes : bytes.substr(nul + 1);
      if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, content.data(), content.size(), 0) != ssize_t(content.size()))
        return 0;
      cert.Load(file, password);
    } else {
      cert.Import(bytes);
    }
    ReadAll(cert);
  } catch (const EComError&) {
  }
  return 0;
}
