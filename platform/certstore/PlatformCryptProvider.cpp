// The crypto provider: contexts on key containers, hashes and RSA signatures.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/certstore/PlatformCertStoreParts.h"

namespace qv::platform {

using namespace certstore_detail;

// CryptAcquireContextA accepts this name, or a null or empty provider name; any other name fails
// with NTE_KEYSET_NOT_DEF.
const char* const kCertProviderName = "QV Platform RSA Provider";

namespace {

// Each thread sees only its own last error. Fail sets it, CryptLastError reads it, and success
// never resets it.
thread_local uint32_t gLastError = 0;

// Every hash created on a context holds it, so the key lives on after CryptReleaseContext until
// those hashes are destroyed.
struct ProvContext {
  std::shared_ptr<EVP_PKEY> Key;  // none for a verify-only context
  uint32_t KeySpec = 0;
};

// Once Finished, Value holds the digest, Ctx takes no more data, and later reads and signatures
// reuse Value.
struct HashObject {
  uint32_t AlgId = 0;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> Ctx;
  bool Finished = false;
  std::string Value;
  std::shared_ptr<ProvContext> Context;
};

// These are never freed, so handle calls made during static destruction still find them.
std::mutex& gHandleMutex = *new std::mutex;
// Contexts and hashes share one counter, so no two live handles are equal, and 0 is never handed
// out; it marks a failed call's output. Handles are 0x1000, then 0x1010, and so on.
uintptr_t gNextHandle = 0x1000;
std::map<uintptr_t, std::shared_ptr<ProvContext>>& gContexts = *new std::map<uintptr_t, std::shared_ptr<ProvContext>>;
std::map<uintptr_t, std::shared_ptr<HashObject>>& gHashes = *new std::map<uintptr_t, std::shared_ptr<HashObject>>;

// Returns false so callers can write return Fail(code) or Remove(...) || Fail(...).
bool Fail(uint32_t error) {
  gLastError = error;
  return false;
}

// The copied shared_ptr keeps the object alive after the lock is dropped, even if another thread
// removes the handle meanwhile.
template <class T>
std::shared_ptr<T> Lookup(const std::map<uintptr_t, std::shared_ptr<T>>& table, uintptr_t handle) {
  std::lock_guard lock(gHandleMutex);
  auto at = table.find(handle);
  return at == table.end() ? nullptr : at->second;
}

template <class T>
uintptr_t Enter(std::map<uintptr_t, std::shared_ptr<T>>& table, std::shared_ptr<T> object) {
  std::lock_guard lock(gHandleMutex);
  const uintptr_t handle = gNextHandle;
  gNextHandle += 0x10;
  table[handle] = std::move(object);
  return handle;
}

// True only when this table held the handle, so a hash handle passed to CryptReleaseContext fails.
template <class T>
bool Remove(std::map<uintptr_t, std::shared_ptr<T>>& table, uintptr_t handle) {
  std::lock_guard lock(gHandleMutex);
  return table.erase(handle) == 1;
}

struct HashAlgorithm {
  uint32_t AlgId;
  const char* Name;
  std::string_view DigestInfoPrefix;  // DER of the DigestInfo up to the digest bytes
};

using namespace std::string_view_literals;
// Name is what EVP_MD_fetch is asked for; MD4 is found only once the legacy provider is loaded.
const HashAlgorithm kHashAlgorithms[] = {
    {CALG_MD4, "MD4", "\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x04\x05\x00\x04\x10"sv},
    {CALG_MD5, "MD5", "\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05\x05\x00\x04\x10"sv},
    {CALG_SHA1, "SHA1", "\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14"sv},
};

const HashAlgorithm* FindHashAlgorithm(uint32_t algId) {
  for (const HashAlgorithm& a : kHashAlgorithms)
    if (a.AlgId == algId) return &a;
  return nullptr;
}

// Runs the final step at most once, so HP_HASHVAL and CryptSignHashA see the same digest in either
// order.
bool FinishHash(HashObject& hash) {
  if (hash.Finished) return true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(hash.Ctx.get(), digest, &size) != 1) return false;
  hash.Value.assign(reinterpret_cast<char*>(digest), size);
  hash.Finished = true;
  return true;
}

// With null data only the needed size is reported. A buffer that is too small gets the needed size
// and ERROR_MORE_DATA. Example: a 20-byte SHA-1 value with length 16 sets length to 20 and returns
// false.
bool HandOut(std::string_view bytes, uint8_t* data, uint32_t& length) {
  const uint32_t needed = static_cast<uint32_t>(bytes.size());
  if (!data) {
    length = needed;
    return true;
  }
  if (length < needed) {
    length = needed;
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(data, bytes.data(), bytes.size());
  length = needed;
  return true;
}

// Least significant byte first: 0x8004 becomes bytes 04 80 00 00.
std::string LittleEndian32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

bool CryptAcquireContextA(HCryptProv& prov, const char* container, const char* provider, uint32_t provType,
                          uint32_t flags) {
  prov = 0;
  if (provider && *provider && std::strcmp(provider, kCertProviderName) != 0) return Fail(NTE_KEYSET_NOT_DEF);
  if (provType != PROV_RSA_FULL) return Fail(NTE_PROV_TYPE_NOT_DEF);
  if (flags != 0 && flags != CRYPT_VERIFYCONTEXT) return Fail(NTE_BAD_FLAGS);
  auto context = std::make_shared<ProvContext>();
  if (flags == CRYPT_VERIFYCONTEXT) {
    if (container && *container) return Fail(NTE_BAD_FLAGS);
  } else {
    uint32_t error = 0;
    // A null container becomes "", which OpenContainer refuses with NTE_BAD_KEYSET.
    context->Key = OpenContainer(container ? container : "", error);
    if (!context->Key) return Fail(error);
    // CryptSignHashA requires the caller's keySpec to equal this, so AT_SIGNATURE fails with
    // NTE_NO_KEY.
    context->KeySpec = AT_KEYEXCHANGE;
  }
  prov = Enter(gContexts, std::move(context));
  return true;
}

bool CryptReleaseContext(HCryptProv prov, uint32_t flags) {
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  return Remove(gContexts, prov) || Fail(ERROR_INVALID_HANDLE);
}

bool CryptCreateHash(HCryptProv prov, uint32_t algId, HCryptKey key, uint32_t flags, HCryptHash& hash) {
  hash = 0;
  std::shared_ptr<ProvContext> context = Lookup(gContexts, prov);
  if (!context) return Fail(ERROR_INVALID_HANDLE);
  if (key != 0) return Fail(NTE_BAD_KEY);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  const HashAlgorithm* algorithm = FindHashAlgorithm(algId);
  if (!algorithm) return Fail(NTE_BAD_ALGID);
  // Must precede the fetch, since MD4 comes only from the legacy provider.
  NeedLegacyAlgorithms();
  std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, algorithm->Name, nullptr));
  auto object = std::make_shared<HashObject>();
  object->Ctx.reset(EVP_MD_CTX_new());
  if (!md || !object->Ctx || EVP_DigestInit_ex(object->Ctx.get(), md.get(), nullptr) != 1) return Fail(NTE_BAD_ALGID);
  object->AlgId = algId;
  object->Context = std::move(context);
  hash = Enter(gHashes, std::move(object));
  return true;
}

bool CryptHashData(HCryptHash hash, const uint8_t* data, uint32_t length, uint32_t flags) {
  std::shared_ptr<HashObject> object = Lookup(gHashes, hash);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  // After HP_HASHVAL or a signature has finished the hash, more data is refused.
  if (object->Finished) return Fail(NTE_BAD_HASH_STATE);
  if (length > 0 && !data) return Fail(ERROR_INVALID_PARAMETER);
  if (length > 0 && EVP_DigestUpdate(object->Ctx.get(), data, length) != 1) return Fail(NTE_FAIL);
  return true;
}

bool CryptGetHashParam(HCryptHash hash, uint32_t param, uint8_t* data, uint32_t& length, uint32_t flags) {
  std::shared_ptr<HashObject> object = Lookup(gHashes, hash);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  switch (param) {
    case HP_ALGID:
      return HandOut(LittleEndian32(object->AlgId), data, length);
    case HP_HASHSIZE:
      // The digest size, such as 20 for SHA-1, is handed out as four little-endian bytes.
      return HandOut(LittleEndian32(static_cast<uint32_t>(EVP_MD_CTX_get_size(object->Ctx.get()))), data, length);
    case HP_HASHVAL:
      if (!FinishHash(*object)) return Fail(NTE_FAIL);
      return HandOut(object->Value, data, length);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

bool CryptSignHashA(HCryptHash hash, uint32_t keySpec, const char* /*description*/, uint32_t flags,
                    uint8_t* signature, uint32_t& length) {
  std::shared_ptr<HashObject> object = Lookup(gHashes, hash);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  EVP_PKEY* key = object->Context->Key.get();
  if (!key || keySpec != object->Context->KeySpec) return Fail(NTE_NO_KEY);
  if (!EVP_PKEY_is_a(key, "RSA")) return Fail(NTE_BAD_KEY);
  const uint32_t size = static_cast<uint32_t>(EVP_PKEY_get_size(key));
  // The size query returns before FinishHash, so asking for the size leaves the hash open for more
  // data.
  if (!signature) {
    length = size;
    return true;
  }
  if (length < size) {
    length = size;
    return Fail(ERROR_MORE_DATA);
  }
  // Finishing comes only after the buffer checks pass, so a failed size check does not close the
  // hash.
  if (!FinishHash(*object)) return Fail(NTE_FAIL);
  // The DigestInfo is built by hand: prefix plus digest, signed with PKCS#1 v1.5 padding.
  // FindHashAlgorithm cannot return null here, because CryptCreateHash accepted only known ids.
  const std::string digestInfo = std::string(FindHashAlgorithm(object->AlgId)->DigestInfoPrefix) + object->Value;

  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::string out(size, '\0');
  size_t outLength = out.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength,
                    reinterpret_cast<const unsigned char*>(digestInfo.data()), digestInfo.size()) != 1)
    return Fail(NTE_FAIL);
  out.resize(outLength);
  // The library gives the signature most significant byte first; the handed-out signature is least
  // significant byte first.
  std::reverse(out.begin(), out.end());
  return HandOut(out, signature, length);
}

// Dropping the hash also drops its hold on the context and its key.
bool CryptDestroyHash(HCryptHash hash) { return Remove(gHashes, hash) || Fail(ERROR_INVALID_HANDLE); }

uint32_t CryptLastError() { return gLastError; }

}  // namespace qv::platform
