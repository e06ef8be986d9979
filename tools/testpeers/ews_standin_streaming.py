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
           the connection open: a stall that never ends),
           "envelopes": [GetStreamingEvents answers built by the stand-in,
           sent after "body" (the cuts count over both): each a list of
           notifications {"subscription": "SUB-1" (absent: the notification
           has no SubscriptionId), "events": [{"kind": "NewMailEvent" (any
           name), "timestamp": "2024-03-05T10:30:15Z", "item": ["Id",
           "ChangeKey"], "parent": [...], "old_item": [...], "old_parent":
           [...], "unread": 3}, ...]}, each value written only when given]}

Back-end cookies: {"op":"streaming", "backend":{"a@example.test":["BE-1",
"BE-2"]}} (with the failures, optional) answers each successful Subscribe
that acts as a listed mailbox (its t:ExchangeImpersonation names it,
ignoring case) with "Set-Cookie: X-BackEndOverrideCookie=<value>; path=/",
the list's next value (the last one stays); an empty list sends none.

{"op":"streaming", "list":true} also answers "open": the streamed answers
being sent at that moment (each ends once its last byte is out or its
client has gone).

Every wait ends early when the client has closed its connection, so a
cancelled poll frees its thread at once.
"""

import select
import socket
import threading
import time

STREAM_KEYS = {"body", "cuts", "delays", "stall", "hold", "close", "envelopes"}
EVENT_KEYS = {"kind", "timestamp", "item", "parent", "old_item", "old_parent", "unread"}

SOAP = "http://schemas.xmlsoap.org/soap/envelope/"
MESSAGES = "http://schemas.microsoft.com/exchange/services/2006/messages"
TYPES = "http://schemas.microsoft.com/exchange/services/2006/types"

_open_lock = threading.Lock()
_open = [0]


def open_streams():
    with _open_lock:
        return _open[0]


def _esc(v):
    return str(v).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def _id(name, v):
    return '<t:%s Id="%s" ChangeKey="%s"/>' % (name, _esc(v[0]), _esc(v[1]))


def check_envelopes(envelopes):
    if not isinstance(envelopes, list) or not all(isinstance(e, list) for e in envelopes):
        raise ValueError("stream envelopes must be lists of notifications")
    for e in envelopes:
        for n in e:
            if not isinstance(n, dict) or set(n) - {"subscription", "events"}:
                raise ValueError("a notification takes subscription and events")
            if "subscription" in n and not isinstance(n["subscription"], str):
                raise ValueError("a notification's subscription must be a text")
            for ev in n.get("events", []):
                if not isinstance(ev, dict) or set(ev) - EVENT_KEYS or not isinstance(ev.get("kind"), str):
                    raise ValueError("an event takes %s, and a kind" % ", ".join(sorted(EVENT_KEYS)))
                for k in ("item", "parent", "old_item", "old_parent"):
                    if k in ev and not (isinstance(ev[k], list) and len(ev[k]) == 2
                                        and all(isinstance(x, str) for x in ev[k])):
                        raise ValueError("an event's %s must be an id and a change key" % k)
                if "unread" in ev and not isinstance(ev["unread"], int):
                    raise ValueError("an event's unread must be a number")
                if "timestamp" in ev and not isinstance(ev["timestamp"], str):
                    raise ValueError("an event's timestamp must be a text")


def envelope_text(notifications):
    """One GetStreamingEvents answer holding the notifications, in order."""
    out = []
    for n in notifications:
        x = "<m:Notification>"
        if "subscription" in n:
            x += "<t:SubscriptionId>%s</t:SubscriptionId>" % _esc(n["subscription"])
        for ev in n.get("events", []):
            x += "<t:%s>" % ev["kind"]
            if "timestamp" in ev:
                x += "<t:TimeStamp>%s</t:TimeStamp>" % _esc(ev["timestamp"])
            for k, name in (("item", "ItemId"), ("parent", "ParentFolderId"),
                            ("old_item", "OldItemId"), ("old_parent", "OldParentFolderId")):
                if k in ev:
                    x += _id(name, ev[k])
            if "unread" in ev:
                x += "<t:UnreadCount>%d</t:UnreadCount>" % ev["unread"]
            x += "</t:%s>" % ev["kind"]
        out.append(x + "</m:Notification>")
    return ('<soap:Envelope xmlns:soap="%s"><soap:Body><m:GetStreamingEventsResponse xmlns:m="%s" xmlns:t="%s">'
            '<m:ResponseMessages><m:GetStreamingEventsResponseMessage ResponseClass="Success">'
            '<m:ResponseCode>NoError</m:ResponseCode><m:Notifications>%s</m:Notifications>'
            '</m:GetStreamingEventsResponseMessage></m:ResponseMessages></m:GetStreamingEventsResponse>'
            '</soap:Body></soap:Envelope>' % (SOAP, MESSAGES, TYPES, "".join(out)))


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
    if "envelopes" in s:
        check_envelopes(s["envelopes"])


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
    text = spec.get("body", "") + "".join(envelope_text(e) for e in spec.get("envelopes", []))
    with _open_lock:
        _open[0] += 1
    try:
        _send_stream(handler, conn, head, text, spec)
    finally:
        with _open_lock:
            _open[0] -= 1


def _send_stream(handler, conn, head, text, spec):
    try:
        handler.wfile.write(head.encode("utf-8"))
        handler.wfile.flush()
        if not wait(conn, float(spec.get("stall", 0))):
            return
        delays = spec.get("delays", [])
        for i, piece in enumerate(chunks(text.encode("utf-8"), list(spec.get("cuts", [])))):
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
        self.backend = {}  # lower-case address -> the cookie values still to give

    def start(self, fails, backend=None):
        self.__init__()
        self.on = True
        for address, values in (backend or {}).items():
            if not isinstance(values, list) or not all(isinstance(v, str) for v in values):
                raise ValueError("a mailbox's back-end cookies are a list of texts")
            self.backend[address.lower()] = list(values)
        for f in fails:
            if not isinstance(f, dict) or f.get("operation") not in ("Subscribe", "Unsubscribe") \
                    or not isinstance(f.get("at"), int) or not isinstance(f.get("code"), str):
                raise ValueError("a failure names Subscribe or Unsubscribe, at and code")
        self.fails = list(fails)

    def backend_cookie(self, doc):
        """The next back-end cookie of the mailbox a Subscribe acts as, or None."""
        acting = doc.find(".//{%s}ExchangeImpersonation/{%s}ConnectingSID/{%s}PrimarySmtpAddress" % (
            TYPES, TYPES, TYPES))
        values = self.backend.get((acting.text or "").lower()) if acting is not None else None
        if not values:
            return None
        return values.pop(0) if len(values) > 1 else values[0]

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
