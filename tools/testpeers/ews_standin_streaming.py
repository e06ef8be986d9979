"""Streaming notifications in the EWS stand-in (imported by ews_standin.py).

Subscriptions. {"op":"streaming", "fail":[{"operation":"Subscribe", "at":2,
"code":"ErrorFolderNotFound"}, ...]} starts them (and forgets earlier ones);
from then on, before the rules and scripts, Subscribe answers each request
with a new id "SUB-1", "SUB-2", ... (one counter), and Unsubscribe answers
Success for an id it gave and not yet ended, ErrorSubscriptionNotFound for
any other. A failure answers the at-th request (from 1) of that operation
with ResponseClass Error and the code. Every answer carries "active": the
ids given and not ended, in order; {"op":"streaming", "list":true} only
lists them.

A streamed answer: an answer (of a script or a rule) with "stream" is sent
as one long-lived chunked HTTP answer (Content-Type text/xml; charset=utf-8):

  stream  {"body": text sent as UTF-8 (envelopes, faults, junk, whatever
           the test wrote), "cuts": [byte offsets of the body: each ends a
           chunk, in rising order; the rest of the body is the last chunk],
           "delays": [seconds to wait before each chunk, by index],
           "stall": seconds after the head with no data at all,
           "hold": seconds after the last chunk before the answer ends,
           "close": false (end the answer without its last chunk and keep
           the connection open: a stall that never ends)}

Every wait ends early when the client has closed its connection, so a
cancelled poll frees its thread at once.
"""

import select
import socket
import time

STREAM_KEYS = {"body", "cuts", "delays", "stall", "hold", "close"}


def check_stream(s):
    if not isinstance(s, dict) or set(s) - STREAM_KEYS:
        raise ValueError("stream takes %s" % ", ".join(sorted(STREAM_KEYS)))
    if not isinstance(s.get("body", ""), str):
        raise ValueError("stream body must be a text")
    cuts = s.get("cuts", [])
    if not isinstance(cuts, list) or not all(isinstance(c, int) and c >= 0 for c in cuts):
        raise ValueError("stream cuts must be byte offsets")
    if cuts != sorted(cuts):
        raise ValueError("stream cuts must rise")
    delays = s.get("delays", [])
    if not isinstance(delays, list) or not all(isinstance(d, (int, float)) and d >= 0 for d in delays):
        raise ValueError("stream delays must be seconds, not below 0")
    for k in ("stall", "hold"):
        if k in s and (not isinstance(s[k], (int, float)) or s[k] < 0):
            raise ValueError("stream %s must be seconds, not below 0" % k)
    if not isinstance(s.get("close", True), bool):
        raise ValueError("stream close must be true or false")


def chunks(data, cuts):
    """The body cut at the offsets (empty pieces dropped: a chunk of size 0 ends the answer)."""
    out, at = [], 0
    for c in cuts + [len(data)]:
        c = min(c, len(data))
        if c > at:
            out.append(data[at:c])
            at = c
    return out


def client_gone(conn):
    try:
        r, _, _ = select.select([conn], [], [], 0)
        if not r:
            return False
        return conn.recv(1, socket.MSG_PEEK) == b""
    except (OSError, ValueError):
        return True


def wait(conn, seconds):
    """False when the client closed its connection meanwhile."""
    end = time.monotonic() + seconds
    while True:
        if client_gone(conn):
            return False
        left = end - time.monotonic()
        if left <= 0:
            return True
        time.sleep(min(left, 0.02))


def send_streaming(handler, status, reason, headers, spec):
    if isinstance(headers, dict):
        headers = list(headers.items())
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    named = {k.lower() for k, _ in headers}
    for k, v in headers:
        if k.lower() not in ("content-length", "transfer-encoding"):
            head += "%s: %s\r\n" % (k, v)
    if "content-type" not in named:
        head += "Content-Type: text/xml; charset=utf-8\r\n"
    head += "Transfer-Encoding: chunked\r\n\r\n"
    conn = handler.connection
    handler.close_connection = True
    try:
        handler.wfile.write(head.encode("utf-8"))
        handler.wfile.flush()
        if not wait(conn, float(spec.get("stall", 0))):
            return
        delays = spec.get("delays", [])
        for i, piece in enumerate(chunks(spec.get("body", "").encode("utf-8"), list(spec.get("cuts", [])))):
            if i < len(delays) and not wait(conn, float(delays[i])):
                return
            handler.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            handler.wfile.flush()
        if not wait(conn, float(spec.get("hold", 0))):
            return
        if not spec.get("close", True):
            while wait(conn, 1.0):
                pass
            return
        handler.wfile.write(b"0\r\n\r\n")
        handler.wfile.flush()
    except OSError:
        pass  # the client went away: a cancelled poll


class Subscriptions:
    def __init__(self):
        self.on = False
        self.count = 0
        self.active = []
        self.fails = []
        self.counts = {}

    def start(self, fails):
        self.__init__()
        self.on = True
        for f in fails:
            if not isinstance(f, dict) or f.get("operation") not in ("Subscribe", "Unsubscribe") \
                    or not isinstance(f.get("at"), int) or not isinstance(f.get("code"), str):
                raise ValueError("a failure names Subscribe or Unsubscribe, at and code")
        self.fails = list(fails)

    def answer(self, method, operation, store_cls):
        """The answer's text for a Subscribe or Unsubscribe request."""
        n = self.counts[operation] = self.counts.get(operation, 0) + 1
        for f in self.fails:
            if f["operation"] == operation and f["at"] == n:
                return store_cls.envelope(operation, [store_cls.error(operation, f["code"], "Scripted failure.")])
        if operation == "Subscribe":
            self.count += 1
            sid = "SUB-%d" % self.count
            self.active.append(sid)
            return store_cls.envelope(operation, [store_cls.success(
                operation, "<m:SubscriptionId>%s</m:SubscriptionId><m:Watermark>W-%d</m:Watermark>" % (
                    sid, self.count))])
        sid = ""
        for el in method:
            if isinstance(el.tag, str) and el.tag.endswith("}SubscriptionId"):
                sid = el.text or ""
        if sid not in self.active:
            return store_cls.envelope(operation, [store_cls.error(
                operation, "ErrorSubscriptionNotFound", "The specified subscription was not found.")])
        self.active.remove(sid)
        return store_cls.envelope(operation, [store_cls.success(operation, "")])
