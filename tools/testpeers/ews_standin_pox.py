"""POX Autodiscover answers per mailbox in the EWS stand-in (imported by ews_standin.py).

{"op":"autodiscover", "path":"/autodiscover/autodiscover.xml",
 "mailboxes":{"a@example.test":{"grouping":"G1", "ews":"https://..."}, ...}}
starts the model (and forgets an earlier one); {"op":"autodiscover"} without
mailboxes ends it. From then on, before the rules and scripts, a GET of the
path answers 200 with an empty body (the discovery's probe), and a POST
answers the account of the request's EMailAddress (compared ignoring case),
from the template autodiscover-answer.xml: "name" (else the address), "ews"
and "grouping" fill its EXPR protocol; "without":["GroupingInformation",
"EwsUrl"] leaves those children out of it, "expr":false leaves the EXPR
protocol out; "error":true answers the template autodiscover-error.xml, as
does an address the model does not know. Neither request is validated as
an EWS request. {"op":"autodiscover", "asked":true} -> {"ok":true,
"asked":[addresses of the POSTs, in order]}; "take":true also empties it.
"""

import os

from lxml import etree

MAILBOX_KEYS = {"name", "ews", "grouping", "without", "expr", "error"}
CHILDREN = ("GroupingInformation", "EwsUrl")


def _local(el):
    return etree.QName(el).localname if isinstance(el.tag, str) else ""


class Pox:
    def __init__(self):
        self.on = False
        self.path = "/autodiscover/autodiscover.xml"
        self.boxes = {}
        self.asked = []

    def start(self, cmd):
        self.__init__()
        if "mailboxes" not in cmd:
            return
        boxes = cmd["mailboxes"]
        if not isinstance(boxes, dict):
            raise ValueError("mailboxes must be an object")
        for address, box in boxes.items():
            if not isinstance(box, dict) or set(box) - MAILBOX_KEYS:
                raise ValueError("a mailbox takes %s" % ", ".join(sorted(MAILBOX_KEYS)))
            if set(box.get("without", [])) - set(CHILDREN):
                raise ValueError("without names %s" % " and ".join(CHILDREN))
            self.boxes[address.lower()] = dict(box)
        self.path = cmd.get("path", self.path)
        self.on = True

    def handles(self, path, method):
        return self.on and path == self.path and method in ("GET", "POST")

    def answer(self, method, body, data_dir):
        """(status, text) of the answer."""
        if method == "GET":
            return 200, ""
        address = ""
        try:
            doc = etree.fromstring(body)
            for el in doc.iter():
                if _local(el) == "EMailAddress":
                    address = el.text or ""
                    break
        except (etree.XMLSyntaxError, ValueError):
            pass
        self.asked.append(address)
        box = self.boxes.get(address.lower())
        if box is None or box.get("error"):
            with open(os.path.join(data_dir or ".", "autodiscover-error.xml"), encoding="utf-8") as f:
                return 200, f.read()
        with open(os.path.join(data_dir or ".", "autodiscover-answer.xml"), encoding="utf-8") as f:
            text = f.read()
        for k, v in (("name", box.get("name", address)), ("ews", box.get("ews", "")),
                     ("grouping", box.get("grouping", ""))):
            text = text.replace("{{%s}}" % k, _esc(v))
        doc = etree.fromstring(text.encode("utf-8"))
        for proto in [p for p in doc.iter() if _local(p) == "Protocol"]:
            kind = next((c.text for c in proto if _local(c) == "Type"), "")
            if kind != "EXPR":
                continue
            if box.get("expr", True) is False:
                proto.getparent().remove(proto)
                continue
            for c in list(proto):
                if _local(c) in box.get("without", []):
                    proto.remove(c)
        return 200, etree.tostring(doc, xml_declaration=True, encoding="utf-8").decode("utf-8")


def _esc(v):
    return str(v).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def command(st, cmd):
    """The answer of the "autodiscover" command."""
    with st.lock:
        if cmd.get("asked"):
            out = {"ok": True, "asked": list(st.pox.asked)}
            if cmd.get("take"):
                st.pox.asked = []
            return out
        st.pox.start(cmd)
    return {"ok": True}
