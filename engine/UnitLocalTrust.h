// Trusted program digests and the trust decision. A program is trusted when the SHA-1 of its file
// stands in an accepted trust list of the signed folder. Trusted programs and accepted signed-file
// payloads are two sets: a file whose bytes equal an accepted payload is not thereby a trusted
// program. Both hold only digests of 40 upper-case hexadecimal digits, each with the time limit of
// the file that vouched for it ('' for none): past its limit a digest is no longer trusted.
#pragma once

#include <string>
#include <string_view>

namespace qv {

class TXmlDoc;

// D as a digest: 40 hexadecimal digits of either case, given back in upper case; '' for anything
// else.
std::string NormalDigest(std::string_view D);
// True while a time limit ('' for none) lies after now, compared as stamp texts of the default
// style; a limit equal to now has passed.
bool WithinTimeLimit(std::string_view Limit);

// True when D (40 hexadecimal digits) is a trusted program digest whose time limit, if any, has not
// passed.
bool IsTrusted(std::string_view D);
// Adds D to the trusted programs; a value that is not a digest adds nothing. A digest already held
// keeps the later of the two limits.
void AddTrusted(std::string_view D);
void AddTrusted(std::string_view D, std::string_view Limit);
// The program digest that a direct child of a trust list holds, as 40 upper-case hexadecimal digits:
// an OCTETSTRING of 20 bytes, or a character string of any type whose text is 40 hexadecimal digits
// of either case. '' for any other child (a comment, a nested element, an integer), which names no
// program and is passed over.
std::string ListedDigest(const TXmlDoc& Entry);

// True when D is trusted, consulting the trust lists when it is not yet in the set. Nothing is
// remembered of a digest that no list names; of each list, what it may name is kept under the
// identity of its file (NameableDigestKeys), so a list that cannot name D is not read again while its
// file stays the same, and a list that may name it is read and judged afresh.
bool TrustDigest(std::string_view D);
// Digest := the SHA-1 of the file (only set when the file exists); the result is TrustDigest(Digest).
// Raises when the file exists but its digest cannot be taken (it does not open or read).
bool TrustFile(std::string_view FileName, std::string& Digest);

// The accepted payloads, per kind (the content type the file was loaded as): the payload digest D
// of an accepted file, with its time limit. Limit receives the limit held on a hit.
bool IsAcceptedPayload(std::string_view Kind, std::string_view D, std::string* Limit = nullptr);
void AddAcceptedPayload(std::string_view Kind, std::string_view D, std::string_view Limit);

// The full path of the program that has loaded the engine, and its SHA-1 (40 upper-case digits; ''
// when its image cannot be read). The digest is taken from the running image itself, never from a
// file found at its path, which a rename can hand to another file.
std::string HostFileName();
std::string HostDigest();
bool TrustHost();

// The Trust and TrustMe commands: Response gets "Trusted" ("1"/"0") and "ImageHash" (the digest,
// '' for a missing file) for Request's "FileName", or for the host program (whose path TrustMe
// writes into Request's "FileName").
bool TrustAnswer(TXmlDoc& Request, TXmlDoc& Response);
bool TrustMeAnswer(TXmlDoc& Request, TXmlDoc& Response);

// Forgets every trusted and accepted digest, and what was kept of the trust lists (the library's end).
void ClearTrusted();
// Forgets the trusted and accepted digests only: what the lists may name stays known while their
// files stay the same.
void ForgetTrustedDigests();

}  // namespace qv
