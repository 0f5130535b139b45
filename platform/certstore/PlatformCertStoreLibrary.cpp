#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>

#include "platform/certstore/PlatformCertStoreParts.h"
#include "platform/PlatformHex.h"

namespace qv::platform::certstore_detail {
namespace {

// MD4 and the PBE ciphers of older PKCS#12 files live in the legacy provider. The fallback default
// provider stays, so loading it changes nothing for other users of the library. It is held until the
// process ends and let go before the library's own cleanup, which is registered before it.
class LegacyAlgorithms {
public:
  LegacyAlgorithms() : provider_(OSSL_PROVIDER_try_load(nullptr, "legacy", 1)) {}
  ~LegacyAlgorithms() {
    if (provider_) OSSL_PROVIDER_unload(provider_);
  }
  LegacyAlgorithms(const LegacyAlgorithms&) = delete;
  LegacyAlgorithms& operator=(const LegacyAlgorithms&) = delete;

private:
  OSSL_PROVIDER* provider_;
};


}  // namespace

void NeedLegacyAlgorithms() { static LegacyAlgorithms legacy; }

void Cleanse(std::string& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

bool IsThumbprintText(std::string_view text) { return text.size() == 40 && hex::IsHex(text); }

std::string Sha1Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
  return hex::Encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string Base64Lines(std::string_view bytes) {
  std::string flat(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(flat.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  flat.resize(static_cast<size_t>(std::max(n, 0)));
  std::string out;
  for (size_t at = 0; at < flat.size(); at += 64) {
    out.append(flat, at, 64);
    out += "\r\n";
  }
  return out;
}

bool DecodeBase64Text(std::string_view text, std::string& bytes) {
  // The library's decoder passes over white space but also stops at a "-"; only the base64
  // alphabet and white space make a text.
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '/' || c == '=';
    if (!blank && !digit) return false;
  }
  std::unique_ptr<EVP_ENCODE_CTX, Freer<EVP_ENCODE_CTX_free>> ctx(EVP_ENCODE_CTX_new());
  if (!ctx || text.size() > INT32_MAX) return false;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = 0, tail = 0;
  EVP_DecodeInit(ctx.get());
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecodeUpdate(ctx.get(), at, &n, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), at + n, &tail) != 1 || n + tail == 0)
    return false;
  out.resize(static_cast<size_t>(n + tail));
  bytes = std::move(out);
  return true;
}

}  // namespace qv::platform::certstore_detail
