// Every byte-to-text, compressed and ASN.1 decoder over arbitrary text: no crash, no read outside the
// text, no unbounded output, no result on a refusal, and the reversible forms give back what their
// encoder wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/UnitEncode.h"
#include "common/UnitEncodeError.h"
#include "common/UnitEncodeForms.h"
#include "common/UnitEncodeZlib.h"
#include "crypto/UnitAsn1.h"

namespace {

using Encoder = std::string (*)(std::string_view);
using Decoder = bool (*)(std::string_view, std::string&);

struct Form {
  Encoder encode;
  Decoder decode;
  bool reversible;
};

const Form kForms[] = {
    {qv::EncodeHexBin, qv::DecodeHexBin, true},   {qv::EncodeHex, qv::DecodeHex, true},
    {qv::EncodeHexLoose, qv::DecodeHexLoose, true}, {qv::EncodeHexBin2, qv::DecodeHexBin2, true},
    {qv::EncodeBase64, qv::DecodeBase64, true},   {qv::EncodeMime64, qv::DecodeMime64, true},
    {qv::EncodeQvn64, qv::DecodeQvn64, true},     {qv::EncodeHtml, qv::DecodeHtml, false},
    {qv::EncodeJson, qv::DecodeJson, true},
    {qv::EncodeZip, qv::DecodeZip, true},         {qv::EncodeZhb, qv::DecodeZhb, true},
    {qv::EncodeZBase64, qv::DecodeZBase64, true}, {qv::EncodeZm, qv::DecodeZm, true},
    {qv::EncodeZ113hb, qv::DecodeZ113hb, true},   {qv::EncodeZh, qv::DecodeZh, true},
    {qv::EncodeZHex, qv::DecodeZHex, true},
    {qv::EncodeAsn1Prefixed, qv::DecodeAsn1Prefixed, false},
    {qv::EncodeAsn1Bare, qv::DecodeAsn1Bare, false},
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer hands over a buffer of exactly `size` bytes, so ASan catches any read beyond it.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const bool seamInstalled = (qv::InstallAsn1Accessors(), true);
  (void)seamInstalled;
  for (const Form& form : kForms) {
    std::string bytes = "\x01sentinel";
    try {
      if (!form.decode(text, bytes)) Check(bytes == "\x01sentinel");
    } catch (const qv::EDecodeError&) {
      Check(bytes == "\x01sentinel");
    }
    if (form.reversible) {
      const std::string encoded = form.encode(text);
      std::string back;
      const bool decoded = form.decode(encoded, back);
      Check(decoded ? back == text : text.empty());
    } else {
      (void)form.encode(text);
    }
  }
  try {
    (void)qv::DecodeText(text, qv::etAuto);
  } catch (const qv::EDecodeError&) {
  }
  std::string digits(text);
  qv::FilterHexDigits(digits);
  return 0;
}
