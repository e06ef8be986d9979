"""Prints the SAX events of Python's xml.sax (namespaces on) for each file,
text merged, one event per line (expat gives no qualified names); files are separated by a line "=="."""
import sys
import xml.sax
import xml.sax.handler


class Recorder(xml.sax.handler.ContentHandler):
    def __init__(self, out):
        super().__init__()
        self.out = out
        self.text = []

    def flush(self):
        if self.text:
            self.out.append("T" + "".join(self.text))
            self.text = []

    def startPrefixMapping(self, prefix, uri):
        self.flush()
        self.out.append("P+%s=%s" % (prefix or "", uri))

    def endPrefixMapping(self, prefix):
        self.flush()
        self.out.append("P-%s" % (prefix or ""))

    def startElementNS(self, name, qname, attrs):
        self.flush()
        parts = ["S%s|%s" % (name[0] or "", name[1])]
        for key in attrs.getNames():
            parts.append("[%s|%s|%s]" % (key[0] or "", key[1], attrs.getValue(key)))
        self.out.append("".join(parts))

    def endElementNS(self, name, qname):
        self.flush()
        self.out.append("E%s|%s" % (name[0] or "", name[1]))

    def characters(self, content):
        self.text.append(content)

    def ignorableWhitespace(self, content):
        self.text.append(content)

    def processingInstruction(self, target, data):
        self.flush()
        self.out.append("I%s|%s" % (target, data))


def main():
    result = []
    for path in sys.argv[1:]:
        out = []
        parser = xml.sax.make_parser()
        parser.setFeature(xml.sax.handler.feature_namespaces, True)
        parser.setFeature(xml.sax.handler.feature_external_ges, False)
        parser.setContentHandler(Recorder(out))
        parser.parse(path)
        result.extend(out)
        result.append("==")
    sys.stdout.buffer.write(("\n".join(result) + "\n").encode("utf-8", "surrogatepass"))


main()
