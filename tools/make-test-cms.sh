#!/usr/bin/env bash
# Makes the signed messages of the verifier tests with the openssl command line from the committed
# test PKI: tools/make-test-cms.sh [output folder] (default tests/fixtures/cms). Signing times and
# token times are those of the run, so the output is committed and tests never run it.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
pki=$repo/tests/fixtures/pki
out=${1:-$repo/tests/fixtures/cms}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pem() { openssl x509 -inform DER -in "$pki/$1.cer" -out "$work/$1.pem"; }
for n in root ca publisher terminal tsa people forged-root forged-root-2 forged-ca forged-publisher; do pem "$n"; done
cat "$work/ca.pem" "$work/root.pem" >"$work/chain.pem"
openssl crl -inform DER -in "$pki/ca.crl" -out "$work/ca.crl.pem"
openssl crl -inform DER -in "$pki/root.crl" -out "$work/root.crl.pem"

printf 'Trusted program list\nline two\n' >"$out/payload.txt"
payload=$out/payload.txt

# sign OUTPUT [openssl cms options]: a DER SignedData of the payload, SHA-1 digests.
sign() {
  local name=$1
  shift
  openssl cms -sign -md sha1 -nosmimecap -in "$payload" -outform DER -out "$out/$name.der" "$@"
}

sign attached-binary -binary -nodetach -signer "$work/publisher.pem" -inkey "$pki/publisher.key" -certfile "$work/chain.pem"
sign detached-binary -binary -signer "$work/publisher.pem" -inkey "$pki/publisher.key" -certfile "$work/chain.pem"
# Without -binary the content is signed in its canonical text form (CRLF line ends).
sign attached-text -nodetach -signer "$work/publisher.pem" -inkey "$pki/publisher.key" -certfile "$work/chain.pem"
sign no-attributes -binary -nodetach -noattr -signer "$work/publisher.pem" -inkey "$pki/publisher.key" -certfile "$work/chain.pem"
sign two-signers -binary -nodetach -signer "$work/terminal.pem" -inkey "$pki/terminal.key" \
  -signer "$work/publisher.pem" -inkey "$pki/publisher.key" -certfile "$work/chain.pem"
openssl cms -sign -md sha256 -nosmimecap -binary -nodetach -in "$payload" -signer "$work/terminal.pem" \
  -inkey "$pki/terminal.key" -certfile "$work/chain.pem" -outform DER -out "$out/terminal-sha256.der"

# Certificate bundles without signers or content, with and without CRLs.
openssl crl2pkcs7 -nocrl -certfile "$work/publisher.pem" -certfile "$work/chain.pem" -outform DER -out "$out/bundle.der"
cat "$work/ca.crl.pem" "$work/root.crl.pem" >"$work/crls.pem"
python3 "$repo/tools/cms-edit.py" replace-crls "$out/bundle.der" "$work/crls.pem" "$out/bundle-crls.der"

# A time-stamp token over the digest of the payload: accuracy, ordering, a nonce and the TSA's name.
cat >"$work/tsa.cnf" <<X
[tsa]
default_tsa = tsa_any
[tsa_any]
dir = $work
serial = $work/tsaserial
signer_cert = $work/tsa.pem
certs = $work/chain.pem
signer_key = $pki/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.47213.1.3.1
digests = sha1, sha256
accuracy = secs:1, millisecs:500
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha1
X
echo 2A >"$work/tsaserial"
openssl ts -query -data "$payload" -sha256 -cert -out "$work/q.tsq" 2>/dev/null
openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/q.tsq" -token_out -out "$out/tst-token.der" 2>/dev/null

# The forged chain with two signers: the first names the genuine root by issuer and serial (the
# forger holds a root of that subject and serial), the second is the forged publisher, whose walk
# meets the forger's second root (same subject, another serial) before the genuine one.
openssl cms -sign -md sha1 -nosmimecap -binary -in "$payload" -nocerts \
  -signer "$work/forged-root.pem" -inkey "$pki/forged-root.key" \
  -signer "$work/forged-publisher.pem" -inkey "$pki/forged-publisher.key" -outform DER -out "$work/forged.der"
cat "$work/forged-root-2.pem" "$work/root.pem" "$work/forged-ca.pem" "$work/forged-publisher.pem" >"$work/forged-certs.pem"
python3 "$repo/tools/cms-edit.py" replace-certs "$work/forged.der" "$work/forged-certs.pem" "$work/forged-b.der"
# openssl writes the SignerInfos in DER order; the forged publisher (serial 1001) must be the last one.
python3 "$repo/tools/cms-edit.py" signer-last "$work/forged-b.der" 1001 "$out/forged-two-signers.der"

# The forged chain with one signer and a "token" that is a bundle holding the genuine root.
openssl cms -sign -md sha1 -nosmimecap -binary -in "$payload" -nocerts \
  -signer "$work/forged-publisher.pem" -inkey "$pki/forged-publisher.key" -outform DER -out "$work/forged1.der"
cat "$work/forged-root-2.pem" "$work/forged-ca.pem" "$work/forged-publisher.pem" >"$work/forged1-certs.pem"
python3 "$repo/tools/cms-edit.py" replace-certs "$work/forged1.der" "$work/forged1-certs.pem" "$work/forged1b.der"
openssl crl2pkcs7 -nocrl -certfile "$work/root.pem" -outform DER -out "$work/root-bundle.der"
python3 "$repo/tools/cms-edit.py" add-token "$work/forged1b.der" "$work/root-bundle.der" "$out/forged-bundle-token.der"

# The small message of the single-bit sweep: a short content signed by a self-signed 512-bit signer
# (one small extension, as a certificate of the verifier must have) that the message carries.
cat >"$work/small.cnf" <<'X'
[req]
distinguished_name = dn
prompt = no
x509_extensions = small
[dn]
CN = s
[small]
keyUsage = critical, digitalSignature, nonRepudiation
X
openssl req -x509 -new -config "$work/small.cnf" -key "$pki/rsa512.key" -set_serial 7 -days 7300 -sha256 \
  -out "$work/small.pem"
printf 'bits' >"$work/small.txt"
openssl cms -sign -md sha1 -nosmimecap -binary -nodetach -in "$work/small.txt" -signer "$work/small.pem" \
  -inkey "$pki/rsa512.key" -outform DER -out "$out/sweep-small.der"

ls -l "$out"
