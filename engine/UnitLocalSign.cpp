/*
 * Reads the terminal id once, then uses it to key the reads of the private key and certificate
 * secret files and to name the signed document, before CreateSignedData signs the request's
 * content. Every secret sits in a wiping holder, so each early return still overwrites it.
 */
#include "engine/UnitLocalSign.h"

#include <string>
#include <utility>

#include "common/UnitEncode.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitCmsBuild.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "engine/UnitLocalSecrets.h"

namespace qv {

namespace {

// The arguments hold the key and the certificate; they go with them.
struct TWipedArgs {
  TSignedDataArgs Args;
  ~TWipedArgs() {
    WipeString(Args.Pvk);
    for (std::string& certificate : Args.Certificates) WipeString(certificate);
  }
};

}  // namespace

bool SignWithTerminal(const TXmlDoc& Request, TXmlDoc& Response) {
  TWipedText id;
  // Passing this id to both reads decrypts them under one id; with '' each SecretFile would reread
  // id.dat itself.
  if (!ReadTerminalId(id.Text)) return false;
  TWipedArgs sign;
  TSignedDataArgs& args = sign.Args;
  // The key file's plain content is base64 text and the certificate's is hex.
  if (!ReadSecretFile(id.Text, kTerminalKeyFile, args.Pvk, etBase64)) return false;
  // The slot exists before the read so the certificate is decrypted straight into wiped storage.
  args.Certificates.emplace_back();
  if (!ReadSecretFile(id.Text, kTerminalCertFile, args.Certificates.front(), etHex)) return false;
  std::string name;
  DigestEncoded(id.Text, kSha1, etHex, name);
  args.DocumentName = name + ".txt";
  args.Binary = TXmlDoc::TextAsBool(Request.ValueAt("Binary"));
  // The content is signed where the request holds it.
  std::string signature;
  if (!CreateSignedData(args, Request.ValueAt("Content"), signature)) return false;
  Response.GetNode("Signature")->AdoptValue(std::move(signature));
  return true;
}

}  // namespace qv
