#!/usr/bin/env bash
# Makes the chain-walk material of the verifier tests: tools/make-test-chains.sh [output folder]
# (default tests/fixtures/cms-chain). Certificates are issued with the committed test PKI's keys
# (tests/fixtures/pki) at fixed dates (faketime holds the clock at 2020-01-01 00:00 UTC while openssl
# issues them); the output is committed and tests never run the script.
#
# Files (DER):
#   selfleaf.cer             a self-signed end entity with digitalSignature and nonRepudiation
#   ca-loose.cer             an intermediate under the root whose CA basic constraint is not critical
#   leaf-loose.cer           an end entity under ca-loose
#   ca-len1a.cer             an intermediate under ca-len1b, path length 1
#   ca-len1b.cer             an intermediate under the root, path length 1
#   leaf-len1.cer            an end entity under ca-len1a
#   ca-len0a.cer, ca-len0b.cer, leaf-len0.cer   the same with path length 0 (which sets no limit)
#   leaf-noaki.cer           an end entity under the PKI's intermediate without authority key identifier
#   cycle-a.cer, cycle-b.cer two certificates that name each other as issuer
#   ca-expired.cer           an intermediate under the root valid 2019-01-01 to 2020-01-01
#   leaf-expired-ca.cer      an end entity under ca-expired (valid from 2020-01-01)
#   ca-future.cer            an intermediate under the root valid from 2020-02-01
#   leaf-future-ca.cer       an end entity under ca-future (valid from 2020-01-01)
#   ca-copied-ski.cer        the forger's intermediate (pki/forged-ca's key, issued by
#                            pki/forged-root) with the genuine intermediate's subject and subject key
#                            identifier: a message of the forger's carries it to take over that link
#   long-01.cer .. long-20.cer  long-01 self-signed, each next one issued by the one before
#   crl-revoked-late.crl     the intermediate's CRL listing the publisher (serial 1001) as revoked
#                            2020-02-01; thisUpdate 2020-02-02, nextUpdate 2020-03-01
#   crl-old-clean.crl        the intermediate's CRL without entries; 2020-01-05 to 2020-01-25
#   crl-new-revoked.crl      the publisher revoked 2020-01-08; 2020-01-09 to 2020-02-09
#   crl-forged.crl           crl-new-revoked with the last byte of its signature changed
#   crl-takeover.crl         the intermediate's name and key identifier, signed with pki/forged-ca's
#                            key: the publisher revoked 2025-06-01; 2025-06-01 to 2035-12-31
set -euo pipefail

root_dir=$(cd "$(dirname "$0")/.." && pwd)
pki=$root_dir/tests/fixtures/pki
out=${1:-"$root_dir/tests/fixtures/cms-chain"}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC QV_CHAIN_DB=$work

cat >"$work/x.cnf" <<'EOF'
[req]
distinguished_name = req_dn
prompt = no
[req_dn]
CN = unused
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[leaf_noaki]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = none
[selfleaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
[ca_loose]
basicConstraints = CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ca_len1]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ca_len0]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ca_plain]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ca]
default_ca = ca_any
[ca_any]
dir = $ENV::QV_CHAIN_DB
database = $dir/index.txt
crlnumber = $dir/crlnumber
default_md = sha256
[crl_ext]
authorityKeyIdentifier = keyid:always
EOF

# pem NAME FILE: a PEM copy of a DER certificate for openssl's -CA.
pem() { openssl x509 -inform DER -in "$2" -out "$work/$1.pem"; }
pem root "$pki/root.cer"
pem ca "$pki/ca.cer"

# issue NAME SUBJECT KEY ISSUER ISSUERKEY SERIAL EXTENSIONS [FROM DAYS]: ISSUER "self" for a
# self-signed one; valid from FROM (default 2020-01-01 00:00:00 UTC) for DAYS days (default 3652).
issue() {
  local name=$1 subject=$2 key=$3 issuer=$4 issuerkey=$5 serial=$6 ext=$7
  local from=${8:-2020-01-01 00:00:00} days=${9:-3652}
  openssl req -new -config "$work/x.cnf" -key "$pki/$key.key" -subj "$subject" -out "$work/$name.csr"
  local signer=(-CA "$work/$issuer.pem" -CAkey "$pki/$issuerkey.key")
  [[ $issuer == self ]] && signer=(-signkey "$pki/$key.key")
  faketime -f "@$from" openssl x509 -req -in "$work/$name.csr" "${signer[@]}" \
    -set_serial "0x$serial" -days "$days" -extfile "$work/x.cnf" -extensions "$ext" -sha256 \
    -out "$work/$name.pem" 2>/dev/null
  openssl x509 -in "$work/$name.pem" -outform DER -out "$out/$name.cer"
}

o="/C=BR/O=Quorvane Test/OU=Chains"
issue selfleaf "$o/CN=Self Signed Leaf" publisher self - 3001 selfleaf
issue ca-loose "$o/CN=Loose CA" ca root root 3002 ca_loose
issue leaf-loose "$o/CN=Leaf Under Loose CA" publisher ca-loose ca 3003 leaf
issue ca-len1b "$o/CN=Path One B" ca root root 3004 ca_len1
issue ca-len1a "$o/CN=Path One A" ca ca-len1b ca 3005 ca_len1
issue leaf-len1 "$o/CN=Leaf Under Path One" publisher ca-len1a ca 3006 leaf
issue ca-len0b "$o/CN=Path Zero B" ca root root 3007 ca_len0
issue ca-len0a "$o/CN=Path Zero A" ca ca-len0b ca 3008 ca_len0
issue leaf-len0 "$o/CN=Leaf Under Path Zero" publisher ca-len0a ca 3009 leaf
issue leaf-noaki "$o/CN=Leaf Without Authority Key" publisher ca ca 300A leaf_noaki

# The cycle: each is issued under a stand-in that has the other's subject and key.
issue cycle-a0 "$o/CN=Cycle A" root self - 3010 ca_plain
issue cycle-b0 "$o/CN=Cycle B" ca self - 3011 ca_plain
issue cycle-a "$o/CN=Cycle A" root cycle-b0 ca 3012 ca_plain
issue cycle-b "$o/CN=Cycle B" ca cycle-a0 root 3013 ca_plain
rm -f "$out/cycle-a0.cer" "$out/cycle-b0.cer"

issue long-01 "$o/CN=Long 01" ca self - 3100 ca_plain
for i in $(seq 2 20); do
  n=$(printf '%02d' "$i") p=$(printf '%02d' $((i - 1)))
  issue "long-$n" "$o/CN=Long $n" ca "long-$p" ca "31$n" ca_plain
done

# Intermediates outside their validity at a moment in January 2020, each with a leaf valid then.
issue ca-expired "$o/CN=Expired CA" ca root root 3020 ca_plain '2019-01-01 00:00:00' 365
issue leaf-expired-ca "$o/CN=Leaf Under Expired CA" publisher ca-expired ca 3021 leaf
issue ca-future "$o/CN=Future CA" ca root root 3022 ca_plain '2020-02-01 00:00:00'
issue leaf-future-ca "$o/CN=Leaf Under Future CA" publisher ca-future ca 3023 leaf

# The forger's copy of the intermediate under the genuine one's key identifier.
pem forged-root "$pki/forged-root.cer"
ski=$(openssl x509 -inform DER -in "$pki/ca.cer" -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' ')
printf '[ca_copied_ski]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = %s\nauthorityKeyIdentifier = keyid:always\n' \
  "$ski" >>"$work/x.cnf"
issue ca-copied-ski "/C=BR/O=Quorvane Test/OU=Kestrin/CN=Quorvane Kestrin Test CA" forged-ca forged-root forged-root 3030 \
  ca_copied_ski

# crl NAME KEY THISUPDATE NEXTUPDATE [SERIAL DATE]: a CRL under the intermediate's name, signed by KEY
# as the certificate crl_cert names (the intermediate unless set).
crl() {
  local db=$work/db-$1
  mkdir -p "$db"
  : >"$db/index.txt"
  [[ $# -gt 4 ]] && printf 'R\t301231000000Z\t%s\t%s\tunknown\t/CN=revoked\n' "$6" "$5" >"$db/index.txt"
  echo 10 >"$db/crlnumber"
  QV_CHAIN_DB=$db openssl ca -batch -config "$work/x.cnf" -gencrl -cert "$work/${crl_cert:-ca}.pem" -keyfile "$pki/$2.key" \
    -crlexts crl_ext -crl_lastupdate "$3" -crl_nextupdate "$4" -out "$work/$1.crl.pem" 2>/dev/null
  openssl crl -in "$work/$1.crl.pem" -outform DER -out "$out/$1.crl"
}
crl crl-revoked-late ca 200202000000Z 200301000000Z 1001 200201000000Z
crl crl-old-clean ca 200105000000Z 200125000000Z
crl crl-new-revoked ca 200109000000Z 200209000000Z 1001 200108000000Z
crl_cert=ca-copied-ski crl crl-takeover forged-ca 250601000000Z 351231000000Z 1001 250601000000Z
python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[-1] ^= 1; open(sys.argv[2], "wb").write(b)' \
  "$out/crl-new-revoked.crl" "$out/crl-forged.crl"
echo "chain material written to $out"
