// What a trust list may name is worked out from its bytes, which come from outside (the signed
// folder): the input is a list's DER. Every digest that an element of what the DER reader makes of
// it names must be one that the direct search finds and, unless the DER may be an envelope, whose
// key stands among the list's keys.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalTrust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view der(reinterpret_cast<const char*>(data), size);
  std::vector<uint64_t> keys;
  const bool indexed = qv::NameableDigestKeys(der, keys);
  if (!std::is_sorted(keys.begin(), keys.end())) __builtin_trap();
  qv::TXmlDoc tree;
  qv::Asn1DerBytesToTree(tree, der);
  std::vector<const qv::TXmlDoc*> open{&tree};
  while (!open.empty()) {
    const qv::TXmlDoc* node = open.back();
    open.pop_back();
    for (const qv::TXmlDoc* child : node->Nodes()) open.push_back(child);
    const std::string digest = qv::ListedDigest(*node);
    if (digest.empty()) continue;
    if (!qv::MayNameDigest(der, digest)) __builtin_trap();
    if (indexed && !std::binary_search(keys.begin(), keys.end(), qv::DigestKey(digest))) __builtin_trap();
  }
  return 0;
}
