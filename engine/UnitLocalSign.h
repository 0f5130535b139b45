// Signing with the terminal's own key and certificate (kp.dat and kc.dat of the terminal folder).
#pragma once

namespace qv {

class TXmlDoc;

// The request's "Content" (its hexadecimal when "Binary" is true) signed as CMS SignedData: the
// content attached, the terminal's certificate as the only one, a signing time and the document name
// SHA-1(terminal id bytes) + ".txt". True with the response's "Signature" := the DER hex; false with
// nothing written when a terminal file cannot be read or the build fails. The key and certificate
// texts are overwritten on every path.
bool SignWithTerminal(const TXmlDoc& Request, TXmlDoc& Response);

}  // namespace qv
