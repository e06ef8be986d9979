#!/usr/bin/python3
# A stand-in OpenID Connect provider on a loopback port, for the server's
# logon tests: discovery, a key set of RS256, RS384 and RS512 keys (and an
# EC key, a key whose exponent carries a zero byte, and the RSA key of
# RFC 7515's example A.2), tokens made on request with PyJWT or over texts
# given byte for byte, an authorize endpoint that form-posts an id_token or
# a code, and a token endpoint. Every request is counted by path; the token
# endpoint keeps the last body it received. Kids named in "withheld" are left
# out of the key set, so a test can rotate keys in.
#   oidc_provider.py PORTFILE
import base64
import hashlib
import hmac
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import jwt
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa


def b64u(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def num(n):
    return n.to_bytes((n.bit_length() + 7) // 8, "big")


def unb64u(text):
    return int.from_bytes(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)), "big")


def published_key(n, e, d, p, q):
    n, e, d, p, q = (unb64u(x) for x in (n, e, d, p, q))
    return rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q), rsa.rsa_crt_iqmp(p, q),
                                 rsa.RSAPublicNumbers(e, n)).private_key()


# RFC 7515, appendix A.2
RFC7515_A2 = published_key(
    "ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL-yRT-SFd2lZS-pC"
    "gNMsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-bSf63kpaSHSXndS5z5rexMdbBYUsLA9e-KXBdQOS-UTo7WTBEMa2R2CapHg6"
    "65xsmtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5IhlJH7aGhyxXFvUK-DWNmoudF8NAco9_h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRW"
    "yuXpoQ",
    "AQAB",
    "Eq5xpGnNCivDflJsRQBXHx1hdR1k6Ulwe2JZD50LpXyWPEAeP88vLNO97IjlA7_GQ5sLKMgvfTeXZx9SE-7YwVol2NXOoAJe46sui395IW_GO-pW"
    "J1O0BkTGoVEn2bKVRUCgu-GjBVaYLU6f3l9kJfFNS3E0QbVdxzubSu3Mkqzjkn439X0M_V51gfpRLI9JYanrC4D4qAdGcopV_0ZHHzQlBjudU2Qv"
    "Xt4ehNYTCBr6XCLQUShb1juUO1ZdiYoFaFQT5Tw8bGUl_x_jTj3ccPDVZFD9pIuhLhBOneufuBiB4cS98l2SR_RQyGWSeWjnczT0QU91p1DhOVRu"
    "OopznQ",
    "4BzEEOtIpmVdVEZNCqS7baC4crd0pqnRH_5IB3jw3bcxGn6QLvnEtfdUdiYrqBdss1l58BQ3KhooKeQTa9AB0Hw_Py5PJdTJNPY8cQn7ouZ2KKDc"
    "mnPGBY5t7yLc1QlQ5xHdwW1VhvKn-nXqhJTBgIPgtldC-KDV5z-y2XDwGUc",
    "uQPEfgmVtjL0Uyyx88GZFF1fOunH3-7cepKmtH4pxhtCoHqpWmT8YAmZxaewHgHAjLYsp1ZSe7zFYHj7C6ul7TjeLQeZD_YwD66t62wDmpe_HlB-"
    "TnBA-njbglfIsRLtXlnDzQkv5dTltRJ11BKBBypeeF6689rjcJIDEz9RWdc")


KEYS = {
    "k256": ("RS256", rsa.generate_private_key(65537, 2048)),
    "k384": ("RS384", rsa.generate_private_key(65537, 2048)),
    "k512": ("RS512", rsa.generate_private_key(65537, 3072)),
    "rfc7515": ("RS256", RFC7515_A2),
}
EC_KEY = ec.generate_private_key(ec.SECP256R1())
LOCK = threading.Lock()
COUNTS = {}
STATE = {"issuer": "", "last_token_body": "", "token_answer": None, "codes": {}, "extra_claims": {}, "withheld": []}


def jwks():
    keys = []
    with LOCK:
        withheld = list(STATE["withheld"])
    for kid, (alg, k) in KEYS.items():
        if kid in withheld:
            continue
        pub = k.public_key().public_numbers()
        keys.append({"kty": "RSA", "use": "sig", "kid": kid, "alg": alg, "n": b64u(num(pub.n)), "e": b64u(num(pub.e))})
    pub = KEYS["k256"][1].public_key().public_numbers()
    # the exponent 01 00 01 with a zero byte after it
    keys.append({"kty": "RSA", "kid": "kpad", "n": b64u(num(pub.n)), "e": b64u(b"\x01\x00\x01\x00")})
    keys.append({"kty": "RSA", "use": "enc", "kid": "kenc", "n": b64u(num(pub.n)), "e": "AQAB"})
    p = EC_KEY.public_key().public_numbers()
    keys.append({"kty": "EC", "crv": "P-256", "kid": "ec1", "x": b64u(p.x.to_bytes(32, "big")),
                 "y": b64u(p.y.to_bytes(32, "big"))})
    return {"keys": keys}


def public_pem(kid):
    return KEYS[kid][1].public_key().public_bytes(serialization.Encoding.PEM,
                                                   serialization.PublicFormat.SubjectPublicKeyInfo)


def mint(req):
    if "header" in req:
        # the header and payload texts as given, signed RS256
        signing_input = b64u(req["header"].encode()) + "." + b64u(req["payload"].encode())
        key = KEYS[req.get("sign_with", "k256")][1]
        return signing_input + "." + b64u(key.sign(signing_input.encode(), padding.PKCS1v15(), hashes.SHA256()))
    alg, kid, claims = req["alg"], req.get("kid", "k256"), req["claims"]
    headers = {"kid": kid}
    if alg in ("RS256", "RS384", "RS512"):
        signer = req.get("sign_with", kid)
        key = KEYS[signer if signer in KEYS else "k256"][1]
        return jwt.encode(claims, key, algorithm=alg, headers=headers)
    if alg == "ES256":
        return jwt.encode(claims, EC_KEY, algorithm="ES256", headers=headers)
    head = b64u(json.dumps({"alg": alg, "kid": kid, "typ": "JWT"}).encode())
    body = b64u(json.dumps(claims).encode())
    if alg == "none":
        return head + "." + body + "."
    # HS256 keyed with the provider's public key text, as a confused verifier would
    mac = hmac.new(public_pem("k256"), (head + "." + body).encode(), hashlib.sha256).digest()
    return head + "." + body + "." + b64u(mac)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, ctype="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def count(self):
        path = urllib.parse.urlsplit(self.path).path
        with LOCK:
            COUNTS[path] = COUNTS.get(path, 0) + 1
        return path

    def body(self):
        n = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(n).decode()

    def do_GET(self):
        path = self.count()
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
        if path == "/.well-known/openid-configuration":
            base = STATE["issuer"]
            self.answer(200, json.dumps({"issuer": base, "jwks_uri": base + "/jwks",
                                         "authorization_endpoint": base + "/authorize",
                                         "token_endpoint": base + "/token"}))
        elif path == "/jwks":
            self.answer(200, json.dumps(jwks()))
        elif path == "/stats":
            with LOCK:
                self.answer(200, json.dumps({"counts": COUNTS, "last_token_body": STATE["last_token_body"]}))
        elif path == "/authorize":
            # the browser's form post back to the redirect URI
            claims = {"iss": STATE["issuer"], "aud": query.get("client_id", ""), "exp": int(time.time()) + 600,
                      "nonce": query.get("nonce", ""), "email": "jane@example.com", "name": "Jane"}
            with LOCK:
                claims.update(STATE["extra_claims"])
            if query.get("response_type") == "code":
                code = "code-" + query.get("state", "")[:8]
                with LOCK:
                    STATE["codes"][code] = claims
                field = '<input type="hidden" name="code" value="%s"/>' % code
            else:
                field = '<input type="hidden" name="id_token" value="%s"/>' % mint({"alg": "RS256", "claims": claims})
            page = ('<html><body><form method="post" action="%s">%s<input type="hidden" name="state" value="%s"/>'
                    '</form></body></html>') % (query.get("redirect_uri", ""), field, query.get("state", ""))
            self.answer(200, page, "text/html")
        else:
            self.answer(404, "{}")

    def do_POST(self):
        path = self.count()
        text = self.body()
        if path == "/mint":
            self.answer(200, mint(json.loads(text)), "text/plain")
        elif path == "/configure":
            with LOCK:
                STATE.update(json.loads(text))
            self.answer(200, "{}")
        elif path == "/token":
            with LOCK:
                STATE["last_token_body"] = text
                fixed = STATE["token_answer"]
            if fixed:
                self.answer(fixed["status"], fixed["body"], fixed["content_type"])
                return
            form = dict(urllib.parse.parse_qsl(text))
            claims = STATE["codes"].get(form.get("code", ""))
            if not claims:
                self.answer(400, json.dumps({"error": "invalid_grant"}))
                return
            self.answer(200, json.dumps({"access_token": "at-" + form["code"], "token_type": "Bearer",
                                         "id_token": mint({"alg": "RS256", "claims": claims})}))
        else:
            self.answer(404, "{}")


def main():
    # Go with the test process however it ends: a provider left behind keeps
    # the test runner's output pipe open.
    import ctypes
    import os
    import signal
    ctypes.CDLL(None).prctl(1, int(signal.SIGTERM))  # PR_SET_PDEATHSIG
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    STATE["issuer"] = "http://127.0.0.1:%d" % server.server_address[1]
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


main()
