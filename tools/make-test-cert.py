#!/usr/bin/env python3
"""Makes X.509 certificates for tests from the committed test PKI's keys, apart from openssl and from
the engine's own code: the body is written here with a small DER writer, extension values come from
Python's `cryptography` package, and the issuer's key signs it (RSA PKCS #1 v1.5, SHA-256). Unlike
the usual builders it writes what a certificate must not hold too: an extension twice, an unknown
critical extension, an empty key usage.

  make-test-cert.py OUT --key KEY (--issuer CERT KEY | --self) [options]

Subject and dates:
  --key KEY              the subject's private key (PEM); its public key goes into the certificate
  --issuer CERT KEY      issued by CERT (DER or PEM), signed with KEY; the issuer Name is CERT's subject
                         as it stands there, the authority key identifier CERT's subject key identifier
  --self                 self-signed with KEY
  --subject DN           "/C=BR/O=.../CN=...": C as PrintableString, emailAddress as IA5String, the
                         others (O, OU, CN, L, ST, serialNumber) as UTF8String, one value per part
  --subject-of CERT      the subject Name of CERT, byte for byte
  --serial HEX           the serial number (default 01)
  --from T, --to T       validity, YYYYMMDDhhmmssZ (UTCTime before 2050, else GeneralizedTime);
                         default 20200101000000Z to 20351231235959Z
Extensions (written in the order of the profile, then the order given):
  --profile NAME         the maker's extension set of make-test-pki.sh: root, ca, publisher, tsa, or
                         none (default publisher)
  --key-usage BITS       replaces the profile's key usage: "critical," then bit names
                         (digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment,
                         keyAgreement, keyCertSign, cRLSign, encipherOnly, decipherOnly), comma
                         separated; "critical" alone or "" for an empty BIT STRING; "none" leaves it out
  --ski-of CERT          the subject key identifier copied from CERT instead of the key's own
  --name-constraints S   adds a critical name constraints extension; S is a ";" list of
                         permitted:FORM:VALUE or excluded:FORM:VALUE with FORM dirName (VALUE a DN as
                         for --subject), email, dns, uri or ip (VALUE address/prefix)
  --san S                adds subject alternative names: a ";" list of FORM:VALUE as for
                         --name-constraints (ip VALUE a single address)
  --extension OID:C:HEX  appends an extension of that OID, critical when C is "critical", whose value
                         is the DER given; the OID may be one the certificate holds already
  --drop OID             leaves out the profile's extension of that OID (repeatable)
Output:
  --copies N             N certificates one after another in OUT (serials SERIAL, SERIAL+1, ...): a
                         bundle that a signed file's certificate list takes as it is
  --pem                  PEM instead of DER

  make-test-cert.py --batch FILE   one run per line of FILE (shell quoting)
"""
import argparse
import datetime
import hashlib
import ipaddress
import os
import runpy
import sys

try:
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import padding
    from cryptography.x509.oid import NameOID
except ImportError:
    print("make-test-cert.py needs Python's cryptography package", file=sys.stderr)
    sys.exit(3)


# The signing fixture tool's small DER reader and writer serve here too.
_signed = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-test-signed.py"))
tlv, oid, seq, integer, parts, read_der, run_batch = (
    _signed[n] for n in ("tlv", "oid", "seq", "integer", "members", "read_der", "run_batch"))

SHA256_RSA = "1.2.840.113549.1.1.11"
CPS = "http://pki.quorvane.test/cps"
POLICIES = {"root": "1.3.6.1.4.1.47214.1.1.9", "ca": "1.3.6.1.4.1.47213.1.2.3",
            "publisher": "1.3.6.1.4.1.47213.1.2.4", "tsa": "1.3.6.1.4.1.47214.1.1.5"}
KEY_USAGE_BITS = ["digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment", "keyAgreement",
                  "keyCertSign", "cRLSign", "encipherOnly", "decipherOnly"]
NAME_PARTS = {"C": (NameOID.COUNTRY_NAME, 0x13), "ST": (NameOID.STATE_OR_PROVINCE_NAME, 0x0C),
              "L": (NameOID.LOCALITY_NAME, 0x0C), "O": (NameOID.ORGANIZATION_NAME, 0x0C),
              "OU": (NameOID.ORGANIZATIONAL_UNIT_NAME, 0x0C), "CN": (NameOID.COMMON_NAME, 0x0C),
              "serialNumber": (NameOID.SERIAL_NUMBER, 0x13), "emailAddress": (NameOID.EMAIL_ADDRESS, 0x16)}
EXT_BASIC = "2.5.29.19"
EXT_KEY_USAGE = "2.5.29.15"
EXT_SKI = "2.5.29.14"
EXT_AKI = "2.5.29.35"


def tbs_fields(cert_der):
    """The members of a certificate's body after its version: (tag, whole element, content) each."""
    body = parts(parts(cert_der)[0][2])[0][2]
    fields = parts(body)
    return fields[1:] if fields[0][0] == 0xA0 else fields


def subject_der(cert_der):
    return tbs_fields(cert_der)[4][1]


def ski_of(cert_der):
    cert = x509.load_der_x509_certificate(cert_der)
    return cert.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest


def name_der(text):
    """A Name of "/K=V/K=V" parts, one attribute per part, in the string types openssl writes."""
    rdns = []
    for part in [p for p in text.split("/") if p]:
        key, _, value = part.partition("=")
        if key not in NAME_PARTS:
            raise SystemExit("unknown name part " + key)
        attr_oid, tag = NAME_PARTS[key]
        rdns.append(tlv(0x31, seq(oid(attr_oid.dotted_string), tlv(tag, value.encode()))))
    return seq(*rdns)


def time_der(text):
    moment = datetime.datetime.strptime(text, "%Y%m%d%H%M%SZ")
    return tlv(0x17, text[2:].encode()) if moment.year < 2050 else tlv(0x18, text.encode())


def key_usage_der(spec):
    bits = [b for b in spec.split(",") if b and b != "critical"]
    flags = {name: name in bits for name in KEY_USAGE_BITS}
    unknown = set(bits) - set(KEY_USAGE_BITS)
    if unknown:
        raise SystemExit("unknown key usage bit " + ", ".join(sorted(unknown)))
    if not bits:
        return "critical" in spec.split(","), bytes.fromhex("030100")
    usage = x509.KeyUsage(flags["digitalSignature"], flags["nonRepudiation"], flags["keyEncipherment"],
                          flags["dataEncipherment"], flags["keyAgreement"], flags["keyCertSign"], flags["cRLSign"],
                          flags["encipherOnly"] and flags["keyAgreement"], flags["decipherOnly"] and flags["keyAgreement"])
    return "critical" in spec.split(","), usage.public_bytes()


def general_name(form, value):
    if form == "ip" and "/" not in value:
        return x509.IPAddress(ipaddress.ip_address(value))
    if form == "dirName":
        return x509.DirectoryName(x509.Name.from_rfc4514_string(",".join(reversed([p for p in value.split("/") if p]))))
    if form == "email":
        return x509.RFC822Name(value)
    if form == "dns":
        return x509.DNSName(value)
    if form == "uri":
        return x509.UniformResourceIdentifier(value)
    if form == "ip":
        return x509.IPAddress(ipaddress.ip_network(value))
    raise SystemExit("unknown name form " + form)


def name_constraints_der(spec):
    """The DER of NameConstraints; directory names are written as --subject writes a subject."""
    permitted, excluded = [], []
    for item in [i for i in spec.split(";") if i]:
        kind, form, value = item.split(":", 2)
        (permitted if kind == "permitted" else excluded).append((form, value))

    def subtrees(tag, items):
        if not items:
            return b""
        out = []
        for form, value in items:
            if form == "dirName":
                name = tlv(0xA4, name_der(value))
            else:
                # One subtree of cryptography's own, unwrapped to its GeneralName.
                one = x509.NameConstraints(permitted_subtrees=[general_name(form, value)], excluded_subtrees=None)
                permitted_list = parts(parts(one.public_bytes())[0][2])[0][2]
                subtree = parts(permitted_list)[0][2]
                name = parts(subtree)[0][1]
            out.append(seq(name))
        return tlv(tag, b"".join(out))

    return seq(subtrees(0xA0, permitted), subtrees(0xA1, excluded))


def extension(ext_oid, critical, value):
    return seq(oid(ext_oid), *([tlv(0x01, b"\xff")] if critical else []), tlv(0x04, value))


def profile_extensions(name, own_ski, issuer_ski):
    """(OID, critical, value DER) of the maker's extension set, as make-test-pki.sh writes it."""
    if name == "none":
        return []
    policy = x509.CertificatePolicies([x509.PolicyInformation(x509.ObjectIdentifier(POLICIES[name]),
                                                              [CPS + "/" + name])]).public_bytes()
    ski = x509.SubjectKeyIdentifier(own_ski).public_bytes()
    aki = x509.AuthorityKeyIdentifier(issuer_ski, None, None).public_bytes() if issuer_ski else None
    ca_usage = x509.KeyUsage(False, False, False, False, False, True, True, False, False).public_bytes()
    signer_usage = x509.KeyUsage(True, True, False, False, False, False, False, False, False).public_bytes()
    out = []
    if name == "root":
        out += [(EXT_BASIC, True, x509.BasicConstraints(True, None).public_bytes()), (EXT_KEY_USAGE, True, ca_usage),
                (EXT_SKI, False, ski)]
    elif name == "ca":
        out += [(EXT_BASIC, True, x509.BasicConstraints(True, 0).public_bytes()), (EXT_KEY_USAGE, True, ca_usage),
                (EXT_SKI, False, ski)]
    else:
        out += [(EXT_BASIC, False, x509.BasicConstraints(False, None).public_bytes()),
                (EXT_KEY_USAGE, True, signer_usage)]
        if name == "tsa":
            out.append(("2.5.29.37", True, x509.ExtendedKeyUsage([x509.ObjectIdentifier("1.3.6.1.5.5.7.3.8")]).public_bytes()))
        out.append((EXT_SKI, False, ski))
    if aki:
        out.append((EXT_AKI, False, aki))
    out.append(("2.5.29.32", False, policy))
    return out


_keys = {}


def load_key(path):
    # The committed keys are the test PKI's own; checking each one again on every load would cost
    # more than making the certificate.
    if path not in _keys:
        _keys[path] = serialization.load_pem_private_key(open(path, "rb").read(), password=None,
                                                         unsafe_skip_rsa_key_validation=True)
    return _keys[path]


def build(args, serials):
    """The certificates of these serials, otherwise alike."""
    key = load_key(args.key)
    spki = key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    own_ski = x509.SubjectKeyIdentifier.from_public_key(key.public_key()).digest
    if args.ski_of:
        own_ski = ski_of(read_der(args.ski_of))
    if args.subject_of:
        subject = subject_der(read_der(args.subject_of))
    elif args.subject:
        subject = name_der(args.subject)
    else:
        raise SystemExit("a subject is needed: --subject or --subject-of")
    if args.self:
        issuer, issuer_ski, signer = subject, own_ski, key
    else:
        issuer_der = read_der(args.issuer[0])
        issuer, issuer_ski, signer = subject_der(issuer_der), ski_of(issuer_der), load_key(args.issuer[1])

    exts = [e for e in profile_extensions(args.profile, own_ski, issuer_ski) if e[0] not in args.drop]
    if args.key_usage is not None:
        at = next((i for i, e in enumerate(exts) if e[0] == EXT_KEY_USAGE), len(exts))
        exts = [e for e in exts if e[0] != EXT_KEY_USAGE]
        if args.key_usage != "none":
            critical, value = key_usage_der(args.key_usage)
            exts.insert(at, (EXT_KEY_USAGE, critical, value))
    if args.san:
        names = [general_name(*item.split(":", 1)) for item in args.san.split(";") if item]
        exts.append(("2.5.29.17", False, x509.SubjectAlternativeName(names).public_bytes()))
    if args.name_constraints:
        exts.append(("2.5.29.30", True, name_constraints_der(args.name_constraints)))
    for raw in args.extension:
        ext_oid, critical, value = raw.split(":", 2)
        exts.append((ext_oid, critical == "critical", bytes.fromhex(value)))

    algorithm = seq(oid(SHA256_RSA), b"\x05\x00")
    extensions = [tlv(0xA3, seq(*[extension(*e) for e in exts]))] if exts else []
    out = []
    for serial in serials:
        tbs = seq(tlv(0xA0, integer(2)), integer(serial), algorithm, issuer,
                  seq(time_der(args.from_), time_der(args.to)), subject, spki, *extensions)
        signature = signer.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
        out.append(seq(tbs, algorithm, tlv(0x03, b"\x00" + signature)))
    return out


def main(argv):
    if run_batch(argv, main):
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--key", required=True)
    parser.add_argument("--issuer", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--self", action="store_true")
    parser.add_argument("--subject")
    parser.add_argument("--subject-of")
    parser.add_argument("--serial", default="01")
    parser.add_argument("--from", dest="from_", default="20200101000000Z")
    parser.add_argument("--to", default="20351231235959Z")
    parser.add_argument("--profile", default="publisher", choices=["root", "ca", "publisher", "tsa", "none"])
    parser.add_argument("--key-usage")
    parser.add_argument("--ski-of")
    parser.add_argument("--name-constraints")
    parser.add_argument("--san")
    parser.add_argument("--extension", action="append", default=[])
    parser.add_argument("--drop", action="append", default=[])
    parser.add_argument("--copies", type=int, default=1)
    parser.add_argument("--pem", action="store_true")
    args = parser.parse_args(argv)
    if bool(args.self) == bool(args.issuer):
        parser.error("one of --issuer CERT KEY and --self")
    first = int(args.serial, 16)
    out = b""
    for der in build(args, range(first, first + args.copies)):
        if args.pem:
            import base64
            der = ("-----BEGIN CERTIFICATE-----\n" + base64.encodebytes(der).decode() +
                   "-----END CERTIFICATE-----\n").encode()
        out += der
    with open(args.out, "wb") as f:
        f.write(out)
    print(hashlib.sha1(out).hexdigest().upper())


if __name__ == "__main__":
    main(sys.argv[1:])
