#!/usr/bin/python3
"""An independent peer of the named-pipe frames, written from the frame table.

Connects to a pipe's socket as a client (hello byte 'O', answer 'C'), then
speaks the record layer: every pipe message is a 4-byte little-endian length
and the bytes. Phase 1 sends frames and unframed messages and checks the
replies to its ping and commands; phase 2 answers what the server sends and
describes each frame it read on one line of stdout. The last line is "done".
"""
import datetime
import socket
import struct
import sys

MARK = b"\x00\xff\xff\x00"
NETCHECK, PINGREQ, PINGRESP, CMDREQ, CMDRESP, DATA = range(6)
BINARY, ASTRING, UTF8 = range(3)
ANSI = "cp1252"  # the system ANSI code page of our ends


def ole_now():
    """The local time as an OLE Automation date."""
    delta = datetime.datetime.now() - datetime.datetime(1899, 12, 30)
    return delta.days + (delta.seconds + delta.microseconds / 1e6) / 86400.0


def buffer(dtype, payload):
    return struct.pack("<BI", dtype, len(payload)) + payload + b"\x00" * 4


def data_frame(dtype, payload):
    return MARK + bytes([DATA]) + buffer(dtype, payload)


def cmd_frame(kind, cid, dtype, payload):
    return MARK + bytes([kind]) + struct.pack("<q", cid) + buffer(dtype, payload)


class Peer:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(20)
        self.s.connect(path)
        self.s.sendall(b"O")
        if self.recv_exact(1) != b"C":
            raise SystemExit("not connected")

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.s.recv(n - len(out))
            if not chunk:
                raise EOFError
            out += chunk
        return out

    def send(self, message):
        self.s.sendall(struct.pack("<I", len(message)) + message)

    def read(self):
        (n,) = struct.unpack("<I", self.recv_exact(4))
        return self.recv_exact(n)


def describe(m):
    """One line per frame, by the table; unknown shapes are 'raw'."""
    n = len(m)
    if n <= 9 or m[:4] != MARK:
        return "raw len=%d hex=%s" % (n, m.hex())
    kind = m[4]
    if kind == DATA and n >= 14:
        dtype, size = struct.unpack("<BI", m[5:10])
        payload = m[10:10 + size]
        return "data len=%d type=%d size=%d payload=%s pad=%s" % (n, dtype, size, payload.hex(), m[10 + size:].hex())
    if kind in (CMDREQ, CMDRESP) and n >= 22:
        (cid,) = struct.unpack("<q", m[5:13])
        dtype, size = struct.unpack("<BI", m[13:18])
        payload = m[18:18 + size]
        return "cmd%s len=%d id=%d type=%d size=%d payload=%s pad=%s" % (
            "req" if kind == CMDREQ else "resp", n, cid, dtype, size, payload.hex(), m[18 + size:].hex())
    if kind in (PINGREQ, PINGRESP) and n == 21:
        send_on, received_on = struct.unpack("<dd", m[5:21])
        return "ping%s len=21 sendon-local=%d receivedon=%s" % (
            "req" if kind == PINGREQ else "resp", abs(send_on - ole_now()) < 5 / 86400.0, received_on)
    return "raw len=%d hex=%s" % (n, m.hex())


def phase1(p):
    """Frames and unframed messages to the server; checks its replies."""
    p.send(data_frame(UTF8, "h\u00e9 \U0001F600".encode("utf-8")))
    p.send(data_frame(ASTRING, "caf\u00e9".encode(ANSI)))
    p.send(data_frame(BINARY, b"\x00\x01"))
    p.send(data_frame(UTF8, b""))                       # 14 bytes: an empty text
    p.send(MARK + b"\x05\x00\x00\x00\x00")               # 9 bytes with the mark: raw
    p.send(b"\x00\x00\xff\xff" + bytes([DATA]) + buffer(BINARY, b"xy"))  # no mark: raw
    p.send(MARK + bytes([NETCHECK]) + struct.pack("<d", ole_now()))    # 13: dropped
    p.send(MARK + bytes([NETCHECK]) + struct.pack("<d", ole_now()) + b"!")  # 14: raw
    p.send(MARK + bytes([PINGREQ]) + b"\x00" * 15)      # 20: raw
    p.send(MARK + bytes([PINGREQ]) + b"\x00" * 17)      # 22: raw
    p.send(MARK + b"\x06" + b"\x00" * 20)               # an unknown kind: raw
    p.send(MARK + bytes([DATA]) + struct.pack("<BI", BINARY, 100) + b"abcde")  # Size past the end: raw
    send_on = 45000.25
    p.send(MARK + bytes([PINGREQ]) + struct.pack("<dd", send_on, 0.0))
    r = p.read()
    ok = len(r) == 21 and r[:4] == MARK and r[4] == PINGRESP and struct.unpack("<d", r[5:13])[0] == send_on
    received_on = struct.unpack("<d", r[13:21])[0] if len(r) == 21 else 0
    print("ping-reply ok=%d receivedon-local=%d" % (ok, abs(received_on - ole_now()) < 5 / 86400.0))
    p.send(cmd_frame(CMDREQ, 7, UTF8, b""))             # 22 bytes: a command
    print("reply " + describe(p.read()))
    p.send(cmd_frame(CMDREQ, 8, BINARY, b"ab"))
    print("reply " + describe(p.read()))
    p.send(cmd_frame(CMDREQ, 9, ASTRING, "\u00e9".encode(ANSI)))
    print("reply " + describe(p.read()))
    p.send(data_frame(UTF8, b"phase1-done"))


def phase2(p):
    """Describes and answers what the server sends, until its last ping."""
    pings = 0
    while pings < 2:
        m = p.read()
        print("got " + describe(m))
        if len(m) >= 22 and m[:4] == MARK and m[4] == CMDREQ:
            (cid,) = struct.unpack("<q", m[5:13])
            dtype, size = struct.unpack("<BI", m[13:18])
            payload = m[18:18 + size]
            if payload == b"bin":
                p.send(cmd_frame(CMDRESP, cid, BINARY, b"\x01\x02"))
            elif payload == b"ansi":
                p.send(cmd_frame(CMDRESP, cid, ASTRING, "x\u00e9".encode(ANSI)))
            elif payload == b"wrongtype":
                p.send(cmd_frame(CMDRESP, cid, BINARY, b"ok"))
            else:
                p.send(cmd_frame(CMDRESP, cid, UTF8, b"ok:" + payload))
        elif len(m) == 21 and m[:4] == MARK and m[4] == PINGREQ:
            (send_on,) = struct.unpack("<d", m[5:13])
            # 1500.7 ms later, then 1500.7 ms earlier: the result is truncated toward zero.
            shift = (1500.7 if pings == 0 else -1500.7) / 86400000.0
            p.send(MARK + bytes([PINGRESP]) + struct.pack("<dd", send_on, send_on + shift))
            pings += 1


def main():
    p = Peer(sys.argv[1])
    phase1(p)
    phase2(p)
    print("done")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
