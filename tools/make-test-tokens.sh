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
#   tsa-<name>.cer          time-stamp authorities with tsa.key that no token may trust:
#                           noeku (no extended key usage), noncritical (timeStamping not critical),
#                           forged (issued by the forger's copy of the intermediate, pki/forged-ca),
#                           publisher (issued by the publisher's key), expired (issued by the
#                           expired publisher's key), noflag (issued by pki/ca-noflag, whose basic
#                           constraints lack the CA flag)
#   token-<name>.der        a token at 10:05:00 over signed.der's signature value, signed by
#                           tsa-<name> and carrying its chain; token-self: by the self-signed
#                           pki/forged-tsa; token-tampered: token-1005 with a byte of its TSTInfo's
#                           serial number changed (its signature still stands)
#   signed-<name>.der       signed.der with token-<name> as its unsigned attribute, for each of these
#   expired-signed.der      a message signed by the expired publisher on 2025-06-01 whose token, by
#                           tsa-expired, is dated 2020-06-01 (while that publisher was valid)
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

[v3_tsa_noeku]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[v3_tsa_noncritical]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = timeStamping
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

# authority NAME EXTENSIONS SUBJECT SERIAL [ISSUER [KEY]]: a time-stamp certificate issued by the
# PKI's certificate ISSUER (default the intermediate) with KEY (default NAME's own, made when missing).
authority() {
  local issuer=${5:-ca} key=${6:-$1}
  if [[ ! -f $out/$key.key ]]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/$key.p8" 2>/dev/null
    openssl rsa -in "$work/$key.p8" -traditional -out "$out/$key.key" 2>/dev/null
  fi
  openssl req -new -config "$work/tsa.cnf" -key "$out/$key.key" -subj "$3" -out "$work/$1.csr"
  at '2020-01-01 00:00:00' openssl x509 -req -in "$work/$1.csr" -CA "$pki/$issuer.cer" -CAform DER \
    -CAkey "$pki/$issuer.key" -set_serial "0x$4" -days 3652 -extfile "$work/tsa.cnf" -extensions "$2" -sha256 \
    -outform DER -out "$out/$1.cer"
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
elif cmd == 'mktoken':
    # mktoken MESSAGE CERT KEY GENTIME OUT CHAIN...: a token made here, for an authority that
    # `openssl ts -reply` refuses to sign with (it insists on a critical timeStamping usage).
    import datetime, subprocess, tempfile
    msg, cert_path, key, gen_time, out_path = sys.argv[2:7]
    cert = open(cert_path, 'rb').read()
    chain = [open(p, 'rb').read() for p in sys.argv[7:]]
    def oid(text):
        arcs = [int(a) for a in text.split('.')]
        body = bytes([40 * arcs[0] + arcs[1]])
        for arc in arcs[2:]:
            chunk = [arc & 0x7F]
            arc >>= 7
            while arc:
                chunk.append(0x80 | (arc & 0x7F)); arc >>= 7
            body += bytes(reversed(chunk))
        return mk(0x06, body)
    def integer(n): return mk(0x02, n.to_bytes(max(1, (n.bit_length() + 8) // 8), 'big'))
    seq = lambda *x: mk(0x30, b''.join(x))
    sets = lambda *x: mk(0x31, b''.join(sorted(x)))
    null = bytes([5, 0])
    sha256 = seq(oid('2.16.840.1.101.3.4.2.1'), null)
    v, _ = signature_value(open(msg, 'rb').read())
    tst = seq(integer(1), oid('1.3.6.1.4.1.47213.9.1'), seq(sha256, mk(0x04, hashlib.sha256(v).digest())),
              integer(0x77), mk(0x18, (gen_time + 'Z').encode()))
    _, c, n = tlv(cert, 0)
    tbs = children(cert, c, n)[0]
    fields = children(cert, tbs[2], tbs[3])
    issuer, serial = fields[3], fields[1]
    sid = seq(cert[issuer[1]:issuer[2] + issuer[3]], cert[serial[1]:serial[2] + serial[3]])
    attrs = [seq(oid('1.2.840.113549.1.9.3'), sets(oid('1.2.840.113549.1.9.16.1.4'))),
             seq(oid('1.2.840.113549.1.9.5'), sets(mk(0x17, (gen_time[2:] + 'Z').encode()))),
             seq(oid('1.2.840.113549.1.9.4'), sets(mk(0x04, hashlib.sha256(tst).digest()))),
             seq(oid('1.2.840.113549.1.9.16.2.12'), sets(seq(seq(seq(mk(0x04, hashlib.sha1(cert).digest()))))))]
    signed = sets(*attrs)
    with tempfile.NamedTemporaryFile() as f:
        f.write(signed); f.flush()
        signature = subprocess.run(['openssl', 'dgst', '-sha256', '-sign', key, f.name], check=True,
                                   capture_output=True).stdout
    info = seq(integer(1), sid, sha256, mk(0xA0, signed[2 if signed[1] < 0x80 else 2 + (signed[1] & 0x7F):]),
               seq(oid('1.2.840.113549.1.1.1'), null), mk(0x04, signature))
    body = seq(integer(3), sets(sha256), seq(oid('1.2.840.113549.1.9.16.1.4'), mk(0xA0, mk(0x04, tst))),
               mk(0xA0, cert + b''.join(chain)), sets(info))
    open(out_path, 'wb').write(seq(oid('1.2.840.113549.1.7.2'), mk(0xA0, body)))
elif cmd == 'tamper-tstinfo':
    # The last byte of the TSTInfo's serial number (its fourth member) changes; the signature stays.
    b = bytearray(open(sys.argv[2], 'rb').read())
    _, c, n = tlv(b, 0)
    ctx = children(b, c, n)[1]
    sd = children(b, ctx[2], ctx[3])[0]
    encap = children(b, sd[2], sd[3])[2]
    econtent = children(b, encap[2], encap[3])[1]
    octets = children(b, econtent[2], econtent[3])[0]
    tst = children(b, octets[2], octets[3])[0]
    serial = children(b, tst[2], tst[3])[3]
    b[serial[2] + serial[3] - 1] ^= 0x01
    open(sys.argv[3], 'wb').write(bytes(b))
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

# Authorities no token may trust, each with the chain its tokens carry.
for n in forged-ca forged-root publisher publisher-expired ca-noflag; do
  openssl x509 -inform DER -in "$pki/$n.cer" -out "$work/$n.pem"
done
authority tsa-noeku v3_tsa_noeku "/C=BR/O=Quorvane Test/OU=Time Stamping/CN=Quorvane Test TSA No Usage" 2002 ca tsa
authority tsa-noncritical v3_tsa_noncritical "/C=BR/O=Quorvane Test/OU=Time Stamping/CN=Quorvane Test TSA Loose Usage" \
  2003 ca tsa
authority tsa-forged v3_tsa "/C=BR/O=Quorvane Test/OU=Time Stamping/CN=Quorvane Test TSA Forged" 2004 forged-ca tsa
authority tsa-publisher v3_tsa "/C=BR/O=Quorvane Test/OU=Time Stamping/CN=Quorvane Test TSA Of Publisher" 2005 \
  publisher tsa
authority tsa-expired v3_tsa "/C=BR/O=Quorvane Test/OU=Time Stamping/CN=Quorvane Test TSA Of Expired Publisher" 2006 \
  publisher-expired tsa
authority tsa-noflag v3_tsa "/C=BR/O=Quorvane Test/OU=Time Stamping/CN=Quorvane Test TSA Of Unmarked CA" 2007 \
  ca-noflag tsa
cat "$work/forged-ca.pem" "$work/forged-root.pem" >"$work/chain-forged.pem"
cat "$work/publisher.pem" "$work/chain.pem" >"$work/chain-publisher.pem"
cat "$work/publisher-expired.pem" "$work/chain.pem" >"$work/chain-expired.pem"
cat "$work/ca-noflag.pem" "$work/root.pem" >"$work/chain-noflag.pem"
cp "$work/chain.pem" "$work/chain-noeku.pem"
cp "$work/chain.pem" "$work/chain-noncritical.pem"
openssl x509 -inform DER -in "$pki/forged-tsa.cer" -out "$work/tsa-self.pem"
cp "$pki/forged-tsa.key" "$work/tsa-self.key"
: >"$work/chain-self.pem"

# untrusted NAME MESSAGE MOMENT OUT: a token of tsa-NAME over MESSAGE's signature value.
untrusted() {
  local key=$out/tsa.key chain=(-chain "$work/chain-$1.pem")
  [[ $1 == self ]] && key=$work/tsa-self.key chain=()
  openssl ts -query -digest "$(der sigdigest "$2" sha256)" -sha256 -cert -no_nonce -out "$work/q.tsq"
  at "$3" openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/q.tsq" -inkey "$key" \
    -signer "$work/tsa-$1.pem" "${chain[@]}" -token_out -out "$4" 2>/dev/null
}
for n in forged publisher expired noflag self; do
  untrusted "$n" "$out/signed.der" '2020-01-15 10:05:00' "$out/token-$n.der"
done
for n in noeku noncritical; do
  der mktoken "$out/signed.der" "$out/tsa-$n.cer" "$out/tsa.key" 20200115100500 "$out/token-$n.der" \
    "$pki/ca.cer" "$pki/root.cer"
done
for n in noeku noncritical forged publisher expired noflag self; do
  der addtokens "$out/signed.der" "$out/signed-$n.der" "$out/token-$n.der"
done
der tamper-tstinfo "$out/token-1005.der" "$out/token-tampered.der"
der addtokens "$out/signed.der" "$out/signed-tampered.der" "$out/token-tampered.der"

# The expired publisher signs long after its end and dates its message by a token of its own making.
at '2025-06-01 00:00:00' openssl cms -sign -binary -nodetach -md sha256 -nosmimecap -in "$work/payload" \
  -signer "$work/publisher-expired.pem" -inkey "$pki/publisher-expired.key" -certfile "$work/chain.pem" \
  -outform DER -out "$work/expired.der"
untrusted expired "$work/expired.der" '2020-06-01 00:00:00' "$work/expired-token.der"
der addtokens "$work/expired.der" "$out/expired-signed.der" "$work/expired-token.der"

# The oracle agrees: genuine tokens verify over the signature value, the bad ones do not.
digest=$(der sigdigest "$out/signed.der" sha256)
for n in 1005 1003 nested; do
  openssl ts -verify -digest "$digest" -token_in -in "$out/token-$n.der" -CAfile "$work/root.pem" \
    -untrusted "$work/chain.pem" >/dev/null
done
for n in imprint broken noeku noncritical forged publisher expired noflag self tampered; do
  if openssl ts -verify -digest "$digest" -token_in -in "$out/token-$n.der" -CAfile "$work/root.pem" \
    -untrusted "$work/chain.pem" >/dev/null 2>&1; then
    echo "token-$n verified" >&2; exit 1
  fi
done
rm -f "$out"/*.p8
echo "time-stamp material written to $out"
