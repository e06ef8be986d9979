# Request envelopes of the test module "Orders" as zeep writes them from its
# WSDL, for SOAP 1.1 and 1.2: one line per call, "member<TAB>envelope".
# Usage: /usr/bin/python3 zeep_envelopes.py Orders.wsdl
import sys

from lxml import etree
import zeep

CALLS = [
    ("Add", {"A": 2, "B": 3}, None),
    ("Add", {"A": 2}, None),
    ("GetTotal", {}, None),
    ("Say", {"AText": "a < b & \u00e9 \U0001F600"}, None),
    ("Colour", {"AColour": "ckGreen"}, None),
    ("Flag", {"AFlag": True}, None),
    ("Flag", {"AFlag": False}, None),
    ("TakeThing", {"AThing": {"Name": "zeep", "Size": 4}}, None),
    ("Area", {"AArea": {"Width": 6, "Height": 7}}, None),
    ("WhoAmI", {}, {"SessionId": "s9", "UserName": "ann"}),
]

client = zeep.Client(sys.argv[1])
for binding in ("OrdersSoap", "OrdersSoap12"):
    service = client.bind("Orders", binding)
    for name, args, headers in CALLS:
        kwargs = dict(args)
        if headers:
            kwargs["_soapheaders"] = headers
        node = client.create_message(service, name, **kwargs)
        text = etree.tostring(node, encoding="utf-8").decode("utf-8")
        print(name + "\t" + text.replace("\n", " "))
