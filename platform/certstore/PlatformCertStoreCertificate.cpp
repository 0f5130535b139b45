// Certificate objects: parsing, names, export, and loading from files and encoded data.
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <optional>

#include "platform/certstore/PlatformCertStoreParts.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformLocale.h"

namespace qv::platform {
namespace certstore_detail {

// d2i_X509 moves p past the bytes it used, so comparing p with the end rejects input with anything
// after the certificate. For example, 1000 bytes whose certificate takes 990 stop p 10 bytes
// short, and the call returns null instead of a certificate. The result owns the X509 through
// X509Free.
std::shared_ptr<X509> ParseDer(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x) return nullptr;
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return std::shared_ptr<X509>(x, X509Free());
}

// The thumbprint is the hex SHA-1 of exactly the bytes that parsed, and those same bytes are kept
// as Der, so Export and the thumbprint always agree. der is taken by value so it can be moved into
// the state after hashing.
std::shared_ptr<CertState> StateOfDer(std::string der) {
  std::shared_ptr<X509> cert = ParseDer(der);
  if (!cert) return nullptr;
  auto state = std::make_shared<CertState>();
  state->Loaded = true;
  state->Cert = std::move(cert);
  state->Thumb = Sha1Hex(der);
  state->Der = std::move(der);
  return state;
}

// The certificate is encoded again to DER so the state gets its bytes and thumbprint the same way
// as one read from DER. The caller keeps ownership of cert, and only OpenSSL's buffer is freed
// here.
std::shared_ptr<CertState> StateOfX509(X509* cert) {
  unsigned char* buf = nullptr;
  const int n = i2d_X509(cert, &buf);
  if (n <= 0) return nullptr;
  std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return StateOfDer(std::move(der));
}

// Tried in a fixed order: PEM when "-----BEGIN" appears anywhere (only the first certificate is
// read), else raw DER, else Base64 text. A PEM text that fails to parse does not fall back to the
// other two.
std::shared_ptr<CertState> StateOfEncoded(std::string_view data) {
  if (data.find("-----BEGIN") != std::string_view::npos) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!bio) return nullptr;
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return cert ? StateOfX509(cert.get()) : nullptr;
  }
  if (auto state = StateOfDer(std::string(data))) return state;
  if (std::string der; DecodeBase64Text(data, der)) return StateOfDer(std::move(der));
  return nullptr;
}

// Every accessor goes through this, so a null state or one from Create that Load or Import never
// filled raises E_UNEXPECTED instead of reading an empty certificate.
CertState& LoadedState(const std::shared_ptr<CertState>& state) {
  if (!state || !state->Loaded) Raise(E_UNEXPECTED);
  return *state;
}

}  // namespace certstore_detail

using namespace certstore_detail;

namespace {

// The entry is converted to UTF-8 and then to the code page. A value that cannot be converted
// gives an empty text.
std::string EntryText(X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (n < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return Utf8ToAnsi(text);
}

// The first present attribute wins, in the order common name, organizational unit, organization,
// e-mail, taking that attribute's first occurrence. Otherwise the first entry of any kind is used.
// A null or empty name gives an empty text.
std::string SimpleName(const X509_NAME* name) {
  if (!name) return {};
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at >= 0) return EntryText(X509_NAME_get_entry(name, at));
  }
  if (X509_NAME_entry_count(name) > 0) return EntryText(X509_NAME_get_entry(name, 0));
  return {};
}

}  // namespace

// ---- Certificate ----

Certificate Certificate::Create() {
  // The new state is not loaded, so every accessor raises until Load or Import fills it.
  NeedCom();
  return Certificate(std::make_shared<CertState>());
}

std::string Certificate::Thumbprint() const { return LoadedState(state_).Thumb; }

// A key is held only as a container name, set by Load from a PKCS#12 key or by ReadStore from a
// ".key" file beside the certificate.
bool Certificate::HasPrivateKey() const { return !LoadedState(state_).Container.empty(); }

std::string Certificate::GetInfo(int infoType) const {
  const CertState& state = LoadedState(state_);
  if (infoType == kInfoSubjectSimpleName) return SimpleName(X509_get_subject_name(state.Cert.get()));
  if (infoType == kInfoIssuerSimpleName) return SimpleName(X509_get_issuer_name(state.Cert.get()));
  // Any info type other than the two simple names reaches this raise.
  Raise(E_INVALIDARG);
}

std::string Certificate::Export(int encoding) const {
  const CertState& state = LoadedState(state_);
  // Both encodings carry the same DER bytes: the Base64 text is those bytes as lines, not a PEM
  // block.
  if (encoding == kEncodeBase64) return Base64Lines(state.Der);
  if (encoding == kEncodeBinary) return state.Der;
  Raise(E_INVALIDARG);
}

CertPrivateKey Certificate::PrivateKey() const {
  const CertState& state = LoadedState(state_);
  if (state.Container.empty()) Raise(NTE_NO_KEY);
  // The caller gets the container name with fixed provider values, not the key itself.
  return {state.Container, kCertProviderName, PROV_RSA_FULL, AT_KEYEXCHANGE};
}

// The shared state is overwritten in place, so every Certificate copy that shares it sees the new
// content. A plain certificate also drops any key and companions of an earlier load.
void Certificate::Load(const std::string& windowsPath, std::string_view password) {
  if (!state_) Raise(E_UNEXPECTED);
  // The file's bytes hold the key (under the password) and the password its UTF-8 copy: both are
  // overwritten however the load ends.
  CleansedText file, utf8;
  std::string& bytes = file.Bytes;
  // A file that is missing, unreadable or larger than kMaxLoadedFile raises E_FILE_NOT_FOUND.
  if (!ReadWholeFile(windowsPath, bytes, kMaxLoadedFile)) Raise(E_FILE_NOT_FOUND);

  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
  if (!p12) {
    // Content that is not PKCS#12 is decoded as PEM, DER or Base64, and needs no password.
    std::shared_ptr<CertState> plain = StateOfEncoded(bytes);
    if (!plain) Raise(CRYPT_E_ASN1_BADTAG);
    *state_ = std::move(*plain);
    return;
  }
  NeedLegacyAlgorithms();
  // The password arrives in the code page, and PKCS#12 expects UTF-8.
  utf8.Bytes = AnsiToUtf8(password);
  const std::string& pass = utf8.Bytes;
  // Files protected by an empty password may have been made with none at all.
  const bool macPresent = PKCS12_mac_present(p12.get()) == 1;
  // With an empty password, the MAC is also tried with a null password of length 0, because an
  // empty password and no password are checked differently.
  const bool macMatches = macPresent && (PKCS12_verify_mac(p12.get(), pass.c_str(), -1) == 1 ||
                                         (pass.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1));
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawOthers = nullptr;
  // A file whose MAC did not verify is never parsed, and the failure is reported as a wrong
  // password.
  const bool parsed = (!macPresent || macMatches) &&
                      PKCS12_parse(p12.get(), pass.c_str(), &rawKey, &rawCert, &rawOthers) == 1;
  // The UTF-8 copy is wiped right after the parse, before any of the raises below.
  Cleanse(utf8.Bytes);
  // The raw results are owned from here on, so every raise below frees them.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(rawKey);
  std::unique_ptr<X509, X509Free> cert(rawCert);
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> others(
      rawOthers, [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
  // Without a MAC, a wrong password shows only as contents that do not decrypt.
  if (!parsed) Raise(macPresent && macMatches ? CRYPT_E_ASN1_BADTAG : E_INVALID_PASSWORD);

  // The extra certificates of the file become the companions that CertChain::Build searches first.
  // One that cannot be encoded again is skipped.
  std::vector<std::shared_ptr<CertState>> companions;
  for (int i = 0; others && i < sk_X509_num(others.get()); ++i)
    if (auto companion = StateOfX509(sk_X509_value(others.get(), i))) companions.push_back(std::move(companion));
  std::shared_ptr<CertState> loaded;
  // Without a main certificate, the first companion takes its place and leaves the companion list.
  if (cert) {
    loaded = StateOfX509(cert.get());
  } else if (!companions.empty()) {
    loaded = companions.front();
    companions.erase(companions.begin());
    key.reset();  // a key without its certificate belongs to nothing we hand out
  }
  // A file that held no certificate at all raises here.
  if (!loaded) Raise(CRYPT_E_NOT_FOUND);
  // A copy of the loaded state is taken, then the companions and the key are added to it.
  CertState next = *loaded;
  next.Companions = std::move(companions);
  if (key) {
    // release hands the key to RegisterMemoryKey, and the certificate keeps the container name it
    // gives.
    next.Key = RegisterMemoryKey(key.release());
    next.Container = next.Key->Container;
  }
  *state_ = std::move(next);
}

// The data is decoded the same way as the non-PKCS#12 case of Load, and it replaces the whole
// state, including any key.
void Certificate::Import(std::string_view data) {
  if (!state_) Raise(E_UNEXPECTED);
  std::shared_ptr<CertState> imported = StateOfEncoded(data);
  if (!imported) Raise(CRYPT_E_ASN1_BADTAG);
  *state_ = std::move(*imported);
}

}  // namespace qv::platform
