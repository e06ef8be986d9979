#!/usr/bin/python3
"""EWS stand-in server: a test peer answering HTTPS requests from scripts.

Run on Debian's /usr/bin/python3 with python3-lxml:

  ews_standin.py --cert CERT.pem --key KEY.pem [--data DIR] [--schemas DIR]

It listens on 127.0.0.1, HTTPS on one port chosen by the system and the
control channel (plain TCP) on another, then prints one line on stdout:

  READY https=<port> control=<port> pid=<pid> dns=<port>

(dns=0 when python3-dnslib is missing: no DNS server then).

and runs until it is ended (SIGTERM) or its stdin closes. Failures before
that line are printed on stderr and end it with status 2.

Schemas: --schemas, else $KV_EWS_SCHEMAS, else ../shared/data beside the
repository (the folder holding ews-schema-v2018 and ews-schema).

Control channel: one JSON object per line in, one JSON object per line out
({"ok": true, ...} or {"ok": false, "error": "..."}). Commands ("op"):

  script   {"op":"script", "path":"/EWS/Exchange.asmx", "answers":[A, ...]}
           Queues answers for a path (exact match, query string excluded).
           Each request takes the next; the last one stays for the ones after.
           An answer A (every field optional):
             status   200             reason   "OK" (else the usual text)
             headers  [["Name","Value"], ...] or {"Name": "Value"}, in
                      order (Content-Length is ours)
             body     text sent as UTF-8
             template file name under --data; {{name}} replaced from "vars"
             vars     {"name": "text"}
             delay    seconds to wait before the answer's head
             cut      bytes of the body to send before the connection is
                      closed (Content-Length still announces the whole body)
             validate false: the request is a plain one, not an EWS request
             drop     true: the connection is closed without any answer
           A path without script answers 404.
  rules    {"op":"rules", "path":"/EWS/Exchange.asmx", "rules":[R, ...]}
           Adds answer rules for a path, tried in the order added before its
           script. A rule R: "operation" (the local name of the Body's
           element, "GetItem"), "when" (optional, an XPath over the request
           with the prefixes soap, t and m, true when it selects anything or
           yields true) and "answers" (a sequence as for script: each
           matching request takes the next, the last one stays). A request
           that no rule matches goes to the path's script.
           Answers may also carry "parts" ({"Name": "file"}: each file under
           --data replaces {{Name}} before the vars do) and "echo"
           ({"Name": "XPath"}: the text the XPath gives on the request). The
           vars ItemId and ChangeKey are always set from the request's first
           t:ItemId (else empty), so a template echoes the requested id.
           Large answers: "mime" (a file, absolute or under --data): each
           {{MimeContent}} of the text becomes the file's Base64, streamed
           from the file; "chunked" (bytes): the body goes chunked in chunks
           of that size.
           An answer with "find" answers a FindItem or FindFolder by its view:
           {"rows": ["<t:Message>...</t:Message>", ...], "total": n (else the
           rows' count), "items": false (no t:Items or t:Folders at all),
           "empty_at": [offsets answered with no rows and not the last],
           "filtered": {"<restriction text>": [rows]} (the rows for a request
           whose m:Restriction has that canonical text)}. An indexed page view
           gets the rows from its Offset, at most MaxEntriesReturned, with
           TotalItemsInView, IndexedPagingOffset (the offset after the page)
           and IncludesLastItemInRange; a calendar view gets the first
           MaxEntriesReturned rows and no IndexedPagingOffset.
  log      {"op":"log"} -> {"ok":true, "entries":[E, ...]}; "take":true
           also empties the log. An entry E: method, path, headers (list of
           pairs; Authorization as scheme and user only, never the secret),
           body (text), validated (bool), valid (bool), errors (list of
           texts, each naming the element and the schema), version (the
           RequestServerVersion or null), peer (the client's port: one per
           connection), operation (the local name of the Body's element, or
           null), restriction (a find's m:Restriction as canonical text:
           Name{attr=value;...}(child,...) with local names, attributes by
           name; null without one), http (the request line's version),
           cookies (the pairs of every Cookie line, in order, duplicates kept).
  dns      {"op":"dns", "name":"_autodiscover._tcp.example.test",
           "srv":[{"priority":0, "weight":0, "port":443, "target":"host"}, ...]}
           Sets the SRV records of a name, answered in this order by the DNS
           server on UDP (python3-dnslib); "srv":[] answers with no record,
           "srv":null forgets the name. Names not set answer NXDOMAIN.
  dnslog   {"op":"dnslog"} -> {"ok":true, "names":[...]}: the names the DNS
           server was asked for, in order; "take":true also empties it.
  reset    {"op":"reset"}: no scripts, no rules, no DNS names, empty logs, no store.
  store    {"op":"store", "fail":[{"operation":"CreateAttachment", "at":2,
           "code":"ErrorInternalServerError"}, ...]}: starts an empty item
           store, before the rules and scripts: CreateItem stores each item
           with a new t:ItemId (ids and change keys from one counter) and,
           as a server does, its kind's t:ItemClass when it names none
           (IPM.Note for a t:Message),
           UpdateItem applies SetItemField and DeleteItemField and moves the
           change key on, CreateAttachment adds attachments with new ids (the
           change key moves on per attachment; a file attachment's t:Content
           is kept apart: GetItem lists it without, GetAttachment answers it),
           DeleteAttachment removes them
           (one message per id in request order; ErrorAttachmentNotFound for
           an unknown one), GetItem answers the ids it holds (the others go
           to the rules). A failure answers the at-th request (from 1) of that
           operation with ResponseClass Error and the code.
           CreateItem of a reply, reply to all or forward makes a t:Message
           from the stored item its t:ReferenceItemId names (see the block
           "Smart responses through the item store"). GetItem of a
           t:OccurrenceItemId answers from the stored series (see the block
           "Occurrences through the item store").
           "keep":true keeps the items and counts and sets only the failures.
           "tags":"0x{:04x}" (a Python format of the number) writes every
           PropertyTag of a GetItem answer so, as servers spell tags their way.
           {"op":"store", "get":"<id>"} -> {"ok":true, "item": text or null}.
  token    {"op":"token", "path":"/oauth2/token", "client_id":"app",
           "client_secret":"s" (optional), "users":{"name":"password"},
           "token":"prefix", "expires_in":3600}: an OAuth token endpoint at
           path (POST, form-encoded) for the password and client-credentials
           grants. It issues prefix-1, prefix-2, ... as JSON (token_type,
           expires_in, access_token, scope) and answers errors as JSON
           {"error", "error_description"} with 400 (401 for a wrong secret).
           Its log entries carry "form" (the parameters, secrets as "***")
           and an empty body; every entry carries "bearer": null, "issued"
           (a token it issued) or "other". {"op":"token"} ends it;
           {"op":"token","issued":true} lists the tokens in "issued".
  mailboxes {"op":"mailboxes", "mailboxes":{"a@example.test":{...}, ...}, "owner":"a@example.test",
           "roomlists":[...],
           "rooms":{...}, "fail":{"GetRooms":"ErrorAccessDenied"}}: a mailbox model that
           answers, before the rules and scripts, GetFolder by distinguished id
           (and by the folder ids it gave), ConvertId to EwsId with the owning
           mailbox, ResolveNames of its mailboxes' addresses and names,
           GetUserConfiguration "CategoryList", GetRoomLists, GetRooms,
           GetUserPhoto, and GetUserOofSettings and SetUserOofSettings over the
           settings it stores (see class Mailbox); "fail" answers every request
           of an operation with that error code.
  storefind {"op":"storefind", "folders":[{"id":"in", "key":"CK", "kind":
           "Folder", "name":"Inbox", "parent":"root", "xml":"<t:...>",
           "empty_at":[offsets], "stuck_at":[offsets], "without_rows":false}, ...], "items":[{"folder":
           "in", "xml":"<t:Message>...</t:Message>"}, ...], "filtered":{
           "<restriction text>": [ids]}}: a folder tree and items for the
           store (started if it was not, nothing dropped), kept as the
           folders and items of the "mailbox" command are; from then on it
           answers FindItem and FindFolder (see the block "FindItem and
           FindFolder from the item store"), also over the mailbox's folders.
           CreateItem files its items under m:SavedItemFolderId ("drafts"
           without one). Failures may name FindItem and FindFolder. An item
           may name a fixture in place of its xml: "file" under --data, with
           "parts" and "vars" as an answer's (a {{Name}} left over becomes
           empty). The content of a file attachment that has an id is kept
           apart, as CreateAttachment keeps it: GetAttachment answers it.
  deliver  {"op":"deliver", "address":"a@example.test", "name":"A", "folder":"<id>"}:
           a message sent to that address is also delivered into that folder
           (see the block "The owner's mailbox for the main job"), which
           also answers GetAttachment and GetMailTips.
  directory {"op":"directory", "entries":[...], "errors":{"text":"ErrorCode"}}: an
           address book (the directory and the contacts) that answers
           ResolveNames before the rules and scripts (see the block "The
           directory for name resolution"); {"op":"directory"} ends it.
  validate {"op":"validate", "body":"<soap:Envelope ...>"}: the checks of an
           EWS request, answered as a log entry's valid/errors/version.
  autodiscover {"op":"autodiscover", "mailboxes":{...}}: POX Autodiscover
           answers per mailbox, with the EXPR protocol's GroupingInformation
           and EwsUrl (see ews_standin_pox.py beside this file).
  streaming {"op":"streaming", "fail":[...]}: Subscribe and Unsubscribe
           answered with ids of a counter; answers may carry "stream", one
           long-lived chunked answer cut at chosen offsets, with delays, a
           stall, a hold; "backend" gives Subscribe answers a back-end
           cookie (see ews_standin_streaming.py beside this file).

EWS requests (every POST whose answer does not say validate false) are
checked: the body must be a SOAP 1.1 or 1.2 envelope; each Header child and
the operation element (the Body's one child) validate against the later
schema (through its wrapper.xsd); a RequestServerVersion of Exchange2010_SP2
or lower (by the order of the later schema's ExchangeVersionType) must be a
value of the older schema's ExchangeVersionType, and the request validates
against the older schema too, with the attribute as that schema fixes it. An
element that no schema declares is an error, never passed over. No
validator reaches the network: every schema is a local file.
"""

import argparse
import copy
import json
import os
import re
import shutil
import signal
import socket
import socketserver
import ssl
import sys
import tempfile
import threading
import time
import base64
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from http import HTTPStatus

from lxml import etree

import ews_standin_pox as pox
import ews_standin_streaming as streaming

NS_T = "http://schemas.microsoft.com/exchange/services/2006/types"
NS_M = "http://schemas.microsoft.com/exchange/services/2006/messages"
SOAP_NS = ("http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/2003/05/soap-envelope")
NEW_DIR = "ews-schema-v2018"
OLD_DIR = "ews-schema"


def fail(text):
    sys.stderr.write("ews_standin: %s\n" % text)
    sys.exit(2)


class LocalOnly(etree.Resolver):
    """Refuses every URL that is not a local file."""

    def resolve(self, url, pubid, context):
        if url and "://" in url and not url.startswith("file:"):
            raise etree.XMLSchemaParseError("network access refused: %s" % url)
        return None


def local_parser():
    p = etree.XMLParser(no_network=True, resolve_entities=False, load_dtd=False, huge_tree=False)
    p.resolvers.add(LocalOnly())
    return p


def load_schema(path):
    return etree.XMLSchema(etree.parse(path, local_parser()))


class Schemas:
    def __init__(self, root):
        new_dir = os.path.join(root, NEW_DIR)
        old_dir = os.path.join(root, OLD_DIR)
        for f in (os.path.join(new_dir, "wrapper.xsd"), os.path.join(new_dir, "namespace.xsd"),
                  os.path.join(old_dir, "types.xsd"), os.path.join(old_dir, "messages.xsd")):
            if not os.path.isfile(f):
                fail("schema file missing: %s (set --schemas or KV_EWS_SCHEMAS)" % f)
        self.new = load_schema(os.path.join(new_dir, "wrapper.xsd"))
        # The older types.xsd imports the xml namespace without a location: a
        # wrapper of our own imports the local one first.
        self.tmp = tempfile.mkdtemp(prefix="ews-standin-")
        wrapper = os.path.join(self.tmp, "wrapper-old.xsd")
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0"?>\n'
                    '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:wrapper">\n'
                    '  <xs:import namespace="http://www.w3.org/XML/1998/namespace" schemaLocation="%s"/>\n'
                    '  <xs:import namespace="%s" schemaLocation="%s"/>\n'
                    '  <xs:import namespace="%s" schemaLocation="%s"/>\n'
                    '</xs:schema>\n' % (
                        file_uri(os.path.join(new_dir, "namespace.xsd")),
                        NS_T, file_uri(os.path.join(old_dir, "types.xsd")),
                        NS_M, file_uri(os.path.join(old_dir, "messages.xsd"))))
        try:
            self.old = load_schema(wrapper)
        finally:
            # The schema is compiled: the wrapper is not read again.
            shutil.rmtree(self.tmp, ignore_errors=True)
        types = etree.parse(os.path.join(old_dir, "types.xsd"), local_parser())
        xs = "{http://www.w3.org/2001/XMLSchema}"
        versions = "%ssimpleType[@name='ExchangeVersionType']/%srestriction/%senumeration" % (xs, xs, xs)
        self.old_versions = [e.get("value") for e in types.iterfind(versions)]
        # The later schema lists the versions in their order: the ones up to
        # the older schema's own are the requests that schema must take.
        self.new_versions = [e.get("value") for e in etree.parse(
            os.path.join(new_dir, "types.xsd"), local_parser()).iterfind(versions)]
        fixed = types.find("%selement[@name='RequestServerVersion']//%sattribute[@name='Version']" % (xs, xs))
        self.old_fixed = fixed.get("fixed") if fixed is not None else None
        if not self.old_versions or not self.old_fixed or self.old_fixed not in self.new_versions:
            fail("the schemas' ExchangeVersionType or RequestServerVersion is not readable")

    def check(self, body):
        """(valid, errors, version) of an EWS request's body."""
        errors = []
        version = None
        try:
            doc = etree.fromstring(body, local_parser())
        except etree.XMLSyntaxError as e:
            return False, ["not well-formed XML: %s" % e], None
        # As an EWS server does: no DTD (its entities would stay unexpanded
        # and unvalidatable).
        if doc.getroottree().docinfo.doctype or doc.getroottree().docinfo.internalDTD is not None:
            return False, ["a DOCTYPE is not allowed in an EWS request"], None
        qn = etree.QName(doc)
        if qn.localname != "Envelope" or qn.namespace not in SOAP_NS:
            return False, ["the root is {%s}%s, not a SOAP Envelope" % (qn.namespace, qn.localname)], None
        env = qn.namespace
        header = doc.find("{%s}Header" % env)
        bodyel = doc.find("{%s}Body" % env)
        if bodyel is None:
            return False, ["the envelope has no Body"], None
        ops = [c for c in bodyel if isinstance(c.tag, str)]
        if len(ops) != 1:
            return False, ["the Body holds %d elements, not one operation" % len(ops)], None
        heads = [c for c in header if isinstance(c.tag, str)] if header is not None else []
        for h in heads:
            if etree.QName(h).namespace == NS_T and etree.QName(h).localname == "RequestServerVersion":
                version = h.get("Version")
        parts = heads + ops

        def against(schema, name, elements):
            for el in elements:
                q = etree.QName(el)
                if q.namespace not in (NS_T, NS_M):
                    errors.append("%s: {%s}%s is no EWS element" % (name, q.namespace, q.localname))
                    continue
                try:
                    ok = schema.validate(el)
                except etree.Error as e:
                    errors.append("%s: {%s}%s could not be validated: %s" % (name, q.namespace, q.localname, e))
                    continue
                if not ok:
                    for e in schema.error_log:
                        errors.append("%s: line %d: %s" % (name, e.line, e.message))
                    if not len(schema.error_log):
                        errors.append("%s: {%s}%s is invalid" % (name, q.namespace, q.localname))

        against(self.new, NEW_DIR, parts)
        if version in self.new_versions and \
                self.new_versions.index(version) <= self.new_versions.index(self.old_fixed):
            if version not in self.old_versions:
                errors.append("%s: RequestServerVersion Version '%s' is not a value of its ExchangeVersionType"
                              % (OLD_DIR, version))
            # The older schema fixes the attribute: validate a copy carrying it.
            old_doc = copy.deepcopy(doc)
            old_parts = [c for c in old_doc.find("{%s}Header" % env) if isinstance(c.tag, str)] + \
                [c for c in old_doc.find("{%s}Body" % env) if isinstance(c.tag, str)]
            for el in old_parts:
                if el.tag == "{%s}RequestServerVersion" % NS_T:
                    el.set("Version", self.old_fixed)
            against(self.old, OLD_DIR, old_parts)
        return not errors, errors, version


def file_uri(path):
    from urllib.parse import quote
    return "file://" + quote(os.path.abspath(path))


def redact_authorization(value):
    scheme, _, rest = value.strip().partition(" ")
    rest = rest.strip()
    if scheme.lower() == "basic":
        try:
            user = base64.b64decode(rest, validate=True).decode("utf-8", "replace").partition(":")[0]
        except Exception:
            user = "?"
        return "%s %s" % (scheme, user)
    if scheme.lower() == "digest":
        for part in rest.split(","):
            k, _, v = part.strip().partition("=")
            if k.strip().lower() == "username":
                return "%s %s" % (scheme, v.strip().strip('"'))
    return scheme


class State:
    def __init__(self, schemas, data_dir):
        self.lock = threading.Lock()
        self.scripts = {}
        self.rules = {}  # path -> [{"operation", "when", "answers"}] in the order added
        self.log = []
        self.schemas = schemas
        self.dns = {}  # lower-case name without the final dot -> SRV records
        self.dns_log = []  # the names asked for
        self.schema_lock = threading.Lock()  # one validation at a time (lxml's error log)
        self.data_dir = data_dir
        self.store = ItemStore()
        self.token = TokenEndpoint()
        self.mailbox = Mailbox()
        self.subscriptions = streaming.Subscriptions()
        self.pox = pox.Pox()

    def next_answer(self, path, request=None, operation=None):
        with self.lock:
            for rule in self.rules.get(path, []):
                if rule["operation"] != operation or request is None and rule.get("when"):
                    continue
                if rule.get("when") and not xpath_true(request, rule["when"]):
                    continue
                q = rule["answers"]
                return q.pop(0) if len(q) > 1 else q[0]
            q = self.scripts.get(path)
            if not q:
                return None
            return q.pop(0) if len(q) > 1 else q[0]

    def check(self, body):
        with self.schema_lock:
            return self.schemas.check(body)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "EWSStandIn/1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        st = self.server.state
        body = self.read_body()
        if body is None:
            self.send(400, "Bad Request", [["Content-Type", "text/plain"]], b"unreadable request body", None)
            self.close_connection = True
            return
        path = self.path.split("?", 1)[0]
        request, operation = parse_request(body)
        answer, token_form = token_answer(st, path, self.command, body)
        if answer is not None:
            request, operation, body = None, None, b""
        if answer is None and request is not None and operation in STORE_OPS:
            with st.lock:
                text = st.store.answer(request, operation) if st.store.on else None
            if text is not None:
                answer = {"status": 200, "headers": [["Content-Type", "text/xml; charset=utf-8"]], "body": text}
        if answer is None and request is not None and operation in MAILBOX_OPS:
            with st.lock:
                text = st.mailbox.answer(request, operation) if st.mailbox.on else None
            if text is not None:
                answer = {"status": 200, "headers": [["Content-Type", "text/xml; charset=utf-8"]], "body": text}
        if answer is None and request is not None and operation in ("Subscribe", "Unsubscribe"):
            with st.lock:
                if st.subscriptions.on:
                    body_el = request.find(".//{%s}Body" % SOAP_NS[0])
                    if body_el is None:
                        body_el = request.find(".//{%s}Body" % SOAP_NS[1])
                    text = st.subscriptions.answer(_kids(body_el)[0], operation, ItemStore)
                    answer = {"status": 200, "headers": [["Content-Type", "text/xml; charset=utf-8"]], "body": text}
                    cookie = st.subscriptions.backend_cookie(request) \
                        if operation == "Subscribe" and 'ResponseClass="Success"' in text else None
                    if cookie is not None:
                        answer["headers"].append(["Set-Cookie", "X-BackEndOverrideCookie=%s; path=/" % cookie])
        if answer is None:
            with st.lock:
                if st.pox.handles(path, self.command):
                    status, text = st.pox.answer(self.command, body, st.data_dir)
                    answer = {"status": status, "headers": [["Content-Type", "text/xml; charset=utf-8"]],
                              "body": text, "validate": False}
        if answer is None:
            answer = st.next_answer(path, request, operation)
        headers = []
        cookies = []
        for k, v in self.headers.items():
            if k.lower() in ("authorization", "proxy-authorization"):
                v = redact_authorization(v)
            headers.append([k, v])
            if k.lower() == "cookie":
                for c in v.split(";"):
                    if c.strip():
                        n, _, cv = c.strip().partition("=")
                        cookies.append([n, cv])
        entry = {"method": self.command, "path": self.path, "headers": headers,
                 "body": body.decode("utf-8", "replace"), "validated": False, "valid": True,
                 "errors": [], "version": None, "peer": self.client_address[1],
                 "operation": operation, "restriction": restriction_text(request),
                 "http": self.request_version, "cookies": cookies}
        with st.lock:
            entry["bearer"] = st.token.bearer(self.headers)
        if token_form is not None:
            entry["form"] = token_form
        if self.command == "POST" and (answer is None or answer.get("validate", True)):
            try:
                ok, errors, version = st.check(body)
            except Exception as e:  # never passed as valid, never a dropped connection
                ok, errors, version = False, ["the validator failed: %s: %s" % (type(e).__name__, e)], None
            entry.update(validated=True, valid=ok, errors=errors, version=version)
        with st.lock:
            st.log.append(entry)
        if answer is None:
            self.send(404, "Not Found", [["Content-Type", "text/plain"]], b"no script for this path", None)
            return
        status = int(answer.get("status", 200))
        reason = answer.get("reason")
        if reason is None:
            try:
                reason = HTTPStatus(status).phrase
            except ValueError:
                reason = ""
        text = answer.get("body", "")
        headers_out = answer.get("headers", [])
        if "find" in answer:
            text = find_answer(request, operation, answer["find"])
            headers_out = headers_out or [["Content-Type", "text/xml; charset=utf-8"]]
        if "template" in answer:
            try:
                with open(os.path.join(st.data_dir or ".", answer["template"]), encoding="utf-8") as f:
                    text = f.read()
            except OSError as e:
                text = "template not readable: %s" % e
                status, reason = 500, "Template Missing"
        for k, f in answer.get("parts", {}).items():
            try:
                with open(os.path.join(st.data_dir or ".", f), encoding="utf-8") as pf:
                    text = text.replace("{{%s}}" % k, pf.read())
            except OSError as e:
                text = "part not readable: %s" % e
                status, reason = 500, "Template Missing"
        for k, v in answer.get("vars", {}).items():
            text = text.replace("{{%s}}" % k, v)
        for k, v in echo_vars(request, answer.get("echo", {})).items():
            text = text.replace("{{%s}}" % k, xml_text(v))
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if answer.get("drop"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if "stream" in answer:
            streaming.send_streaming(self, status, reason, headers_out, answer["stream"])
            return
        if "mime" in answer or "chunked" in answer:
            self.send_stream(status, reason, headers_out, text, answer.get("mime"),
                             answer.get("chunked"), st.data_dir)
            return
        self.send(status, reason, headers_out, text.encode("utf-8"), answer.get("cut"))

    def send_stream(self, status, reason, headers, text, mime, chunked, data_dir):
        """The text with each {{MimeContent}} replaced by the Base64 of the file
        mime, streamed (never whole in memory); with chunked, in chunks of
        that many bytes."""
        pieces = [p.encode("utf-8") for p in text.split("{{MimeContent}}")] if mime else [text.encode("utf-8")]
        size = 0
        if mime:
            path = mime if os.path.isabs(mime) else os.path.join(data_dir or ".", mime)
            size = os.path.getsize(path)

        def parts():
            for i, p in enumerate(pieces):
                yield p
                if i + 1 < len(pieces):
                    with open(path, "rb") as f:
                        while True:
                            block = f.read(3 * 65536)
                            if not block:
                                break
                            yield base64.b64encode(block)

        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        if isinstance(headers, dict):
            headers = list(headers.items())
        for k, v in headers:
            if k.lower() not in ("content-length", "transfer-encoding"):
                head += "%s: %s\r\n" % (k, v)
        if chunked:
            head += "Transfer-Encoding: chunked\r\n\r\n"
        else:
            total = sum(len(p) for p in pieces) + (len(pieces) - 1) * ((size + 2) // 3 * 4)
            head += "Content-Length: %d\r\n\r\n" % total
        self.wfile.write(head.encode("utf-8"))
        if not chunked:
            for b in parts():
                self.wfile.write(b)
            self.wfile.flush()
            return
        n = max(1, int(chunked))
        pending = bytearray()
        for b in parts():
            pending += b
            if len(pending) >= n:
                out = bytearray()
                whole = len(pending) // n * n
                for i in range(0, whole, n):
                    out += b"%x\r\n" % n + pending[i:i + n] + b"\r\n"
                del pending[:whole]
                self.wfile.write(out)
        if pending:
            self.wfile.write(b"%x\r\n" % len(pending) + bytes(pending) + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def read_body(self):
        """The request's body, by its length or its chunks; None when unreadable."""
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            parts = []
            while True:
                line = self.rfile.readline(65537)
                try:
                    size = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    return None
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    return b"".join(parts)
                chunk = self.rfile.read(size)
                if len(chunk) != size:
                    return None
                parts.append(chunk)
                self.rfile.readline(3)
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            return None
        body = self.rfile.read(length) if length > 0 else b""
        return body if len(body) == max(length, 0) else None

    def send(self, status, reason, headers, data, cut):
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        if isinstance(headers, dict):
            headers = list(headers.items())
        for k, v in headers:
            if k.lower() != "content-length":
                head += "%s: %s\r\n" % (k, v)
        head += "Content-Length: %d\r\n\r\n" % len(data)
        if cut is not None:
            self.wfile.write(head.encode("utf-8"))
            self.wfile.write(data[:int(cut)])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        # Head and body in one write: two small writes meet the client's
        # delayed acknowledgement (Nagle) and cost 40 ms a keep-alive request.
        self.wfile.write(head.encode("utf-8") + data)
        self.wfile.flush()

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = handle_any


ANSWER_KEYS = {"status", "reason", "headers", "body", "template", "vars", "delay", "cut", "validate", "drop",
               "parts", "echo", "mime", "chunked", "find", "stream"}
FIND_KEYS = {"rows", "total", "items", "empty_at", "filtered"}
REQUEST_NS = {"soap": SOAP_NS[0], "soap12": SOAP_NS[1], "t": NS_T, "m": NS_M}


def parse_request(body):
    """(root, operation local name) of a SOAP request; (None, None) when it is none."""
    try:
        doc = etree.fromstring(body, local_parser())
    except (etree.XMLSyntaxError, ValueError):
        return None, None
    for env in SOAP_NS:
        b = doc.find("{%s}Body" % env)
        if b is not None:
            ops = [c for c in b if isinstance(c.tag, str)]
            return doc, etree.QName(ops[0]).localname if ops else None
    return doc, None


def xpath_true(doc, path):
    try:
        r = doc.xpath(path, namespaces=REQUEST_NS)
    except etree.XPathError:
        return False
    return bool(r) if not isinstance(r, (str, float)) else (r != "" and r != 0)


def xpath_text(doc, path):
    if doc is None:
        return ""
    try:
        r = doc.xpath(path, namespaces=REQUEST_NS)
    except etree.XPathError:
        return ""
    if isinstance(r, list):
        if not r:
            return ""
        r = r[0]
        if not isinstance(r, str):
            r = r.text or ""
    return str(r)


def echo_vars(doc, echo):
    out = {"ItemId": xpath_text(doc, "string((//t:ItemId)[1]/@Id)"),
           "ChangeKey": xpath_text(doc, "string((//t:ItemId)[1]/@ChangeKey)")}
    for k, p in echo.items():
        out[k] = xpath_text(doc, p)
    return out


def canonical(el):
    """Name{attr=value;...}(child,...): attributes by name, prefixes and namespaces left out."""
    out = etree.QName(el).localname
    attrs = sorted((etree.QName(k).localname, v) for k, v in el.attrib.items())
    if attrs:
        out += "{" + ";".join("%s=%s" % a for a in attrs) + "}"
    kids = [c for c in el if isinstance(c.tag, str)]
    if kids:
        out += "(" + ",".join(canonical(c) for c in kids) + ")"
    return out


def restriction_text(doc):
    """The canonical text of a find's m:Restriction content, or None without one."""
    if doc is None:
        return None
    r = doc.find(".//{%s}Restriction" % NS_M)
    if r is None:
        return None
    return ",".join(canonical(c) for c in r if isinstance(c.tag, str))


def find_answer(doc, operation, spec):
    """A FindItem or FindFolder answer cut from the rows by the request's view."""
    items = operation != "FindFolder"
    rows = spec.get("rows", [])
    filtered = spec.get("filtered", {})
    key = restriction_text(doc)
    if key is not None and key in filtered:
        rows = filtered[key]
    total = spec.get("total", len(rows))
    view = None
    if doc is not None:
        for name in ("IndexedPageItemView", "IndexedPageFolderView", "CalendarView"):
            view = doc.find(".//{%s}%s" % (NS_M, name))
            if view is not None:
                break

    def number(name, default):
        try:
            return max(0, int(view.get(name))) if view is not None and view.get(name) is not None else default
        except ValueError:
            return default

    limit = number("MaxEntriesReturned", len(rows))
    attrs = 'TotalItemsInView="%d"' % total
    if view is not None and etree.QName(view).localname == "CalendarView":
        page = rows[:limit]
        attrs += ' IncludesLastItemInRange="%s"' % ("true" if len(rows) <= limit else "false")
    else:
        offset = number("Offset", 0)
        page = [] if offset in spec.get("empty_at", []) else rows[offset:offset + limit]
        last = offset + len(page) >= total and offset not in spec.get("empty_at", [])
        attrs += ' IndexedPagingOffset="%d" IncludesLastItemInRange="%s"' % (offset + len(page),
                                                                            "true" if last else "false")
    container = "t:Items" if items else "t:Folders"
    inner = "<%s>%s</%s>" % (container, "".join(page), container) if spec.get("items", True) else ""
    op = operation or "FindItem"
    return ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">'
            '<s:Body><m:%sResponse xmlns:m="%s" xmlns:t="%s"><m:ResponseMessages>'
            '<m:%sResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>'
            '<m:RootFolder %s>%s</m:RootFolder></m:%sResponseMessage></m:ResponseMessages></m:%sResponse>'
            '</s:Body></s:Envelope>') % (op, NS_M, NS_T, op, attrs, inner, op, op)


def xml_text(v):
    return v.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def check_answer(a):
    """Refuses a scripted answer the server could not send."""
    if not isinstance(a, dict):
        raise ValueError("an answer is an object")
    unknown = set(a) - ANSWER_KEYS
    if unknown:
        raise ValueError("unknown answer fields: %s" % ", ".join(sorted(unknown)))
    if not isinstance(a.get("status", 200), int) or not 100 <= a.get("status", 200) <= 999:
        raise ValueError("status must be a number from 100 to 999")
    h = a.get("headers", [])
    pairs = list(h.items()) if isinstance(h, dict) else h
    if not isinstance(pairs, list) or not all(
            isinstance(p, (list, tuple)) and len(p) == 2 and all(isinstance(x, str) for x in p) for p in pairs):
        raise ValueError("headers must be name and value texts")
    if any(c in x for p in pairs for x in p for c in "\r\n"):
        raise ValueError("a header holds a line break")
    if "mime" in a and not isinstance(a["mime"], str):
        raise ValueError("mime must be a file name")
    if "chunked" in a and (not isinstance(a["chunked"], int) or a["chunked"] < 1):
        raise ValueError("chunked must be a size of 1 or more")
    if "stream" in a:
        streaming.check_stream(a["stream"])
    for k in ("reason", "body", "template"):
        if k in a and not isinstance(a[k], str):
            raise ValueError("%s must be a text" % k)
    if not all(isinstance(v, str) for v in a.get("vars", {}).values()):
        raise ValueError("vars must be texts")
    for k in ("delay", "cut"):
        if k in a and (not isinstance(a[k], (int, float)) or a[k] < 0):
            raise ValueError("%s must be a number, not below 0" % k)
    if "find" in a:
        f = a["find"]
        if not isinstance(f, dict) or set(f) - FIND_KEYS:
            raise ValueError("find takes %s" % ", ".join(sorted(FIND_KEYS)))
        if not isinstance(f.get("rows", []), list) or not all(isinstance(r, str) for r in f.get("rows", [])):
            raise ValueError("find rows must be texts")
        if not isinstance(f.get("total", 0), int) or not isinstance(f.get("items", True), bool):
            raise ValueError("find total is a number, items true or false")
        if not all(isinstance(o, int) for o in f.get("empty_at", [])):
            raise ValueError("find empty_at must be offsets")
        fl = f.get("filtered", {})
        if not isinstance(fl, dict) or not all(isinstance(v, list) and all(isinstance(r, str) for r in v)
                                                for v in fl.values()):
            raise ValueError("find filtered maps restriction texts to rows")
    for k in ("parts", "echo"):
        if k in a and (not isinstance(a[k], dict) or not all(isinstance(v, str) for v in a[k].values())):
            raise ValueError("%s must map names to texts" % k)
    for p in a.get("echo", {}).values():
        try:
            etree.XPath(p, namespaces=REQUEST_NS)
        except etree.XPathSyntaxError as e:
            raise ValueError("echo XPath %r: %s" % (p, e))


STORE_OPS = ("CreateItem", "UpdateItem", "CreateAttachment", "DeleteAttachment", "GetItem")


def _t(name):
    return "{%s}%s" % (NS_T, name)


def _m(name):
    return "{%s}%s" % (NS_M, name)


def _local(el):
    return etree.QName(el).localname


def _kids(el):
    return [c for c in el if isinstance(c.tag, str)]


def _uri_key(uri):
    """The attributes naming an extended property, as one comparable value."""
    return tuple(sorted((k, v.lower() if k in ("PropertySetId", "PropertyTag") else v)
                        for k, v in uri.attrib.items() if k != "PropertyType"))


# The item class a server gives a new item of each kind that names none.
_DEFAULT_CLASS = {"Message": "IPM.Note", "CalendarItem": "IPM.Appointment", "Contact": "IPM.Contact",
                  "DistributionList": "IPM.DistList", "Task": "IPM.Task", "PostItem": "IPM.Post"}


class ItemStore:
    """Items made by CreateItem and changed by UpdateItem, CreateAttachment and
    DeleteAttachment; GetItem answers from it for the ids it holds. Ids and
    change keys come from counters. A scripted failure answers the n-th
    request of an operation (counted from the store's start) with an error."""

    def __init__(self):
        self.on = False
        self.items = {}  # id -> item element (with its t:ItemId)
        self.counter = 0
        self.counts = {}
        self.fails = []  # {"operation", "at", "code"}
        self.tags = None  # the format of PropertyTag in GetItem answers

    def start(self, fails, keep=False, tags=None):
        if not keep:
            self.__init__()
        self.on = True
        self.fails = []
        self.tags = tags
        for f in fails:
            if not isinstance(f, dict) or f.get("operation") not in STORE_OPS or not isinstance(f.get("at"), int):
                raise ValueError("a failure needs an operation of the store and a number at")
            self.fails.append({"operation": f["operation"], "at": f["at"],
                               "code": str(f.get("code", "ErrorInternalServerError"))})

    def next_id(self, prefix):
        self.counter += 1
        return "%s%d" % (prefix, self.counter)

    def move_key(self, item):
        ident = item.find(_t("ItemId"))
        ident.set("ChangeKey", self.next_id("CK"))
        return ident

    def find_attachment(self, aid):
        for item in self.items.values():
            atts = item.find(_t("Attachments"))
            if atts is None:
                continue
            for a in _kids(atts):
                ident = a.find(_t("AttachmentId"))
                if ident is not None and ident.get("Id") == aid:
                    return item, atts, a
        return None, None, None

    def answer(self, doc, operation):
        """The answer's text, or None for a request the store leaves to the rules."""
        if operation == "GetItem":
            ids = doc.findall(".//" + _m("ItemIds") + "/" + _t("ItemId"))
            if not ids or any(i.get("Id") not in self.items for i in ids):
                return None
        n = self.counts[operation] = self.counts.get(operation, 0) + 1
        for f in self.fails:
            if f["operation"] == operation and f["at"] == n:
                return self.envelope(operation, [self.error(operation, f["code"], "Scripted failure.")])
        body = doc.find(".//{%s}Body" % SOAP_NS[0])
        if body is None:
            body = doc.find(".//{%s}Body" % SOAP_NS[1])
        method = _kids(body)[0]
        return self.envelope(operation, getattr(self, "do_" + operation)(method))

    @staticmethod
    def envelope(operation, messages):
        return ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="%s"><s:Body>'
                '<m:%sResponse xmlns:m="%s" xmlns:t="%s"><m:ResponseMessages>%s</m:ResponseMessages>'
                '</m:%sResponse></s:Body></s:Envelope>') % (SOAP_NS[0], operation, NS_M, NS_T,
                                                           "".join(messages), operation)

    @staticmethod
    def error(operation, code, text):
        return ('<m:%sResponseMessage ResponseClass="Error"><m:MessageText>%s</m:MessageText>'
                '<m:ResponseCode>%s</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey>'
                '</m:%sResponseMessage>') % (operation, xml_text(text), code, operation)

    @staticmethod
    def success(operation, inner):
        return ('<m:%sResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>%s'
                '</m:%sResponseMessage>') % (operation, inner, operation)

    @staticmethod
    def id_only(item):
        ident = item.find(_t("ItemId"))
        return '<t:%s><t:ItemId Id="%s" ChangeKey="%s"/></t:%s>' % (
            _local(item), xml_text(ident.get("Id")), xml_text(ident.get("ChangeKey")), _local(item))

    def do_CreateItem(self, method):
        out = []
        items = method.find(_m("Items"))
        for src in _kids(items) if items is not None else []:
            item = copy.deepcopy(src)
            for old in item.findall(_t("ItemId")):
                item.remove(old)
            ident = etree.Element(_t("ItemId"), Id=self.next_id("AAMkStore"), ChangeKey=self.next_id("CK"))
            at = 1 if len(item) and isinstance(item[0].tag, str) and _local(item[0]) == "MimeContent" else 0
            item.insert(at, ident)
            # A server gives every item its kind's class; clients (a folder's
            # deletion among them) ask for it.
            cls = _DEFAULT_CLASS.get(_local(item))
            if cls and item.find(_t("ItemClass")) is None:
                etree.SubElement(item, _t("ItemClass")).text = cls
                item.insert(at + 1, item[-1])
            self.items[ident.get("Id")] = item
            out.append(self.success("CreateItem", "<m:Items>%s</m:Items>" % self.id_only(item)))
        return out

    def do_GetItem(self, method):
        out = []
        for i in method.findall(_m("ItemIds") + "/" + _t("ItemId")):
            item = self.items[i.get("Id")]
            if self.tags:
                item = copy.deepcopy(item)
                for uri in item.iter(_t("ExtendedFieldURI")):
                    tag = uri.get("PropertyTag")
                    if tag is not None:
                        uri.set("PropertyTag", self.tags.format(int(tag, 0) if tag.lower().startswith("0x") else int(tag)))
            text = etree.tostring(item, encoding="unicode")
            out.append(self.success("GetItem", "<m:Items>%s</m:Items>" % text))
        return out

    @staticmethod
    def field_name(update):
        ref = _kids(update)[0]
        return _local(ref), ref

    def set_value(self, item, update):
        kind, ref = self.field_name(update)
        kids = _kids(update)
        wrapper = kids[1] if len(kids) > 1 else None
        if wrapper is None or not _kids(wrapper):
            return
        value = _kids(wrapper)[0]
        if kind == "ExtendedFieldURI":
            key = _uri_key(value.find(_t("ExtendedFieldURI")))
            for old in item.findall(_t("ExtendedProperty")):
                uri = old.find(_t("ExtendedFieldURI"))
                if uri is not None and _uri_key(uri) == key:
                    item.replace(old, copy.deepcopy(value))
                    return
            item.append(copy.deepcopy(value))
            return
        if kind == "IndexedFieldURI":
            self.set_entry(item, ref, value)
            return
        target = item
        name = ref.get("FieldURI", "").partition(":")[2]
        # A part of a compound value (t:CompleteName/t:FirstName) goes below its parent.
        if _local(value) != name and len(_kids(value)) == 1 and not value.text:
            parent = item.find(value.tag)
            if parent is None:
                parent = etree.SubElement(item, value.tag)
            target, value = parent, _kids(value)[0]
        old = target.find(value.tag)
        if old is not None:
            target.replace(old, copy.deepcopy(value))
        else:
            target.append(copy.deepcopy(value))

    # The dictionary element of each indexed field URI.
    DICTIONARIES = {"ImAddress": "ImAddresses", "PhoneNumber": "PhoneNumbers", "EmailAddress": "EmailAddresses",
                    "PhysicalAddress": "PhysicalAddresses"}

    @staticmethod
    def entry_of(holder, key):
        for e in holder.findall(_t("Entry")):
            if e.get("Key") == key:
                return e
        return None

    def set_entry(self, item, ref, value):
        """t:SetItemField of one dictionary entry: the entry of the field index's
        key is replaced (or, for a part of an address, the part in it), else
        added."""
        key = ref.get("FieldIndex")
        entries = [e for e in _kids(value) if _local(e) == "Entry" and e.get("Key") == key]
        if not entries:
            return
        new = entries[0]
        holder = item.find(value.tag)
        if holder is None:
            holder = etree.SubElement(item, value.tag)
        old = self.entry_of(holder, key)
        if old is None:
            holder.append(copy.deepcopy(new))
        elif ref.get("FieldURI", "").count(":") == 2:
            for part in _kids(new):
                had = old.find(part.tag)
                if had is not None:
                    old.replace(had, copy.deepcopy(part))
                else:
                    old.append(copy.deepcopy(part))
        else:
            holder.replace(old, copy.deepcopy(new))

    def delete_entry(self, item, ref):
        """t:DeleteItemField of one dictionary entry (or of a part of an address):
        what is left empty goes too."""
        _, _, rest = ref.get("FieldURI", "").partition(":")
        name, _, part = rest.partition(":")
        holder = item.find(_t(self.DICTIONARIES.get(name, name)))
        if holder is None:
            return
        old = self.entry_of(holder, ref.get("FieldIndex"))
        if old is None:
            return
        if part:
            for p in old.findall(_t(part)):
                old.remove(p)
            if _kids(old):
                return
        holder.remove(old)
        if not _kids(holder):
            item.remove(holder)

    def delete_value(self, item, update):
        kind, ref = self.field_name(update)
        if kind == "IndexedFieldURI":
            self.delete_entry(item, ref)
            return
        if kind == "ExtendedFieldURI":
            key = _uri_key(ref)
            for old in item.findall(_t("ExtendedProperty")):
                uri = old.find(_t("ExtendedFieldURI"))
                if uri is not None and _uri_key(uri) == key:
                    item.remove(old)
            return
        name = ref.get("FieldURI", "").partition(":")[2]
        for old in _kids(item):
            if _local(old) == name:
                item.remove(old)

    def do_UpdateItem(self, method):
        out = []
        for change in method.findall(_m("ItemChanges") + "/" + _t("ItemChange")):
            ident = change.find(_t("ItemId"))
            item = self.items.get(ident.get("Id")) if ident is not None else None
            if item is None:
                out.append(self.error("UpdateItem", "ErrorItemNotFound", "The specified object was not found in the store."))
                continue
            updates = change.find(_t("Updates"))
            for u in _kids(updates) if updates is not None else []:
                if _local(u) == "SetItemField":
                    self.set_value(item, u)
                elif _local(u) == "DeleteItemField":
                    self.delete_value(item, u)
            self.move_key(item)
            out.append(self.success("UpdateItem", "<m:Items>%s</m:Items>" % self.id_only(item)))
        return out

    def do_CreateAttachment(self, method):
        parent = method.find(_m("ParentItemId"))
        item = self.items.get(parent.get("Id")) if parent is not None else None
        atts = method.find(_m("Attachments"))
        sources = _kids(atts) if atts is not None else []
        if item is None:
            return [self.error("CreateAttachment", "ErrorItemNotFound", "The specified object was not found in the store.")
                    for _ in sources]
        out = []
        for src in sources:
            a = copy.deepcopy(src)
            for old in a.findall(_t("AttachmentId")):
                a.remove(old)
            ident = self.move_key(item)
            aid = etree.Element(_t("AttachmentId"), Id=self.next_id("AAMkAtt"), RootItemId=ident.get("Id"),
                                RootItemChangeKey=ident.get("ChangeKey"))
            a.insert(0, aid)
            content = a.find(_t("Content"))
            if content is not None and _local(a) == "FileAttachment":
                # Kept apart, as a server keeps it: GetItem lists the
                # attachment without it, GetAttachment answers it.
                self.att_content[aid.get("Id")] = content.text or ""
                a.remove(content)
            holder = item.find(_t("Attachments"))
            if holder is None:
                holder = etree.SubElement(item, _t("Attachments"))
            holder.append(a)
            out.append(self.success("CreateAttachment", '<m:Attachments><t:%s><t:AttachmentId Id="%s" RootItemId="%s" '
                                    'RootItemChangeKey="%s"/></t:%s></m:Attachments>' % (
                                        _local(a), xml_text(aid.get("Id")), xml_text(aid.get("RootItemId")),
                                        xml_text(aid.get("RootItemChangeKey")), _local(a))))
        return out

    def do_DeleteAttachment(self, method):
        out = []
        for i in method.findall(_m("AttachmentIds") + "/" + _t("AttachmentId")):
            item, holder, a = self.find_attachment(i.get("Id"))
            if a is None:
                out.append(self.error("DeleteAttachment", "ErrorAttachmentNotFound",
                                      "The attachment could not be found."))
                continue
            holder.remove(a)
            if not _kids(holder):
                item.remove(holder)
            ident = self.move_key(item)
            out.append(self.success("DeleteAttachment", '<m:RootItemId RootItemId="%s" RootItemChangeKey="%s"/>' % (
                xml_text(ident.get("Id")), xml_text(ident.get("ChangeKey")))))
        return out


# ---------------------------------------------------------------------------
# OAuth token endpoint: the password and client-credentials grants, JSON
# answers and errors. Secrets never reach the log: a token request is logged
# by its parameter names and non-secret values, and every request by whether
# its Bearer token is one this endpoint issued.

TOKEN_SECRETS = ("password", "client_secret", "refresh_token", "code", "code_verifier")


class TokenEndpoint:
    def __init__(self, cfg=None):
        cfg = cfg or {}
        self.path = cfg.get("path")
        self.client_id = cfg.get("client_id")
        self.client_secret = cfg.get("client_secret")  # None: not checked
        self.users = dict(cfg.get("users", {}))
        self.token = cfg.get("token", "standin-token")
        self.expires_in = int(cfg.get("expires_in", 3600))
        self.issued = []

    def handles(self, path, method):
        return self.path is not None and path == self.path and method == "POST"

    @staticmethod
    def error(status, code, description):
        return status, {"error": code, "error_description": description}

    def grant(self, body):
        """(status, JSON answer, logged form) of one token request."""
        from urllib.parse import parse_qs
        try:
            form = {k: v[0] for k, v in parse_qs(body.decode("utf-8"), keep_blank_values=True).items()}
        except (UnicodeDecodeError, ValueError):
            form = {}
        logged = {k: ("***" if k in TOKEN_SECRETS else v) for k, v in form.items()}
        grant = form.get("grant_type")
        if grant not in ("password", "client_credentials"):
            return self.error(400, "unsupported_grant_type",
                              "The grant type '%s' is not supported." % grant) + (logged,)
        if form.get("client_id") != self.client_id:
            return self.error(400, "invalid_client", "The application '%s' was not found." %
                              form.get("client_id")) + (logged,)
        if self.client_secret is not None and form.get("client_secret") != self.client_secret:
            return self.error(401, "invalid_client", "Invalid client secret is provided.") + (logged,)
        if grant == "password" and self.users.get(form.get("username")) != form.get("password"):
            return self.error(400, "invalid_grant",
                              "Error validating credentials due to invalid username or password.") + (logged,)
        token = "%s-%d" % (self.token, len(self.issued) + 1)
        self.issued.append(token)
        answer = {"token_type": "Bearer", "expires_in": self.expires_in, "access_token": token}
        if "scope" in form:
            answer["scope"] = form["scope"]
        return 200, answer, logged

    def bearer(self, headers):
        """None without a Bearer token; "issued" for one of ours, else "other"."""
        for k, v in headers.items():
            if k.lower() == "authorization":
                scheme, _, rest = v.strip().partition(" ")
                if scheme.lower() == "bearer":
                    # http.server reads header bytes as Latin-1; tokens are UTF-8.
                    token = rest.strip().encode("latin-1", "replace").decode("utf-8", "replace")
                    return "issued" if token in self.issued else "other"
        return None


def token_command(st, cmd):
    """{"op":"token", "path":"/oauth2/token", "client_id":"app", "client_secret":"s" (optional),
    "users":{"name":"password"}, "token":"prefix" (issued as prefix-1, prefix-2, ...),
    "expires_in":3600}: serves the endpoint at path; {"op":"token"} without path ends it.
    Answers {"ok":true, "issued":[tokens so far]}."""
    with st.lock:
        if "path" in cmd:
            st.token = TokenEndpoint(cmd)
        elif "issued" not in cmd:
            st.token = TokenEndpoint()
        return {"ok": True, "issued": list(st.token.issued)}


def token_answer(st, path, method, body):
    """(answer, logged form) when the token endpoint takes the request, else (None, None)."""
    with st.lock:
        if not st.token.handles(path, method):
            return None, None
        status, answer, logged = st.token.grant(body)
    return {"status": status, "headers": [["Content-Type", "application/json; charset=utf-8"],
                                          ["Cache-Control", "no-store"]],
            "body": json.dumps(answer), "validate": False}, logged


# --- Mailbox model: GetFolder (by distinguished id, and by the ids it gave),
# ConvertId to EwsId, ResolveNames of its owners, GetUserConfiguration
# "CategoryList", GetRoomLists, GetRooms, GetUserPhoto, GetUserOofSettings and
# SetUserOofSettings over stored settings.

MAILBOX_OPS = ("GetFolder", "ConvertId", "ResolveNames", "GetUserConfiguration", "GetRoomLists", "GetRooms",
               "GetUserPhoto", "GetUserOofSettingsRequest", "SetUserOofSettingsRequest")

OOF_FIELDS = ("OofState", "ExternalAudience", "StartTime", "EndTime", "InternalReply", "ExternalReply")


class Mailbox:
    """Mailboxes by SMTP address (lower case); the logged-on user's is
    "owner" (else the first). Each: "name", "folders" {distinguished name: {"id", "kind"
    ("Folder", "CalendarFolder", ...), "copies" (folders in the answer, 1)}},
    "categories" (the XmlData text) or "categories_file" (a file under --data,
    sent as its Base64), "photo" (Base64), "oof" {OofState, ExternalAudience,
    StartTime, EndTime, InternalReply, ExternalReply, AllowExternalOof}.
    Shared: "roomlists" [{"name", "address"}], "rooms" {list address: [...]}.
    A distinguished folder the mailbox lacks answers ErrorFolderNotFound; every distinguished folder of a
    mailbox with "nonexistent":true, named or impersonated, answers ErrorNonExistentMailbox. A
    request with an ExchangeImpersonation header of a known mailbox acts as
    that mailbox's owner (its folders without a Mailbox, its identity)."""

    def __init__(self):
        self.on = False
        self.acting = None
        self.boxes = {}
        self.order = []
        self.roomlists = []
        self.rooms = {}
        self.data_dir = None
        self.fail = {}  # operation -> error code of its next answers

    def start(self, cmd, data_dir):
        self.__init__()
        self.on = True
        self.data_dir = data_dir
        for address, box in cmd.get("mailboxes", {}).items():
            if not isinstance(box, dict):
                raise ValueError("a mailbox is an object")
            b = dict(box)
            b.setdefault("name", address)
            b.setdefault("folders", {})
            b["oof"] = dict(box.get("oof", {}))
            if "categories_file" in box:
                with open(os.path.join(data_dir or ".", box["categories_file"]), "rb") as f:
                    b["categories"] = base64.b64encode(f.read()).decode("ascii")
            self.boxes[address.lower()] = b
            self.order.append(address)
        owner = cmd.get("owner")
        if owner is not None:
            if owner.lower() not in self.boxes:
                raise ValueError("the owner must be one of the mailboxes")
            self.order.remove(next(a for a in self.order if a.lower() == owner.lower()))
            self.order.insert(0, owner)
        self.roomlists = list(cmd.get("roomlists", []))
        self.rooms = dict(cmd.get("rooms", {}))
        self.fail = dict(cmd.get("fail", {}))

    def owner(self):
        if self.acting and self.acting.lower() in self.boxes:
            return self.acting
        return self.order[0] if self.order else ""

    def box(self, address):
        return self.boxes.get((address or self.owner()).lower())

    def answer(self, doc, operation):
        method = _kids(doc.find(".//{%s}Body" % SOAP_NS[0]) if doc.find(".//{%s}Body" % SOAP_NS[0]) is not None
                       else doc.find(".//{%s}Body" % SOAP_NS[1]))[0]
        if operation in self.fail:
            return self.fault(operation, self.fail[operation])
        # A request acting as another user is answered as that user's own.
        acting = doc.find(".//{%s}ExchangeImpersonation/{%s}ConnectingSID/{%s}PrimarySmtpAddress" % (NS_T, NS_T, NS_T))
        self.acting = acting.text if acting is not None else None
        imp = doc.find(".//" + _t("ExchangeImpersonation"))
        self.impersonated = "".join(imp.itertext()).strip() if imp is not None else ""
        try:
            return getattr(self, "do_" + operation)(method)
        finally:
            self.acting = None

    @staticmethod
    def wrap(inner):
        return ('<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="%s"><s:Body>%s</s:Body></s:Envelope>'
                % (SOAP_NS[0], inner))

    @staticmethod
    def mailbox(name, address, tag="t:Mailbox"):
        return ("<%s><t:Name>%s</t:Name><t:EmailAddress>%s</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType>"
                "<t:MailboxType>Mailbox</t:MailboxType></%s>") % (tag, xml_text(name), xml_text(address), tag)

    # Operations whose response element is the message itself.
    SELF_CHECKED = ("GetRoomLists", "GetRooms", "GetUserPhoto")

    def fault(self, operation, code):
        if operation in self.SELF_CHECKED:
            return self.wrap('<m:%sResponse ResponseClass="Error" xmlns:m="%s" xmlns:t="%s"><m:MessageText>'
                             'Scripted failure.</m:MessageText><m:ResponseCode>%s</m:ResponseCode></m:%sResponse>'
                             % (operation, NS_M, NS_T, code, operation))
        if operation.endswith("Request"):
            name = operation[:-len("Request")] + "Response"
            return self.wrap('<%s xmlns="%s"><ResponseMessage ResponseClass="Error"><MessageText>Scripted failure.'
                             '</MessageText><ResponseCode>%s</ResponseCode></ResponseMessage></%s>'
                             % (name, NS_M, code, name))
        return ItemStore.envelope(operation, [ItemStore.error(operation, code, "Scripted failure.")])

    def folder_xml(self, kind, fid):
        return '<t:%s><t:FolderId Id="%s" ChangeKey="CK-%s"/><t:DisplayName>%s</t:DisplayName></t:%s>' % (
            kind, xml_text(fid), xml_text(fid), xml_text(fid), kind)

    def do_GetFolder(self, method):
        ids = method.find(_m("FolderIds"))
        out = []
        for ref in _kids(ids) if ids is not None else []:
            if _local(ref) == "DistinguishedFolderId":
                mb = ref.find(_t("Mailbox") + "/" + _t("EmailAddress"))
                box = self.box(mb.text if mb is not None else "")
                gone = self.boxes.get(getattr(self, "impersonated", "").lower()) if mb is None else box
                if gone and gone.get("nonexistent"):
                    out.append(ItemStore.error("GetFolder", "ErrorNonExistentMailbox",
                                               "The SMTP address has no mailbox associated with it."))
                    continue
                f = box["folders"].get(ref.get("Id")) if box else None
                if f is None:
                    out.append(ItemStore.error("GetFolder", "ErrorFolderNotFound",
                                               "The specified folder could not be found in the store."))
                    continue
                kind, fid, copies = f.get("kind", "Folder"), f["id"], int(f.get("copies", 1))
            else:
                found = [(b, n, f) for b in self.boxes.values() for n, f in b["folders"].items()
                         if f["id"] == ref.get("Id")]
                if not found:
                    return None  # an id of no mailbox here: left to the rules
                kind, fid, copies = found[0][2].get("kind", "Folder"), ref.get("Id"), 1
            out.append(ItemStore.success("GetFolder", "<m:Folders>%s</m:Folders>"
                                         % "".join(self.folder_xml(kind, fid) for _ in range(copies))))
        return ItemStore.envelope("GetFolder", out)

    def do_ConvertId(self, method):
        if method.get("DestinationFormat") != "EwsId":
            return None  # the logon's probe goes to the script
        out = []
        for src in _kids(method.find(_m("SourceIds"))):
            owner = None
            for address in self.order:
                if any(f["id"] == src.get("Id") for f in self.boxes[address.lower()]["folders"].values()):
                    owner = address
            if owner is None:
                out.append(ItemStore.error("ConvertId", "ErrorInvalidIdMalformed", "Id is malformed."))
                continue
            out.append(ItemStore.success("ConvertId", '<m:AlternateId xsi:type="t:AlternateIdType" '
                                         'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" Format="EwsId" '
                                         'Id="%s" Mailbox="%s"/>' % (xml_text(src.get("Id")), xml_text(owner))))
        return ItemStore.envelope("ConvertId", out)

    def do_ResolveNames(self, method):
        entry = (method.findtext(_m("UnresolvedEntry")) or "").strip().lower()
        hits = [a for a in self.order if entry in (a.lower(), self.boxes[a.lower()]["name"].lower())]
        if not hits:
            return ItemStore.envelope("ResolveNames", [ItemStore.error(
                "ResolveNames", "ErrorNameResolutionNoResults", "No results were found.")])
        res = "".join("<t:Resolution>%s</t:Resolution>" % self.mailbox(self.boxes[a.lower()]["name"], a)
                      for a in hits)
        return ItemStore.envelope("ResolveNames", [ItemStore.success("ResolveNames", (
            '<m:ResolutionSet TotalItemsInView="%d" IncludesLastItemInRange="true">%s</m:ResolutionSet>')
            % (len(hits), res))])

    def do_GetUserConfiguration(self, method):
        name = method.find(_m("UserConfigurationName"))
        box = self.box("")
        if name is None or name.get("Name") != "CategoryList" or box is None or "categories" not in box:
            return ItemStore.envelope("GetUserConfiguration", [ItemStore.error(
                "GetUserConfiguration", "ErrorItemNotFound", "The specified object was not found in the store.")])
        return ItemStore.envelope("GetUserConfiguration", [ItemStore.success("GetUserConfiguration", (
            '<m:UserConfiguration><t:UserConfigurationName Name="CategoryList"><t:DistinguishedFolderId '
            'Id="calendar"/></t:UserConfigurationName><t:ItemId Id="UC-1" ChangeKey="CK-UC-1"/>'
            '<t:XmlData>%s</t:XmlData></m:UserConfiguration>') % xml_text(box["categories"]))])

    def self_checked(self, operation, inner):
        return self.wrap('<m:%sResponse ResponseClass="Success" xmlns:m="%s" xmlns:t="%s"><m:ResponseCode>NoError'
                         '</m:ResponseCode>%s</m:%sResponse>' % (operation, NS_M, NS_T, inner, operation))

    def do_GetRoomLists(self, method):
        return self.self_checked("GetRoomLists", "<m:RoomLists>%s</m:RoomLists>" % "".join(
            self.mailbox(r.get("name", ""), r["address"], "t:Address") for r in self.roomlists))

    def do_GetRooms(self, method):
        lst = method.findtext(_m("RoomList") + "/" + _t("EmailAddress")) or ""
        rooms = self.rooms.get(lst)
        if rooms is None:
            return self.fault("GetRooms", "ErrorNameResolutionNoResults")
        return self.self_checked("GetRooms", "<m:Rooms>%s</m:Rooms>" % "".join(
            "<t:Room>%s</t:Room>" % self.mailbox(r.get("name", ""), r["address"], "t:Id") for r in rooms))

    def do_GetUserPhoto(self, method):
        box = self.box(method.findtext(_m("Email")) or "")
        if box is None or "photo" not in box:
            return self.fault("GetUserPhoto", "ErrorItemNotFound")
        return self.self_checked("GetUserPhoto", "<m:HasChanged>true</m:HasChanged><m:PictureData>%s</m:PictureData>"
                                 % box["photo"])

    def do_GetUserOofSettingsRequest(self, method):
        box = self.box(method.findtext(_t("Mailbox") + "/" + _t("Address")) or "")
        if box is None:
            return self.fault("GetUserOofSettingsRequest", "ErrorMailRecipientNotFound")
        o = box["oof"]
        inner = ""
        for k in ("OofState", "ExternalAudience"):
            if k in o:
                inner += "<%s>%s</%s>" % (k, xml_text(o[k]), k)
        if "StartTime" in o or "EndTime" in o:
            inner += "<Duration><StartTime>%s</StartTime><EndTime>%s</EndTime></Duration>" % (
                xml_text(o.get("StartTime", "")), xml_text(o.get("EndTime", "")))
        for k in ("InternalReply", "ExternalReply"):
            if k in o:
                inner += "<%s><Message>%s</Message></%s>" % (k, xml_text(o[k]), k)
        allow = "<AllowExternalOof>%s</AllowExternalOof>" % xml_text(o["AllowExternalOof"]) \
            if "AllowExternalOof" in o else ""
        return self.wrap('<GetUserOofSettingsResponse xmlns="%s"><ResponseMessage ResponseClass="Success">'
                         '<ResponseCode>NoError</ResponseCode></ResponseMessage><OofSettings xmlns="%s">%s'
                         '</OofSettings>%s</GetUserOofSettingsResponse>' % (NS_M, NS_T, inner, allow))

    def do_SetUserOofSettingsRequest(self, method):
        box = self.box(method.findtext(_t("Mailbox") + "/" + _t("Address")) or "")
        if box is None:
            return self.fault("SetUserOofSettingsRequest", "ErrorMailRecipientNotFound")
        s = method.find(_t("UserOofSettings"))
        o = {"AllowExternalOof": box["oof"]["AllowExternalOof"]} if "AllowExternalOof" in box["oof"] else {}
        for k in ("OofState", "ExternalAudience"):
            if s.find(_t(k)) is not None:
                o[k] = s.findtext(_t(k))
        d = s.find(_t("Duration"))
        if d is not None:
            o["StartTime"], o["EndTime"] = d.findtext(_t("StartTime")), d.findtext(_t("EndTime"))
        else:  # kept as the server keeps them
            for k in ("StartTime", "EndTime"):
                if k in box["oof"]:
                    o[k] = box["oof"][k]
        for k in ("InternalReply", "ExternalReply"):
            if s.find(_t(k)) is not None:
                o[k] = s.findtext(_t(k) + "/" + _t("Message")) or ""
        box["oof"] = o
        return self.wrap('<SetUserOofSettingsResponse xmlns="%s"><ResponseMessage ResponseClass="Success">'
                         '<ResponseCode>NoError</ResponseCode></ResponseMessage></SetUserOofSettingsResponse>'
                         % NS_M)


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        st = self.server.state
        for line in self.rfile:
            try:
                cmd = json.loads(line)
                out = self.run(st, cmd)
            except Exception as e:  # a bad command is answered, never fatal
                out = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
            self.wfile.write((json.dumps(out) + "\n").encode("utf-8"))
            self.wfile.flush()

    @staticmethod
    def run(st, cmd):
        op = cmd.get("op")
        if op == "script":
            answers = cmd.get("answers")
            if not isinstance(answers, list) or not answers:
                raise ValueError("script needs a list of answers")
            for a in answers:
                check_answer(a)
            with st.lock:
                st.scripts[cmd["path"]] = list(answers)
            return {"ok": True}
        if op == "rules":
            rules = cmd.get("rules")
            if not isinstance(rules, list) or not rules:
                raise ValueError("rules needs a list of rules")
            for r in rules:
                if not isinstance(r, dict) or not isinstance(r.get("operation"), str) or not r["operation"]:
                    raise ValueError("a rule needs an operation")
                if not isinstance(r.get("when", ""), str):
                    raise ValueError("when must be an XPath text")
                if r.get("when"):
                    try:
                        etree.XPath(r["when"], namespaces=REQUEST_NS)
                    except etree.XPathSyntaxError as e:
                        raise ValueError("when %r: %s" % (r["when"], e))
                if not isinstance(r.get("answers"), list) or not r["answers"]:
                    raise ValueError("a rule needs a list of answers")
                for a in r["answers"]:
                    check_answer(a)
            with st.lock:
                st.rules.setdefault(cmd["path"], []).extend(
                    {"operation": r["operation"], "when": r.get("when", ""), "answers": list(r["answers"])}
                    for r in rules)
            return {"ok": True}
        if op == "log":
            with st.lock:
                entries = list(st.log)
                if cmd.get("take"):
                    st.log.clear()
            return {"ok": True, "entries": entries}
        if op == "reset":
            with st.lock:
                st.scripts.clear()
                st.rules.clear()
                st.dns.clear()
                st.dns_log.clear()
                st.log.clear()
                st.store = ItemStore()
                st.token = TokenEndpoint()
                st.mailbox = Mailbox()
                st.subscriptions = streaming.Subscriptions()
            return {"ok": True}
        if op == "mailboxes":
            with st.lock:
                st.mailbox.start(cmd, st.data_dir)
            return {"ok": True}
        if op == "store":
            with st.lock:
                if "get" in cmd:
                    item = st.store.items.get(cmd["get"])
                    return {"ok": True, "item": None if item is None else etree.tostring(item, encoding="unicode")}
                st.store.start(cmd.get("fail", []), bool(cmd.get("keep")), cmd.get("tags"))
            return {"ok": True}
        if op == "dnslog":
            with st.lock:
                names = list(st.dns_log)
                if cmd.get("take"):
                    st.dns_log.clear()
            return {"ok": True, "names": names}
        if op == "dns":
            name = cmd.get("name")
            srv = cmd.get("srv")
            if not isinstance(name, str) or not name:
                raise ValueError("dns needs a name")
            key = name.rstrip(".").lower()
            if srv is None:
                with st.lock:
                    st.dns.pop(key, None)
                return {"ok": True}
            if not isinstance(srv, list):
                raise ValueError("srv must be a list of records")
            for r in srv:
                if not isinstance(r, dict) or not isinstance(r.get("target"), str):
                    raise ValueError("an SRV record needs a target")
                for k in ("priority", "weight", "port"):
                    if not isinstance(r.get(k, 0), int) or not 0 <= r.get(k, 0) <= 65535:
                        raise ValueError("%s must be a number from 0 to 65535" % k)
            with st.lock:
                st.dns[key] = [dict(r) for r in srv]
            return {"ok": True}
        if op == "validate":
            ok, errors, version = st.check(cmd.get("body", "").encode("utf-8"))
            return {"ok": True, "valid": ok, "errors": errors, "version": version}
        if op == "token":
            return token_command(st, cmd)
        raise ValueError("unknown op %r" % op)


class ControlServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class HTTPSServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, addr, handler, context):
        super().__init__(addr, handler)
        self.context = context

    def get_request(self):
        sock, addr = super().get_request()
        sock.settimeout(30)
        # An answer written in two records would otherwise wait for the
        # client's delayed acknowledgement (about 40 ms) before its second.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        # A client that leaves mid-handshake or mid-request is no failure of
        # ours; anything else is shown.
        if not isinstance(sys.exc_info()[1], (OSError, ssl.SSLError)):
            import traceback
            traceback.print_exc()


def start_dns(state):
    """The DNS server on UDP, answering SRV questions from state.dns; its port, or 0."""
    try:
        import dnslib
    except ImportError:
        return 0
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))

    def answer(data):
        q = dnslib.DNSRecord.parse(data)
        reply = q.reply()
        name = str(q.q.qname).rstrip(".").lower()
        with state.lock:
            state.dns_log.append(name)
            records = state.dns.get(name)
        if records is None:
            reply.header.rcode = dnslib.RCODE.NXDOMAIN
        elif q.q.qtype in (dnslib.QTYPE.SRV, dnslib.QTYPE.ANY):
            for r in records:
                reply.add_answer(dnslib.RR(q.q.qname, dnslib.QTYPE.SRV, ttl=60, rdata=dnslib.SRV(
                    r.get("priority", 0), r.get("weight", 0), r.get("port", 0), r["target"])))
        return reply.pack()

    def serve():
        while True:
            data, peer = sock.recvfrom(4096)
            try:
                out = answer(data)
            except Exception:  # a broken question is dropped, never fatal
                continue
            sock.sendto(out, peer)

    threading.Thread(target=serve, daemon=True).start()
    return sock.getsockname()[1]


# ---------------------------------------------------------------------------
# Folders in the item store: GetFolder, CreateFolder, EmptyFolder,
# DeleteFolder, CopyItem and DeleteItem, and the decoded t:MimeContent of
# each created item. Requests naming a folder or item the store does not
# hold go to the rules. Control: {"op":"mailbox", ...}:
#   "folders": ["<t:CalendarFolder><t:FolderId Id=.../>...</t:CalendarFolder>", ...]
#   "items": [{"xml": "<t:Message><t:ItemId Id=.../>...</t:Message>", "folder": "<id>"}]
#            put them into the store (started when off, nothing dropped);
#   "folder": "<id>" -> {"folder": text or null, "items": [ids in it], "folders": [child ids]};
#   "mime": "<id>", "file": "<path>" -> writes the item's decoded MIME bytes, {"size": n or null};
#   "deleted": true -> {"deleted": [{"Id", "DeleteType", "SendMeetingCancellations",
#            "AffectedTaskOccurrences"} (absent attributes null), ...]} in request order.

FOLDER_OPS = ("GetFolder", "CreateFolder", "EmptyFolder", "DeleteFolder", "CopyItem", "MoveItem", "DeleteItem")
STORE_OPS = STORE_OPS + FOLDER_OPS
FOLDER_KINDS = ("Folder", "CalendarFolder", "ContactsFolder", "SearchFolder", "TasksFolder")


def _parse_t(text):
    return _kids(etree.fromstring('<r xmlns:t="%s">%s</r>' % (NS_T, text), local_parser()))[0]


class FolderStore:
    """The folder part of ItemStore (its methods are ItemStore's)."""

    def folder_init(self):
        self.folders = {}  # id -> folder element (with its t:FolderId and t:ParentFolderId)
        self.item_folder = {}  # item id -> folder id
        self.mime = {}  # item id -> the decoded bytes of its t:MimeContent
        self.deleted = []

    def _method(self, doc):
        body = doc.find(".//{%s}Body" % SOAP_NS[0])
        if body is None:
            body = doc.find(".//{%s}Body" % SOAP_NS[1])
        return _kids(body)[0]

    def holds(self, doc, operation):
        """True when the store answers this request of one of FOLDER_OPS."""
        m = self._method(doc)
        if operation == "GetFolder" or operation in ("EmptyFolder", "DeleteFolder"):
            ids = m.findall(_m("FolderIds") + "/*")
            return bool(ids) and all(_local(i) == "FolderId" and i.get("Id") in self.folders for i in ids)
        if operation == "CreateFolder":
            p = m.find(_m("ParentFolderId") + "/" + _t("FolderId"))
            return p is not None and p.get("Id") in self.folders
        ids = m.findall(_m("ItemIds") + "/" + _t("ItemId"))
        if not ids or any(i.get("Id") not in self.items for i in ids):
            return False
        if operation in ("CopyItem", "MoveItem"):
            to = m.find(_m("ToFolderId") + "/" + _t("FolderId"))
            return to is not None and to.get("Id") in self.folders
        return True

    def subtree(self, fid):
        """fid and every folder below it."""
        out, todo = [], [fid]
        while todo:
            f = todo.pop()
            out.append(f)
            todo += [k for k, e in self.folders.items() if self.parent_of(e) == f]
        return out

    @staticmethod
    def parent_of(folder):
        p = folder.find(_t("ParentFolderId"))
        return p.get("Id") if p is not None else None

    def drop_item(self, iid):
        self.items.pop(iid, None)
        self.item_folder.pop(iid, None)
        self.mime.pop(iid, None)

    def do_GetFolder(self, method):
        out = []
        for i in method.findall(_m("FolderIds") + "/" + _t("FolderId")):
            text = etree.tostring(self.folders[i.get("Id")], encoding="unicode")
            out.append(self.success("GetFolder", "<m:Folders>%s</m:Folders>" % text))
        return out

    def do_CreateFolder(self, method):
        parent_id = method.find(_m("ParentFolderId") + "/" + _t("FolderId")).get("Id")
        parent = self.folders[parent_id]
        out = []
        for src in _kids(method.find(_m("Folders"))):
            kind = _local(src)
            f = etree.Element(_t(kind), nsmap={"t": NS_T})
            fid = self.next_id("AAMkFolder")
            etree.SubElement(f, _t("FolderId"), Id=fid, ChangeKey=self.next_id("CK"))
            etree.SubElement(f, _t("ParentFolderId"), Id=parent_id,
                             ChangeKey=parent.find(_t("FolderId")).get("ChangeKey", ""))
            name = src.find(_t("DisplayName"))
            etree.SubElement(f, _t("DisplayName")).text = name.text if name is not None else ""
            etree.SubElement(f, _t("TotalCount")).text = "0"
            etree.SubElement(f, _t("ChildFolderCount")).text = "0"
            if kind in ("Folder", "SearchFolder", "TasksFolder"):
                etree.SubElement(f, _t("UnreadCount")).text = "0"
            self.folders[fid] = f
            count = parent.find(_t("ChildFolderCount"))
            if count is not None:
                count.text = str(int(count.text or "0") + 1)
            ident = f.find(_t("FolderId"))
            out.append(self.success("CreateFolder", '<m:Folders><t:%s><t:FolderId Id="%s" ChangeKey="%s"/></t:%s>'
                                    '</m:Folders>' % (kind, xml_text(fid), xml_text(ident.get("ChangeKey")), kind)))
        return out

    def do_EmptyFolder(self, method):
        subs = method.get("DeleteSubFolders") in ("true", "1")
        out = []
        for i in method.findall(_m("FolderIds") + "/" + _t("FolderId")):
            fid = i.get("Id")
            below = [f for f in self.subtree(fid) if f != fid] if subs else []
            for iid in [k for k, f in self.item_folder.items() if f == fid or f in below]:
                self.drop_item(iid)
            for f in below:
                self.folders.pop(f, None)
            out.append(self.success("EmptyFolder", ""))
        return out

    def do_DeleteFolder(self, method):
        out = []
        for i in method.findall(_m("FolderIds") + "/" + _t("FolderId")):
            gone = self.subtree(i.get("Id"))
            for iid in [k for k, f in self.item_folder.items() if f in gone]:
                self.drop_item(iid)
            for f in gone:
                self.folders.pop(f, None)
            out.append(self.success("DeleteFolder", ""))
        return out

    def do_CopyItem(self, method):
        to = method.find(_m("ToFolderId") + "/" + _t("FolderId")).get("Id")
        out = []
        for i in method.findall(_m("ItemIds") + "/" + _t("ItemId")):
            item = copy.deepcopy(self.items[i.get("Id")])
            ident = item.find(_t("ItemId"))
            ident.set("Id", self.next_id("AAMkStore"))
            ident.set("ChangeKey", self.next_id("CK"))
            self.items[ident.get("Id")] = item
            self.item_folder[ident.get("Id")] = to
            if i.get("Id") in self.mime:
                self.mime[ident.get("Id")] = self.mime[i.get("Id")]
            out.append(self.success("CopyItem", "<m:Items>%s</m:Items>" % self.id_only(item)))
        return out

    def do_MoveItem(self, method):
        """The item goes to the folder under a new id, as the server gives it."""
        to = method.find(_m("ToFolderId") + "/" + _t("FolderId")).get("Id")
        out = []
        for i in method.findall(_m("ItemIds") + "/" + _t("ItemId")):
            old = i.get("Id")
            item = self.items[old]
            ident = item.find(_t("ItemId"))
            ident.set("Id", self.next_id("AAMkStore"))
            ident.set("ChangeKey", self.next_id("CK"))
            self.items[ident.get("Id")] = item
            self.item_folder[ident.get("Id")] = to
            if old in self.mime:
                self.mime[ident.get("Id")] = self.mime[old]
            self.drop_item(old)
            out.append(self.success("MoveItem", "<m:Items>%s</m:Items>" % self.id_only(item)))
        return out

    def do_DeleteItem(self, method):
        out = []
        for i in method.findall(_m("ItemIds") + "/" + _t("ItemId")):
            self.deleted.append({"Id": i.get("Id"), "DeleteType": method.get("DeleteType"),
                                 "SendMeetingCancellations": method.get("SendMeetingCancellations"),
                                 "AffectedTaskOccurrences": method.get("AffectedTaskOccurrences")})
            self.drop_item(i.get("Id"))
            out.append(self.success("DeleteItem", ""))
        return out

    def created(self, method, before):
        """After a CreateItem: the new items' folder and decoded MIME content."""
        saved = method.find(_m("SavedItemFolderId") + "/" + _t("FolderId"))
        for iid in [k for k in self.items if k not in before]:
            if saved is not None:
                self.item_folder[iid] = saved.get("Id")
            mime = self.items[iid].find(_t("MimeContent"))
            if mime is not None:
                self.mime[iid] = base64.b64decode(mime.text or "", validate=True)

    def put(self, cmd):
        if not self.on:
            self.start([], keep=True)
        for text in cmd.get("folders", []):
            f = _parse_t(text)
            if _local(f) not in FOLDER_KINDS or f.find(_t("FolderId")) is None:
                raise ValueError("a folder is one of %s with its t:FolderId" % ", ".join(FOLDER_KINDS))
            self.folders[f.find(_t("FolderId")).get("Id")] = f
        for it in cmd.get("items", []):
            item = _parse_t(it["xml"])
            ident = item.find(_t("ItemId"))
            if ident is None:
                raise ValueError("an item needs its t:ItemId")
            self.items[ident.get("Id")] = item
            if it.get("folder"):
                self.item_folder[ident.get("Id")] = it["folder"]


for _name, _fn in list(vars(FolderStore).items()):
    if not _name.startswith("__"):
        setattr(ItemStore, _name, _fn)

_item_store_init = ItemStore.__init__
_item_store_answer = ItemStore.answer
_item_store_create = ItemStore.do_CreateItem


def _store_init(self):
    _item_store_init(self)
    self.folder_init()


def _store_answer(self, doc, operation):
    if operation in FOLDER_OPS and not self.holds(doc, operation):
        return None
    return _item_store_answer(self, doc, operation)


def _store_create(self, method):
    before = set(self.items)
    out = _item_store_create(self, method)
    self.created(method, before)
    return out


ItemStore.__init__ = _store_init
ItemStore.answer = _store_answer
ItemStore.do_CreateItem = _store_create

_control_run = ControlHandler.run


def _mailbox_command(st, cmd):
    with st.lock:
        s = st.store
        if "folders" in cmd or "items" in cmd:
            s.put(cmd)
        out = {"ok": True}
        if "folder" in cmd:
            f = s.folders.get(cmd["folder"])
            out["folder"] = None if f is None else etree.tostring(f, encoding="unicode")
            out["items"] = [k for k, v in s.item_folder.items() if v == cmd["folder"] and k in s.items]
            out["folders"] = [k for k, e in s.folders.items() if s.parent_of(e) == cmd["folder"]]
        if "mime" in cmd:
            data = s.mime.get(cmd["mime"])
            out["size"] = None if data is None else len(data)
            if data is not None and cmd.get("file"):
                with open(cmd["file"], "wb") as fh:
                    fh.write(data)
        if cmd.get("deleted"):
            out["deleted"] = list(s.deleted)
        return out


def _run(st, cmd):
    if cmd.get("op") == "mailbox":
        return _mailbox_command(st, cmd)
    return _control_run(st, cmd)


ControlHandler.run = staticmethod(_run)


# ---------------------------------------------------------------------------
# Sending through the item store: CreateItem with MessageDisposition
# "SendOnly" or "SendAndSaveCopy", and SendItem (SaveItemToFolder,
# SavedItemFolderId). A sent message with a copy saved is kept in the folder
# m:SavedItemFolderId names (a t:FolderId's Id or a t:DistinguishedFolderId's
# Id), Sent Items ("sentitems") without one; sent without a copy it leaves
# the store. The answers hold no items (CreateItem's m:Items is empty).
# SendItem of an id the store does not hold answers ErrorItemNotFound.
# Control: {"op":"sent"} -> {"ok":true, "sent":[{"Id": the stored copy's id or
# null, "folder": its folder or null, "operation", "disposition"
# (MessageDisposition or SaveItemToFolder), "xml": the item as sent}, ...]}
# in the order sent; "take":true also empties the list.

STORE_OPS = STORE_OPS + ("SendItem",)


def _send_folder(method):
    saved = method.find(_m("SavedItemFolderId"))
    if saved is not None:
        for f in _kids(saved):
            if f.get("Id"):
                return f.get("Id")
    return "sentitems"


_send_store_init = ItemStore.__init__
_send_store_create = ItemStore.do_CreateItem


def _send_init(self):
    _send_store_init(self)
    self.sent = []


def _send_create(self, method):
    disposition = method.get("MessageDisposition")
    if disposition not in ("SendOnly", "SendAndSaveCopy"):
        return _send_store_create(self, method)
    out = []
    items = method.find(_m("Items"))
    for src in _kids(items) if items is not None else []:
        entry = {"Id": None, "folder": None, "operation": "CreateItem", "disposition": disposition,
                 "xml": etree.tostring(src, encoding="unicode")}
        if disposition == "SendAndSaveCopy":
            item = copy.deepcopy(src)
            for old in item.findall(_t("ItemId")):
                item.remove(old)
            ident = etree.Element(_t("ItemId"), Id=self.next_id("AAMkSent"), ChangeKey=self.next_id("CK"))
            at = 1 if len(item) and isinstance(item[0].tag, str) and _local(item[0]) == "MimeContent" else 0
            item.insert(at, ident)
            self.items[ident.get("Id")] = item
            self.item_folder[ident.get("Id")] = _send_folder(method)
            entry["Id"], entry["folder"] = ident.get("Id"), self.item_folder[ident.get("Id")]
        self.sent.append(entry)
        out.append(self.success("CreateItem", "<m:Items/>"))
    return out


def _do_send_item(self, method):
    out = []
    keep = method.get("SaveItemToFolder") in ("true", "1")
    for i in method.findall(_m("ItemIds") + "/" + _t("ItemId")):
        item = self.items.get(i.get("Id"))
        if item is None:
            out.append(self.error("SendItem", "ErrorItemNotFound", "The specified object was not found in the store."))
            continue
        entry = {"Id": None, "folder": None, "operation": "SendItem", "disposition": method.get("SaveItemToFolder"),
                 "xml": etree.tostring(item, encoding="unicode")}
        if keep:
            self.item_folder[i.get("Id")] = _send_folder(method)
            self.move_key(item)
            entry["Id"], entry["folder"] = i.get("Id"), self.item_folder[i.get("Id")]
        else:
            self.drop_item(i.get("Id"))
        self.sent.append(entry)
        out.append(self.success("SendItem", ""))
    return out


ItemStore.__init__ = _send_init
ItemStore.do_CreateItem = _send_create
ItemStore.do_SendItem = _do_send_item

_send_control_run = ControlHandler.run


def _send_run(st, cmd):
    if cmd.get("op") == "sent":
        with st.lock:
            out = list(getattr(st.store, "sent", []))
            if cmd.get("take"):
                st.store.sent.clear()
        return {"ok": True, "sent": out}
    return _send_control_run(st, cmd)


ControlHandler.run = staticmethod(_send_run)


def schema_root(arg):
    if arg:
        return arg
    env = os.environ.get("KV_EWS_SCHEMAS")
    if env:
        return env
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    return os.path.join(os.path.dirname(repo), "shared", "data")


# ---------------------------------------------------------------------------
# FindItem and FindFolder from the item store. They read the one folder model
# of the block "Folders in the item store": folders (t:FolderId and
# t:ParentFolderId), items and item_folder, so a folder made by CreateFolder
# is found, and a copy or deletion shows in the next find. What only finds
# need is kept here by folder id: find_flags (empty_at, stuck_at, without_rows) and the
# ids that a restriction's canonical text picks (filtered). The "storefind"
# command gives a folder tree ("folders": id, key, kind, name, parent, xml,
# empty_at, stuck_at, without_rows), items put into its folders ("items": folder, xml)
# and "filtered". Once the store holds a folder, finds are answered from it:
# the rows of the parent folders (one level, as Traversal="Shallow" asks) in
# the order they came, shaped by the base shape and t:AdditionalProperties,
# cut by the page view; an unknown parent is ErrorFolderNotFound. A
# restriction without scripted ids is logged but not evaluated: every row
# answers it. CreateItem files a new item under the Id of its
# m:SavedItemFolderId's folder (a distinguished one by its name), "drafts"
# without one.

STORE_OPS = STORE_OPS + ("FindItem", "FindFolder")
_FIND_SKIPPED = ("MimeContent", "Body", "Attachments", "UniqueBody", "NormalizedBody", "TextBody")
_find_prev_init = ItemStore.__init__
_find_prev_answer = ItemStore.answer
_find_prev_create = ItemStore.do_CreateItem
_find_prev_run = ControlHandler.run


def _find_store_init(self):
    _find_prev_init(self)
    self.find_flags = {}  # folder id -> {"empty_at", "stuck_at", "without_rows"}
    self.filtered = {}  # canonical restriction text -> ids


def _find_store_answer(self, doc, operation):
    if operation in ("FindItem", "FindFolder") and not self.folders:
        return None
    return _find_prev_answer(self, doc, operation)


def _find_store_create(self, method):
    before = set(self.items)
    out = _find_prev_create(self, method)
    target = method.find(_m("SavedItemFolderId"))
    ref = _kids(target)[0] if target is not None and _kids(target) else None
    folder = ref.get("Id") if ref is not None and ref.get("Id") else "drafts"
    for i in self.items:
        if i not in before:
            self.item_folder.setdefault(i, folder)
    return out


def _fragment(text):
    """The one element of an XML text whose prefix t names the types namespace."""
    kids = _kids(etree.fromstring('<x xmlns:t="%s" xmlns:m="%s">%s</x>' % (NS_T, NS_M, text), local_parser()))
    if len(kids) != 1:
        raise ValueError("an item or folder's xml is one element")
    return kids[0]


def _store_fill(store, cmd):
    """The tree, items and filters of a storefind command; all checked before any is kept."""
    folders, flags, parents = [], {}, {}
    for f in cmd.get("folders", []):
        if not isinstance(f, dict) or not isinstance(f.get("id"), str) or not f["id"]:
            raise ValueError("a folder needs an id")
        kind = f.get("kind", "Folder")
        if kind not in FOLDER_KINDS:
            raise ValueError("a folder's kind is one of %s" % ", ".join(FOLDER_KINDS))
        el = etree.Element(_t(kind), nsmap={"t": NS_T})
        ident = etree.SubElement(el, _t("FolderId"), Id=f["id"])
        if f.get("key") is not None:
            ident.set("ChangeKey", str(f["key"]))
        if f.get("name") is not None:
            etree.SubElement(el, _t("DisplayName")).text = str(f["name"])
        if f.get("xml"):
            for c in _kids(etree.fromstring('<x xmlns:t="%s">%s</x>' % (NS_T, f["xml"]), local_parser())):
                el.append(c)
        empty_at, stuck_at = f.get("empty_at", []), f.get("stuck_at", [])
        for k, v in (("empty_at", empty_at), ("stuck_at", stuck_at)):
            if not isinstance(v, list) or not all(isinstance(o, int) for o in v):
                raise ValueError("%s must be offsets" % k)
        folders.append(el)
        flags[f["id"]] = {"empty_at": empty_at, "stuck_at": stuck_at, "without_rows": bool(f.get("without_rows"))}
        if f.get("parent"):
            parents[f["id"]] = str(f["parent"])
    items = []
    for i in cmd.get("items", []):
        if not isinstance(i, dict) or not isinstance(i.get("folder"), str) or not isinstance(i.get("xml"), str):
            raise ValueError("an item needs a folder and its xml")
        items.append((_fragment(i["xml"]), i["folder"]))
    fl = cmd.get("filtered", {})
    if not isinstance(fl, dict) or not all(isinstance(v, list) and all(isinstance(x, str) for x in v)
                                            for v in fl.values()):
        raise ValueError("filtered maps restriction texts to ids")
    for el in folders:
        store.folders[el.find(_t("FolderId")).get("Id")] = el
    # The parent's id as the folder model keeps it, right after t:FolderId.
    for fid, pid in parents.items():
        ref = etree.Element(_t("ParentFolderId"), Id=pid)
        parent = store.folders.get(pid)
        key = parent.find(_t("FolderId")).get("ChangeKey") if parent is not None else None
        if key is not None:
            ref.set("ChangeKey", key)
        store.folders[fid].insert(1, ref)
    store.find_flags.update(flags)
    for item, folder in items:
        ident = item.find(_t("ItemId"))
        if ident is None:
            ident = etree.Element(_t("ItemId"), Id=store.next_id("AAMkStore"), ChangeKey=store.next_id("CK"))
            item.insert(0, ident)
        for a in item.findall(_t("Attachments") + "/" + _t("FileAttachment")):
            aid, content = a.find(_t("AttachmentId")), a.find(_t("Content"))
            if aid is not None and content is not None:
                store.att_content[aid.get("Id")] = content.text or ""
                a.remove(content)
        store.items[ident.get("Id")] = item
        store.item_folder[ident.get("Id")] = folder
    store.filtered.update(fl)


def _control_find_run(st, cmd):
    if cmd.get("op") != "storefind":
        return _find_prev_run(st, cmd)
    cmd = dict(cmd)
    cmd["items"] = [_fixture_item(st, i) for i in cmd.get("items", [])]
    with st.lock:
        if not st.store.on:
            st.store.start([], keep=True)
        _store_fill(st.store, cmd)
    return {"ok": True}


def _fixture_item(st, item):
    """A storefind item naming a fixture file, as one with its xml."""
    if not isinstance(item, dict) or "file" not in item:
        return item
    def read(name):
        if not isinstance(name, str):
            raise ValueError("a fixture is a file name")
        with open(os.path.join(st.data_dir or ".", name), encoding="utf-8") as f:
            return f.read()
    text = read(item["file"])
    for k, f in item.get("parts", {}).items():
        text = text.replace("{{%s}}" % k, read(f))
    for k, v in item.get("vars", {}).items():
        text = text.replace("{{%s}}" % k, xml_text(str(v)))
    text = re.sub(r"\{\{[A-Za-z0-9_]+\}\}", "", text)
    out = {k: v for k, v in item.items() if k not in ("file", "parts", "vars")}
    out["xml"] = text
    return out


def _find_parents(store, method):
    ids = []
    holder = method.find(_m("ParentFolderIds"))
    for ref in _kids(holder) if holder is not None else []:
        ids.append(ref.get("Id"))
    return ids


def _find_row(source, id_name, base, extras):
    row = etree.Element(source.tag, nsmap={"t": NS_T})
    fields, indexed, extended = set(), {}, set()
    for e in extras:
        kind = _local(e)
        if kind == "FieldURI":
            fields.add(e.get("FieldURI", "").partition(":")[2])
        elif kind == "IndexedFieldURI":
            name = e.get("FieldURI", "").partition(":")[2].split(":")[0]
            indexed.setdefault(name + ("es" if name.endswith("ss") else "s"), set()).add(e.get("FieldIndex"))
        elif kind == "ExtendedFieldURI":
            extended.add(_uri_key(e))
    for c in _kids(source):
        name = _local(c)
        if name == id_name or (base != "IdOnly" and name not in _FIND_SKIPPED) or name in fields:
            row.append(copy.deepcopy(c))
        elif name in indexed:
            entries = [copy.deepcopy(x) for x in _kids(c) if x.get("Key") in indexed[name]]
            if entries:
                holder = etree.SubElement(row, c.tag)
                holder.extend(entries)
        elif name == "ExtendedProperty":
            uri = c.find(_t("ExtendedFieldURI"))
            if uri is not None and _uri_key(uri) in extended:
                row.append(copy.deepcopy(c))
    return etree.tostring(row, encoding="unicode")


def _find_answer(self, method, items):
    operation = "FindItem" if items else "FindFolder"
    parents = _find_parents(self, method)
    unknown = [p for p in parents if p not in self.folders]
    if not parents or unknown:
        return [self.error(operation, "ErrorFolderNotFound", "The specified folder could not be found in the store.")]
    if items:
        keys = [i for p in parents for i, f in self.item_folder.items() if f == p and i in self.items]
    else:
        keys = [k for p in parents for k, f in self.folders.items() if self.parent_of(f) == p]
    text = restriction_text(method)
    if text is not None and text in self.filtered:
        picked = set(self.filtered[text])
        keys = [k for k in keys if k in picked]
    view = None
    for name in ("IndexedPageItemView", "IndexedPageFolderView", "CalendarView"):
        view = method.find(_m(name))
        if view is not None:
            break
    if view is not None and _local(view) == "CalendarView":
        start, end = view.get("StartDate", "")[:19], view.get("EndDate", "")[:19]

        def overlaps(k):
            s, e = self.items[k].find(_t("Start")), self.items[k].find(_t("End"))
            return s is not None and e is not None and (s.text or "")[:19] < end and (e.text or "")[:19] > start
        keys = [k for k in keys if overlaps(k)]
    shape = method.find(_m("ItemShape" if items else "FolderShape"))
    base = shape.findtext(_t("BaseShape"), "Default") if shape is not None else "Default"
    extra_holder = shape.find(_t("AdditionalProperties")) if shape is not None else None
    extras = _kids(extra_holder) if extra_holder is not None else []

    def number(name, default):
        try:
            return max(0, int(view.get(name))) if view is not None and view.get(name) is not None else default
        except ValueError:
            return default

    total = len(keys)
    limit = number("MaxEntriesReturned", total)
    flags = {"empty_at": [], "stuck_at": [], "without_rows": False}
    for p in parents:
        own = self.find_flags.get(p, {})
        flags["empty_at"] += own.get("empty_at", [])
        flags["stuck_at"] += own.get("stuck_at", [])
        flags["without_rows"] = flags["without_rows"] or own.get("without_rows", False)
    attrs = 'TotalItemsInView="%d"' % total
    if view is not None and _local(view) == "CalendarView":
        page = keys[:limit]
        attrs += ' IncludesLastItemInRange="%s"' % ("true" if total <= limit else "false")
    else:
        offset = number("Offset", 0)
        empty = offset in flags["empty_at"]
        page = [] if empty else keys[offset:offset + limit]
        last = offset + len(page) >= total and not empty
        # A server that does not move its next offset on: the page's own.
        following = offset if offset in flags["stuck_at"] else offset + len(page)
        attrs += ' IndexedPagingOffset="%d" IncludesLastItemInRange="%s"' % (following, "true" if last else "false")
    if items:
        rows = "".join(_find_row(self.items[k], "ItemId", base, extras) for k in page)
    else:
        rows = "".join(_find_row(self.folders[k], "FolderId", base, extras) for k in page)
    container = "t:Items" if items else "t:Folders"
    inner = "" if flags["without_rows"] else "<%s>%s</%s>" % (container, rows, container)
    return [self.success(operation, '<m:RootFolder %s>%s</m:RootFolder>' % (attrs, inner))]


ItemStore.__init__ = _find_store_init
ItemStore.answer = _find_store_answer
ItemStore.do_CreateItem = _find_store_create
ItemStore.do_FindItem = lambda self, method: _find_answer(self, method, True)
ItemStore.do_FindFolder = lambda self, method: _find_answer(self, method, False)
ControlHandler.run = staticmethod(_control_find_run)

# End of the finds from the item store.
# ---------------------------------------------------------------------------


# ---------------------------------------------------------------------------
# The owner's mailbox for the main job: delivery to the inbox, GetAttachment
# from the item store, and GetMailTips from the mailbox model.
# Control: {"op":"deliver", "address":"user@example.test", "name":"User",
# "folder":"<inbox id>"}: from then on a message sent (CreateItem with a send
# disposition, or SendItem) with that address among its To, Cc or Bcc
# recipients is also delivered into that folder of the item store: a copy
# with a new t:ItemId, t:DateTimeReceived (now, UTC), t:Sender and t:From
# naming the sender (that address) and t:IsRead false; its file attachments
# get new ids, and their content is kept apart as a server keeps it, so
# GetItem lists them without t:Content and GetAttachment answers it.
# {"op":"deliver"} ends the delivery. GetAttachment of an id the store does
# not hold goes to the rules.
# GetMailTips, once a mailbox of the model has "mailtips" (else it goes to
# the rules): each recipient of m:Recipients in order, one
# MailTipsResponseMessageType: a mailbox of the model gets its "mailtips"
# ({"MaxMessageSize": n, "CustomMailTip": text}, else 0 and none), any other
# address t:InvalidRecipient true.

STORE_OPS = STORE_OPS + ("GetAttachment",)
MAILBOX_OPS = MAILBOX_OPS + ("GetMailTips",)
_deliver_prev_init = ItemStore.__init__
_deliver_prev_answer = ItemStore.answer
_deliver_prev_create = ItemStore.do_CreateItem
_deliver_prev_send = ItemStore.do_SendItem
_deliver_prev_run = ControlHandler.run


def _deliver_init(self):
    _deliver_prev_init(self)
    self.deliver = None  # {"address", "name", "folder"}
    self.att_content = {}  # attachment id -> base64 text


def _deliver_answer(self, doc, operation):
    if operation == "GetAttachment":
        ids = doc.findall(".//" + _m("AttachmentIds") + "/" + _t("AttachmentId"))
        if not ids or any(i.get("Id") not in self.att_content for i in ids):
            return None
    return _deliver_prev_answer(self, doc, operation)


def _addressed_to(item, address):
    for kind in ("ToRecipients", "CcRecipients", "BccRecipients"):
        for mb in item.findall(_t(kind) + "/" + _t("Mailbox")):
            if (mb.findtext(_t("EmailAddress")) or "").strip().lower() == address.lower():
                return True
    return False


def _deliver_one(self, item):
    d = self.deliver
    if d is None or not _addressed_to(item, d["address"]):
        return
    copy_ = copy.deepcopy(item)
    for old in copy_.findall(_t("ItemId")) + copy_.findall(_t("ParentFolderId")):
        copy_.remove(old)
    ident = etree.Element(_t("ItemId"), Id=self.next_id("AAMkInbox"), ChangeKey=self.next_id("CK"))
    at = 1 if len(copy_) and isinstance(copy_[0].tag, str) and _local(copy_[0]) == "MimeContent" else 0
    copy_.insert(at, ident)
    holder = copy_.find(_t("Attachments"))
    for a in _kids(holder) if holder is not None else []:
        # Content the store kept apart goes with the copy.
        kept = None
        for old in a.findall(_t("AttachmentId")):
            kept = self.att_content.get(old.get("Id"), kept)
            a.remove(old)
        aid = self.next_id("AAMkInboxAtt")
        a.insert(0, etree.Element(_t("AttachmentId"), Id=aid, RootItemId=ident.get("Id"),
                                  RootItemChangeKey=ident.get("ChangeKey")))
        content = a.find(_t("Content"))
        if content is not None or kept is not None:
            self.att_content[aid] = (content.text or "") if content is not None else kept
            if content is not None:
                a.remove(content)
            etree.SubElement(a, _t("Size")).text = str(len(base64.b64decode(self.att_content[aid] or "")))
    for name in ("DateTimeReceived", "Sender", "IsRead", "From"):
        for old in copy_.findall(_t(name)):
            copy_.remove(old)
    received = etree.Element(_t("DateTimeReceived"))
    received.text = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    # Where the schema's order puts them: after the item's own fields, then the message's.
    place = [i for i, c in enumerate(copy_) if isinstance(c.tag, str) and _local(c) in (
        "ItemClass", "Subject", "Sensitivity", "Body", "Attachments")]
    copy_.insert(place[-1] + 1 if place else len(copy_), received)

    def who(tag):
        el = etree.Element(_t(tag))
        mb = etree.SubElement(el, _t("Mailbox"))
        etree.SubElement(mb, _t("Name")).text = d["name"]
        etree.SubElement(mb, _t("EmailAddress")).text = d["address"]
        etree.SubElement(mb, _t("RoutingType")).text = "SMTP"
        return el
    after = [i for i, c in enumerate(copy_) if isinstance(c.tag, str) and _local(c) in (
        "ToRecipients", "CcRecipients", "BccRecipients", "IsReadReceiptRequested", "IsDeliveryReceiptRequested",
        "ConversationIndex", "ConversationTopic")]
    before_to = [i for i, c in enumerate(copy_) if isinstance(c.tag, str) and _local(c) == "ToRecipients"]
    copy_.insert(before_to[0] if before_to else (after[-1] + 1 if after else len(copy_)), who("Sender"))
    after = [i for i, c in enumerate(copy_) if isinstance(c.tag, str) and _local(c) in (
        "Sender", "ToRecipients", "CcRecipients", "BccRecipients", "IsReadReceiptRequested",
        "IsDeliveryReceiptRequested", "ConversationIndex", "ConversationTopic")]
    pos = after[-1] + 1 if after else len(copy_)
    copy_.insert(pos, who("From"))
    is_read = etree.Element(_t("IsRead"))
    is_read.text = "false"
    copy_.insert(pos + 2 if pos + 1 < len(copy_) and _local(copy_[pos + 1]) == "InternetMessageId" else pos + 1,
                 is_read)
    self.items[ident.get("Id")] = copy_
    self.item_folder[ident.get("Id")] = d["folder"]


def _deliver_create(self, method):
    count = len(getattr(self, "sent", []))
    out = _deliver_prev_create(self, method)
    if method.get("MessageDisposition") in ("SendOnly", "SendAndSaveCopy"):
        for e in self.sent[count:]:
            _deliver_one(self, _fragment(e["xml"]))
    return out


def _deliver_send(self, method):
    count = len(self.sent)
    out = _deliver_prev_send(self, method)
    for e in self.sent[count:]:
        _deliver_one(self, _fragment(e["xml"]))
    return out


def _do_get_attachment(self, method):
    out = []
    for i in method.findall(_m("AttachmentIds") + "/" + _t("AttachmentId")):
        aid = i.get("Id")
        att = None
        for item in self.items.values():
            for a in item.findall(_t("Attachments") + "/*"):
                ident = a.find(_t("AttachmentId"))
                if ident is not None and ident.get("Id") == aid:
                    att = copy.deepcopy(a)
        if att is None:
            out.append(self.error("GetAttachment", "ErrorAttachmentNotFound", "The attachment could not be found."))
            continue
        for old in att.findall(_t("Size")):
            att.remove(old)
        etree.SubElement(att, _t("Content")).text = self.att_content[aid]
        out.append(self.success("GetAttachment", "<m:Attachments>%s</m:Attachments>"
                                % etree.tostring(att, encoding="unicode")))
    return out


def _mailbox_mail_tips(self, method):
    if not any("mailtips" in b for b in self.boxes.values()):
        return None  # a model without tips leaves GetMailTips to the rules
    out = []
    holder = method.find(_m("Recipients"))
    for mb in _kids(holder) if holder is not None else []:
        address = mb.findtext(_t("EmailAddress")) or ""
        box = self.boxes.get(address.lower())
        tips = (box or {}).get("mailtips", {})
        inner = ("<m:MailTips><t:RecipientAddress><t:EmailAddress>%s</t:EmailAddress><t:RoutingType>SMTP"
                 "</t:RoutingType></t:RecipientAddress><t:PendingMailTips/>" % xml_text(address))
        if box is None:
            inner += "<t:InvalidRecipient>true</t:InvalidRecipient>"
        else:
            inner += "<t:MaxMessageSize>%d</t:MaxMessageSize>" % int(tips.get("MaxMessageSize", 0))
            if tips.get("CustomMailTip"):
                inner += "<t:CustomMailTip>%s</t:CustomMailTip>" % xml_text(tips["CustomMailTip"])
        out.append('<m:MailTipsResponseMessageType ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>'
                   '%s</m:MailTips></m:MailTipsResponseMessageType>' % inner)
    return self.wrap('<m:GetMailTipsResponse ResponseClass="Success" xmlns:m="%s" xmlns:t="%s"><m:ResponseCode>'
                     'NoError</m:ResponseCode><m:ResponseMessages>%s</m:ResponseMessages></m:GetMailTipsResponse>'
                     % (NS_M, NS_T, "".join(out)))


def _deliver_run(st, cmd):
    if cmd.get("op") != "deliver":
        return _deliver_prev_run(st, cmd)
    with st.lock:
        if not st.store.on:
            st.store.start([], keep=True)
        if not cmd.get("address"):
            st.store.deliver = None
            return {"ok": True}
        if not isinstance(cmd.get("folder"), str) or not cmd["folder"]:
            raise ValueError("deliver needs the folder")
        st.store.deliver = {"address": str(cmd["address"]), "name": str(cmd.get("name", cmd["address"])),
                            "folder": cmd["folder"]}
    return {"ok": True}


ItemStore.__init__ = _deliver_init
ItemStore.answer = _deliver_answer
ItemStore.do_CreateItem = _deliver_create
ItemStore.do_SendItem = _deliver_send
ItemStore.do_GetAttachment = _do_get_attachment
Mailbox.do_GetMailTips = _mailbox_mail_tips
ControlHandler.run = staticmethod(_deliver_run)

# End of the owner's mailbox for the main job.
# ---------------------------------------------------------------------------


# ---------------------------------------------------------------------------
# Smart responses through the item store: CreateItem of t:ReplyToItem,
# t:ReplyAllToItem and t:ForwardItem. As a server does, the store builds a
# t:Message from the stored item that t:ReferenceItemId names: the
# response's subject (else "RE: " or "FW: " and the reference's), its
# recipients (else, for a reply, the reference's sender, and for a reply to
# all also the reference's other recipients; a forward gets none), its
# receipt flags and t:From, and a body of its t:NewBodyContent above the
# reference's body text. With SaveOnly the message is kept as a draft (in
# m:SavedItemFolderId, "drafts" without one) and its id answered; SendOnly
# and SendAndSaveCopy send it as the send block does, with no id in the
# answer. A reference the store does not hold answers ErrorItemNotFound.

RESPONSE_KINDS = ("ReplyToItem", "ReplyAllToItem", "ForwardItem")


def _response_message(ref, resp):
    kind = _local(resp)
    msg = etree.Element(_t("Message"), nsmap={"t": NS_T})
    etree.SubElement(msg, _t("ItemClass")).text = "IPM.Note"
    subject = resp.find(_t("Subject"))
    etree.SubElement(msg, _t("Subject")).text = subject.text if subject is not None else (
        ("FW: " if kind == "ForwardItem" else "RE: ") + (ref.findtext(_t("Subject")) or ""))
    body = resp.find(_t("Body"))
    if body is not None:
        msg.append(copy.deepcopy(body))
    else:
        new = resp.find(_t("NewBodyContent"))
        old = ref.find(_t("Body"))
        el = etree.SubElement(msg, _t("Body"))
        el.set("BodyType", new.get("BodyType") if new is not None else (
            old.get("BodyType", "Text") if old is not None else "Text"))
        el.text = ((new.text or "") if new is not None else "") + "\n\n" + (
            (old.text or "") if old is not None else "")
    etree.SubElement(msg, _t("IsDraft")).text = "true"

    def mailboxes(item, name):
        holder = item.find(_t(name))
        return [copy.deepcopy(m) for m in _kids(holder)] if holder is not None else []

    given = {n: resp.find(_t(n)) for n in ("ToRecipients", "CcRecipients", "BccRecipients")}
    if any(v is not None for v in given.values()):
        lists = {n: [copy.deepcopy(m) for m in _kids(v)] if v is not None else [] for n, v in given.items()}
    else:
        sender = mailboxes(ref, "From") or mailboxes(ref, "Sender")
        lists = {"ToRecipients": [], "CcRecipients": [], "BccRecipients": []}
        if kind in ("ReplyToItem", "ReplyAllToItem"):
            lists["ToRecipients"] = sender
        if kind == "ReplyAllToItem":
            lists["ToRecipients"] += mailboxes(ref, "ToRecipients")
            lists["CcRecipients"] = mailboxes(ref, "CcRecipients")
    for name in ("ToRecipients", "CcRecipients", "BccRecipients"):
        if lists[name]:
            holder = etree.SubElement(msg, _t(name))
            for m in lists[name]:
                holder.append(m)
    for name in ("IsReadReceiptRequested", "IsDeliveryReceiptRequested", "From"):
        el = resp.find(_t(name))
        if el is not None:
            msg.append(copy.deepcopy(el))
    return msg


_response_prev_create = ItemStore.do_CreateItem


def _response_create(self, method):
    items = method.find(_m("Items"))
    if items is None or not any(_local(k) in RESPONSE_KINDS for k in _kids(items)):
        return _response_prev_create(self, method)
    method = copy.deepcopy(method)
    items = method.find(_m("Items"))
    for src in _kids(items):
        if _local(src) not in RESPONSE_KINDS:
            continue
        ref_id = src.find(_t("ReferenceItemId"))
        ref = self.items.get(ref_id.get("Id")) if ref_id is not None else None
        if ref is None:
            return [self.error("CreateItem", "ErrorItemNotFound", "The specified object was not found in the store.")]
        items.replace(src, _response_message(ref, src))
    return _response_prev_create(self, method)


ItemStore.do_CreateItem = _response_create

# End of the smart responses.
# ---------------------------------------------------------------------------

_streaming_prev_run = ControlHandler.run


def _streaming_run(st, cmd):
    if cmd.get("op") == "streaming":
        with st.lock:
            if not cmd.get("list"):
                st.subscriptions.start(cmd.get("fail", []), cmd.get("backend"))
            return {"ok": True, "active": list(st.subscriptions.active), "open": streaming.open_streams()}
    return _streaming_prev_run(st, cmd)


ControlHandler.run = staticmethod(_streaming_run)


# POX Autodiscover answers per mailbox: see ews_standin_pox.py.
_pox_prev_run = ControlHandler.run


def _pox_run(st, cmd):
    if cmd.get("op") == "autodiscover":
        return pox.command(st, cmd)
    out = _pox_prev_run(st, cmd)
    if cmd.get("op") == "reset":
        with st.lock:
            st.pox = pox.Pox()
    return out


ControlHandler.run = staticmethod(_pox_run)


# ---------------------------------------------------------------------------
# Meeting responses through the item store: CreateItem of t:AcceptItem,
# t:TentativelyAcceptItem and t:DeclineItem. The item that t:ReferenceItemId
# names must be in the store (else ErrorItemNotFound). The answer is the one
# the "meetingresponse" command chose: "calendar" (the default) gives the
# referenced item a new change key and names it, "empty" answers an empty
# m:Items, "message" keeps a t:Message made of the response in Sent Items
# and names that. Every response is recorded.
# Control: {"op":"meetingresponse", "answer": "calendar"|"empty"|"message"}
# -> {"ok":true}; {"op":"meetingresponses"} -> {"ok":true, "responses":
# [{"kind", "reference", "disposition", "xml"}, ...]} in the order made;
# "take":true also empties the list.

MEETING_RESPONSE_KINDS = ("AcceptItem", "TentativelyAcceptItem", "DeclineItem")
MEETING_RESPONSE_ANSWERS = ("calendar", "empty", "message")
_meeting_prev_init = ItemStore.__init__
_meeting_prev_create = ItemStore.do_CreateItem
_meeting_prev_run = ControlHandler.run


def _meeting_init(self):
    _meeting_prev_init(self)
    self.meeting_answer = "calendar"
    self.meeting_responses = []


def _meeting_create(self, method):
    items = method.find(_m("Items"))
    kids = _kids(items) if items is not None else []
    if not any(_local(k) in MEETING_RESPONSE_KINDS for k in kids):
        return _meeting_prev_create(self, method)
    out = []
    for src in kids:
        ref_id = src.find(_t("ReferenceItemId"))
        ref = self.items.get(ref_id.get("Id")) if ref_id is not None else None
        if ref is None:
            out.append(self.error("CreateItem", "ErrorItemNotFound", "The specified object was not found in the store."))
            continue
        self.meeting_responses.append({"kind": _local(src), "reference": ref_id.get("Id"),
                                       "disposition": method.get("MessageDisposition"),
                                       "xml": etree.tostring(src, encoding="unicode")})
        if self.meeting_answer == "calendar":
            self.move_key(ref)
            out.append(self.success("CreateItem", "<m:Items>%s</m:Items>" % self.id_only(ref)))
        elif self.meeting_answer == "message":
            msg = etree.Element(_t("Message"), nsmap={"t": NS_T})
            ident = etree.SubElement(msg, _t("ItemId"), Id=self.next_id("AAMkResponse"), ChangeKey=self.next_id("CK"))
            etree.SubElement(msg, _t("ItemClass")).text = "IPM.Schedule.Meeting.Resp." + {
                "AcceptItem": "Pos", "TentativelyAcceptItem": "Tent", "DeclineItem": "Neg"}[_local(src)]
            etree.SubElement(msg, _t("Subject")).text = ref.findtext(_t("Subject")) or ""
            self.items[ident.get("Id")] = msg
            self.item_folder[ident.get("Id")] = "sentitems"
            out.append(self.success("CreateItem", "<m:Items>%s</m:Items>" % self.id_only(msg)))
        else:
            out.append(self.success("CreateItem", "<m:Items/>"))
    return out


def _meeting_run(st, cmd):
    if cmd.get("op") == "meetingresponse":
        if cmd.get("answer") not in MEETING_RESPONSE_ANSWERS:
            raise ValueError("the answer is one of %s" % ", ".join(MEETING_RESPONSE_ANSWERS))
        with st.lock:
            if not st.store.on:
                st.store.start([], keep=True)
            st.store.meeting_answer = cmd["answer"]
        return {"ok": True}
    if cmd.get("op") == "meetingresponses":
        with st.lock:
            out = list(getattr(st.store, "meeting_responses", []))
            if cmd.get("take"):
                st.store.meeting_responses.clear()
        return {"ok": True, "responses": out}
    return _meeting_prev_run(st, cmd)


ItemStore.__init__ = _meeting_init
ItemStore.do_CreateItem = _meeting_create
ControlHandler.run = staticmethod(_meeting_run)

# End of the meeting responses.

# ---------------------------------------------------------------------------
# Occurrences through the item store. A GetItem of one t:OccurrenceItemId
# whose RecurringMasterId the store holds answers IdOnly: the InstanceIndex-th
# (from 1) stored t:CalendarItem of the master's series (same t:UID, an
# Occurrence or Exception) in store order, as a t:CalendarItem whose first
# child is its t:ItemId; an index beyond them is
# ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange, a master that is no
# recurring master ErrorCalendarOccurrenceIsDeletedFromRecurrence. A master
# the store does not hold goes to the rules.

_occ_prev_answer = ItemStore.answer
_occ_prev_get = ItemStore.do_GetItem


def _occ_answer(self, doc, operation):
    if operation == "GetItem":
        occ = doc.findall(".//" + _m("ItemIds") + "/" + _t("OccurrenceItemId"))
        if occ:
            if any(o.get("RecurringMasterId") not in self.items for o in occ):
                return None
            # Counted and failed as every request of the store.
            n = self.counts[operation] = self.counts.get(operation, 0) + 1
            for f in self.fails:
                if f["operation"] == operation and f["at"] == n:
                    return self.envelope(operation, [self.error(operation, f["code"], "Scripted failure.")])
            method = doc.find(".//" + _m("GetItem"))
            return self.envelope(operation, _occ_get(self, method))
    return _occ_prev_answer(self, doc, operation)


def _occ_get(self, method):
    occ = method.findall(_m("ItemIds") + "/" + _t("OccurrenceItemId"))
    if not occ:
        return _occ_prev_get(self, method)
    out = []
    for o in occ:
        master = self.items[o.get("RecurringMasterId")]
        if master.find(_t("Recurrence")) is None:
            out.append(self.error("GetItem", "ErrorCalendarOccurrenceIsDeletedFromRecurrence",
                                  "The item is not a recurring master."))
            continue
        uid = master.findtext(_t("UID"))
        series = [i for i in self.items.values() if _local(i) == "CalendarItem" and i.findtext(_t("UID")) == uid
                  and i.findtext(_t("CalendarItemType")) in ("Occurrence", "Exception")]
        try:
            idx = int(o.get("InstanceIndex"))
        except (TypeError, ValueError):
            idx = 0
        if idx < 1 or idx > len(series):
            out.append(self.error("GetItem", "ErrorCalendarOccurrenceIndexIsOutOfRecurrenceRange",
                                  "Occurrence index is out of recurrence range."))
            continue
        out.append(self.success("GetItem", "<m:Items>%s</m:Items>" % self.id_only(series[idx - 1])))
    return out


ItemStore.answer = _occ_answer
ItemStore.do_GetItem = _occ_get

# End of the occurrences.
# ---------------------------------------------------------------------------


# ---------------------------------------------------------------------------
# The directory for name resolution. Control: {"op":"directory", "entries":
# [E, ...], "errors":{"text": "ErrorCode"}} -> {"ok":true}. An entry E:
# "source" ("directory", the default, or "contacts"), "address", "name"
# (absent: the mailbox has no t:Name), "routing" ("SMTP"), "type"
# ("Mailbox"), "contact" (absent: no t:Contact) {"DisplayName",
# "CompanyName", "Department", "JobTitle", "phones": [["BusinessPhone",
# "text"], ...] in order, "" an empty entry}. ResolveNames is answered from
# them, after the mailbox model when that is on: the SearchScope attribute
# (ActiveDirectoryContacts without one) picks the sources and their order;
# "smtp:" followed by text matches the SMTP entries whose address starts with
# it, other text the entries whose address, name or display name starts
# with it, case ignored. At most 100 resolutions are answered, with
# IncludesLastItemInRange "false" when there were more; t:Contact only with
# ReturnFullContactData "true". One match is a success, several a warning
# ErrorNameResolutionMultipleResults, none ErrorNameResolutionNoResults; a
# text named in "errors" (whole, case ignored) answers that error code.
# {"op":"directory"} without entries ends it.

DIRECTORY_SCOPES = {"ActiveDirectory": ("directory",), "Contacts": ("contacts",),
                    "ActiveDirectoryContacts": ("directory", "contacts"),
                    "ContactsActiveDirectory": ("contacts", "directory")}
DIRECTORY_MAX = 100


class Directory:
    def __init__(self):
        self.on = False
        self.entries = []
        self.errors = {}

    def start(self, cmd):
        self.__init__()
        entries = cmd.get("entries")
        if entries is None:
            return
        if not isinstance(entries, list):
            raise ValueError("entries is a list")
        for e in entries:
            if not isinstance(e, dict) or not isinstance(e.get("address", ""), str):
                raise ValueError("an entry is an object with an address")
            if e.get("source", "directory") not in ("directory", "contacts"):
                raise ValueError("an entry's source is directory or contacts")
        self.entries = [dict(e) for e in entries]
        self.errors = {str(k).lower(): str(v) for k, v in cmd.get("errors", {}).items()}
        self.on = True

    @staticmethod
    def matches(entry, text):
        low = text.lower()
        if low.startswith("smtp:"):
            return entry.get("routing", "SMTP") == "SMTP" and entry.get("address", "").lower().startswith(low[5:])
        names = (entry.get("address", ""), entry.get("name", ""), (entry.get("contact") or {}).get("DisplayName", ""))
        return any(n.lower().startswith(low) for n in names if n)

    @staticmethod
    def resolution(entry, full):
        mb = "<t:Mailbox>"
        if "name" in entry:
            mb += "<t:Name>%s</t:Name>" % xml_text(entry["name"])
        mb += ("<t:EmailAddress>%s</t:EmailAddress><t:RoutingType>%s</t:RoutingType><t:MailboxType>%s"
               "</t:MailboxType></t:Mailbox>") % (xml_text(entry.get("address", "")),
                                                   xml_text(entry.get("routing", "SMTP")),
                                                   xml_text(entry.get("type", "Mailbox")))
        c = entry.get("contact")
        if full and c is not None:
            mb += "<t:Contact>"
            if "DisplayName" in c:
                mb += "<t:DisplayName>%s</t:DisplayName>" % xml_text(c["DisplayName"])
            if "CompanyName" in c:
                mb += "<t:CompanyName>%s</t:CompanyName>" % xml_text(c["CompanyName"])
            if c.get("phones"):
                mb += "<t:PhoneNumbers>%s</t:PhoneNumbers>" % "".join(
                    '<t:Entry Key="%s">%s</t:Entry>' % (xml_text(k), xml_text(v)) for k, v in c["phones"])
            mb += "<t:ContactSource>%s</t:ContactSource>" % (
                "ActiveDirectory" if entry.get("source", "directory") == "directory" else "Store")
            for k in ("Department", "JobTitle"):
                if k in c:
                    mb += "<t:%s>%s</t:%s>" % (k, xml_text(c[k]), k)
            mb += "</t:Contact>"
        return "<t:Resolution>%s</t:Resolution>" % mb

    def answer(self, request):
        body = request.find(".//{%s}Body" % SOAP_NS[0])
        if body is None:
            body = request.find(".//{%s}Body" % SOAP_NS[1])
        method = _kids(body)[0]
        text = (method.findtext(_m("UnresolvedEntry")) or "").strip()
        if text.lower() in self.errors:
            return ItemStore.envelope("ResolveNames", [ItemStore.error(
                "ResolveNames", self.errors[text.lower()], "Scripted failure.")])
        scope = DIRECTORY_SCOPES.get(method.get("SearchScope", "ActiveDirectoryContacts"), ())
        hits = [e for src in scope for e in self.entries
                if e.get("source", "directory") == src and self.matches(e, text)]
        if not hits:
            return ItemStore.envelope("ResolveNames", [ItemStore.error(
                "ResolveNames", "ErrorNameResolutionNoResults", "No results were found.")])
        shown = hits[:DIRECTORY_MAX]
        full = method.get("ReturnFullContactData") == "true"
        inner = '<m:ResolutionSet TotalItemsInView="%d" IncludesLastItemInRange="%s">%s</m:ResolutionSet>' % (
            len(shown), "true" if len(shown) == len(hits) else "false",
            "".join(self.resolution(e, full) for e in shown))
        if len(hits) == 1:
            return ItemStore.envelope("ResolveNames", [ItemStore.success("ResolveNames", inner)])
        return ItemStore.envelope("ResolveNames", [
            '<m:ResolveNamesResponseMessage ResponseClass="Warning"><m:MessageText>Multiple results were found.'
            '</m:MessageText><m:ResponseCode>ErrorNameResolutionMultipleResults</m:ResponseCode>'
            '<m:DescriptiveLinkKey>0</m:DescriptiveLinkKey>%s</m:ResolveNamesResponseMessage>' % inner])


_dir_prev_state_init = State.__init__
_dir_prev_next_answer = State.next_answer
_dir_prev_run = ControlHandler.run


def _dir_state_init(self, *args, **kwargs):
    _dir_prev_state_init(self, *args, **kwargs)
    self.directory = Directory()


def _dir_next_answer(self, path, request=None, operation=None):
    if operation == "ResolveNames" and request is not None:
        with self.lock:
            text = self.directory.answer(request) if self.directory.on else None
        if text is not None:
            return {"status": 200, "headers": [["Content-Type", "text/xml; charset=utf-8"]], "body": text}
    return _dir_prev_next_answer(self, path, request, operation)


def _dir_run(st, cmd):
    if cmd.get("op") == "reset":
        out = _dir_prev_run(st, cmd)
        with st.lock:
            st.directory = Directory()
        return out
    if cmd.get("op") != "directory":
        return _dir_prev_run(st, cmd)
    d = Directory()
    d.start(cmd)
    with st.lock:
        st.directory = d
    return {"ok": True}


State.__init__ = _dir_state_init
State.next_answer = _dir_next_answer
ControlHandler.run = staticmethod(_dir_run)

# End of the directory.
# ---------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--data")
    ap.add_argument("--schemas")
    a = ap.parse_args()
    root = schema_root(a.schemas)
    if not os.path.isdir(root):
        fail("schema folder not found: %s (set --schemas or KV_EWS_SCHEMAS)" % root)
    schemas = Schemas(root)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    try:
        ctx.load_cert_chain(a.cert, a.key)
    except (OSError, ssl.SSLError) as e:
        fail("certificate not loaded: %s" % e)
    state = State(schemas, a.data)
    https = HTTPSServer(("127.0.0.1", 0), Handler, ctx)
    https.state = state
    control = ControlServer(("127.0.0.1", 0), ControlHandler)
    control.state = state
    for srv in (https, control):
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    dns_port = start_dns(state)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    sys.stdout.write("READY https=%d control=%d pid=%d dns=%d\n" % (
        https.server_address[1], control.server_address[1], os.getpid(), dns_port))
    sys.stdout.flush()
    # The parent's end of stdin closing (it died) ends us too.
    try:
        while sys.stdin.read(4096):
            pass
    except (OSError, ValueError):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
