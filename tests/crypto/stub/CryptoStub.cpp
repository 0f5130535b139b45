// A stand-in crypto library that exports only some of the entry points the binding looks for.
// Calls into it are counted so that tests can see which ones the binding made.

extern "C" {

__attribute__((visibility("default"))) int StubInitCalls = 0;
__attribute__((visibility("default"))) int StubRandBytes = 0;
__attribute__((visibility("default"))) double StubRandEntropy = -1;
__attribute__((visibility("default"))) int StubContextCalls = 0;

// Exported without OSSL_PROVIDER_load: the initialisation entry is incomplete and must not be called.
__attribute__((visibility("default"))) int OPENSSL_init_crypto(unsigned long long, const void*) {
  ++StubInitCalls;
  return 1;
}

__attribute__((visibility("default"))) const char* OpenSSL_version(int type) {
  return type == 0 ? "Stub crypto 0.1" : "other";
}

__attribute__((visibility("default"))) void RAND_add(const void*, int count, double entropy) {
  StubRandBytes += count;
  StubRandEntropy = entropy;
}

// A digest getter without the context entries: digesting must raise, not call through.
static const int DummyDigest = 0;
__attribute__((visibility("default"))) const void* EVP_sha1() { return &DummyDigest; }

static const int DummyCipher = 0;
__attribute__((visibility("default"))) const void* EVP_aes_128_cbc() { return &DummyCipher; }

// Half of the cipher context entry (its free is missing).
__attribute__((visibility("default"))) void* EVP_CIPHER_CTX_new() {
  ++StubContextCalls;
  return nullptr;
}

}
