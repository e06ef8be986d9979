#!/usr/bin/python3
"""The peer's side of benchmarks/ews-peer/run.py: one task through Debian's
python3-exchangelib, as an application of it would do the task.

  peer_client.py TASK URL CAFILE [ARGS...]

TASK: list PAGE | fetch IDSFILE | create N | resolve N NAME. Prints one JSON
line: {"task", "wall_s", "cpu_s", "done", "lat_us": [...] (resolve only)};
wall and CPU cover the task alone (the logon and the imports are outside).
"""
import json
import os
import resource
import sys
import time


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def main():
    task, url, cafile = sys.argv[1:4]
    args = sys.argv[4:]
    # The stand-in's CA, for requests' certificate check.
    os.environ["REQUESTS_CA_BUNDLE"] = cafile
    from exchangelib import (Account, BASIC, Build, Configuration, Credentials, DELEGATE, FileAttachment, Message,
                             Version)
    from exchangelib.properties import ItemId

    # The version is given, so no probe of the server's version is made;
    # Basic, so no guess of the authentication either.
    config = Configuration(service_endpoint=url, credentials=Credentials("u", "p"), auth_type=BASIC,
                           version=Version(build=Build(15, 1, 2507, 6)))
    account = Account("user@example.test", config=config, autodiscover=False, access_type=DELEGATE)
    out = {"task": task}
    t0, c0 = time.perf_counter(), cpu()
    if task == "list":
        page = int(args[0])
        n = 0
        qs = account.inbox.all().only("subject", "datetime_received", "is_read")
        qs.page_size = page
        for _ in qs:
            n += 1
        out["done"] = n
    elif task == "fetch":
        with open(args[0]) as f:
            ids = [ItemId(id=i, changekey=k) for i, k in (line.split() for line in f)]
        fields = ["subject", "sensitivity", "text_body", "datetime_received", "size", "importance",
                  "datetime_sent", "has_attachments", "sender", "to_recipients", "author", "message_id", "is_read"]
        n = 0
        for m in account.fetch(ids=ids, only_fields=fields):
            if isinstance(m, Exception):
                raise m
            n += 1
        out["done"] = n
    elif task == "create":
        n = int(args[0])
        drafts = account.drafts
        done = 0
        for i in range(n):
            m = Message(account=account, folder=drafts, subject="peer %d" % i, body="A small message.")
            m.attach(FileAttachment(name="note.txt", content=b"Hello from the peer.\n"))
            m.save()
            m.delete()
            done += 1
        out["done"] = done
    elif task == "resolve":
        n, name = int(args[0]), args[1]
        lat = []
        for _ in range(n):
            s = time.perf_counter()
            r = account.protocol.resolve_names(names=[name])
            lat.append((time.perf_counter() - s) * 1e6)
            if not r:
                raise RuntimeError("nothing resolved")
        out["done"] = n
        out["lat_us"] = lat
    else:
        raise SystemExit("unknown task " + task)
    out["wall_s"] = time.perf_counter() - t0
    out["cpu_s"] = cpu() - c0
    print(json.dumps(out))


main()
