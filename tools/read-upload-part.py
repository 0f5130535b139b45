#!/usr/bin/env python3
"""Deciphers upload part files and prints their fields, one "key=value" line each.

For tests and trials: the part files are read here with Python's cryptography package and a DER
reader of its own, apart from the engine's code, so this tool checks the engine's writer.

  read-upload-part.py --id HEX [--content OUT] PART...

--id is the terminal id (id.dat) in hexadecimal. Every PART is deciphered (IDEA-CBC under the id's
bytes, then Blowfish-CBC under the same bytes reversed, zero IVs, block padding) and read as

  SEQUENCE { INTEGER kind, OCTET STRING (empty), BOOLEAN (00), [0] { SEQUENCE {
    SEQUENCE { OCTET STRING id, BOOLEAN critical, UTCTime moment,
               SEQUENCE { PrintableString file name, OCTET STRING sha1, INTEGER count },
               SEQUENCE { PrintableString host, OCTET STRING host sha1 } },
    SEQUENCE { INTEGER part, OCTET STRING part sha1, OCTET STRING part content } } } }

in strict DER (definite minimal lengths, minimal integers, nothing left over). For each part the
tool prints its fields and "partsha1", the SHA-1 it computes itself over the part's content; at the
end "whole" and "wholebytes" over the content of all parts in the order given, which --content also
writes to a file. Texts are printed as hexadecimal. Exits 1 on anything that does not read, 3 when
the cryptography package lacks IDEA.
"""
import argparse
import hashlib
import os
import sys

# Exit status 3: this cryptography package cannot decipher parts (Debian's own is built without IDEA).
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import IDEA, Blowfish
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, modes

    Cipher(IDEA(bytes(16)), modes.CBC(bytes(8))).decryptor()
except Exception:
    sys.stderr.write("read-upload-part: this cryptography package has no IDEA\n")
    sys.exit(3)


class Bad(Exception):
    pass


def unlayer(algorithm, key, data):
    key16 = (key + bytes(16))[:16]
    dec = Cipher(algorithm(key16), modes.CBC(bytes(8))).decryptor()
    plain = dec.update(data) + dec.finalize()
    unpadder = padding.PKCS7(64).unpadder()
    try:
        return unpadder.update(plain) + unpadder.finalize()
    except ValueError:
        raise Bad("bad block padding")


def decipher(terminal_id, data):
    return unlayer(Blowfish, terminal_id[::-1], unlayer(IDEA, terminal_id, data))


def read_tlv(data, at):
    """One element at `at`: (tag, content, next position)."""
    if at + 2 > len(data):
        raise Bad("element cut short at %d" % at)
    tag = data[at]
    if tag & 0x1F == 0x1F:
        raise Bad("high tag number at %d" % at)
    first = data[at + 1]
    at += 2
    if first < 0x80:
        length = first
    else:
        count = first & 0x7F
        if count == 0 or count > 8 or at + count > len(data):
            raise Bad("bad length at %d" % at)
        length = int.from_bytes(data[at:at + count], "big")
        if data[at] == 0 or length < 0x80:
            raise Bad("length not minimal at %d" % at)
        at += count
    if at + length > len(data):
        raise Bad("content cut short at %d" % at)
    return tag, data[at:at + length], at + length


def members(content, tags):
    """The contents of a constructed element that holds exactly the elements of `tags`."""
    out = []
    at = 0
    for want in tags:
        tag, value, at = read_tlv(content, at)
        if tag != want:
            raise Bad("tag %02X where %02X belongs" % (tag, want))
        out.append(value)
    if at != len(content):
        raise Bad("bytes left over in an element")
    return out


def integer(content):
    if not content:
        raise Bad("empty INTEGER")
    if len(content) > 1 and ((content[0] == 0 and content[1] < 0x80) or (content[0] == 0xFF and content[1] >= 0x80)):
        raise Bad("INTEGER not minimal")
    return int.from_bytes(content, "big", signed=True)


def boolean(content):
    if len(content) != 1:
        raise Bad("BOOLEAN of %d bytes" % len(content))
    return content.hex().upper()


SEQ, INT, OCT, BOOL, PRINTABLE, UTC, CTX0 = 0x30, 0x02, 0x04, 0x01, 0x13, 0x17, 0xA0


def read_part(der):
    tag, body, end = read_tlv(der, 0)
    if tag != SEQ or end != len(der):
        raise Bad("not one SEQUENCE")
    kind, empty, flag, ctx = members(body, [INT, OCT, BOOL, CTX0])
    (record,) = members(ctx, [SEQ])
    header, part = members(record, [SEQ, SEQ])
    ident, critical, moment, content, host = members(header, [OCT, BOOL, UTC, SEQ, SEQ])
    name, digest, count = members(content, [PRINTABLE, OCT, INT])
    host_name, host_digest = members(host, [PRINTABLE, OCT])
    number, part_digest, part_content = members(part, [INT, OCT, OCT])
    fields = [
        ("kind", integer(kind)),
        ("empty", empty.hex().upper()),
        ("flag", boolean(flag)),
        ("id", ident.hex().upper()),
        ("critical", boolean(critical)),
        ("moment", moment.decode("ascii")),
        ("filename", name.hex().upper()),
        ("digest", digest.hex().upper()),
        ("count", integer(count)),
        ("host", host_name.hex().upper()),
        ("hostdigest", host_digest.hex().upper()),
        ("part", integer(number)),
        ("partdigest", part_digest.hex().upper()),
        ("partbytes", len(part_content)),
        ("partsha1", hashlib.sha1(part_content).hexdigest().upper() if part_content else ""),
    ]
    return fields, part_content


def main():
    parser = argparse.ArgumentParser(description="Decipher and read upload part files.")
    parser.add_argument("--id", required=True, help="terminal id in hexadecimal")
    parser.add_argument("--content", help="file that receives the content of all parts")
    parser.add_argument("parts", nargs="+")
    args = parser.parse_args()
    try:
        terminal_id = bytes.fromhex(args.id)
    except ValueError:
        sys.exit("read-upload-part: --id is not hexadecimal")
    whole = hashlib.sha1()
    size = 0
    out = open(args.content, "wb") if args.content else None
    try:
        for path in args.parts:
            with open(path, "rb") as f:
                data = f.read()
            fields, content = read_part(decipher(terminal_id, data))
            print("file=%s" % os.path.basename(path))
            for key, value in fields:
                print("%s=%s" % (key, value))
            whole.update(content)
            size += len(content)
            if out:
                out.write(content)
    except Bad as e:
        sys.exit("read-upload-part: %s: %s" % (path, e))
    finally:
        if out:
            out.close()
    print("whole=%s" % (whole.hexdigest().upper() if size else ""))
    print("wholebytes=%d" % size)


if __name__ == "__main__":
    main()
