// The terminal information that the engine reports, the terminal's hardware fingerprint and the
// "GetInfo" command.
#pragma once

#include <string>

#include "common/UnitXmlDoc.h"

namespace qv {

// Category 0..7; other numbers give four empty texts. EnvironmentXml, HardwareKeyXml and Fingerprint
// (SHA-1 of HardwareKeyXml, 40 upper-case hexadecimal digits) only for category 0, which also
// replaces the fingerprint cache.
void GetTerminalInfo(int Category, std::string& Text, std::string& EnvironmentXml, std::string& HardwareKeyXml,
                     std::string& Fingerprint);

// The cached fingerprint, computed first when the cache is empty.
void GetTerminalFingerprint(std::string& Fingerprint);

// Empties the fingerprint cache and frees it (the library's end).
void ClearFingerprintCache();

bool GetInfo(TXmlDoc& Request, TXmlDoc& Response);

}  // namespace qv
