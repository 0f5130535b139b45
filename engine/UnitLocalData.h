// Data entitlements: the signed data files of the signed folder are handed only to the host
// programs that a signed entitlement list names by digest, and only as the types it grants.
#pragma once

#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"

namespace qv {

// The data types that the accepted entitlement lists of the host program grant, in the order in
// which they were first granted, each once.
std::vector<std::string> GrantedDataTypes();

// The handler of "GetData": one copy of each accepted data file's payload per granted type, with
// its file name ("Name") and the type ("OID"). Always true.
bool GetEntitledData(TXmlDoc& Request, TXmlDoc& Response);

}  // namespace qv
