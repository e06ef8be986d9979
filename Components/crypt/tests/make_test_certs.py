#!/usr/bin/python3
"""Makes the certificate tests' fixtures with openssl and describes them with
Python's cryptography, as an oracle of our own reading.

Usage: make_test_certs.py OUTDIR

Writes, for each of rsa, ec, noeku:  NAME.der, NAME.key (PEM), and one
oracle.txt describing them all.
"""
import datetime
import os
import subprocess
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509 import ObjectIdentifier, UnrecognizedExtension

OUT = sys.argv[1]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, body):
    return bytes([tag]) + der_len(len(body)) + body


def elements(body):
    """The TLVs of a DER body, whole."""
    out, i = [], 0
    while i < len(body):
        start = i
        i += 1
        n = body[i]
        i += 1
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(body[i:i + k], "big")
            i += k
        i += n
        out.append(body[start:i])
    return out


def body_of(tlv_bytes):
    n = tlv_bytes[1]
    if n & 0x80:
        return tlv_bytes[2 + (n & 0x7F):]
    return tlv_bytes[2:]


def add_unique_ids(der, key):
    """Re-signs the certificate with issuer and subject unique identifiers."""
    cert, = elements(der)
    tbs, alg, _sig = elements(body_of(cert))
    parts = elements(body_of(tbs))
    # version, serial, sig, issuer, validity, subject, spki, [3] extensions
    uids = [tlv(0x81, b"\x00" + bytes.fromhex("0a0b0c")), tlv(0x82, b"\x04" + bytes.fromhex("d0e0f0"))]
    new_tbs = tlv(0x30, b"".join(parts[:7] + uids + parts[7:]))
    sig = key.sign(new_tbs, padding.PKCS1v15(), hashes.SHA256())
    return tlv(0x30, new_tbs + alg + tlv(0x03, b"\x00" + sig))


def make(name, keyargs, subj, exts):
    key = os.path.join(OUT, name + ".key")
    pem = os.path.join(OUT, name + ".pem")
    conf = os.path.join(OUT, name + ".cnf")
    with open(conf, "w") as f:
        f.write("[req]\ndistinguished_name=dn\nprompt=no\n[dn]\n[ext]\n" + "\n".join(exts) + "\n")
    run("openssl", "req", "-x509", "-newkey", keyargs[0], *keyargs[1:], "-nodes", "-keyout", key, "-out", pem,
        "-subj", subj, "-set_serial", "0x010203", "-days", "400", "-sha256", "-config", conf, "-extensions", "ext")
    run("openssl", "x509", "-in", pem, "-outform", "DER", "-out", os.path.join(OUT, name + ".der"))


def describe(name):
    der = open(os.path.join(OUT, name + ".der"), "rb").read()
    c = x509.load_der_x509_certificate(der)
    return {
        "version": c.version.value,
        "serial": format(c.serial_number, "x"),
        "not_before": int(c.not_valid_before.replace(tzinfo=datetime.timezone.utc).timestamp()),
        "not_after": int(c.not_valid_after.replace(tzinfo=datetime.timezone.utc).timestamp()),
        "sig_oid": c.signature_algorithm_oid.dotted_string,
        "key_oid": "1.2.840.113549.1.1.1" if isinstance(c.public_key(), rsa.RSAPublicKey) else "1.2.840.10045.2.1",
        "signature": c.signature.hex(),
        "issuer": [[a.oid.dotted_string, a.value] for rdn in reversed(c.issuer.rdns) for a in rdn],
        "subject": [[a.oid.dotted_string, a.value] for rdn in reversed(c.subject.rdns) for a in rdn],
        "extensions": [[e.oid.dotted_string, e.critical, e.value.public_bytes().hex()] for e in c.extensions],
        "sha1": c.fingerprint(hashes.SHA1()).hex(),
        "sha256": c.fingerprint(hashes.SHA256()).hex(),
        "rsa_modulus": format(c.public_key().public_numbers().n, "x")
        if isinstance(c.public_key(), rsa.RSAPublicKey) else "",
    }


make("rsa", ["rsa:2048"], "/C=DE/O=Korvane, Test/OU=Unit/CN=rsa.example.com",
     ["subjectAltName=email:alice@example.com,DNS:a.example.com,DNS:b.example.com,IP:192.0.2.7",
      "extendedKeyUsage=serverAuth,clientAuth", "basicConstraints=critical,CA:FALSE",
      "subjectKeyIdentifier=hash", "1.2.3.4.5=ASN1:UTF8String:private"])
make("ec", ["ec", "-pkeyopt", "ec_paramgen_curve:P-256"], "/C=US/ST=Some State/O=Korvane/CN=ec.example.com",
     ["subjectAltName=DNS:ec.example.com,IP:127.0.0.1"])

# The RSA certificate once more, with unique identifiers.
rsa_key = serialization.load_pem_private_key(open(os.path.join(OUT, "rsa.key"), "rb").read(), None)
with open(os.path.join(OUT, "rsa.der"), "rb") as f:
    base = f.read()
with open(os.path.join(OUT, "rsa.der"), "wb") as f:
    f.write(add_unique_ids(base, rsa_key))

# An extended key usage that allows nothing.
now = datetime.datetime(2025, 1, 1)
eku_key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, "noeku")])
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(eku_key.public_key())
        .serial_number(7).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=3650))
        .add_extension(UnrecognizedExtension(ObjectIdentifier("2.5.29.37"), b"\x30\x00"), False)
        .sign(eku_key, hashes.SHA256()))
with open(os.path.join(OUT, "noeku.der"), "wb") as f:
    f.write(cert.public_bytes(serialization.Encoding.DER))

# One "name.field=value" line each; lists joined by "|", list items' parts by ",".
with open(os.path.join(OUT, "oracle.txt"), "w") as f:
    for n in ("rsa", "ec", "noeku"):
        for k, v in describe(n).items():
            if isinstance(v, list):
                v = "|".join(",".join(str(p).lower() if isinstance(p, bool) else str(p) for p in item) for item in v)
            f.write("%s.%s=%s\n" % (n, k, v))
