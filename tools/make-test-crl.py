#!/usr/bin/env python3
"""Makes one CRL of an issuer of the test PKI, in any shape RFC 5280 allows and in a few of narrower
scope, signed with the issuer's key (RSA PKCS #1 v1.5, SHA-256).

  make-test-crl.py OUT --issuer CERT --key KEY [options]

Python's `cryptography` writes every CRL its builder can write (version 2, each time in the type RFC
5280 gives its year, a nextUpdate, a revoked list that is absent or holds entries). The other shapes
(version 1, a GeneralizedTime before 2050, no nextUpdate, an empty revoked list) are written here by
a small DER writer and signed with the same key. Each CRL is read back by `cryptography` and its
signature checked with the issuer's key before it is written.

Options:
  --this-update T        UTCTime YYMMDDhhmmssZ or GeneralizedTime YYYYMMDDhhmmssZ (default
                         250102000000Z)
  --next-update T        the same, or "none" to leave it out (default 351231000000Z)
  --v1                   version 1: no version field, no CRL and no entry extensions
  --revoke WHAT[@T]      a revoked entry: WHAT a certificate file (its serial) or a serial in hex, T
                         its revocation date (default 250101000000Z); repeatable
  --reason NAME          a reasonCode entry extension on every entry (key_compromise, certificate_hold,
                         ...: a name of cryptography's ReasonFlags)
  --entry-extension OID:HEX[:critical]   a further extension of every entry, its value's DER in hex
  --empty-revoked        a revoked list without entries (when no --revoke is given)
  --number N             the CRL number (default 1)
  --no-aki               no authority key identifier
  --critical-aki         the authority key identifier marked critical
  --aki HEX              the authority key identifier names this key identifier instead of the
                         issuer's (a forger's list under another CA's link)
  --delta N              a delta CRL indicator (critical) naming the base CRL number N
  --idp SCOPE            an issuing distribution point (critical): only-user, only-ca, only-attr,
                         reasons (key compromise only), indirect, uri:URI (a full name), relative:CN
                         (a name relative to the issuer: one RDN of that common name)
  --extension OID:HEX[:critical]   a further CRL extension, its value's DER in hex (repeatable)
  --writer der           the DER writer even where the builder could write the CRL (an extension
                         twice, which the builder refuses)
  --pem                  PEM instead of DER
"""
import argparse
import base64
import datetime
import os
import runpy
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.x509.oid import NameOID, ObjectIdentifier

# The signing fixture tool's small DER reader and writer serve here too.
_signed = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-test-signed.py"))
tlv, oid, integer, read_der = (_signed[n] for n in ("tlv", "oid", "integer", "read_der"))

SHA256_WITH_RSA = bytes.fromhex("300D06092A864886F70D01010B0500")


def parse_time(text):
    """(datetime, DER) of a UTCTime or GeneralizedTime text."""
    if len(text) == 13:
        year = int(text[:2])
        full = ("19" if year >= 50 else "20") + text
        tag = 0x17
    elif len(text) == 15:
        full = text
        tag = 0x18
    else:
        raise SystemExit("time %r is neither YYMMDDhhmmssZ nor YYYYMMDDhhmmssZ" % text)
    moment = datetime.datetime.strptime(full, "%Y%m%d%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    return moment, tlv(tag, text.encode())


def natural(text):
    """Whether the builder writes this time in the type given: UTCTime up to 2049, else GeneralizedTime."""
    moment, der = parse_time(text)
    return (der[0] == 0x17) == (moment.year < 2050)


def extension(dotted, critical, value):
    return tlv(0x30, oid(dotted) + (b"\x01\x01\xff" if critical else b"") + tlv(0x04, value))


def split_extension(text):
    parts = text.split(":")
    if len(parts) not in (2, 3) or (len(parts) == 3 and parts[2] != "critical"):
        raise SystemExit("extension %r is not OID:HEX[:critical]" % text)
    return parts[0], len(parts) == 3, bytes.fromhex(parts[1])


def idp_value(scope):
    full, relative = None, None
    flags = dict(only_contains_user_certs=False, only_contains_ca_certs=False, only_some_reasons=None,
                 indirect_crl=False, only_contains_attribute_certs=False)
    if scope == "only-user":
        flags["only_contains_user_certs"] = True
    elif scope == "only-ca":
        flags["only_contains_ca_certs"] = True
    elif scope == "only-attr":
        flags["only_contains_attribute_certs"] = True
    elif scope == "reasons":
        flags["only_some_reasons"] = frozenset([x509.ReasonFlags.key_compromise])
    elif scope == "indirect":
        flags["indirect_crl"] = True
    elif scope.startswith("uri:"):
        full = [x509.UniformResourceIdentifier(scope[4:])]
    elif scope.startswith("relative:"):
        relative = x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COMMON_NAME, scope[9:])])
    else:
        raise SystemExit("unknown --idp %r" % scope)
    return x509.IssuingDistributionPoint(full_name=full, relative_name=relative, **flags)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--issuer", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--this-update", default="250102000000Z")
    p.add_argument("--next-update", default="351231000000Z")
    p.add_argument("--v1", action="store_true")
    p.add_argument("--revoke", action="append", default=[])
    p.add_argument("--reason")
    p.add_argument("--entry-extension", action="append", default=[])
    p.add_argument("--empty-revoked", action="store_true")
    p.add_argument("--number", type=int, default=1)
    p.add_argument("--no-aki", action="store_true")
    p.add_argument("--critical-aki", action="store_true")
    p.add_argument("--aki")
    p.add_argument("--delta", type=int)
    p.add_argument("--idp")
    p.add_argument("--extension", action="append", default=[])
    p.add_argument("--writer", choices=["builder", "der"], default="builder")
    p.add_argument("--pem", action="store_true")
    a = p.parse_args()

    issuer = x509.load_der_x509_certificate(read_der(a.issuer))
    key = serialization.load_pem_private_key(open(a.key, "rb").read(), password=None)

    # The CRL's extensions and each entry's, as (extension value, critical): the DER of each value is
    # cryptography's, on either writer.
    crl_extensions = []
    entry_extensions = []
    if not a.v1:
        if not a.no_aki:
            if a.aki:
                aki = x509.AuthorityKeyIdentifier(bytes.fromhex(a.aki), None, None)
            else:
                ski = issuer.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value
                aki = x509.AuthorityKeyIdentifier.from_issuer_subject_key_identifier(ski)
            crl_extensions.append((aki, a.critical_aki))
        crl_extensions.append((x509.CRLNumber(a.number), False))
        if a.delta is not None:
            crl_extensions.append((x509.DeltaCRLIndicator(a.delta), True))
        if a.idp:
            crl_extensions.append((idp_value(a.idp), True))
        for text in a.extension:
            dotted, critical, value = split_extension(text)
            crl_extensions.append((x509.UnrecognizedExtension(ObjectIdentifier(dotted), value), critical))
        if a.reason:
            entry_extensions.append((x509.CRLReason(x509.ReasonFlags[a.reason]), False))
        for text in a.entry_extension:
            dotted, critical, value = split_extension(text)
            entry_extensions.append((x509.UnrecognizedExtension(ObjectIdentifier(dotted), value), critical))
    elif a.extension or a.entry_extension or a.reason or a.delta is not None or a.idp:
        raise SystemExit("a version 1 CRL has no extensions")

    revoked = []
    for item in a.revoke:
        what, _, when = item.partition("@")
        serial = x509.load_der_x509_certificate(read_der(what)).serial_number if os.path.exists(what) else int(what, 16)
        revoked.append((serial, when or "250101000000Z"))

    times = [a.this_update] + ([] if a.next_update == "none" else [a.next_update]) + [w for _, w in revoked]
    by_builder = (a.writer == "builder" and not a.v1 and a.next_update != "none" and not (a.empty_revoked and not revoked)
                  and all(natural(t) for t in times))
    if by_builder:
        b = x509.CertificateRevocationListBuilder().issuer_name(issuer.subject)
        b = b.last_update(parse_time(a.this_update)[0]).next_update(parse_time(a.next_update)[0])
        for value, critical in crl_extensions:
            b = b.add_extension(value, critical=critical)
        for serial, when in revoked:
            r = x509.RevokedCertificateBuilder().serial_number(serial).revocation_date(parse_time(when)[0])
            for value, critical in entry_extensions:
                r = r.add_extension(value, critical=critical)
            b = b.add_revoked_certificate(r.build())
        der = b.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)
    else:
        entries = b"".join(
            tlv(0x30, integer(serial) + parse_time(when)[1] +
                (tlv(0x30, b"".join(extension(v.oid.dotted_string, c, v.public_bytes()) for v, c in entry_extensions))
                 if entry_extensions else b""))
            for serial, when in revoked)
        body = b"" if a.v1 else integer(1)
        body += SHA256_WITH_RSA + issuer.subject.public_bytes() + parse_time(a.this_update)[1]
        if a.next_update != "none":
            body += parse_time(a.next_update)[1]
        if revoked or a.empty_revoked:
            body += tlv(0x30, entries)
        if crl_extensions:
            body += tlv(0xA0, tlv(0x30, b"".join(extension(v.oid.dotted_string, c, v.public_bytes())
                                                 for v, c in crl_extensions)))
        tbs = tlv(0x30, body)
        signature = key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
        der = tlv(0x30, tbs + SHA256_WITH_RSA + tlv(0x03, b"\x00" + signature))

    crl = x509.load_der_x509_crl(der)
    if not crl.is_signature_valid(issuer.public_key()):
        raise SystemExit("the CRL written does not verify")
    if a.pem:
        der = b"-----BEGIN X509 CRL-----\n" + base64.encodebytes(der) + b"-----END X509 CRL-----\n"
    with open(a.out, "wb") as f:
        f.write(der)
    return 0


if __name__ == "__main__":
    sys.exit(main())
