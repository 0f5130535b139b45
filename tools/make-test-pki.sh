#!/usr/bin/env bash
# Makes the test PKIs over the openssl command line:
#   tools/make-test-pki.sh [output folder]            the verifier's PKI (default tests/fixtures/pki)
#   tools/make-test-pki.sh --stores [output folder]   the certificate-store PKI (default
#                                                     tests/fixtures/stores)
# A key that the output folder already holds is kept, so a run over the committed files remakes the
# same certificates and CRLs byte for byte (subjects, serials, dates, key identifiers and policies are
# fixed here; RSA signatures are deterministic) and only adds what is missing. Tests never run it.
#
# Files: <name>.key (PKCS#1 private key, PEM), <name>.pub (PKCS#1 public key, PEM), <name>.cer (DER
# certificate), <name>.crl (DER CRL). To add a certificate: write its extension section in the
# configuration below, then one `issue` line (and `key` line when it needs a key of its own).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)

# The store tests' PKI: a root, an intermediate CA and three certificates it issued.
#   root      "QV Test Root"            self-signed
#   ca        "QV Test CA"              issued by root
#   signer    "QV Test Signer"          issued by ca, with its key
#   second    "Zoë Second" (UTF-8)      issued by ca, with its key
#   other     "QV Test Other Person"    issued by ca, without a key in the stores
# Each certificate comes as <name>.pem and <name>.cer (DER); each key as <name>.key.pem and
# <name>.p8 (unencrypted PKCS#8 DER).
make_store_pki() {
  local out=$1 days=36500
  mkdir -p "$out"
  cd "$out"
  ext=$(mktemp)
  trap 'rm -f "$ext" ./*.csr ./*.srl' EXIT
  cat >"$ext" <<'X'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
X
  store_key() {
    [[ -f $1.key.pem ]] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key.pem" 2>/dev/null
  }
  store_key root
  openssl req -new -x509 -key root.key.pem -subj "/O=QV Test/CN=QV Test Root" -days $days -sha256 \
    -extensions ca -config "$ext" -out root.pem
  store_issue() {  # name subject issuer extensions
    store_key "$1"
    openssl req -new -key "$1.key.pem" -utf8 -subj "$2" -out "$1.csr"
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key.pem" -CAcreateserial -days $days -sha256 \
      -extfile "$ext" -extensions "$4" -out "$1.pem" 2>/dev/null
  }
  store_issue ca "/O=QV Test/CN=QV Test CA" root ca
  store_issue signer "/O=QV Test/OU=Signing/CN=QV Test Signer" ca leaf
  store_issue second "/O=QV Test/CN=Zoë Second" ca leaf
  store_issue other "/O=QV Test/CN=QV Test Other Person" ca leaf
  for n in root ca signer second other; do
    openssl x509 -in "$n.pem" -outform DER -out "$n.cer"
    openssl pkcs8 -topk8 -nocrypt -in "$n.key.pem" -outform DER -out "$n.p8"
  done
  echo "store PKI written to $out"
}

if [[ ${1:-} == --stores ]]; then
  make_store_pki "${2:-$repo/tests/fixtures/stores}"
  exit 0
fi

out=${1:-"$repo/tests/fixtures/pki"}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QV_PKI_DB=$work

# Policy identifiers: the partner hierarchy under 47214, the maker's own under 47213.
readonly POLICY_PARTNER_ROOT_V2=1.3.6.1.4.1.47214.1.1.9
readonly POLICY_PARTNER_ROOT_V1=1.3.6.1.4.1.47214.1.1.1
readonly POLICY_MAKER_CA=1.3.6.1.4.1.47213.1.2.3
readonly POLICY_MAKER_PUBLISHER=1.3.6.1.4.1.47213.1.2.4
readonly POLICY_MAKER_TERMINAL=1.3.6.1.4.1.47213.1.2.5
readonly POLICY_MAKER_PEOPLE=1.3.6.1.4.1.47213.1.2.1
readonly POLICY_PARTNER_TSA=1.3.6.1.4.1.47214.1.1.5
readonly POLICY_BRASIL_A3=2.16.76.1.2.3.7
readonly CPS=http://pki.quorvane.test/cps

cat >"$work/pki.cnf" <<EOF
[ca]
default_ca = ca_any

# One database per issuer; QV_PKI_DB names it for each run.
[ca_any]
dir = \$ENV::QV_PKI_DB
database = \$dir/index.txt
new_certs_dir = \$dir
serial = \$dir/serial
crlnumber = \$dir/crlnumber
policy = policy_any
unique_subject = no
email_in_dn = yes
copy_extensions = none
default_md = sha256

[policy_any]
countryName = optional
stateOrProvinceName = optional
localityName = optional
organizationName = optional
organizationalUnitName = optional
commonName = optional
emailAddress = optional
serialNumber = optional
surname = optional

[req]
distinguished_name = req_dn
prompt = no
[req_dn]
CN = unused

# Root of the partner hierarchy (type ICPVorlimRv2).
[v3_root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
certificatePolicies = @pol_root_v2
[pol_root_v2]
policyIdentifier = $POLICY_PARTNER_ROOT_V2
CPS.1 = $CPS/root

# The same subject under another key and the older root type (ICPVorlimRv1).
[v3_other_root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
certificatePolicies = @pol_root_v1
[pol_root_v1]
policyIdentifier = $POLICY_PARTNER_ROOT_V1
CPS.1 = $CPS/root-v1

# The maker's intermediate (ICPQVKestrinCA).
[v3_ca]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = @pol_ca
crlDistributionPoints = URI:http://pki.quorvane.test/root.crl
authorityInfoAccess = caIssuers;URI:http://pki.quorvane.test/root.cer
[pol_ca]
policyIdentifier = $POLICY_MAKER_CA
CPS.1 = $CPS/ca

# Intermediates of the maker's CA type that may not issue: one not marked a CA, one whose key usage
# leaves out certificate signing.
[v3_ca_noflag]
basicConstraints = critical, CA:FALSE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = @pol_ca
[v3_ca_nocertsign]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = @pol_ca

# An intermediate that may have one more below it (for the chain of four).
[v3_ca_upper]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = @pol_ca

# The maker's publisher (ICPQVKestrinPublisher): signs trust lists.
[v3_publisher]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = @pol_publisher
crlDistributionPoints = URI:http://pki.quorvane.test/ca.crl
authorityInfoAccess = caIssuers;URI:http://pki.quorvane.test/ca.cer, OCSP;URI:http://ocsp.quorvane.test/
[pol_publisher]
policyIdentifier = $POLICY_MAKER_PUBLISHER
CPS.1 = $CPS/publisher

# Every extension form the report readers know, and a few they report as "Info" or "Other".
[v3_full]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement, encipherOnly, decipherOnly
extendedKeyUsage = serverAuth, clientAuth, codeSigning, emailProtection, timeStamping, OCSPSigning, 1.3.6.1.4.1.311.10.3.4, 1.2.3.4.5
subjectKeyIdentifier = 0102030405060708090A0B0C0D0E0F1011121314
authorityKeyIdentifier = keyid:always, issuer:always
subjectAltName = @san_full
issuerAltName = email:ca@quorvane.test, URI:http://pki.quorvane.test/
certificatePolicies = @pol_full_cps, @pol_full_notice, 1.3.6.1.4.1.47213.9.9
crlDistributionPoints = cdp_full, cdp_other
authorityInfoAccess = OCSP;URI:http://ocsp.quorvane.test/, caIssuers;URI:http://pki.quorvane.test/ca.cer, 1.3.6.1.4.1.47213.7;URI:http://pki.quorvane.test/other, caIssuers;email:issuers@quorvane.test
1.3.6.1.4.1.311.20.2 = ASN1:BMPSTRING:KestrinSigner
1.3.6.1.4.1.311.21.1 = ASN1:INTEGER:65537
1.3.6.1.4.1.47213.5.5 = critical, DER:0403010203
[san_full]
email.1 = full@quorvane.test
DNS.1 = full.quorvane.test
URI.1 = http://full.quorvane.test/
otherName.1 = 2.16.76.1.3.1;PRINTABLESTRING:01011970123456789010000000000000000000000000
otherName.2 = 2.16.76.1.3.3;OCTETSTRING:12345678000199
otherName.3 = 2.16.76.1.3.7;PRINTABLESTRING:000000000000
otherName.4 = 1.3.6.1.4.1.47213.8.1;PRINTABLESTRING:maker-other-name
otherName.5 = 1.3.6.1.4.1.47213.8.2;UTF8:utf8-other-name
dirName.1 = dir_full
[dir_full]
C = BR
O = Quorvane Test
CN = Directory Name
[pol_full_cps]
policyIdentifier = $POLICY_MAKER_PUBLISHER
CPS.1 = $CPS/full
[pol_full_notice]
policyIdentifier = 1.3.6.1.4.1.47213.1.2.1
CPS.1 = HTTP://PKI.QUORVANE.TEST/CA.CRL
userNotice.1 = @notice_full
[notice_full]
explicitText = "Test certificate, no reliance"
[cdp_full]
fullname = URI:http://pki.quorvane.test/ca.crl
[cdp_other]
fullname = email:crl@quorvane.test

# An end entity without a subject key identifier (openssl adds one unless told not to).
[v3_noski]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = none
authorityKeyIdentifier = keyid:always

# The maker's terminal certificate (ICPQVKestrinTerminal).
[v3_terminal]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = @pol_terminal
crlDistributionPoints = URI:http://pki.quorvane.test/ca.crl
[pol_terminal]
policyIdentifier = $POLICY_MAKER_TERMINAL
CPS.1 = $CPS/terminal

# A time-stamp authority (ICPVorlimCA1TSA) with the critical time-stamping usage tokens need.
[v3_tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = @pol_tsa
crlDistributionPoints = URI:http://pki.quorvane.test/ca.crl
[pol_tsa]
policyIdentifier = $POLICY_PARTNER_TSA
CPS.1 = $CPS/tsa

# End entities of other types, for the negative cases: the maker's people type and a Brazilian A3.
[v3_people]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = @pol_people
[pol_people]
policyIdentifier = $POLICY_MAKER_PEOPLE
CPS.1 = $CPS/people
[v3_brasil_a3]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = @pol_brasil_a3
[pol_brasil_a3]
policyIdentifier = $POLICY_BRASIL_A3
CPS.1 = $CPS/a3

# A policy without a CPS qualifier: no type.
[v3_bare_policy]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
certificatePolicies = $POLICY_MAKER_PUBLISHER

[crl_ext]
authorityKeyIdentifier = keyid:always
EOF

# key NAME BITS [EXPONENT]: a new RSA key, unless the output holds one; its private key and its
# public key in PKCS#1 PEM.
key() {
  local name=$1 bits=$2 exponent=${3:-65537}
  [[ -f $out/$name.key && -f $out/$name.pub ]] && return 0
  openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$bits" -pkeyopt "rsa_keygen_pubexp:$exponent" \
    -out "$work/$name.p8" 2>/dev/null
  openssl rsa -in "$work/$name.p8" -traditional -out "$out/$name.key" 2>/dev/null
  openssl rsa -in "$work/$name.p8" -RSAPublicKey_out -out "$out/$name.pub" 2>/dev/null
}

# issue NAME KEY ISSUER SERIAL START END EXTENSIONS SUBJECT [DIGEST]: a certificate of ISSUER ("self"
# for a self-signed one) for KEY, serial in hex, dates YYMMDDhhmmssZ or YYYYMMDDhhmmssZ, no
# EXTENSIONS ("none") gives a version 1 certificate.
issue() {
  local name=$1 keyname=$2 issuer=$3 serial=$4 start=$5 end=$6 ext=$7 subject=$8 digest=${9:-sha256}
  local db="$work/db-$issuer"
  [[ $issuer == self ]] && db="$work/db-$name"
  mkdir -p "$db"
  touch "$db/index.txt"
  echo "$serial" >"$db/serial"
  openssl req -new -config "$work/pki.cnf" -key "$out/$keyname.key" -subj "$subject" -multivalue-rdn \
    -out "$work/$name.csr"
  local signer=(-cert "$work/$issuer.pem" -keyfile "$out/$issuer.key")
  [[ $issuer == self ]] && signer=(-selfsign -keyfile "$out/$keyname.key")
  local extensions=(-extensions "$ext")
  [[ $ext == none ]] && extensions=()
  QV_PKI_DB=$db openssl ca -batch -config "$work/pki.cnf" "${signer[@]}" -in "$work/$name.csr" \
    -out "$work/$name.pem" -startdate "$start" -enddate "$end" "${extensions[@]}" -md "$digest" \
    -notext -preserveDN
  openssl x509 -in "$work/$name.pem" -outform DER -out "$out/$name.cer"
}

# revoked ISSUER SERIAL DATE [REASON]: lists SERIAL as revoked at DATE in the next CRL of ISSUER.
revoked() {
  local db="$work/db-$1"
  printf 'R\t301231000000Z\t%s%s\t%s\tunknown\t/CN=revoked\n' "$3" "${4:+,$4}" "$2" >>"$db/revoked.txt"
}

# crl NAME ISSUER NUMBER THISUPDATE NEXTUPDATE: a CRL of ISSUER with the serials given to `revoked`
# since its last CRL.
crl() {
  local name=$1 issuer=$2 number=$3 this=$4 next=$5
  local db="$work/db-$issuer"
  mkdir -p "$db"
  mv -f "$db/revoked.txt" "$db/index.txt" 2>/dev/null || : >"$db/index.txt"
  echo "$number" >"$db/crlnumber"
  QV_PKI_DB=$db openssl ca -batch -config "$work/pki.cnf" -gencrl -cert "$work/$issuer.pem" \
    -keyfile "$out/$issuer.key" -crlexts crl_ext -crl_lastupdate "$this" -crl_nextupdate "$next" \
    -out "$work/$name.crl.pem" 2>/dev/null
  openssl crl -in "$work/$name.crl.pem" -outform DER -out "$out/$name.crl"
}

hex_of() { od -An -tx1 -v "$1" | tr -d ' \n' | tr a-f A-F; }
ascii_hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F; }

# der_len HEX: DER length octets for HEX content.
der_len() {
  local n=$(( ${#1} / 2 ))
  if (( n < 128 )); then printf '%02X' "$n"
  elif (( n < 256 )); then printf '81%02X' "$n"
  else printf '82%04X' "$n"; fi
}
# der_tlv TAG HEX: one element.
der_tlv() { printf '%s%s%s' "$1" "$(der_len "$2")" "$2"; }
# der_int HEX: an INTEGER of non-negative hex digits.
der_int() {
  local v=$1
  (( ${#v} % 2 )) && v=0$v
  [[ ${v:0:1} =~ [89A-F] ]] && v=00$v
  der_tlv 02 "$v"
}
der_utctime() { der_tlv 17 "$(ascii_hex "$1")"; }

# subject_der NAME: hex of the subject Name of NAME's certificate, as it stands there.
subject_der() {
  local hex line
  hex=$(hex_of "$out/$1.cer")
  line=$(openssl asn1parse -inform DER -in "$out/$1.cer" | awk '/d=2/ && /SEQUENCE/ {if (++n == 4) {print; exit}}')
  [[ $line =~ ^\ *([0-9]+):d=2\ +hl=([0-9]+)\ +l=\ *([0-9]+) ]]
  echo -n "${hex:$(( 2 * BASH_REMATCH[1] )):$(( 2 * (BASH_REMATCH[2] + BASH_REMATCH[3]) ))}"
}

# crl_without_next NAME ISSUER NUMBER THISUPDATE SERIAL DATE: a version 2 CRL of ISSUER without
# nextUpdate (openssl ca always writes one), with one revoked serial, its authority key identifier and
# CRL number, signed with SHA-256.
crl_without_next() {
  local name=$1 issuer=$2 number=$3 this=$4 serial=$5 date=$6
  local keyid algorithm entry extensions tbs
  keyid=$(openssl x509 -inform DER -in "$out/$issuer.cer" -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :')
  algorithm=300D06092A864886F70D01010B0500
  entry=$(der_tlv 30 "$(der_int "$serial")$(der_utctime "$date")")
  extensions=$(der_tlv 30 "0603551D23$(der_tlv 04 "$(der_tlv 30 "$(der_tlv 80 "$keyid")")")")
  extensions+=$(der_tlv 30 "0603551D14$(der_tlv 04 "$(der_int "$number")")")
  tbs=$(der_tlv 30 "020101${algorithm}$(subject_der "$issuer")$(der_utctime "$this")$(der_tlv 30 "$entry")$(der_tlv A0 "$(der_tlv 30 "$extensions")")")
  echo -n "$tbs" | xxd -r -p >"$work/$name.tbs"
  openssl dgst -sha256 -sign "$out/$issuer.key" -out "$work/$name.sig" "$work/$name.tbs"
  der_tlv 30 "${tbs}${algorithm}$(der_tlv 03 "00$(hex_of "$work/$name.sig")")" | xxd -r -p >"$out/$name.crl"
}

# The chain that signs trust lists: root, intermediate, publisher.
key root 2048
key ca 2048
key publisher 2048
issue root root self 01 200101000000Z 391231235959Z v3_root \
  "/C=BR/O=Vorlim Test/OU=Vorlim Test Root/CN=Vorlim Test Root v2"
issue ca ca root 1000 200101000000Z 351231235959Z v3_ca \
  "/C=BR/O=Quorvane Test/OU=Kestrin/CN=Quorvane Kestrin Test CA"
issue publisher publisher ca 1001 200102000000Z 301231235959Z v3_publisher \
  "/C=BR/O=Quorvane Test/OU=Kestrin Publisher/CN=Quorvane Kestrin Test Publisher/emailAddress=publisher@quorvane.test"
# The publisher re-issued under the same key (so the same subject key identifier).
issue publisher-renewed publisher ca 1002 210102000000Z 311231235959Z v3_publisher \
  "/C=BR/O=Quorvane Test/OU=Kestrin Publisher/CN=Quorvane Kestrin Test Publisher/emailAddress=publisher@quorvane.test"

# A root with the genuine root's subject and another key.
key other-root 2048
issue other-root other-root self 01 200101000000Z 391231235959Z v3_other_root \
  "/C=BR/O=Vorlim Test/OU=Vorlim Test Root/CN=Vorlim Test Root v2"

# The maker's other end entities under the intermediate: a terminal, a time-stamp authority, and
# certificates of other types for the negative cases.
key terminal 2048
issue terminal terminal ca 1010 200102000000Z 301231235959Z v3_terminal \
  "/C=BR/O=Quorvane Test/OU=Kestrin Terminal/CN=Quorvane Kestrin Test Terminal"
key tsa 2048
issue tsa tsa ca 1011 200102000000Z 301231235959Z v3_tsa \
  "/C=BR/O=Quorvane Test/OU=Time Stamping/CN=Quorvane Test TSA"
key people 2048
issue people people ca 1012 200102000000Z 301231235959Z v3_people \
  "/C=BR/O=Quorvane Test/OU=People/CN=Quorvane Test Person"
issue brasil-a3 people ca 1013 200102000000Z 301231235959Z v3_brasil_a3 \
  "/C=BR/O=Quorvane Test/OU=A3/CN=Quorvane Test A3"
issue bare-policy people ca 1014 200102000000Z 301231235959Z v3_bare_policy \
  "/C=BR/O=Quorvane Test/OU=Bare/CN=Quorvane Test Bare Policy"
# A publisher issued straight by the root (a chain of two).
issue publisher-direct publisher root 1015 200102000000Z 301231235959Z v3_publisher \
  "/C=BR/O=Quorvane Test/OU=Kestrin Publisher Direct/CN=Quorvane Kestrin Direct Publisher"

# A forged chain: every certificate copies the subject and the policies of its genuine counterpart,
# under the forger's keys, so only its keys and digests tell it apart.
key forged-root 2048
key forged-ca 2048
key forged-publisher 2048
issue forged-root forged-root self 01 200101000000Z 391231235959Z v3_root \
  "/C=BR/O=Vorlim Test/OU=Vorlim Test Root/CN=Vorlim Test Root v2"
# The forger's second root: the same subject and key under another serial.
issue forged-root-2 forged-root self 02 200101000000Z 391231235959Z v3_root \
  "/C=BR/O=Vorlim Test/OU=Vorlim Test Root/CN=Vorlim Test Root v2"
issue forged-ca forged-ca forged-root 1000 200101000000Z 351231235959Z v3_ca \
  "/C=BR/O=Quorvane Test/OU=Kestrin/CN=Quorvane Kestrin Test CA"
issue forged-publisher forged-publisher forged-ca 1001 200102000000Z 301231235959Z v3_publisher \
  "/C=BR/O=Quorvane Test/OU=Kestrin Publisher/CN=Quorvane Kestrin Test Publisher/emailAddress=publisher@quorvane.test"

# Publishers under intermediates that may not issue.
key ca-noflag 2048
key ca-nocertsign 2048
issue ca-noflag ca-noflag root 1023 200101000000Z 351231235959Z v3_ca_noflag \
  "/C=BR/O=Quorvane Test/OU=Kestrin/CN=Quorvane Kestrin Test CA Not Marked"
issue publisher-noflag publisher ca-noflag 3001 200102000000Z 301231235959Z v3_publisher \
  "/C=BR/O=Quorvane Test/OU=Kestrin Publisher/CN=Quorvane Kestrin Publisher Under Unmarked CA"
issue ca-nocertsign ca-nocertsign root 1024 200101000000Z 351231235959Z v3_ca_nocertsign \
  "/C=BR/O=Quorvane Test/OU=Kestrin/CN=Quorvane Kestrin Test CA Without Certificate Signing"
issue publisher-nocertsign publisher ca-nocertsign 3002 200102000000Z 301231235959Z v3_publisher \
  "/C=BR/O=Quorvane Test/OU=Kestrin Publisher/CN=Quorvane Kestrin Publisher Under Non-Signing CA"

# A time-stamp authority of the forger's own, self-signed, with the usage a genuine one has.
key forged-tsa 2048
issue forged-tsa forged-tsa self 01 200102000000Z 301231235959Z v3_tsa \
  "/C=BR/O=Forged Test/OU=Time Stamping/CN=Forged Test TSA"

# Publishers that sign nothing: one the intermediate revokes (ca-publishers.crl), one whose validity
# ended in 2021.
key publisher-revoked 2048
issue publisher-revoked publisher-revoked ca 1020 200102000000Z 301231235959Z v3_publisher \
  "/C=BR/O=Quorvane Test/OU=Kestrin Publisher/CN=Quorvane Kestrin Revoked Publisher"
key publisher-expired 2048
issue publisher-expired publisher-expired ca 1021 200102000000Z 210101000000Z v3_publisher \
  "/C=BR/O=Quorvane Test/OU=Kestrin Publisher/CN=Quorvane Kestrin Expired Publisher"
# A chain of four: root, an upper intermediate, a lower one, a publisher.
key ca-upper 2048
issue ca-upper ca-upper root 1022 200101000000Z 351231235959Z v3_ca_upper \
  "/C=BR/O=Quorvane Test/OU=Kestrin/CN=Quorvane Kestrin Upper CA"
key ca-lower 2048
issue ca-lower ca-lower ca-upper 2000 200101000000Z 351231235959Z v3_ca \
  "/C=BR/O=Quorvane Test/OU=Kestrin/CN=Quorvane Kestrin Lower CA"
issue publisher-deep publisher ca-lower 2001 200102000000Z 301231235959Z v3_publisher \
  "/C=BR/O=Quorvane Test/OU=Kestrin Publisher Deep/CN=Quorvane Kestrin Deep Publisher"
# The maker's intermediate and a publisher under the other root (the older root type).
key other-ca 2048
issue other-ca other-ca other-root 1000 200101000000Z 351231235959Z v3_ca \
  "/C=BR/O=Quorvane Test/OU=Kestrin/CN=Quorvane Kestrin Other CA"
issue other-publisher publisher other-ca 1001 200102000000Z 301231235959Z v3_publisher \
  "/C=BR/O=Quorvane Test/OU=Kestrin Publisher/CN=Quorvane Kestrin Other Publisher"

# Report reader material, signed by the intermediate: every extension form (SHA-1 signature, a
# serial of eight bytes, a notAfter past 2049), a version 1 certificate, one without a subject key
# identifier and one whose subject has a two-valued name part.
key full 2048
issue full full ca 0123456789ABCDEF 200103000000Z 20510101000000Z v3_full \
  "/C=BR/ST=Sao Paulo/L=Campinas/O=Quorvane Test/OU=Readers/CN=Full Extensions/serialNumber=12345/description=every form/emailAddress=full@quorvane.test/SN=Surname" sha1
issue v1 full ca 1003 200103000000Z 301231235959Z none "/C=BR/O=Quorvane Test/CN=Version One"
issue noski full ca 1004 200103000000Z 301231235959Z v3_noski "/C=BR/O=Quorvane Test/CN=No Key Identifier"
issue multivalue full ca 1005 200103000000Z 301231235959Z v3_noski \
  "/C=BR/O=Quorvane Test/CN=Two Values+serialNumber=777"

# CRLs of the intermediate: one with two revoked serials (full's and noski's), a later one without
# any, one without nextUpdate.
revoked ca 0123456789ABCDEF 200601120000Z keyCompromise
revoked ca 1004 200602130000Z
crl ca ca 05 200701000000Z 200801000000Z
crl ca-empty ca 06 200801000000Z 200901000000Z
crl_without_next ca-nonext ca 07 200901000000Z 1004 200602130000Z
crl root root 01 200101000000Z 210101000000Z
# The intermediate's CRL that revokes publisher-revoked, current from 2025 to 2035.
revoked ca 1020 250101000000Z keyCompromise
crl ca-publishers ca 08 250102000000Z 351231000000Z
# A time-stamp authority that the intermediate revoked in 2024, and the CRL that says so.
key tsa-revoked 2048
issue tsa-revoked tsa-revoked ca 1025 200102000000Z 301231235959Z v3_tsa \
  "/C=BR/O=Quorvane Test/OU=Time Stamping/CN=Quorvane Test Revoked TSA"
revoked ca 1025 240101000000Z keyCompromise
crl ca-tsa-revoked ca 0A 250103000000Z 351231000000Z
# A later CRL under the intermediate's name that revokes nothing, signed by the forger's copy of it.
crl forged-ca-clean forged-ca 09 250301000000Z 351231000000Z

# Keys for the digest-level signature tests: a 1024-bit key, the smallest modulus (91 bytes) that
# holds a SHA-512 DigestInfo with 5 bytes of padding, one byte less, a 512-bit key, and a key with
# public exponent 3.
key rsa1024 1024
key rsa728 728
key rsa720 720
key rsa512 512
key rsa2048e3 2048 3

rm -f "$out"/*.p8
echo "test PKI written to $out"
