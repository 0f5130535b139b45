#!/usr/bin/env python3
"""Makes a signed file of the signed folder (trust list, entitlement list, command definition, data
file or envelope) for tests and trials, from a payload and a signer of the test PKI.

  make-test-signed.py OUT --payload FILE | --digests LIST  --signer CERT KEY [options]

The file is SEQUENCE { OID kind, [0] { SEQUENCE { payload, OCTET STRING detached-SignedData } } };
the SignedData's last SignerInfo signs the payload's DER with SHA-1 (RSA PKCS #1 v1.5). Everything
is built here with a small DER writer and signed with `openssl dgst -sha1 -sign`, apart from the
engine's own code; only an envelope needs Python's `cryptography` package (IDEA, exit code 3 when it
is missing).

Payload (one of):
  --payload FILE         the payload's DER, as binary DER or as hexadecimal text
  --payload-hex HEX      the payload's DER given in hexadecimal
  --digests D1,D2,...    a trust-list payload: SEQUENCE of 20-byte OCTET STRINGs for items of 40 hex
                         digits, UTF8String texts for any other item
  --texts D1,D2,...      the same list written as UTF8String texts only
Kind and signer:
  --kind OID             the file's content type (default the trust list, ...4.1.1); with
                         --envelope-for the enclosed type
  --signer CERT KEY      a SignerInfo of CERT (DER or PEM) made with KEY (PEM); repeat for several,
                         written in the order given: the last is the one judged
  --certs CERT,...       the certificates carried, in order (default: each signer's certificate)
  --crls CRL,...         CRLs carried (DER or PEM)
Signed attributes (on every SignerInfo; NAME is content-type, message-digest or signing-time):
  --signed-type OID      the ContentType attribute and the SignedData's content type (default id-data)
  --signing-time T       UTCTime text YYMMDDhhmmssZ (default now); "none" leaves the attribute out
  --binding HEX          the terminal binding: an OCTET STRING of these bytes
  --timelimit T          the time limit: a UTCTime YYMMDDhhmmssZ
  --attribute OID:HEX    a further attribute whose one value is the DER given (repeatable), e.g. a
                         binding in another form
  --omit NAME            the signed attribute NAME is left out (repeatable)
  --digest-as TEXT       the MessageDigest written as the upper-case hexadecimal digits of the
                         digest in a character string, TEXT one of printable, utf8 or ia5, instead
                         of an OCTET STRING of its bytes
  --digest-of FILE       the MessageDigest is taken over this DER instead of the payload's
  --digest-of-hex HEX    the same with the DER given in hexadecimal
Shape:
  --envelope-for CERT    an envelope for the terminal of CERT: the payload enciphered with IDEA-CBC
                         under a fresh content key, the key with RSA-OAEP (SHA-1) for CERT's key; the
                         signature still signs the plain payload
  --file-kind OID        the file's content type as written, whatever it holds (a relabelled file)
  --signature HEX        the signature element's value as given (e.g. garbage), nothing is signed
  --token-certs CERT,... an unsigned time-stamp token on every SignerInfo that is only a bundle of
                         these certificates
  --tsa CERT KEY TIME    an unsigned time-stamp token on every SignerInfo: a TSTInfo of genTime TIME
                         (GeneralizedTime YYYYMMDDhhmmssZ) whose imprint is the SHA-1 of that
                         SignerInfo's signature value, signed by CERT with KEY (repeat for several)
  --tsa-certs CERT,...   the certificates a token carries (default: its signer's certificate)
  --tsa-imprint-of HEX   the imprint is taken over these bytes instead of the signature value
Algorithms and encoding:
  --digest-alg NAME      the signer's digest algorithm for its signed attributes: sha1 (default),
                         md5, sha256 or a dotted OID (then signed with SHA-1); the MessageDigest stays
                         the SHA-1 of the payload
  --signature-alg OID    the signature algorithm written (default rsaEncryption); the signature is
                         still RSA PKCS #1 v1.5
  --no-attributes        no signed attributes: the signature is made directly over the payload
  --attach HEX           the SignedData carries this content (attached) instead of none
  --encap-type OID       the SignedData's content type, whatever the ContentType attribute says
  --twice NAME           the signed attribute NAME written twice
  --values NAME:V,...    the SET of the signed attribute NAME holds these values in this order
                         (not sorted): each V the DER in hexadecimal, or "own" for the attribute's
                         own value; nothing after the colon leaves the SET empty
  --cms-trailing HEX     these bytes follow the SignedData inside its OCTET STRING
  --pem                  write PEM ("SIGNED FILE") instead of DER

Prints the SHA-1 of the payload's DER (upper-case hex).

  make-test-signed.py --batch FILE

makes one file per line of FILE, each line the arguments of one run as above (shell quoting), and
prints one digest per line.
"""
import argparse
import base64
import datetime
import hashlib
import importlib.util
import os
import shlex
import subprocess
import sys
import tempfile

TRUST_LIST = "1.3.6.1.4.1.47213.3.1.2.4.1.1"
ENVELOPE = "1.3.6.1.4.1.47213.3.1.2.4.1.3"
BINDING = "1.3.6.1.4.1.47213.3.1.2.5.1"
TIMELIMIT = "1.3.6.1.4.1.47213.3.1.2.5.2"
ID_DATA = "1.2.840.113549.1.7.1"
SIGNED_DATA = "1.2.840.113549.1.7.2"
CONTENT_TYPE = "1.2.840.113549.1.9.3"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
SIGNING_TIME = "1.2.840.113549.1.9.5"
TIME_STAMP_TOKEN = "1.2.840.113549.1.9.16.2.14"
SHA1 = "1.3.14.3.2.26"
RSA = "1.2.840.113549.1.1.1"
TST_INFO = "1.2.840.113549.1.9.16.1.4"
SIGNING_CERTIFICATE = "1.2.840.113549.1.9.16.2.12"
ATTRIBUTE_NAMES = ["content-type", "message-digest", "signing-time"]
TEXT_TAGS = {"printable": 0x13, "utf8": 0x0C, "ia5": 0x16}
DIGESTS = {"sha1": (SHA1, "sha1"), "md5": ("1.2.840.113549.2.5", "md5"),
           "sha256": ("2.16.840.1.101.3.4.2.1", "sha256")}


# ---- DER ----

def _load_cms_edit():
    """The other fixture tool, whose small TLV reader and writer serve here too."""
    spec = importlib.util.spec_from_file_location(
        "cms_edit", os.path.join(os.path.dirname(os.path.abspath(__file__)), "cms-edit.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_cms_edit = _load_cms_edit()
tlv, oid = _cms_edit.tlv, _cms_edit.oid


def seq(*items):
    return tlv(0x30, b"".join(items))


def der_set(*items, sort=True):
    items = sorted(items) if sort else list(items)
    return tlv(0x31, b"".join(items))


def integer(n):
    return tlv(0x02, n.to_bytes(n.bit_length() // 8 + 1, "big", signed=True))


def octets(data):
    return tlv(0x04, data)


def utctime(text):
    return tlv(0x17, text.encode())


NULL = b"\x05\x00"


def read_tlv(data, at):
    """(tag, whole element, content, next position) of the element at `at`."""
    tag, content, end = _cms_edit.read_tlv(data, at)
    return tag, data[at:end], content, end


def members(content):
    out, at = [], 0
    while at < len(content):
        tag, whole, inner, at = read_tlv(content, at)
        out.append((tag, whole, inner))
    return out


# ---- files ----

def read_der(path):
    raw = open(path, "rb").read()
    if raw.lstrip().startswith(b"-----"):
        body = raw.split(b"-----")[2]
        return base64.b64decode(b"".join(body.split()))
    stripped = raw.strip()
    if stripped and all(c in b"0123456789abcdefABCDEF" for c in stripped) and not raw.startswith(b"\x30"):
        return bytes.fromhex(stripped.decode())
    return raw


def issuer_and_serial(cert_der):
    """The IssuerAndSerialNumber of a certificate, as it stands in it."""
    _, _, cert, _ = read_tlv(cert_der, 0)
    tbs = members(members(cert)[0][2])
    if tbs[0][0] == 0xA0:
        tbs = tbs[1:]
    return seq(tbs[2][1], tbs[0][1])


def rsa_sign(key_path, data, digest="sha1"):
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "data")
        open(path, "wb").write(data)
        return subprocess.run(["openssl", "dgst", "-" + digest, "-sign", key_path, path], check=True,
                              capture_output=True).stdout


def digest_alg(name):
    """(OID, openssl digest name) of a --digest-alg value."""
    return DIGESTS.get(name, (name, "sha1"))


def now_utctime():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%y%m%d%H%M%SZ")


# ---- the pieces ----

def trust_list(items, texts_only):
    out = []
    for item in items:
        if not texts_only and len(item) == 40 and all(c in "0123456789abcdefABCDEF" for c in item):
            out.append(octets(bytes.fromhex(item)))
        else:
            out.append(tlv(0x0C, item.encode()))
    return seq(*out)


def signed_attributes(args, signed_der):
    attrs = [seq(oid(CONTENT_TYPE), der_set(oid(args.signed_type)))]
    if args.signing_time != "none":
        attrs.append(seq(oid(SIGNING_TIME), der_set(utctime(args.signing_time or now_utctime()))))
    digest = hashlib.sha1(signed_der).digest()
    if args.digest_as:
        attrs.append(seq(oid(MESSAGE_DIGEST), der_set(tlv(TEXT_TAGS[args.digest_as], digest.hex().upper().encode()))))
    else:
        attrs.append(seq(oid(MESSAGE_DIGEST), der_set(octets(digest))))
    if args.binding is not None:
        attrs.append(seq(oid(BINDING), der_set(octets(bytes.fromhex(args.binding)))))
    if args.timelimit is not None:
        attrs.append(seq(oid(TIMELIMIT), der_set(utctime(args.timelimit))))
    for extra in args.attribute:
        name, value = extra.split(":", 1)
        attrs.append(seq(oid(name), der_set(bytes.fromhex(value))))
    wanted = {"content-type": CONTENT_TYPE, "message-digest": MESSAGE_DIGEST, "signing-time": SIGNING_TIME}
    for name in args.twice:
        attrs += [a for a in attrs if read_tlv(a, 0)[2].startswith(oid(wanted[name]))][:1]
    for extra in args.values:
        name, _, values = extra.partition(":")
        attrs = [with_values(a, oid(wanted[name]), [v for v in values.split(",") if v]) for a in attrs]
    for name in args.omit:
        attrs = [a for a in attrs if not read_tlv(a, 0)[2].startswith(oid(wanted[name]))]
    return sorted(attrs)


def with_values(attr, attr_oid, values):
    """attr, when it is of attr_oid, with these values ("own" its own) in this order."""
    content = read_tlv(attr, 0)[2]
    if not content.startswith(attr_oid):
        return attr
    own = read_tlv(content, len(attr_oid))[2]
    return seq(attr_oid, der_set(*[own if v == "own" else bytes.fromhex(v) for v in values], sort=False))


def token_bundle(cert_paths):
    certs = b"".join(read_der(p) for p in cert_paths)
    body = seq(integer(1), der_set(), seq(oid(ID_DATA)), tlv(0xA0, certs), der_set())
    return seq(oid(SIGNED_DATA), tlv(0xA0, body))


def time_stamp_token(args, cert_path, key_path, gen_time, signature):
    """A time-stamp token of genTime gen_time over the SHA-1 of signature, signed by cert_path."""
    imprinted = bytes.fromhex(args.tsa_imprint_of) if args.tsa_imprint_of else signature
    tst = seq(integer(1), oid("1.3.6.1.4.1.47213.9.1"), seq(seq(oid(SHA1), NULL), octets(hashlib.sha1(imprinted).digest())),
              integer(7), tlv(0x18, gen_time.encode()))
    cert = read_der(cert_path)
    ess = seq(seq(seq(octets(hashlib.sha1(cert).digest()))))
    attrs = sorted([seq(oid(CONTENT_TYPE), der_set(oid(TST_INFO))),
                    seq(oid(SIGNING_TIME), der_set(utctime(gen_time[2:14] + "Z"))),
                    seq(oid(MESSAGE_DIGEST), der_set(octets(hashlib.sha1(tst).digest()))),
                    seq(oid(SIGNING_CERTIFICATE), der_set(ess))])
    info = seq(integer(1), issuer_and_serial(cert), seq(oid(SHA1), NULL), tlv(0xA0, b"".join(attrs)),
               seq(oid(RSA), NULL), octets(rsa_sign(key_path, der_set(*attrs, sort=False))))
    certs = args.tsa_certs.split(",") if args.tsa_certs else [cert_path]
    body = seq(integer(3), der_set(seq(oid(SHA1), NULL)), seq(oid(TST_INFO), tlv(0xA0, octets(tst))),
               tlv(0xA0, b"".join(read_der(p) for p in certs)), der_set(info))
    return seq(oid(SIGNED_DATA), tlv(0xA0, body))


def signer_info(args, cert_path, key_path, signed_der):
    cert = read_der(cert_path)
    algorithm, digest = digest_alg(args.digest_alg)
    if args.no_attributes:
        attrs, signature = [], rsa_sign(key_path, signed_der, digest)
    else:
        attrs = signed_attributes(args, signed_der)
        signature = rsa_sign(key_path, der_set(*attrs, sort=False), digest)
    fields = [integer(1), issuer_and_serial(cert), seq(oid(algorithm), NULL)]
    if attrs:
        fields.append(tlv(0xA0, b"".join(attrs)))
    fields += [seq(oid(args.signature_alg), NULL), octets(signature)]
    tokens = [token_bundle(args.token_certs.split(","))] if args.token_certs else []
    tokens += [time_stamp_token(args, c, k, t, signature) for c, k, t in args.tsa]
    if tokens:
        fields.append(tlv(0xA1, b"".join(seq(oid(TIME_STAMP_TOKEN), der_set(t)) for t in tokens)))
    return seq(*fields)


def signed_data(args, signed_der):
    infos = [signer_info(args, cert, key, signed_der) for cert, key in args.signer]
    cert_paths = args.certs.split(",") if args.certs else [cert for cert, _ in args.signer]
    encap = [oid(args.encap_type or args.signed_type)]
    if args.attach is not None:
        encap.append(tlv(0xA0, octets(bytes.fromhex(args.attach))))
    fields = [integer(1), der_set(seq(oid(digest_alg(args.digest_alg)[0]), NULL)), seq(*encap),
              tlv(0xA0, b"".join(read_der(p) for p in cert_paths))]
    if args.crls:
        fields.append(tlv(0xA1, b"".join(read_der(p) for p in args.crls.split(","))))
    fields.append(der_set(*infos, sort=False))
    return seq(oid(SIGNED_DATA), tlv(0xA0, seq(*fields)))


def envelope(enclosed_type, plain, cert_path):
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import IDEA
        from cryptography.hazmat.primitives import padding
        from cryptography.hazmat.primitives.ciphers import Cipher, modes
    except ImportError:
        print("an envelope needs Python's cryptography package with IDEA", file=sys.stderr)
        sys.exit(3)
    key = os.urandom(16)
    padder = padding.PKCS7(64).padder()
    data = padder.update(plain) + padder.finalize()
    enc = Cipher(IDEA(key), modes.CBC(bytes(8))).encryptor()
    content = enc.update(data) + enc.finalize()
    with tempfile.TemporaryDirectory() as work:
        pem = os.path.join(work, "cert.pem")
        der = read_der(cert_path)
        open(pem, "w").write("-----BEGIN CERTIFICATE-----\n" + base64.encodebytes(der).decode() +
                             "-----END CERTIFICATE-----\n")
        wrapped = subprocess.run(["openssl", "pkeyutl", "-encrypt", "-certin", "-inkey", pem,
                                  "-pkeyopt", "rsa_padding_mode:oaep"], input=key, check=True,
                                 capture_output=True).stdout
    # Positions 1, 4 and 6 are read; the others are placeholders.
    return seq(integer(0), oid(enclosed_type), NULL, NULL, octets(content), NULL, octets(wrapped))


def run_batch(argv, main):
    """With `--batch FILE`, runs main once per line of FILE (shell quoting) and returns True."""
    if argv[:1] != ["--batch"] or len(argv) != 2:
        return False
    for line in open(argv[1]):
        if line.strip():
            main(shlex.split(line))
    return True


def main(argv):
    if run_batch(argv, main):
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--payload")
    parser.add_argument("--payload-hex")
    parser.add_argument("--digests")
    parser.add_argument("--texts")
    parser.add_argument("--kind", default=TRUST_LIST)
    parser.add_argument("--signer", nargs=2, action="append", default=[], metavar=("CERT", "KEY"))
    parser.add_argument("--certs")
    parser.add_argument("--crls")
    parser.add_argument("--signed-type", default=ID_DATA)
    parser.add_argument("--signing-time")
    parser.add_argument("--binding")
    parser.add_argument("--timelimit")
    parser.add_argument("--attribute", action="append", default=[])
    parser.add_argument("--omit", action="append", default=[], choices=ATTRIBUTE_NAMES)
    parser.add_argument("--digest-as", choices=sorted(TEXT_TAGS))
    parser.add_argument("--digest-of")
    parser.add_argument("--digest-of-hex")
    parser.add_argument("--envelope-for")
    parser.add_argument("--file-kind")
    parser.add_argument("--signature")
    parser.add_argument("--token-certs")
    parser.add_argument("--tsa", nargs=3, action="append", default=[], metavar=("CERT", "KEY", "TIME"))
    parser.add_argument("--tsa-certs")
    parser.add_argument("--tsa-imprint-of")
    parser.add_argument("--digest-alg", default="sha1")
    parser.add_argument("--signature-alg", default=RSA)
    parser.add_argument("--no-attributes", action="store_true")
    parser.add_argument("--attach")
    parser.add_argument("--cms-trailing")
    parser.add_argument("--encap-type")
    parser.add_argument("--twice", action="append", default=[], choices=ATTRIBUTE_NAMES)
    parser.add_argument("--values", action="append", default=[], metavar="NAME:V,...")
    parser.add_argument("--pem", action="store_true")
    args = parser.parse_args(argv)
    for extra in args.values:
        if ":" not in extra or extra.split(":")[0] not in ATTRIBUTE_NAMES:
            parser.error("--values NAME:V,... with NAME one of " + ", ".join(ATTRIBUTE_NAMES))

    if args.payload:
        payload = read_der(args.payload)
    elif args.payload_hex is not None:
        payload = bytes.fromhex(args.payload_hex)
    elif args.digests is not None or args.texts is not None:
        items = args.digests if args.digests is not None else args.texts
        payload = trust_list([i for i in items.split(",") if i], args.texts is not None)
    else:
        parser.error("a payload is needed: --payload, --payload-hex, --digests or --texts")
    if args.signature is None and not args.signer:
        parser.error("a signer is needed: --signer CERT KEY (or --signature HEX)")

    signed_der = payload
    if args.digest_of:
        signed_der = read_der(args.digest_of)
    elif args.digest_of_hex:
        signed_der = bytes.fromhex(args.digest_of_hex)
    if args.signature is not None:
        cms = bytes.fromhex(args.signature)
    else:
        cms = signed_data(args, signed_der)
        if args.cms_trailing:
            cms += bytes.fromhex(args.cms_trailing)
    kind, body = args.kind, payload
    if args.envelope_for:
        kind, body = ENVELOPE, envelope(args.kind, payload, args.envelope_for)
    if args.file_kind:
        kind = args.file_kind
    out = seq(oid(kind), tlv(0xA0, seq(body, octets(cms))))
    if args.pem:
        text = base64.encodebytes(out).decode()
        out = ("-----BEGIN SIGNED FILE-----\n" + text + "-----END SIGNED FILE-----\n").encode()
    with open(args.out, "wb") as f:
        f.write(out)
    print(hashlib.sha1(payload).hexdigest().upper())


if __name__ == "__main__":
    main(sys.argv[1:])
