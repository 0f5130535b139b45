#!/usr/bin/env python3
"""Makes tests/fixtures/der/ from the committed test PKI: certificates and CRLs whose encoding was
changed after signing (each shows one way bytes can differ from what was signed while their
re-encoding looks the same), a v1 CRL revoking the v1 certificate, and objects re-signed with MD5
and SHA-1. Needs python3 and the openssl command line.  Run: python3 tools/make-der-fixtures.py"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PKI = os.path.join(ROOT, "tests", "fixtures", "pki")
OUT = os.path.join(ROOT, "tests", "fixtures", "der")


def der_of(name):
    data = open(os.path.join(PKI, name), "rb").read()
    if data.startswith(b"-----"):
        data = subprocess.run(["openssl", "x509", "-outform", "DER"], input=data, capture_output=True,
                              check=True).stdout
    return data


def length(n):
    if n < 128:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 + len(body)]) + body


class Node:
    """One TLV: identifier, and either members (constructed) or content bytes."""

    def __init__(self, ident, content=None, members=None):
        self.ident, self.content, self.members = ident, content, members
        self.head = None  # length octets to write instead of the shortest form
        self.tail = b""   # bytes after the members, inside the content

    def body(self):
        if self.members is None:
            return self.content
        return b"".join(m.encode() for m in self.members) + self.tail

    def encode(self):
        body = self.body()
        if self.head == b"\x80":
            return self.ident + b"\x80" + body + b"\x00\x00"
        return self.ident + (self.head if self.head is not None else length(len(body))) + body


def parse(data, pos=0):
    ident = data[pos:pos + 1]
    pos += 1
    first = data[pos]
    pos += 1
    if first < 0x80:
        n = first
    else:
        count = first & 0x7F
        n = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    content = data[pos:pos + n]
    if ident[0] & 0x20:
        members, at = [], 0
        while at < len(content):
            member, at = parse(content, at)
            members.append(member)
        return Node(ident, members=members), pos + n
    return Node(ident, content=content), pos + n


def tree(data):
    return parse(data)[0]


def sign(tbs, digest, key):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "tbs")
        open(path, "wb").write(tbs)
        return subprocess.run(["openssl", "dgst", "-" + digest, "-sign", os.path.join(PKI, key), path],
                              capture_output=True, check=True).stdout


OID_SIGNATURE = {"md5": "2A864886F70D010104", "sha1": "2A864886F70D010105", "sha256": "2A864886F70D01010B"}


def algorithm(digest):
    return Node(b"\x30", members=[Node(b"\x06", content=bytes.fromhex(OID_SIGNATURE[digest])),
                                  Node(b"\x05", content=b"")])


def signed(tbs_node, digest, key):
    tbs = tbs_node.encode()
    signature = sign(tbs, digest, key)
    return Node(b"\x30", members=[tbs_node, algorithm(digest), Node(b"\x03", content=b"\x00" + signature)]).encode()


def resign(name, digest, key, algorithm_at):
    cert = tree(der_of(name))
    body = cert.members[0]
    body.members[algorithm_at] = algorithm(digest)
    return signed(body, digest, key)


def utc(text):
    return Node(b"\x17", content=text.encode())


def write(name, data):
    open(os.path.join(OUT, name), "wb").write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    genuine = der_of("ca.cer")  # signed by root.cer; basicConstraints is critical (a BOOLEAN TRUE)

    def tampered(name, change):
        cert = tree(genuine)
        change(cert, cert.members[0])
        data = cert.encode()
        assert data != genuine, name
        write(name, data)

    def indefinite_name(c, body):
        body.members[3].head = b"\x80"

    def long_form_length(c, body):
        body.members[4].head = b"\x81" + bytes([len(body.members[4].body())])

    def over_long_outer(c, body):
        n = len(c.body())
        c.head = bytes([0x83]) + n.to_bytes(3, "big")

    def padded_serial(c, body):
        body.members[1].content = b"\x00" + body.members[1].content

    def null_with_content(c, body):
        body.members[2].members[1].content = b"\x00"

    def hidden_after_end_of_contents(c, body):
        body.tail = b"\x00\x00\xde\xad"

    def stray_byte_in_name(c, body):
        body.members[5].tail = b"\x41"

    def boolean_not_canonical(c, body):
        extensions = body.members[7].members[0]
        for extension in extensions.members:
            if len(extension.members) == 3 and extension.members[1].ident == b"\x01":
                extension.members[1].content = b"\x01"
                return
        raise SystemExit("no critical extension")

    def signature_unused_bits(c, body):
        c.members[2].content = b"\x01" + c.members[2].content[1:]

    for name, change in [("indefinite-name.cer", indefinite_name), ("long-form-length.cer", long_form_length),
                         ("over-long-outer-length.cer", over_long_outer), ("padded-serial.cer", padded_serial),
                         ("null-with-content.cer", null_with_content),
                         ("hidden-after-end-of-contents.cer", hidden_after_end_of_contents),
                         ("stray-byte-in-name.cer", stray_byte_in_name),
                         ("boolean-not-canonical.cer", boolean_not_canonical),
                         ("signature-unused-bits.cer", signature_unused_bits)]:
        tampered(name, change)

    crl = tree(der_of("ca.crl"))
    entry = crl.members[0].members[5].members[0]
    entry.members[0].content = b"\x00" + entry.members[0].content
    write("padded-entry-serial.crl", crl.encode())

    # A v1 CRL of the CA (no version, so every later field sits one place earlier) revoking the v1
    # certificate.
    ca = tree(der_of("ca.cer"))
    v1 = tree(der_of("v1.cer"))
    revoked = Node(b"\x30", members=[Node(b"\x30", members=[v1.members[0].members[0], utc("200602130000Z")])])
    body = Node(b"\x30", members=[algorithm("sha256"), ca.members[0].members[5], utc("200701000000Z"),
                                  utc("200801000000Z"), revoked])
    write("v1.crl", signed(body, "sha256", "ca.key"))

    write("md5.cer", resign("publisher.cer", "md5", "ca.key", 2))
    write("sha1.cer", resign("publisher.cer", "sha1", "ca.key", 2))
    write("md5.crl", resign("ca.crl", "md5", "ca.key", 1))


if __name__ == "__main__":
    sys.exit(main())
