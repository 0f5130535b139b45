#!/usr/bin/env bash
# Makes the time-stamp material of the verifier tests: tools/make-test-tokens.sh [output folder]
# (default tests/fixtures/tokens). Needs the committed test PKI (tests/fixtures/pki), the openssl
# command line, python3 (standard library only) and faketime, which fixes the moments that openssl
# writes. Keys and signatures are new on every run, so its output is committed and tests never run it.
#
# Files:
#   tsa.key, tsa.cer        the time-stamp authority (issued by the PKI's intermediate; critical
#                           timeStamping extended key usage, digitalSignature and nonRepudiation)
#   signed.der              a message with its content, signed by the publisher, signingTime
#                           2020-01-15 10:00:00 UTC, carrying publisher, intermediate and root
#   token-1005.der          a token over SHA-256 of signed.der's signature value, genTime 10:05:00
#   token-1003.der          the same at 10:03:00
#   token-imprint.der       a token at 10:01:00 over the digest of something else
#   token-broken.der        token-1005 with one byte of its own signature value changed
#   token-bundle.der        a certificate bundle (SignedData without signer) holding the root
#   token-nocerts.der       a token at 10:05:00 that carries no certificate (its signer is named by
#                           its signingCertificate attribute and by issuer and serial only)
#   token-nested.der        token-1005 whose signer carries a token over its own signature, which
#                           carries one more (three tokens deep counting from signed.der)
#   signed-<name>.der       signed.der with the tokens named as unsigned attributes:
#                           ts (1005), ts2 (1005 then 1003), imprint, broken, bundle, nested
set -euo pipefail

root_dir=$(cd "$(dirname "$0")/.." && pwd)
pki=$root_dir/tests/fixtures/pki
out=${1:-"$root_dir/tests/fixtures/tokens"}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC

# at "YYYY-MM-DD hh:mm:ss" COMMAND...: COMMAND with the clock standing at that UTC moment.
at() { faketime -f "@$1" "${@:2}"; }

cat >"$work/tsa.cnf" <<EOF
[req]
distinguished_name = req_dn
prompt = no
[req_dn]
CN = unused

[v3_tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[tsa]
default_tsa = tsa_main
[tsa_main]
dir = $work
serial = \$dir/tsaserial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.47213.9.1
digests = sha1, sha256
accuracy = secs:1, millisecs:500
ordering = no
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha1
EOF
echo 01 >"$work/tsaserial"

# authority NAME EXTENSIONS SUBJECT SERIAL: a time-stamp certificate issued by the intermediate.
authority() {
  if [[ ! -f $out/$1.key ]]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/$1.p8" 2>/dev/null
    openssl rsa -in "$work/$1.p8" -traditional -out "$out/$1.key" 2>/dev/null
  fi
  openssl req -new -config "$work/tsa.cnf" -key "$out/$1.key" -subj "$3" -out "$work/$1.csr"
  at '2020-01-01 00:00:00' openssl x509 -req -in "$work/$1.csr" -CA "$pki/ca.cer" -CAform DER -CAkey "$pki/ca.key" \
    -set_serial "0x$4" -days 3652 -extfile "$work/tsa.cnf" -extensions "$2" -sha256 -outform DER \
    -out "$out/$1.cer"
  openssl x509 -inform DER -in "$out/$1.cer" -out "$work/$1.pem"
}
authority tsa v3_tsa "/C=BR/O=Vorlim Test/OU=Vorlim Test TSA/CN=Vorlim Test Time Stamping" 2001

for n in root ca publisher; do openssl x509 -inform DER -in "$pki/$n.cer" -out "$work/$n.pem"; done
cat "$work/ca.pem" "$work/root.pem" >"$work/chain.pem"
printf 'Payload of the time-stamp tests.\n' >"$work/payload"

at '2020-01-15 10:00:00' openssl cms -sign -binary -nodetach -md sha256 -nosmimecap -in "$work/payload" \
  -signer "$work/publisher.pem" -inkey "$pki/publisher.key" -certfile "$work/chain.pem" \
  -outform DER -out "$out/signed.der"

# The small DER toolkit of this script: the signature value of the last SignerInfo, a digest of it,
# unsigned attributes added to a message, a byte changed in a token's signature.
cat >"$work/der.py" <<'EOF'
import hashlib, sys

def tlv(b, i):
    tag = b[i]; i += 1
    n = b[i]; i += 1
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[i:i + k], 'big'); i += k
    return tag, i, n  # tag, content start, content length

def children(b, start, length):
    out, i = [], start
    while i < start + length:
        tag, c, n = tlv(b, i)
        out.append((tag, i, c, n))
        i = c + n
    return out

def enc_len(n):
    if n < 128: return bytes([n])
    k = (n.bit_length() + 7) // 8
    return bytes([0x80 | k]) + n.to_bytes(k, 'big')

def mk(tag, content): return bytes([tag]) + enc_len(len(content)) + content

def signer_path(b):
    # ContentInfo > [0] > SignedData > signerInfos (last SET) > last SignerInfo
    _, c, n = tlv(b, 0)
    ci = children(b, c, n)
    ctx = ci[1]
    sd = children(b, ctx[2], ctx[3])[0]
    sdk = children(b, sd[2], sd[3])
    sis = sdk[-1]
    si = children(b, sis[2], sis[3])[-1]
    return [(0, n, c), ctx, sd, sis, si]

def signature_value(b):
    si = signer_path(b)[-1]
    for tag, i, c, n in reversed(children(b, si[2], si[3])):
        if tag == 0x04: return b[c:c + n], c
    raise SystemExit('no signature value')

def rebuild(b, path, new_si):
    # Replaces the last SignerInfo and re-wraps every enclosing element with new lengths.
    _, top_len, top_c = path[0]
    inner = new_si
    for elem in reversed(path[1:-1]):
        tag, i, c, n = elem
        nxt = path[path.index(elem) + 1]
        _, ni, nc, nn = nxt
        inner = mk(tag, b[c:ni] + inner + b[nc + nn:c + n])
    ctx = path[1]
    return mk(0x30, b[top_c:ctx[1]] + inner + b[ctx[2] + ctx[3]:top_c + top_len])

def add_tokens(b, tokens):
    path = signer_path(b)
    tag, i, c, n = path[-1]
    body = b[c:c + n]
    kids = children(b, c, n)
    attrs = b''
    if kids[-1][0] == 0xA1:
        _, ui, uc, un = kids[-1]
        attrs = b[uc:uc + un]
        body = b[c:ui]
    oid = bytes.fromhex('060B2A864886F70D010910020E')
    for t in tokens:
        attrs += mk(0x30, oid + mk(0x31, t))
    return rebuild(b, path, mk(0x30, body + mk(0xA1, attrs)))

cmd = sys.argv[1]
if cmd == 'sigdigest':
    b = open(sys.argv[2], 'rb').read()
    v, _ = signature_value(b)
    print(hashlib.new(sys.argv[3], v).hexdigest())
elif cmd == 'addtokens':
    b = open(sys.argv[2], 'rb').read()
    toks = [open(p, 'rb').read() for p in sys.argv[4:]]
    open(sys.argv[3], 'wb').write(add_tokens(b, toks))
elif cmd == 'breaksig':
    b = bytearray(open(sys.argv[2], 'rb').read())
    v, at = signature_value(bytes(b))
    b[at + len(v) // 2] ^= 0x01
    open(sys.argv[3], 'wb').write(bytes(b))
EOF
der() { python3 "$work/der.py" "$@"; }

# token MESSAGE MOMENT OUT [AUTHORITY] [DIGEST] [nocerts]: a token at MOMENT over the digest of
# MESSAGE's signature value (or DIGEST when given).
token() {
  local digest=${5:-$(der sigdigest "$1" sha256)} name=${4:-tsa}
  local certs=(-cert) chain=(-chain "$work/chain.pem")
  [[ ${6:-} == nocerts ]] && certs=() chain=()
  openssl ts -query -digest "$digest" -sha256 "${certs[@]}" -no_nonce -out "$work/q.tsq"
  at "$2" openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/q.tsq" -inkey "$out/$name.key" \
    -signer "$work/$name.pem" "${chain[@]}" -token_out -out "$3" 2>/dev/null
}

token "$out/signed.der" '2020-01-15 10:05:00' "$out/token-1005.der"
token "$out/signed.der" '2020-01-15 10:03:00' "$out/token-1003.der"
token "$out/signed.der" '2020-01-15 10:01:00' "$out/token-imprint.der" tsa \
  "$(printf 'something else' | openssl dgst -sha256 -r | cut -d' ' -f1)"
token "$out/signed.der" '2020-01-15 10:05:00' "$out/token-nocerts.der" tsa "" nocerts
der breaksig "$out/token-1005.der" "$out/token-broken.der"
openssl crl2pkcs7 -nocrl -certfile "$work/root.pem" -outform DER -out "$out/token-bundle.der"

# Three deep: the innermost token covers the middle one's signature, the middle one the outer one's.
token "$out/token-1005.der" '2020-01-15 10:06:00' "$work/middle.der"
token "$work/middle.der" '2020-01-15 10:07:00' "$work/inner.der"
der addtokens "$work/middle.der" "$work/middle-inner.der" "$work/inner.der"
der addtokens "$out/token-1005.der" "$out/token-nested.der" "$work/middle-inner.der"

der addtokens "$out/signed.der" "$out/signed-ts.der" "$out/token-1005.der"
der addtokens "$out/signed.der" "$out/signed-ts2.der" "$out/token-1005.der" "$out/token-1003.der"
for n in imprint broken bundle nested; do
  der addtokens "$out/signed.der" "$out/signed-$n.der" "$out/token-$n.der"
done

# The oracle agrees: genuine tokens verify over the signature value, the bad ones do not.
digest=$(der sigdigest "$out/signed.der" sha256)
for n in 1005 1003 nested; do
  openssl ts -verify -digest "$digest" -token_in -in "$out/token-$n.der" -CAfile "$work/root.pem" \
    -untrusted "$work/chain.pem" >/dev/null
done
for n in imprint broken; do
  if openssl ts -verify -digest "$digest" -token_in -in "$out/token-$n.der" -CAfile "$work/root.pem" \
    -untrusted "$work/chain.pem" >/dev/null 2>&1; then
    echo "token-$n verified" >&2; exit 1
  fi
done
rm -f "$out"/*.p8
echo "time-stamp material written to $out"
