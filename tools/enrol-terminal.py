#!/usr/bin/env python3
"""Writes a terminal folder (id.dat, kp.dat, kc.dat) from an RSA key and its certificate.

For tests and trials: the secret files are written here with Python's cryptography package, apart
from the engine's own code, so a folder made by this tool checks the engine's reader.

  enrol-terminal.py [--id HEX] KEY CERT FOLDER

KEY is an RSA private key (PEM or DER, PKCS #1 or PKCS #8), CERT its certificate (PEM or DER).
Without --id a new 16-byte terminal id is made. The folder is made when missing; every file is
readable by its owner only. Prints the terminal id in upper-case hexadecimal.
"""
import argparse
import os
import sys

from cryptography import x509
from cryptography.hazmat.decrepit.ciphers.algorithms import IDEA, Blowfish
from cryptography.hazmat.primitives import padding, serialization
from cryptography.hazmat.primitives.ciphers import Cipher, modes


def layer(algorithm, key, data):
    """One CBC layer: zero IV, block padding, the first 16 bytes of the zero-filled key."""
    padder = padding.PKCS7(64).padder()
    data = padder.update(data) + padder.finalize()
    key16 = (key + bytes(16))[:16]
    enc = Cipher(algorithm(key16), modes.CBC(bytes(8))).encryptor()
    return enc.update(data) + enc.finalize()


def secret_file(terminal_id, plain):
    """Outer IDEA under the id's bytes over inner Blowfish under the same bytes reversed."""
    return layer(IDEA, terminal_id, layer(Blowfish, terminal_id[::-1], plain))


def load_key(raw):
    if raw.lstrip().startswith(b"-----"):
        return serialization.load_pem_private_key(raw, password=None)
    return serialization.load_der_private_key(raw, password=None)


def load_cert(raw):
    if raw.lstrip().startswith(b"-----"):
        return x509.load_pem_x509_certificate(raw)
    return x509.load_der_x509_certificate(raw)


def write_owner_only(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.chmod(path, 0o600)


def main():
    parser = argparse.ArgumentParser(description="Write a terminal folder from a key and certificate.")
    parser.add_argument("--id", help="terminal id in hexadecimal (default: 16 new random bytes)")
    parser.add_argument("key")
    parser.add_argument("cert")
    parser.add_argument("folder")
    args = parser.parse_args()

    try:
        terminal_id = bytes.fromhex(args.id) if args.id is not None else os.urandom(16)
    except ValueError:
        sys.exit("enrol-terminal: --id is not hexadecimal")
    if not terminal_id:
        sys.exit("enrol-terminal: the terminal id is empty")
    with open(args.key, "rb") as f:
        key = load_key(f.read())
    with open(args.cert, "rb") as f:
        cert = load_cert(f.read())
    key_der = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
                                serialization.NoEncryption())
    cert_der = cert.public_bytes(serialization.Encoding.DER)

    os.makedirs(args.folder, mode=0o700, exist_ok=True)
    write_owner_only(os.path.join(args.folder, "id.dat"), terminal_id)
    write_owner_only(os.path.join(args.folder, "kp.dat"), secret_file(terminal_id, key_der))
    write_owner_only(os.path.join(args.folder, "kc.dat"), secret_file(terminal_id, cert_der))
    print(terminal_id.hex().upper())


if __name__ == "__main__":
    main()
