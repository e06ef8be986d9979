# Checks of generated WSDL documents with tools written elsewhere (lxml,
# zeep, suds). Usage:
#   wsdl_tool.py c14n ACTUAL EXPECTED        "same", or both canonical forms
#   wsdl_tool.py schema WSDL OUT.xsd         writes the embedded schema alone
#   wsdl_tool.py zeep URL USER PASSWORD XSD  calls the calculator through both ports
#   wsdl_tool.py suds URL USER PASSWORD      the same through the 1.1 port
#   wsdl_tool.py kinds URL USER PASSWORD     calls every operation of a module once
#   wsdl_tool.py ports URL USER PASSWORD     the services and ports zeep reads
import subprocess
import sys
import tempfile

from lxml import etree


def canonical(path):
    parser = etree.XMLParser(remove_blank_text=True)
    return etree.tostring(etree.parse(path, parser), method="c14n")


def cmd_c14n(actual, expected):
    a, e = canonical(actual), canonical(expected)
    if a == e:
        print("same")
    else:
        print("actual:   " + a.decode())
        print("expected: " + e.decode())


def cmd_schema(wsdl, out):
    doc = etree.parse(wsdl)
    schema = doc.find("{http://schemas.xmlsoap.org/wsdl/}types/{http://www.w3.org/2001/XMLSchema}schema")
    # The subtree keeps the prefixes in scope (tns, s, ...).
    with open(out, "wb") as f:
        f.write(etree.tostring(schema))
    print("ok")


def session(user, password):
    import requests
    s = requests.Session()
    s.auth = requests.auth.HTTPBasicAuth(user, password)
    s.trust_env = False
    return s


def validate(xsd, body_child):
    # A request body's element against the embedded schema, by xmllint.
    with tempfile.NamedTemporaryFile("wb", suffix=".xml", delete=False) as f:
        f.write(etree.tostring(body_child))
        name = f.name
    r = subprocess.run(["xmllint", "--noout", "--schema", xsd, name], capture_output=True, text=True)
    return "valid" if r.returncode == 0 else "invalid: " + r.stderr.strip().replace("\n", " ")


def cmd_zeep(url, user, password, xsd):
    import zeep
    from zeep.transports import Transport
    client = zeep.Client(url, transport=Transport(session=session(user, password)))
    for service in client.wsdl.services.values():
        print("ports " + service.name + " " + " ".join(sorted(service.ports)))
    Thing = client.get_type("{http://tempuri.org/}uWSDLTest_WThing")
    Rect = client.get_type("{http://tempuri.org/}uWSDLTest_WRect")
    calls = [
        ("Add", {"a": 2, "b": 3}, None),
        ("Next", {"AColour": "Red"}, None),
        ("Area", {"ARect": Rect(Width=6, Height=7)}, None),
        ("Describe", {"AThing": Thing(Name="zeep \u00e9", Size=4)}, None),
        ("Logon", {"AUser": user, "APassword": password}, None),
        ("WhoAmI", {}, "session"),
        ("Fail", {}, None),
    ]
    for port in ("CalcSoap", "CalcSoap12"):
        svc = client.bind("Calc", port)
        ticket = None
        for name, args, header in calls:
            kwargs = dict(args)
            if header:
                H = client.get_element("{http://tempuri.org/}uKvInvoker_KvSessionHeader")
                kwargs["_soapheaders"] = [H(SessionId=ticket, UserName=user)]
            node = client.create_message(svc, name, **kwargs)
            body = node.find("{*}Body")[0]
            check = validate(xsd, body)
            try:
                r = getattr(svc, name)(**kwargs)
                if name == "Logon":
                    ticket = r
                print(port + " " + name + " = " + str(r) + " " + check)
            except zeep.exceptions.Fault as f:
                code = str(f.code)
                if f.subcodes:
                    code = f.subcodes[0].localname
                print(port + " " + name + " fault " + code + " " + str(f.message) + " " + check)


def cmd_ports(url, user, password):
    import zeep
    from zeep.transports import Transport
    client = zeep.Client(url, transport=Transport(session=session(user, password)))
    for service in client.wsdl.services.values():
        print(service.name + " " + " ".join(sorted(service.ports)))
    # An element of an imported schema.
    print("Note " + str(client.get_element("{http://tempuri.org/Calc}Note").name))


def cmd_suds(url, user, password):
    from suds.client import Client
    from suds.transport.http import HttpAuthenticated
    import urllib.request
    t = HttpAuthenticated(username=user, password=password)
    # Basic from the first request on, and no proxy.
    t.urlopener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    import base64
    token = base64.b64encode((user + ":" + password).encode()).decode()
    client = Client(url, transport=t, headers={"Authorization": "Basic " + token}, faults=True)
    svc = client.service["CalcSoap"]
    print("suds Add = " + str(svc.Add(2, 3)))
    print("suds Next = " + str(svc.Next("Red")))
    rect = client.factory.create("uWSDLTest_WRect")
    rect.Width, rect.Height = 6, 7
    print("suds Area = " + str(svc.Area(rect)))
    thing = client.factory.create("uWSDLTest_WThing")
    thing.Name, thing.Size = "suds", 5
    print("suds Describe = " + str(svc.Describe(thing)))
    ticket = svc.Logon(user, password)
    print("suds Logon = " + str(ticket))
    h = client.factory.create("uKvInvoker_KvSessionHeader")
    h.SessionId, h.UserName = ticket, user
    client.set_options(soapheaders=h)
    print("suds WhoAmI = " + str(svc.WhoAmI()))
    client.set_options(soapheaders=())
    try:
        svc.Fail()
        print("suds Fail no fault")
    except Exception as e:
        print("suds Fail fault " + str(getattr(e, "fault", e).faultcode))


def sample(element):
    # A value of the element's built-in type; others are left out.
    from zeep import xsd
    from zeep.xsd.types import builtins as b
    t = element.type
    if t.qname is None or t.qname.namespace != "http://www.w3.org/2001/XMLSchema":
        return xsd.SkipValue
    for cls, value in ((b.Boolean, True), (b.Long, 7), (b.Integer, 7), (b.Double, 1.5), (b.Float, 1.5),
                       (b.String, "x\u00e9"), (b.Base64Binary, b"abc")):
        if isinstance(t, cls):
            return value
    return xsd.SkipValue


def cmd_kinds(url, user, password):
    import zeep
    from zeep.transports import Transport
    client = zeep.Client(url, transport=Transport(session=session(user, password)))
    for service in client.wsdl.services.values():
        for port in service.ports.values():
            svc = client.bind(service.name, port.name)
            for name, op in port.binding._operations.items():
                args = {}
                for ename, element in op.input.body.type.elements:
                    args[ename] = sample(element)
                try:
                    r = getattr(svc, name)(**args)
                    print(port.name + " " + name + " = " + repr(r).replace("\n", " "))
                except zeep.exceptions.Fault as f:
                    print(port.name + " " + name + " fault " + str(f.message))
                except Exception as e:
                    print(port.name + " " + name + " error " + type(e).__name__ + " " + str(e))


if __name__ == "__main__":
    globals()["cmd_" + sys.argv[1]](*sys.argv[2:])
