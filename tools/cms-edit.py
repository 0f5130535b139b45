#!/usr/bin/env python3
"""Edits of DER SignedData messages that the openssl command line cannot make, for test fixtures.

  cms-edit.py replace-certs IN.der CERTS.pem OUT.der   the certificates field := CERTS, in file order
  cms-edit.py replace-crls IN.der CRLS.pem OUT.der    the CRLs field := CRLS, in file order
  cms-edit.py signer-last IN.der SERIAL OUT.der       moves the SignerInfo of that certificate serial
                                                       (hex) to the end (openssl sorts them as DER asks)
  cms-edit.py add-token IN.der TOKEN.der OUT.der       appends a time-stamp token unsigned attribute
                                                       holding TOKEN to every SignerInfo

A small definite-length TLV reader and writer; nothing else of ASN.1 is needed here.
"""
import base64
import re
import sys


def read_tlv(data, at):
    tag = data[at]
    at += 1
    length = data[at]
    at += 1
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, data[at:at + length], at + length


def members(content):
    out, at = [], 0
    while at < len(content):
        tag, value, at = read_tlv(content, at)
        out.append((tag, value))
    return out


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + head + content


def join(items):
    return b"".join(tlv(t, v) for t, v in items)


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def signed_data(der):
    tag, content, _ = read_tlv(der, 0)
    info = members(content)
    _, wrapped, _ = read_tlv(info[1][1], 0)
    return info, members(wrapped)


def rewrap(info, fields):
    inner = tlv(0x30, join(fields))
    return tlv(0x30, join([info[0], (0xA0, inner)]))


def pem_blocks(path, label):
    text = open(path).read()
    blocks = re.findall(r"-----BEGIN %s-----(.*?)-----END %s-----" % (label, label), text, re.S)
    return b"".join(base64.b64decode("".join(b.split())) for b in blocks)


def replace_crls(der, crls):
    info, fields = signed_data(der)
    fields = [f for f in fields if f[0] != 0xA1]
    fields.insert(len(fields) - 1, (0xA1, crls))
    return rewrap(info, fields)


def replace_certs(der, certs):
    info, fields = signed_data(der)
    fields = [f for f in fields if f[0] != 0xA0]
    fields.insert(3, (0xA0, certs))
    return rewrap(info, fields)


def signer_last(der, serial):
    info, fields = signed_data(der)
    signers = members(fields[-1][1])
    wanted = int(serial, 16)
    chosen = [s for s in signers if int.from_bytes(members(members(s[1])[1][1])[1][1], "big") == wanted]
    others = [s for s in signers if s not in chosen]
    fields[-1] = (0x31, join(others + chosen))
    return rewrap(info, fields)


def add_token(der, token):
    info, fields = signed_data(der)
    attribute = tlv(0x30, oid("1.2.840.113549.1.9.16.2.14") + tlv(0x31, token))
    signers = []
    for tag, value in members(fields[-1][1]):
        parts = members(value)
        if parts[-1][0] == 0xA1:
            parts[-1] = (0xA1, parts[-1][1] + attribute)
        else:
            parts.append((0xA1, attribute))
        signers.append((tag, join(parts)))
    fields[-1] = (0x31, join(signers))
    return rewrap(info, fields)


def main():
    command, source, extra, target = sys.argv[1:5]
    der = open(source, "rb").read()
    # extra names a file, except for signer-last, where it is a serial
    if command == "replace-certs":
        result = replace_certs(der, pem_blocks(extra, "CERTIFICATE"))
    elif command == "replace-crls":
        result = replace_crls(der, pem_blocks(extra, "X509 CRL"))
    elif command == "signer-last":
        result = signer_last(der, extra)
    elif command == "add-token":
        result = add_token(der, open(extra, "rb").read())
    else:
        sys.exit("unknown command " + command)
    open(target, "wb").write(result)


if __name__ == "__main__":
    main()
