// COM on the calling thread, and the errors the automation objects raise.
#include "platform/certstore/PlatformCertStoreParts.h"

namespace qv::platform {
namespace {

// Each thread counts its own ComInitialize calls, so initializing on one thread does not let
// objects be created on another.
thread_local int gComDepth = 0;

}  // namespace

namespace certstore_detail {

// This function always throws. A code without a message of its own gets "Unspecified error."
void Raise(uint32_t code) {
  const char* message = "Unspecified error.";
  switch (code) {
    case CO_E_NOTINITIALIZED: message = "CoInitialize has not been called."; break;
    case E_UNEXPECTED: message = "The object has not been initialized."; break;
    case E_ACCESSDENIED: message = "Access is denied."; break;
    case E_INVALIDARG: message = "The parameter is incorrect."; break;
    case E_FILE_NOT_FOUND: message = "The system cannot find the file specified."; break;
    case E_INVALID_PASSWORD: message = "The specified network password is not correct."; break;
    case CRYPT_E_NOT_FOUND: message = "Cannot find object or property."; break;
    case CRYPT_E_ASN1_BADTAG: message = "ASN1 bad tag value met."; break;
    case NTE_NO_KEY: message = "Key does not exist."; break;
    case NTE_BAD_KEYSET: message = "Keyset does not exist."; break;
    default: break;
  }
  throw EComError(code, message);
}

void NeedCom() {
  if (gComDepth <= 0) Raise(CO_E_NOTINITIALIZED);
}

}  // namespace certstore_detail

void ComInitialize() { ++gComDepth; }

// The count never goes below zero, so an extra ComUninitialize is ignored.
void ComUninitialize() {
  if (gComDepth > 0) --gComDepth;
}

bool ComInitialized() { return gComDepth > 0; }

EComError::EComError(uint32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
EComError::~EComError() = default;

}  // namespace qv::platform
