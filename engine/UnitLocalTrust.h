// Trusted program digests and the trust decision. A program is trusted when the SHA-1 of its file
// stands in an accepted trust list of the signed folder. Trusted programs and accepted signed-file
// payloads are two sets: a file whose bytes equal an accepted payload is not thereby a trusted
// program.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// True when D (40 hexadecimal digits) is a trusted program digest whose time limit, if any, has not
// passed.
bool IsTrusted(std::string_view D);
// Adds D to the trusted programs; a value that is not a digest adds nothing.
void AddTrusted(std::string_view D);
// True when D is trusted, consulting the trust lists when it is not yet in the set.
bool TrustDigest(std::string_view D);
// Digest := the SHA-1 of the file (only set when the file exists); the result is TrustDigest(Digest).
bool TrustFile(std::string_view FileName, std::string& Digest);

// The full path of the program that has loaded the engine, and its SHA-1 (40 upper-case digits).
std::string HostFileName();
std::string HostDigest();
bool TrustHost();

// Forgets every trusted and accepted digest (the library's end).
void ClearTrusted();

}  // namespace qv
