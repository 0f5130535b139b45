// The certificate file reader's text side on any input: PEM bodies, DER hex text, and the choice
// between them that Asn1LoadFile makes on a file's content. No crash, and the result is hex.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/UnitAsn1.h"
#include "platform/PlatformHex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  const std::string pem = qv::PemToHex(text);
  if (!pem.empty() && !qv::hex::IsHex(pem)) std::abort();
  std::string inPlace(text);
  qv::PemToDerHex(inPlace);
  // The file's bytes as the file routines load them.
  const std::string der = qv::Asn1FileHexToDer(qv::hex::Encode(text));
  if (Size > 0 && static_cast<uint8_t>(text[0]) == 0x30 && der != qv::hex::Encode(text)) std::abort();
  return 0;
}
