#!/usr/bin/python3
"""Our EWS client beside a widely used one, on the same server and items.

Run by hand (not by CI, not a ctest), from anywhere:

  benchmarks/ews-peer/run.py [--build DIR] [--rounds N] [--out FILE]
      [--tasks list,fetch,create,resolve] [--clients ours,peer] [--wrap CMD]

--wrap puts a command before our client, for a profile of one task, e.g.
  --clients ours --tasks fetch --wrap "valgrind --tool=callgrind --callgrind-out-file=/tmp/cg.out"

It starts the EWS stand-in (tools/testpeers/ews_standin.py) once, gives it
one mailbox (an inbox of 10,000 messages of about 12 fields each, drafts, a
colleague to resolve) and runs interleaved rounds of four tasks, each task of
each client in a process of its own, the two clients' order swapped every
round:

  list     every message of the inbox, read page by page (subject, received,
           read), 100 rows a page (fields that the peer reads from FindItem
           itself; it asks a sender by GetItem);
  fetch    1,000 messages by id, their fields bound (the peer asks for the 12
           fields by name; ours loads the item, the server answers the same
           stored text to both);
  create   100 messages saved in the drafts with a small file attached, each
           then deleted;
  resolve  500 ResolveNames round trips of one name (latency p50 and p99).

For each it records the task's wall time and CPU as the client measures
them (logon and imports outside), the process's CPU and peak memory from
getrusage of the child (GNU time's wait4: ru_utime + ru_stime to 10 ms,
ru_maxrss), the requests the stand-in logged and the CPU it spent on them
(the server's share of the wall time), and the
machine's load average at the start and end of the run, and prints a table
of medians over the rounds (JSON of every run with --out).

Ours: benchmarks/ews-peer/ews_client.cpp, target ews_peer_client of a
Release tree configured with -DKV_BENCHMARKS=ON (--build, default
build/release of this checkout):

  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCHMARKS=ON
  cmake --build build/release -j2 --target ews_peer_client

The peer: Debian's python3-exchangelib (4.9 on bookworm), on /usr/bin/python3,
installed by hand (CI does not run this script, so it is not in
scripts/install-deps.sh):

  apt-get install python3-exchangelib time

It is configured as an application would for a known on-premises server:
the service URL, Basic credentials and the server's version given, so it
neither autodiscovers nor probes. The stand-in needs python3-lxml and the
EWS schemas (see its header).
"""

import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PY = "/usr/bin/python3"
EWS = "/EWS/Exchange.asmx"
NT = "http://schemas.microsoft.com/exchange/services/2006/types"
NM = "http://schemas.microsoft.com/exchange/services/2006/messages"

MESSAGES = 10000
FETCHED = 1000
CREATED = 100
RESOLVED = 500
PAGE = 100
OWNER = "user@example.test"
COLLEAGUE = "zoe@example.test"


def schemas():
    """The folder of the EWS schemas: $KV_EWS_SCHEMAS, else ../shared/data beside
    the repository (of its main checkout when this is a worktree)."""
    if os.environ.get("KV_EWS_SCHEMAS"):
        return os.environ["KV_EWS_SCHEMAS"]
    common = subprocess.run(["git", "-C", ROOT, "rev-parse", "--path-format=absolute", "--git-common-dir"],
                            capture_output=True, text=True).stdout.strip()
    for top in (ROOT, os.path.dirname(common) if common else ROOT):
        d = os.path.join(os.path.dirname(top), "shared/data")
        if os.path.isdir(os.path.join(d, "ews-schema-v2018")):
            return d
    raise SystemExit("no EWS schemas found: set KV_EWS_SCHEMAS")


class StandIn:
    def __init__(self, tmp):
        self.tmp = tmp
        self.ca = os.path.join(tmp, "ca.pem")
        self.certificates()
        self.proc = subprocess.Popen(
            [PY, os.path.join(ROOT, "tools/testpeers/ews_standin.py"), "--cert", os.path.join(tmp, "server.pem"),
             "--key", os.path.join(tmp, "server.key"), "--data", os.path.join(ROOT, "tools/testpeers/tests/data"),
             "--schemas", schemas()],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("READY"):
            raise SystemExit("the stand-in did not start: " + line)
        f = dict(p.split("=") for p in line.split()[1:])
        self.https = int(f["https"])
        self.url = "https://127.0.0.1:%d%s" % (self.https, EWS)
        self.control = socket.create_connection(("127.0.0.1", int(f["control"])))
        self.reader = self.control.makefile("r", encoding="utf-8")

    def certificates(self):
        d = self.tmp + "/"
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        log = open(d + "openssl.log", "w")

        def run(*a):
            subprocess.run(["openssl", *a], check=True, stdout=log, stderr=log)

        run("req", "-x509", *ec, "-keyout", d + "ca.key", "-out", self.ca, "-days", "1", "-subj", "/CN=ews-peer CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run("req", *ec, "-keyout", d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1")
        with open(d + "server.ext", "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                    "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        run("x509", "-req", "-in", d + "server.csr", "-CA", self.ca, "-CAkey", d + "ca.key", "-CAcreateserial",
            "-days", "1", "-out", d + "server.pem", "-extfile", d + "server.ext")

    def command(self, cmd):
        self.control.sendall((json.dumps(cmd) + "\n").encode("utf-8"))
        answer = json.loads(self.reader.readline())
        if not answer.get("ok"):
            raise SystemExit("stand-in: %s" % answer)
        return answer

    def cpu(self):
        """The stand-in's CPU so far (every thread), in seconds."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.control.close()
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait()


def answer(body):
    return {"status": 200, "headers": [["Content-Type", "text/xml; charset=utf-8"]], "body": body}


def envelope(operation, message):
    return ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">'
            '<s:Header><h:ServerVersionInfo MajorVersion="15" MinorVersion="1" MajorBuildNumber="2507" '
            'MinorBuildNumber="6" Version="V2017_07_11" xmlns:h="%s"/></s:Header><s:Body>'
            '<m:%sResponse xmlns:m="%s" xmlns:t="%s"><m:ResponseMessages>%s</m:ResponseMessages>'
            '</m:%sResponse></s:Body></s:Envelope>' % (NT, operation, NM, NT, message, operation))


def message(i):
    """The stored text of message i: about 12 fields beside its id, in the schema's order."""
    return ('<t:Message><t:ItemId Id="AAMkMsg%05d" ChangeKey="CK%05d"/><t:ItemClass>IPM.Note</t:ItemClass>'
            '<t:Subject>Status report %d \u2014 caf\u00e9 %s</t:Subject><t:Sensitivity>Normal</t:Sensitivity>'
            '<t:Body BodyType="Text">Report %d: everything is on track. Next steps follow in the usual '
            'place.</t:Body><t:DateTimeReceived>2026-12-%02dT%02d:%02d:00Z</t:DateTimeReceived>'
            '<t:Size>%d</t:Size><t:Importance>Normal</t:Importance>'
            '<t:DateTimeSent>2026-12-%02dT%02d:%02d:00Z</t:DateTimeSent><t:HasAttachments>false</t:HasAttachments>'
            '<t:Sender><t:Mailbox><t:Name>Sender %d</t:Name><t:EmailAddress>sender%d@example.test</t:EmailAddress>'
            '<t:RoutingType>SMTP</t:RoutingType></t:Mailbox></t:Sender>'
            '<t:ToRecipients><t:Mailbox><t:Name>Demo User</t:Name><t:EmailAddress>user@example.test'
            '</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType></t:Mailbox></t:ToRecipients>'
            '<t:From><t:Mailbox><t:Name>Sender %d</t:Name><t:EmailAddress>sender%d@example.test</t:EmailAddress>'
            '<t:RoutingType>SMTP</t:RoutingType></t:Mailbox></t:From>'
            '<t:InternetMessageId>&lt;%d@example.test&gt;</t:InternetMessageId><t:IsRead>%s</t:IsRead>'
            '</t:Message>') % (i, i, i, "\u00fc" * (i % 5), i, 1 + i % 28, i % 24, i % 60, 2000 + i,
                               1 + i % 28, i % 24, i % 60, i % 97, i % 97, i % 97, i % 97, i,
                               "true" if i % 3 else "false")


def setup(server):
    probe = envelope("ConvertId", '<m:ConvertIdResponseMessage ResponseClass="Error"><m:MessageText>Id is '
                     'malformed.</m:MessageText><m:ResponseCode>ErrorInvalidIdMalformed</m:ResponseCode>'
                     '</m:ConvertIdResponseMessage>')
    zones = envelope("GetServerTimeZones", '<m:GetServerTimeZonesResponseMessage ResponseClass="Success">'
                     '<m:ResponseCode>NoError</m:ResponseCode><m:TimeZoneDefinitions>'
                     '<t:TimeZoneDefinition Id="UTC" Name="(UTC) Coordinated Universal Time"/>'
                     '<t:TimeZoneDefinition Id="W. Europe Standard Time" Name="(UTC+01:00) Amsterdam, Berlin"/>'
                     '</m:TimeZoneDefinitions></m:GetServerTimeZonesResponseMessage>')
    server.command({"op": "rules", "path": EWS, "rules": [
        {"operation": "ConvertId", "answers": [answer(probe)]},
        {"operation": "GetServerTimeZones", "answers": [answer(zones)]}]})
    server.command({"op": "mailboxes", "owner": OWNER, "mailboxes": {
        OWNER: {"name": "Demo User", "folders": {"inbox": {"id": "inbox"}, "drafts": {"id": "drafts"},
                                                 "root": {"id": "AAMkRoot"},
                                                 "msgfolderroot": {"id": "AAMkTop"}}},
        COLLEAGUE: {"name": "Zo\u00eb \u00c5ngstr\u00f6m"}}})
    server.command({"op": "store"})
    # The folders' ids are their distinguished names, so that a find by either
    # form reaches them (the peer names the distinguished folder).
    server.command({"op": "storefind", "folders": [
        {"id": "inbox", "key": "CK-Inbox", "name": "Inbox"},
        {"id": "drafts", "key": "CK-Drafts", "name": "Drafts"}],
        "items": [{"folder": "inbox", "xml": message(i)} for i in range(MESSAGES)]})


def client_command(client, build, server, task, idsfile, wrap=""):
    args = {"list": [str(PAGE)], "fetch": [idsfile], "create": [str(CREATED)], "resolve": [str(RESOLVED), COLLEAGUE]}
    if client == "ours":
        return wrap.split() + [os.path.join(build, "benchmarks/ews_peer_client"), task, server.url, server.ca] + args[task]
    return [PY, os.path.join(HERE, "peer_client.py"), task, server.url, server.ca] + args[task]


def run_one(cmd, tmp):
    # GNU time forks the client from a process of its own size, and reports
    # the child's rusage from wait4: a fork of this driver would start the
    # client's peak memory at the driver's.
    usage = os.path.join(tmp, "usage.txt")
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", usage] + cmd, capture_output=True, text=True)
    wall = time.perf_counter() - t0
    out, err = p.stdout, p.stderr
    with open(usage) as f:
        fields = f.read().split()
    if len(fields) < 4:
        raise SystemExit("failed: %s\n%s" % (" ".join(cmd), err))
    _, utime, stime, maxrss = fields[-4:]
    ru_cpu, ru_maxrss = float(utime) + float(stime), int(maxrss)
    lines = [l for l in out.splitlines() if l.startswith("{")]
    if p.returncode != 0 or not lines:
        raise SystemExit("failed (%d): %s\n%s%s" % (p.returncode, " ".join(cmd), out, err))
    r = json.loads(lines[-1])
    r.update({"process_wall_s": wall, "process_cpu_s": ru_cpu, "maxrss_kb": ru_maxrss})
    if "lat_us" in r:
        lat = sorted(r.pop("lat_us"))
        r["p50_us"] = lat[len(lat) // 2]
        r["p99_us"] = lat[min(len(lat) - 1, len(lat) * 99 // 100)]
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--tasks", default="list,fetch,create,resolve")
    ap.add_argument("--clients", default="ours,peer")
    ap.add_argument("--out")
    ap.add_argument("--wrap", default="", help="a command put before our client, e.g. 'perf record -g -o FILE'")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="ews-peer-")
    server = StandIn(tmp)
    runs = []
    try:
        setup(server)
        idsfile = os.path.join(tmp, "ids.txt")
        with open(idsfile, "w") as f:
            # "id changekey" a line, spread over the folder.
            f.writelines("AAMkMsg%05d CK%05d\n" % (i, i) for i in range(0, MESSAGES, MESSAGES // FETCHED))
        load_start = os.getloadavg()
        print("load at start: %.2f %.2f %.2f" % load_start, flush=True)
        clients = a.clients.split(",")
        for rnd in range(a.rounds):
            for task in a.tasks.split(","):
                order = clients if (rnd % 2 == 0) else clients[::-1]
                for client in order:
                    server.command({"op": "log", "take": True})
                    server_cpu = server.cpu()
                    try:
                        r = run_one(client_command(client, a.build, server, task, idsfile, a.wrap), tmp)
                    except SystemExit:
                        # What the failed client sent, last first.
                        for e in server.command({"op": "log", "take": True})["entries"][-3:][::-1]:
                            print(e["operation"], e["body"][:3000], file=sys.stderr)
                        raise
                    r["server_cpu_s"] = server.cpu() - server_cpu
                    log = server.command({"op": "log", "take": True})["entries"]
                    bad = [e for e in log if e.get("validated") and not e.get("valid")]
                    if bad:
                        raise SystemExit("%s %s: a request failed the schemas: %s\n%s" % (
                            client, task, bad[0]["errors"], bad[0]["body"][:2000]))
                    expected = {"list": MESSAGES, "fetch": FETCHED, "create": CREATED, "resolve": RESOLVED}[task]
                    if r.get("done") != expected:
                        raise SystemExit("%s %s: %s done of %d" % (client, task, r.get("done"), expected))
                    ops = {}
                    for e in log:
                        ops[e.get("operation")] = ops.get(e.get("operation"), 0) + 1
                    r.update({"client": client, "round": rnd, "requests": len(log), "operations": ops,
                              "load": os.getloadavg()[0]})
                    runs.append(r)
                    print(json.dumps(r), flush=True)
        load_end = os.getloadavg()
        print("load at end: %.2f %.2f %.2f" % load_end)
    finally:
        server.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    report(runs, a.tasks.split(","), a.clients.split(","))
    if a.out:
        with open(a.out, "w") as f:
            json.dump({"load_start": load_start, "load_end": load_end, "runs": runs}, f, indent=1)


def report(runs, tasks, clients):
    keys = ["wall_s", "cpu_s", "process_cpu_s", "maxrss_kb", "requests", "server_cpu_s", "p50_us", "p99_us"]
    print("\nmedians over the rounds")
    print("| task | client | " + " | ".join(keys) + " |")
    med = {}
    for task in tasks:
        for client in clients:
            rs = [r for r in runs if r["task"] == task and r["client"] == client]
            if not rs:
                continue
            m = {k: statistics.median(r[k] for r in rs) for k in keys if k in rs[0]}
            med[task, client] = m
            print("| %s | %s | " % (task, client) + " | ".join(
                ("%.3f" % m[k] if isinstance(m[k], float) else str(m[k])) if k in m else "" for k in keys) + " |")
    if "ours" in clients and "peer" in clients:
        print("\nours / peer")
        for task in tasks:
            if (task, "ours") in med and (task, "peer") in med:
                o, p = med[task, "ours"], med[task, "peer"]
                print("%-8s wall %.2f  cpu %.2f  process cpu %.2f  rss %.2f" % (
                    task, o["wall_s"] / p["wall_s"], o["cpu_s"] / p["cpu_s"],
                    o["process_cpu_s"] / p["process_cpu_s"], o["maxrss_kb"] / p["maxrss_kb"]))


if __name__ == "__main__":
    main()
