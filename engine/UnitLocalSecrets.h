// The terminal's identity and its secret files. The enrolment writes the terminal folder; the engine
// only reads it (and writes upload parts in the same secret-file form). A secret file is
// IDEA-CBC(outer key, Blowfish-CBC(inner key, plain)) with no header: the outer key is the terminal
// id's bytes, the inner key the same bytes reversed, both built anew from the id for every call.
#pragma once

#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kTerminalFolder = "($CommomProgramData)\\Quorvane\\Terminal\\";
inline constexpr std::string_view kTerminalIdFile = "($CommomProgramData)\\Quorvane\\Terminal\\id.dat";
inline constexpr std::string_view kTerminalKeyFile = "($CommomProgramData)\\Quorvane\\Terminal\\kp.dat";
inline constexpr std::string_view kTerminalCertFile = "($CommomProgramData)\\Quorvane\\Terminal\\kc.dat";

// A text that is overwritten when it goes, however the operation ends.
struct TWipedText {
  std::string Text;
  ~TWipedText();
};

// The bytes of id.dat as upper-case hexadecimal. False (AId as it was) when the file cannot be read,
// or when an account other than root and ours could have written it (platform::TrustFile: the file and
// the terminal folder ours or root's and writable by no one else); secret files are read on the same
// terms.
bool ReadTerminalId(std::string& AId);

// Reads (Write false) or writes (Write true) the secret file FileName; Data is the plain content in
// the text form of Codec. Id is the terminal id in hexadecimal, or '' for the id of id.dat. An id
// that is empty, unreadable or not hexadecimal refuses with false: no key would mean random keys,
// and a file written under them could never be read back. A failed read leaves Data as it was, as
// does a file that another account could have written. A written file is readable by its owner only.
bool SecretFile(std::string_view Id, std::string_view FileName, std::string& Data, bool Write, int Codec);
// The content a secret file of Data has, in the text form of Codec (the same refusals as writing):
// for a writer that makes the file itself.
bool SealSecret(std::string_view Id, std::string_view Data, int Codec, std::string& Sealed);
bool ReadSecretFile(std::string_view Id, std::string_view FileName, std::string& Data, int Codec);
bool WriteSecretFile(std::string_view Id, std::string_view FileName, std::string_view Data, int Codec);

}  // namespace qv
