#!/usr/bin/python3
"""The DER of X.500 names, by Python's cryptography, for the name tests.

Reads lines from stdin, one name each: RDNs joined by "|", an RDN's
attributes by ";", each attribute "oid:type:hex of the UTF-8 value" with type
P (PrintableString), I (IA5String) or U (UTF8String). Prints the DER of each
name in hex, one line each.
"""
import sys

from cryptography import x509
from cryptography.hazmat.primitives import serialization  # noqa: F401
from cryptography.x509.name import _ASN1Type

TYPES = {"P": _ASN1Type.PrintableString, "I": _ASN1Type.IA5String, "U": _ASN1Type.UTF8String}

for line in sys.stdin.read().splitlines():
    rdns = []
    for rdn in line.split("|") if line else []:
        attrs = []
        for a in rdn.split(";"):
            oid, t, value = a.split(":")
            attrs.append(x509.NameAttribute(x509.ObjectIdentifier(oid), bytes.fromhex(value).decode("utf-8"),
                                            TYPES[t]))
        rdns.append(x509.RelativeDistinguishedName(attrs))
    print(x509.Name(rdns).public_bytes().hex())
