#!/usr/bin/python3
# Writes the seed inputs of every fuzz target, one folder per target, into
# the folder of this script. Run it again after changing a seed; the files it
# writes are committed. Seeds are small on purpose: each is a start the
# fuzzer mutates, chosen to reach a feature quickly (a BOM, a declared
# encoding, text beyond U+FFFF, an error near the end), not a test.
import os
import shutil
import base64
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def u16(text):
    return text.encode("utf-16-le")


XML = [
    b'<a/>',
    b'<?xml version="1.0" encoding="UTF-8"?>\n<root a="1" b=\'two\'><child>text &amp; &lt;more&gt; &#x1F600; &#233;</child><!-- c --><?pi data?></root>',
    b'\xef\xbb\xbf<r xmlns="urn:d" xmlns:p="urn:p"><p:e p:at="v">x</p:e><e/></r>',
    b'<?xml version="1.0" encoding="windows-1252"?><t>caf\xe9 \x80</t>',
    b'<?xml version="1.0" encoding="ISO-8859-1"?><t>\xe9</t>',
    b'<!DOCTYPE r [<!ENTITY e "ent">]><r>&e;<![CDATA[<raw> & ]]]></r>',
    '<ü attr="日本語"> 𝄞 text \U0001F600 </ü>'.encode("utf-8"),
    b'<r>\r\n  <a>  </a>\r\n\t<b xml:space="preserve">  </b>\n</r>',
    b'<r><a></b></r>',
    b'<r a="1" a="2"/>',
    b'<r>&unknown;</r>',
    b'<r>\xc3\x28</r>',
    b'<r><a>',
    b'\xff\xfe<\x00r\x00/\x00>\x00',
    b'<?xml version="1.0"?><r><x y="&#0;"/></r>',
]

JSON = [
    b'{}',
    b'[]',
    b'{"a":1,"b":[true,false,null],"c":{"d":"e"}}',
    b'[1, -0, 0.5, 1e10, -1.25E-3, 12345678901234567890, 9007199254740993]',
    b'"\\u00e9\\ud83d\\ude00\\n\\t\\"\\\\\\/"',
    '{"ü":"日本語 𝄞","k":"\U0001F600"}'.encode("utf-8"),
    b'\xef\xbb\xbf{"bom":true}',
    b'  \r\n\t{ "sp" : [ 1 , 2 ] }  ',
    b'{"a":1,}',
    b'[1 2]',
    b'{"a"',
    b'"\\ud800"',
    b'{"a":"\xc3\x28"}',
    b'01',
    b'{"a":1}{"b":2}',
    b'{"deep":[[[[[[[[[[{"x":[]}]]]]]]]]]]}',
]

HEADERS = [
    b'Content-Type: text/html; charset=utf-8\r\nContent-Length: 10\r\n',
    b'X-A:1\nX-B: two words\n: no name\nnocolon\n',
    'X-\u00fc: \u65e5\u672c \U0001F600\r\n'.encode("utf-8"),
]

RESPONSE = [
    b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n',
    b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="r"\r\nWWW-Authenticate: Digest realm="r", nonce="n", qop="auth", algorithm=MD5\r\n\r\n',
    b'HTTP/1.0 302 Found\r\nLocation: /x\r\nSet-Cookie: a=1; Path=/; Expires=Wed, 21 Oct 2015 07:28:00 GMT; HttpOnly\r\n\r\n',
    b'HTTP/1.1 407 Proxy\r\nProxy-Authenticate: NTLM\r\n\r\n',
    b'HTTP/1.1 999\r\n\r\n',
]

COOKIE = [
    b'https://h.example/a/b\na=1; Path=/a; Domain=h.example; Secure\nb=2; Expires=Wed, 21 Oct 2015 07:28:00 GMT',
    b'http://x.example/\nsid=abc; Max-Age=3600; SameSite=Lax\nempty=\n=novalue',
    'https://\u00fc.example/\nk=\u65e5\u672c; Expires=Sun, 06 Nov 1994 08:49:37 GMT'.encode("utf-8"),
]

URLS = [
    b'https://user:pw@host.example:8443/p/a%20th?q=1&r=%C3%A9#frag',
    b'http://[::1]:80/',
    b'a%2Fb%zz+c',
    'http://h\u00e9.example/\U0001F600'.encode("utf-8"),
]

DATES = [
    b'2021-03-04T10:20:30.123+01:00',
    b'2021-03-04',
    b'10:20:30Z',
    b'-0001-12-31T24:00:00',
    b'P1Y2M3DT4H5M6.7S',
    b'1.5e300',
    b'20210304T102030',
]

CRON = [b'*/15 * * * *', b'0 0 29 2 *', b'0-30/10 8 * * 1-5', b'0 9 * * sun,sat', b'59 23 31 12 *']

COMPONENT_TEXTS = [
    b"object FolderDialog1: TKvEWSFolderDialog\r\n  AllowSelectMsgStore = True\r\n  Title = 'W'#228'hlen '#55357#56832\r\n"
    b"  FolderTypes.ShowInbox = True\r\n  FolderTypes.ShowNotes = False\r\nend\r\n",
    b"object TKvEWSFolderDialog\nend\n",
    b"object D: TKvEWSFolderDialog\n  Title = 'it''s'\n  Session = D\nend\n",
    b"object D: TKvEWSFolderDialog\n  object C: TKvEWSFolderDialog\n    Title = 'c'\n  end\nend\n",
    b"object D: TKvEWSFolderDialog\n  FolderTypes.ShowJournal = Maybe\nend\n",
    b"object D: TKvEWSFolderDialog\n  Title = #65536\nend\n",
]

DNS = [b'CN=John Smith,OU=Sales,O=Example\\, Inc.,C=US', b'cn=a+sn=b,dc=example,dc=com', b',CN=x', 'CN=\u00fc\U0001F600'.encode("utf-8")]

TYPES = [b'42', b'-1', b'true', b'3.25', b'2021-03-04', b'{00000000-0000-0000-0000-000000000001}', b'a,b,c', b'']

XS = [b'123456789012345678901234567890', b'-0.5', b'P1DT2H', b'2021-03-04T10:20:30Z', b'---15', b'--03--', b'AQID', b'0aFF', b'INF', b'NaN']

XPATH_TEXT = [b'\x00\x00/root/child[1]/@a', b'\x01\x01//e[@a="1" and position()<3]', b'\x02\x02count(//*) + string-length(name())', b'\x80\x03\x01\x02\x03\x04\x05']
JSONPATH_TEXT = [b'\x00\x00$.a.b[0]', b'\x01\x01$..c[?(@.d > 1)]', b'\x02\x02$["k"][*]', b'\x80\x80\x01\x02\x03']

FORMAT = [u16('%s %d %u %x %.8x %e %f %g %n %m %p'), u16('%0:s %1:d %-10s|%*d'), u16('dd.mm.yyyy hh:nn:ss.zzz'), u16('%')]

SERIAL_XML = [b'\x00<TTree><Name>t</Name><Leaves><TLeaf><Value>1</Value></TLeaf></Leaves></TTree>', b'\x01<r/>']
SERIAL_JSON = [b'\x00{"Name":"t","Leaves":[{"Value":1}]}', b'\x01Name=t&Count=2', b'\x02{"$type":"TTree"}']

FORMURL = [b'a=1&b=two+words&c=%C3%A9', b'a[]=1&a[]=2&b[c]=3', b'=&&=x', b'k=%zz']

TEXT_MIX = [
    b'plain ASCII text\r\nsecond line\n',
    'UTF-8: \u00e9 \u65e5\u672c \U0001F600\n'.encode("utf-8"),
    b'\xff\xfeU\x00T\x00F\x00-\x001\x006\x00',
    b'\xef\xbb\xbfbom',
    b'\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80',
]

UU = [b'begin 644 f.txt\n#86)C\n`\nend\n', b'\x00\x01\x02\x03hello']

BASE64 = [b'\x00TWFu', b'\x01SGVsbG8_-w', b'\x02DEADbeef', b'\x00AAA=', b'\x00====', b'\x03\xff\x00\x80']


HTTP_REQUEST = [
    b'\x03\x7fGET /app/caf%C3%A9?q=1 HTTP/1.1\r\nHost: localhost\r\nCookie: a=1\r\nX-One: two\r\n\r\n',
    b'\x00\x10POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello',
    b'\x01\x20POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5;e=1\r\nhello\r\n1\r\n \r\n0\r\nT: x\r\n\r\n',
    b'\x02\x01POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nFFFF\r\nab',
    b'\x00\x00GET / HTTP/1.0\r\nA: 1\r\n b\r\n\r\n',
    b'\x03\x03GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n',
    b'\xfc\x40PUT /u HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n\xf0\x9f\x98',
]

REQUEST_FIELDS = [
    b'a=1; b=2; a=3\nde-CH,de;q=0.9,en;q=0.8\napplication/json',
    b' sid=x; Path=/; b=\xc3\xa9\nfr;q=x\ntext/html; charset=utf-8',
    b';;=;a\n-,;=,\ntext/plain; charset=nope',
]


def soap(body, header=b'', ns=b'http://schemas.xmlsoap.org/soap/envelope/'):
    env = (b'<s:Envelope xmlns:s="' + ns + b'" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">')
    if header:
        env += b'<s:Header>' + header + b'</s:Header>'
    return env + b'<s:Body>' + body + b'</s:Body></s:Envelope>'


def seeds():
    per_target = {
        "fuzz_xmlload": XML,
        "fuzz_decrypt": decrypt_seeds(),
        "fuzz_der": der_seeds(),
        "fuzz_x509": x509_seeds(),
        "fuzz_x500name": x500name_seeds(),
        "fuzz_pem": pem_seeds(),
        "fuzz_pfx": pfx_seeds(),
        "fuzz_jwt": jwt_seeds(),
        "fuzz_xmlreader": [bytes([i]) + x for i, x in zip([0, 1, 0x40, 0x80, 2, 3, 0xC1, 4, 5, 6, 0, 1, 2, 3, 4], XML)],
        "fuzz_saxjson": JSON,
        "fuzz_jsonload": JSON,
        "fuzz_jsonreader": JSON,
        "fuzz_formurlencoded": FORMURL,
        "fuzz_jsondeserialize": SERIAL_JSON,
        "fuzz_xmldeserialize": SERIAL_XML,
        "fuzz_headerlist": HEADERS,
        "fuzz_responsehead": RESPONSE,
        "fuzz_cookie": COOKIE,
        "fuzz_httprequest": HTTP_REQUEST,
        "fuzz_requestfields": REQUEST_FIELDS,
        # Verb and prefix byte, then the rest of an Authorization value.
        "fuzz_authheader": [
            b'\x04' + base64.b64encode(b'jane:secret'),
            b'\x04' + base64.b64encode('jane:s\u00e9cr\U0001F600t'.encode()),
            b'\x00' + base64.b64encode(b'jane:secr\xe9t'),
            b'\x05username="jane", realm="Korvane", nonce="n0nce", uri="/x", qop=auth, nc=00000001, '
            b'cnonce="0a4f113b", response="6629fae49393a05397450978507c4ef1", opaque="o"',
            b'\x01username="ja\\\\ne", nonce="x"',
            b'\x02', b'\x03Negotiate abc',
        ],
        "fuzz_formlogon": [
            b'userName=jane&password=secret',
            b'userName=j%C3%B6rg&password=p%C3%A4ss+%F0%9F%98%80',
            b'password=a%&userName=%zz%4',
            b'userName=ren\xe9&password=caf\xe9&userName=last',
            b'', b'&&=&userName',
        ],
        # The page, then the include files a.htm and b.htm after zero bytes.
        "fuzz_ssi": [
            b'x<!--#include file="a.htm" -->\r\ny\x00<p>A \xc3\xa9</p>\x00B',
            b'[<!--#include file="b.htm" start="a" end="b" -->]\x00\x00h<!-- a -->s<!-- b -->t',
            b'<!--#include file="gone.htm" --><!--#echo var="x" -->',
            b'cut <!--#include file="a.htm"', b'', b'<', b'<!--#include file="a.htm" -->\x00',
        ],
        "fuzz_redirectquery": [
            b'access_token=tok&state=abc&expires_in=60',
            b'code=c%2Fode&state=s',
            b'error=access_denied&error_description=User%20cancelled&state=s',
            b'test', b'', b'=&&code&state==x',
            'access_token=\u00e9\U0001F600'.encode(),
        ],
        "fuzz_htmlpath": [
            b"\x00", b"\x01", b"\x00index.html", b"\x01M/app", b"\x00M/win.css", b"\x01Module/",
            b"\x00Module", b"\x06p/page.html", b"\x02p/page.html", b"\x00p/.access", b"\x01S/",
            b"\x00a/", b"\x00a/default.html?x=1", b"\x00out/secret.html", b"\x00secret.html",
            b"\x00../up.html", b"\x00a/../../outside/secret.html", b"\x00a//page.html", b"\x00a\\..\\x",
            b"\x01x/y/z/index.html", "\x00caf\u00e9/\U0001F600.html".encode(), b"\x00\xc3\x28.html",
            b"\x00a/\x01.html",
        ],
        "fuzz_queryparams": [
            b'a=1&b=1.5&c=true&d=x&e=&f',
            b'n=-3&v=1.2.3&z=0123&big=1234567890123456789012345&over=9223372036854775808&t=tomato&y=yes',
            b'j=%7B%22a%22%3A%5B1%2C2%5D%7D&k=[1,{"b":null}]&bad={nope',
            b'=5', b'a=1&&a=2&a', b'%F0%9F%98%80=%C3%A9+x&name%=%zz%4&p=%2B+',
            'x=\u00e9\U0001F600&\U0001F600=1'.encode(), b'f=False&t=t&dot=.&d2=5.&d3=.5',
            b'passWord=secret&sessionId=abc&error=cb&success=ok',
            b'a=1&j=[1,{"b":null}]+7&b=2',  # found: a second value after the JSON one was taken
        ],
        # Verb, responder act and logging mode; Accept, Origin and body type;
        # a status; then by line: path and query, message, Accept text,
        # Origin text, error code, body.
        "fuzz_dispatch": [bytes(h) + b"\n".join(f) for h, f in [
            ([0x00, 0x00, 0x00], [b'/AppServer/json/M/X?a=1']),
            ([0x03, 0x08, 0x00], [b'/AppServer/any/path', b'', b'', b'']),
            ([0x40, 0x00, 0x04], [b'/AppServer/json/M/X', b'Taken "x" <y> & \xc3\xa9', b'', b'', b'E42']),
            ([0x60, 0x04, 0x02], [b'/AppServer/rest/Mod', b'no <such> thing \xf0\x9f\x98\x80', b'', b'', b'']),
            ([0x81, 0x00, 0x06], [b'/AppServer/soap/Mod/Meth?x=1', b'bad <arg> & more']),
            ([0x80, 0x02, 0x03], [b'/AppServer/html/x.html', b'a & <b> "q"']),
            ([0x40, 0x00, 0x01], [b'/AppServer/jsonp/M/X?error=my.err_1$&success=cb', b'm']),
            ([0x40, 0x00, 0x01], [b'/AppServer/jsonp/M/X?success=alert(1)%3Bx', b'm']),
            ([0x42, 0x00, 0x01], [b'/AppServer/js/M/X', b'm']),
            ([0x40, 0x03, 0x07], [b'/AppServer/rest/M', b'just <this>']),
            ([0xA0, 0x07, 0x00], [b'/AppServer/rest/M', b'plain', b'text/xml; q=1']),
            ([0x00, 0x18, 0x00], [b'/AppServer/crossdomain.xml', b'', b'', b'https://Good.Example']),
            ([0x00, 0x10, 0x00], [b'/AppServer/x/clientaccesspolicy.xml']),
            ([0x00, 0x00, 0x00], [b'/AppServer/any/crossdomain.xml']),
            ([0x00, 0x00, 0x00], [b'/Other/json/M']),
            ([0x00, 0x00, 0x00], [b'/AppServer/Json/M']),
            ([0x00, 0x00, 0x00], [b'/AppServer/doc/M']),
            ([0xC0, 0x00, 0x00], [b'/AppServer/ajax/M', b'std']),
            ([0xE0, 0x00, 0x00], [b'/AppServer/json/M', b'denied']),
            ([0x09, 0x20, 0x00], [b'/AppServer/json/M?passWord=s&sessionId=1', b'', b'', b'', b'',
                                   b'{"user":"u","passWord":"p","x":[1,{"sessionId":"s"}]}']),
            ([0x11, 0x40, 0x00], [b'/AppServer/json/M', b'', b'', b'', b'', b'a=1&password=x']),
            ([0x19, 0x60, 0x00], [b'/AppServer/rest/M', b'', b'', b'', b'', b'x' * 1022]),
            ([0x00, 0x00, 0x00], [b'/AppServer/json/M?=5']),
            ([0x00, 0x00, 0x00], [b'/AppServer/json/M?j={bad']),
            ([0x40, 0x00, 0x00], [b'/AppServer/json/M', b'ctl \x01\x1f and \xed\xa0\x80']),
            ([0x65, 0x05, 0x04], [b'/AppServer/rest/M', b'm', b'', b'', b'E"1\\']),  # found: a code that broke the JSON
        ]],
        "fuzz_url": URLS,
        # Count of pieces, then kinds (0 envelope, 1 malformed, 2 fault, 3
        # junk with its length and bytes), then block sizes.
        "fuzz_streamcutter": [
            b"\x01\x00",
            b"\x03\x00\x04\x0c\x01\x00",
            b"\x05\x03\x04\r\n\x01\x7f\x00\x01\x02\x04" + bytes(range(0, 64, 3)),
            b"\x04\x02\x00\x03\x02\x0d\x0a\x08" + b"\x00" * 40,
            b"\x06\x00\x04\x01\x00\x03\x03\xc3\xbc/\x0c" + b"\x3f" * 10,
        ],
        # Count of notifications; per notification its shape, subscription and
        # child count, per child kind, folder, values and parent id; then the
        # envelope's shape.
        "fuzz_notifications": [
            b"\x01\x00\x00\x01\x00\x00\x31\x01\x00",
            b"\x02\x00\x00\x03\x03\x01\xf1\x01\x04\x02\xb5\x03\x05\x00\x51\x01\x40\x01\x02\x02\x02\x01\x01\x00",
            b"\x03\x00\x00\x01\x00\x00\x11\x01\x03\x00\x01\x00\x00\x01\x00\x00\x11\x01\x80\x02\x01\x01",
            b"\x02\x00\x02\x02\x08\x00\x11\x01\x06\x01\x11\x01\x01\x01\x01\x01\x00\x11\x01\x01",
            b"\x05" + bytes(range(7, 200, 3)),
        ],
        "fuzz_datetime": [bytes([i * 37 % 256]) + d for i, d in enumerate(DATES)],
        "fuzz_xmllexical": [bytes([i * 41 % 256]) + d for i, d in enumerate(DATES + XS)],
        "fuzz_xstypes": XS,
        "fuzz_totype": TYPES,
        "fuzz_cron": [c.ljust(8) for c in CRON],
        "fuzz_componenttext": COMPONENT_TEXTS,
        "fuzz_dn": DNS,
        "fuzz_format": FORMAT,
        "fuzz_xpath": XPATH_TEXT,
        "fuzz_jsonpath": JSONPATH_TEXT,
        "fuzz_xmlescape": [b'\x00' + u16('a<b>&"\'\u00e9\U0001F600'), b'\x03' + u16('\x01\x0b tab\t'), b'\x01' + u16('&amp;&#x41;&#65;&lt;')],
        # Character set, chunk size, length of the operation script, the
        # script (operation and argument bytes), then the text.
        "fuzz_textparser": [bytes([cs, chunk, len(ops)]) + ops + t for cs, chunk, ops, t in [
            (0, 3, bytes(range(0, 40)), TEXT_MIX[0]),
            (1, 1, bytes(range(40, 80)), TEXT_MIX[1]),
            (2, 5, bytes(range(80, 120)), u16('wide \u00e9 \U0001F600 text\r\n')),
            (3, 16, bytes([7, 3, 8, 5, 9, 2, 1, 1]), 'Кириллица\n'.encode('cp1251')),
            (1, 2, b'', TEXT_MIX[4]),
        ]],
        "fuzz_utf8adapter": TEXT_MIX,
        "fuzz_encoding": [struct.pack('<H', i) + bytes([i % 16]) + t for i, t in enumerate(TEXT_MIX)],
        "fuzz_uudecode": UU,
        "fuzz_base64": BASE64,
        "fuzz_logger": [b'\x00\x01\x02root.a.b\x00\x05hello\x01\x02\x03', b'logger.name=DEBUG, A1\nlayout=xml \U0001F600'.replace(b'\\U0001F600', '\U0001F600'.encode())],
        "fuzz_xmldom": [bytes(range(64)), bytes(range(255, 191, -1)), b'\x00\x01\x00\x02\x00\x03' * 8],
        "fuzz_dpapi": [b'\x00', b'\x01\x10\x20\x30', b'\x06\xff\xff\x00', b'\x09secret'],
        # The first byte picks the mode (whole response, inside a 1.1 or 1.2
        # answer, behind BOMs and code pages, fault fields, status and body).
        "fuzz_soapresponse": [
            b'\x00<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><m:AResponse xmlns:m="urn:m"><m:X>1</m:X></m:AResponse></s:Body></s:Envelope>',
            b'\x01<h:T xmlns:h="urn:h">t</h:T>\n<m:X>\xc3\xa9</m:X>',
            b'\x02m:X\n<X>\xf0\x9d\x84\x9e</X>',
            b'\x03<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><AResponse><X>caf\xe9</X></AResponse></s:Body></s:Envelope>',
            b'\x04<faultcode>s:Server</faultcode><faultstring>boom</faultstring><detail><![CDATA[x]]></detail>',
            b'\x05<s:Code><s:Value>s:Receiver</s:Value></s:Code><s:Reason><s:Text xml:lang="en">no</s:Text></s:Reason>',
            b'\x06\xf4\x01<html><body>Internal</body></html>',
            b'\x07\x00\x00',
        ],
        # The mode byte picks the frame (the raw answer, inside an item, as
        # the text of a prefixed MimeContent, behind an unprefixed one), the
        # stream and the bytes before its position; then the data.
        "fuzz_binresponse": [
            b'\x00<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><m:GetItemResponse xmlns:m="urn:m" xmlns:t="urn:t"><t:MimeContent CharacterSet="UTF-8">SGVsbG8NCg==</t:MimeContent></m:GetItemResponse></s:Body></s:Envelope>',
            b'\x02RnJvbTogYUB4LnRlc3QNCg0KwqkgXHUwMDAx8J+YgA0K',
            b'\x16U0dW\r\nc2JH\r\n8=',
            b'\x21<t:MimeContent>QUJDR</t:MimeContent><t:Subject>a:MimeContent&gt;b</t:Subject>',
            b'\x33SGVsbG8',
            b'\x01<t:MimeContent/><t:Body>QUJD</t:Body>',
        ],
        # Entry, mode, then the text or the choices that build it.
        # Bytes are read by FuzzedDataProvider: the operation, then its inputs.
        "fuzz_fielddefs": [b'\x00\x01PR_SUBJECT\x00', b'\x05\x01\x01\x10A&B<\x07\x00\x37\x01x"y',
                           b'\x02\x01TEwsTask\x00Foo\x01', b'\x03\x00\x07\x00\x06\x00\x08',
                           b'\x07\x01\x00\x02a&b\x02<\xc3\xa9\xf0\x9d\x84\x9e\x01',
                           b'\x09\xc3\xa9' + b'z' * 300, b'\x01\x01\x00\x00\x37\x12\x00'],
        "fuzz_extendedproperty": [b'\x01\x01\x01\x030x37\x05Value', b'\x02\x01\x06\x2400062008-0000-0000-c000-000000000046\x0534051\x01x',
                                  b'\x01\x00\x00\x05hello', b'\x03\x00\x01\x04true\x00\x04\x03\xc3\xa9',
                                  b'\x01\x01\x0c\x02zz\x01\x01\x01'],
        # The member's index in the target's list, then the envelope.
        "fuzz_soapinvoke": [bytes([i]) + e for i, e in [
            (0, soap(b'<Add><A>2</A><B>3</B></Add>')),
            (1, soap(b'<GetTotal/>', b'<SessionId>s</SessionId>', b'http://www.w3.org/2003/05/soap-envelope')),
            (4, soap('<Say><AText>a &lt; b &#x1F600; \u00e9</AText></Say>'.encode("utf-8"))),
            (5, soap(b'<TakeThing><AThing><Name>n</Name><Size>3</Size></AThing></TakeThing>')),
            (6, soap(b'<Unbox><ABox><Content xsi:type="TThing"><Name>i</Name></Content></ABox></Unbox>')),
            (12, soap(b'<Bump><AValue>7</AValue></Bump>')),
            (13, soap(b'<Colour><AColour>ckBlue</AColour></Colour>')),
            (14, soap(b'<Flag><AFlag>TRUE</AFlag></Flag>')),
            (15, soap(b'<Area><AArea><Width>3</Width><Height>4</Height></AArea></Area>')),
            (17, soap(b'<WhoAmI/>', b'<SessionId>s1</SessionId><UserName>u</UserName>')),
            (20, soap(b'<Describe><AValue xsi:type="TThing"><Name>t</Name></AValue></Describe>')),
            (21, soap(b'<Orders_Defaults><AText>t</AText></Orders_Defaults>')),
            (22, soap(b'<Sum><AValues><item>1</item><item>2</item></AValues></Sum>')),
            (16, soap(b'<Data/>')),
            (23, soap(b'<SelfWriter/>')),
            (8, soap(b'<Things/>')),
            # An interface to an object the module keeps, with no envelope at all.
            (0x58, b''),
        ]],
        # member, content type (low nibble) and asked type (high nibble), then
        # query NUL path NUL body
        "fuzz_jsoninvoke": [bytes([m, k]) + q + b'\0' + pa + b'\0' + b for m, k, q, pa, b in [
            (0, 0x01, b'', b'', b'{"a":1,"b":"x"}'),
            (0, 0x02, b'_=1&cacheBuster=2', b'', b'a=1&b=x%C3%A9'),
            (0, 0x00, b'a=1', b'', b'{"b":2,"x":{"y":[1,{"z":null}]}}'),
            (0, 0x00, b'%7B%22a%22%3A4%7D', b'', b''),
            (2, 0x00, b'', b'one/two', b''),
            (1, 0x00, b'', '\U0001F600/\u00e9'.encode("utf-8"), b''),
            (3, 0x00, b'', b'4', b''),
            (4, 0x01, b'', b'', b'{"AThing":{"className":"TBigThing","Name":"b","Weight":9}}'),
            (5, 0x03, b'', b'', b'<call><AArea><Width>2</Width><Height>5</Height></AArea></call>'),
            (6, 0x01, b'', b'', b'{"AColour":{"asString":"ckBlue"}}'),
            (6, 0x01, b'', b'', b'{"AColour":{"asInt":2}}'),
            (7, 0x01, b'', b'', b'{"ticket":{"Ticket":"T-1"}}'),
            (8, 0x04, b'', b'', b'<c xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><AValue xsi:type="TThing"><Name>t</Name></AValue></c>'),
            (8, 0x01, b'', b'', b'{"AValue":{"k":[1,"x"]}}'),
            (9, 0x01, b'', b'', b'{"AValues":[1,2,3]}'),
            (10, 0x05, b'AName=n', b'', b'\x00\x01\xff bytes'),
            (10, 0x06, b'', b'', b'aGVs\r\nbG8='),
            (11, 0x05, b'', b'', b'ab'),
            (12, 0x10, b'', b'', b''),
            (13, 0x10, b'', b'', b''),
            (14, 0x00, b'', b'', b''),
            (16, 0x20, b'', b'', b''),
            (17, 0x00, b'', b'', b''),
            (21, 0x00, b'', b'', b''),
            (24, 0x10, b'', b'7', b''),
            (26, 0x00, b'', b'', b''),
            (12, 0x01, b'', b'', b'[5]'),
        ]],
        "fuzz_ewsenum": [b'\x00\x00HTML', b'\x05\x01\x41\x00\x3d\xd8', b'\x10\x02\x02\x00\x01\x03item:Subject',
                         b'\xff\x03\x01\x00Monday Friday', b'\x40\x00msgfolderroot'],
    }
    # Routing-socket messages: a link, an address, a route with a gateway and
    # two next hops, the end of a dump; each as the kernel lays it out.
    def nlattr(t, data):
        a = struct.pack("<HH", 4 + len(data), t) + data
        return a + b"\0" * (-len(a) % 4)
    def nlmsg(t, body, seq=1):
        return struct.pack("<IHHII", 16 + len(body), t, 2, seq, 0) + body
    link = nlmsg(16, struct.pack("<BBHiII", 0, 0, 1, 2, 0x1043, 0) + nlattr(3, b"eth0\0") +
                 nlattr(1, b"\x02\xfc\x00\x00\x00\x01"))
    addr = nlmsg(20, struct.pack("<BBBBI", 2, 24, 0, 0, 2) + nlattr(1, bytes([192, 0, 2, 2])) +
                 nlattr(2, bytes([192, 0, 2, 2])))
    hops = struct.pack("<HBBi", 8, 0, 0, 2) + struct.pack("<HBBi", 8, 0, 0, 3)
    route = nlmsg(24, struct.pack("<BBBBBBBBI", 2, 0, 0, 0, 254, 3, 0, 1, 0) + nlattr(5, bytes([192, 0, 2, 1])) +
                  nlattr(4, struct.pack("<i", 2)) + nlattr(15, struct.pack("<I", 254)) + nlattr(9, hops))
    done = nlmsg(3, struct.pack("<i", 0))
    per_target["fuzz_rtnetlink"] = [link + addr + route + done, route, link[:20], addr + done,
                                    nlmsg(2, struct.pack("<i", -1)), link + nlmsg(16, b"\0" * 4, seq=2)]
    # Code, argument and message as UTF-16LE, each ended by "\\x"; from the
    # end: the form, the HTTP status, the number, the format's index.
    def ews_exception(code, arg, msg, form, http=0, number=0, fmt=0):
        end = b'\\x'
        return (u16(code) + end + u16(arg) + end + u16(msg) + end + bytes([fmt]) + number.to_bytes(4, "big", signed=True) +
                http.to_bytes(4, "big") + bytes([form]))
    per_target["fuzz_ewsexception"] = [
        ews_exception("ErrorItemNotFound", "ann@example.com", "The item was not found.", 0, 500),
        ews_exception("%s%d%", "x", "Failed..", 0),
        ews_exception("{0}", "", "Not Found.", 1, 404),
        ews_exception("ErrorMailTipsDisabled", "ann@example.com", "", 2, 0, 0, 0),
        ews_exception("%", "Done.", "", 2, 0, 7, 3),
        ews_exception("Code\U0001D11E", "\u00e9\U0001F600.", "", 3, 503, -1, 4),
        ews_exception("", "", "Ends in \u00e9!", 4),
        ews_exception("", "%s", "", 5, 0, 12, 8),
    ]
    # The last byte picks the form (integers are taken from the end): odd,
    # the rest is an XML response message; even, fields that a message is
    # written from.
    M = b'xmlns:m="http://schemas.microsoft.com/exchange/services/2006/messages"'
    # Profile files: valid ones of both versions, odd cases and bombs.
    prof = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<profiles xmlns="urn:korvane:ews:profiles" version="1.0" '
            'default="EWS" PromptForProfile="false">\r\n  <Profile name="EWS">\r\n'
            '    <UseAutoDiscover>true</UseAutoDiscover>\r\n    <AutodiscoverEMail>u@example.com</AutodiscoverEMail>\r\n'
            '    <ServiceURL/>\r\n    <UserName>J\u00fcrgen \U0001F600</UserName>\r\n    <Password>AAAA</Password>\r\n'
            '    <PasswordEncryption>User</PasswordEncryption>\r\n    <ConnectingSIDType>SID</ConnectingSIDType>\r\n'
            '    <AccessType>atProxy</AccessType>\r\n    <IgnoreUnknownCA>1</IgnoreUnknownCA>\r\n'
            '    <GrantType>oagtClientCredentials</GrantType>\r\n    <ClientSecret>plain</ClientSecret>\r\n'
            '    <AdditionalMailboxes>\r\n      <Mailbox PrimarySMTPAddress="a@example.com"/>\r\n      <X/>\r\n'
            '    </AdditionalMailboxes>\r\n  </Profile>\r\n  <Profile name="NoUrl"/>\r\n</profiles>\r\n')
    per_target["fuzz_profilefile"] = [
        prof.encode("utf-8"),
        prof.replace('version="1.0"', 'version="2.0"').encode("utf-8"),
        prof.replace('<ClientSecret>plain', '<ClientSecretEncryption>Machine</ClientSecretEncryption><ClientSecret>!!').encode("utf-8"),
        b'<Profiles version="1.0"><Profile name="a&quot;b"><ServiceURL>x</ServiceURL></Profile></Profiles>',
        b'<!DOCTYPE p [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
        b'<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>'
        b'<profiles version="1.0"><Profile name="EWS"><ServiceURL>&d;</ServiceURL></Profile></profiles>',
        b'<profiles version="1.0">' + b'<a>' * 3000 + b'</a>' * 3000 + b'</profiles>',
        b'',
        b'\xef\xbb\xbf<profiles version="1.0"/>',
        b'<profiles version="1.0"><Profile name="EWS"><ServiceURL>x</ServiceURL></Profile>',
    ]
    # The last byte picks the reader (0 POX, 1 JSON, 2 Location, 3 SRV);
    # a POX answer's status index comes before it.
    data = os.path.join(ROOT, "tools/testpeers/tests/data")
    pox = open(os.path.join(data, "autodiscover-answer.xml"), "rb").read()
    pox_error = open(os.path.join(data, "autodiscover-error.xml"), "rb").read()

    def dns_name(text):
        return b"".join(bytes([len(p)]) + p for p in text.encode("ascii").split(b".") if p) + b"\x00"

    def srv_answer(records):
        q = dns_name("_autodiscover._tcp.example.test")
        out = struct.pack(">HHHHHH", 1, 0x8180, 1, len(records), 0, 0) + q + struct.pack(">HH", 33, 1)
        for prio, weight, port, target in records:
            rdata = struct.pack(">HHH", prio, weight, port) + dns_name(target)
            out += b"\xc0\x0c" + struct.pack(">HHIH", 33, 1, 60, len(rdata)) + rdata
        return out

    per_target["fuzz_autodiscover"] = [
        pox + b"\x00\x00", pox_error + b"\x00\x00", pox + b"\x01\x00", b"<Other/>\x00\x00", b"\x00\x00",
        b'{"Protocol":"EWS","Url":"https://mail.example.test/EWS/Exchange.asmx"}\x01\x01',
        b'{"Url":\x01\x01', b'[1]\x01\x01',
        b"u@example.test\\ahttps://autodiscover.example.test/autodiscover/autodiscover.xml\x02",
        b"u@example.test\\ahttps://www.example.test/\x02", b"u@example.test\\ahttps://evil.test/x\x02",
        b"u@example.test\\ahttp://example.test:99999/x\x02",
        srv_answer([(10, 5, 443, "mail.example.test"), (0, 0, 443, "other.test")]) + b"\x03",
        srv_answer([(0, 0, 8443, "mail.example.test")]) + b"\x03", srv_answer([]) + b"\x03",
        srv_answer([(0, 0, 443, "x")])[:-3] + b"\x03",
    ]
    per_target["fuzz_responsemessage"] = [
        b'<m:GetItemResponseMessage ' + M + b' ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>'
        b'</m:GetItemResponseMessage>\x01',
        b'<m:X ' + M + b' ResponseClass="Error"><m:MessageText>The item was not found.</m:MessageText>'
        b'<m:ResponseCode>ErrorItemNotFound</m:ResponseCode></m:X>\x01',
        b'<X ResponseClass="Warning"><ResponseCode>%s{0}</ResponseCode></X>\x01',
        '<X ResponseClass="Error"><MessageText>J\u00fcrgen &amp; \U0001F600..</MessageText></X>\x01'.encode("utf-8"),
        b'<X/>\x01',
        b'Error.(ErrorAccessDenied)\x00\x01\x02\x03\x04\x05\x06\x07\x10\x20\x30\x40\x02',
        bytes(range(0, 64)) + b'\x00',
        b'\xff' * 40 + b'\x10\x00',
    ]
    # The first byte: the list (low two bits: items, folders, calendar view,
    # items with a restriction), the page size (next three), whole answers
    # (0x20) and an older server (0x40); then answers separated by 0x01.
    def root(attrs, rows, container="t:Items"):
        return ('<m:RootFolder %s><%s>%s</%s></m:RootFolder>' % (attrs, container, rows, container)).encode("utf-8")
    msg = '<t:Message><t:ItemId Id="a%d" ChangeKey="k"/><t:Subject>s \u00fc %d</t:Subject><t:IsRead>true</t:IsRead>' \
          '<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag="0x0E07" PropertyType="Integer"/><t:Value>8</t:Value>' \
          '</t:ExtendedProperty></t:Message>'
    page = lambda a, b: "".join(msg % (i, i) for i in range(a, b))
    folders = ('<t:Folder><t:FolderId Id="f0"/><t:DisplayName>In</t:DisplayName></t:Folder><t:CalendarFolder>'
               '<t:FolderId Id="f1" ChangeKey=""/></t:CalendarFolder><t:ContactsFolder/><t:SearchFolder>'
               '<t:FolderId Id="f3"/></t:SearchFolder><t:TasksFolder><t:DisplayName>\U0001F600</t:DisplayName>'
               '</t:TasksFolder>')
    per_target["fuzz_findanswers"] = [
        b"\x10" + root('TotalItemsInView="2" IndexedPagingOffset="2" IncludesLastItemInRange="true"',
                        page(0, 1) + '<t:Contact><t:ItemId Id="c"/><t:PhoneNumbers><t:Entry Key="Pager">1</t:Entry>'
                        '</t:PhoneNumbers></t:Contact>'),
        b"\x04" + root('TotalItemsInView="5" IndexedPagingOffset="2" IncludesLastItemInRange="false"', page(0, 2)) +
        b"\x01" + root('TotalItemsInView="5" IndexedPagingOffset="4" IncludesLastItemInRange="false"', page(2, 4)) +
        b"\x01" + root('TotalItemsInView="5" IndexedPagingOffset="5" IncludesLastItemInRange="true"', page(4, 5)),
        b"\x11" + root('TotalItemsInView="5" IndexedPagingOffset="5" IncludesLastItemInRange="true"', folders,
                        "t:Folders"),
        b"\x0a" + root('TotalItemsInView="9" IncludesLastItemInRange="false"', page(0, 3)),
        b"\x13" + root('TotalItemsInView="1" IndexedPagingOffset="1" IncludesLastItemInRange="true"', page(0, 1)),
        b"\x20<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><FindItemResponse>"
        b"<ResponseMessages><FindItemResponseMessage ResponseClass=\"Error\"><MessageText>gone</MessageText>"
        b"<ResponseCode>ErrorFolderNotFound</ResponseCode></FindItemResponseMessage></ResponseMessages>"
        b"</FindItemResponse></s:Body></s:Envelope>",
        b"\x04" + root('TotalItemsInView="3" IndexedPagingOffset="0" IncludesLastItemInRange="false"', "") + b"\x01" +
        b'<m:RootFolder TotalItemsInView="x"/>',
        b"\x14" + root('TotalItemsInView="2" IndexedPagingOffset="1" IncludesLastItemInRange="false"',
                        '<t:Unknown/><Message xmlns="urn:x"/><t:Task/>'),
        b"\x50" + b'<m:RootFolder TotalItemsInView="-1" IndexedPagingOffset="-5" IncludesLastItemInRange="1"/>',
    ]
    zlib_payload = os.path.join(ROOT, "Components/common/tests/data/zlib_payload.bin")
    import zlib
    raw = open(zlib_payload, "rb").read()[:300]
    raw_deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    raw_deflate = raw_deflate.compress(raw) + raw_deflate.flush()
    gzip_form = zlib.compressobj(6, zlib.DEFLATED, 31)
    gzip_form = gzip_form.compress(raw) + gzip_form.flush()
    # The first byte picks the path: below 0x80 the header check, 0x80 to
    # 0xEF explicit window bits (low three bits), 0xF0 to 0xF7 a round trip of
    # our own compression, above that the string form.
    per_target["fuzz_inflate"] = [b'\x00' + zlib.compress(raw), b'\x01' + zlib.compress(b'abc' * 20, 9)[:-3],
                                  b'\x81' + raw_deflate, b'\x84' + gzip_form, b'\xf3\x00\x05' + raw[:64],
                                  b'\xf5\x01\x07' + raw[:64], b'\xf8' + zlib.compress(raw[:100]),
                                  b'\x02\x78\x9c\x03\x00']
    exe = open(os.path.join(ROOT, "Components/common/tests/data/version.exe"), "rb").read()
    # The logon's answers: 0x00 and a ServerVersionInfo header, or 0x01, the
    # current zone, a line break and the TimeZoneDefinitions' children.
    svi = ' xmlns:h="http://schemas.microsoft.com/exchange/services/2006/types"'
    per_target["fuzz_logonanswers"] = [
        ('\x00<h:ServerVersionInfo MajorVersion="15" MinorVersion="1" MajorBuildNumber="2507" '
         'MinorBuildNumber="6" Version="V2017_07_11"' + svi + '/>').encode("utf-8"),
        ('\x00<h:ServerVersionInfo MajorVersion="15" Version="Exchange2013_SP1"' + svi + '/>').encode("utf-8"),
        ('\x00<h:ServerVersionInfo MajorVersion="x" Version="V\u00e9\U0001F600"' + svi + '/>').encode("utf-8"),
        b'\x00<Other/>',
        ('\x01W. Europe Standard Time\n<t:TimeZoneDefinition Id="Romance Standard Time" '
         'Name="(UTC+01:00) Brussels"/><t:TimeZoneDefinition Id="W. Europe Standard Time" '
         'Name="(UTC+01:00) Amsterdam"/>').encode("utf-8"),
        ('\x01Nowhere\n<t:TimeZoneDefinition Id="UTC" Name="(UTC) Coordinated Universal Time"/>'
         '<t:TimeZoneDefinition Id="\U0001F600" Name="(UTC+01:00) \u00e9"/>').encode("utf-8"),
        b'\x01a"b\n<t:TimeZoneDefinition Name="(UTC+01:00)"/>',
    ]
    # The item's answers: the version (mod 13), the fetched names (bits), then
    # the Items contents of the answers separated by NUL bytes.
    items = open(os.path.join(ROOT, "tools/testpeers/tests/data/items/Message.xml"), encoding="utf-8").read()
    items = items.replace("{{ItemId}}", "AAMkAGI=").replace("{{ChangeKey}}", "CQAAAA==")
    items = items.replace("{{Subject}}", "\u4f1a\u8bae \U0001F600").replace("{{Sensitivity}}", "Private")
    no_subject = "\n".join(l for l in items.split("\n") if "<t:Subject>" not in l)
    head = '<t:Message><t:ItemId Id="AAMkAGI="/>'
    ext = ('<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag="0x37" PropertyType="String"/><t:Value>s</t:Value>'
           '</t:ExtendedProperty><t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId="Common" '
           'PropertyId="34054" PropertyType="Boolean"/><t:Value>true</t:Value></t:ExtendedProperty>'
           '<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag="0xe1d" PropertyType="String"/><t:Value>n</t:Value>'
           '</t:ExtendedProperty>')
    per_target["fuzz_itemanswers"] = [
        b'\x0a\x01' + items.encode("utf-8"),
        b'\x05\x07' + (no_subject + '\x00' + head + '<t:Subject>\u00e9</t:Subject></t:Message>').encode("utf-8"),
        b'\x08\x9c' + (no_subject + '\x00' + head + ext + '</t:Message>').encode("utf-8"),
        b'\x07\x22' + (items + '\x00' + head + '</t:Message><t:Message/>').encode("utf-8"),
        b'\x0c\xff' + ('<t:PostItem><t:ItemId Id="x"/></t:PostItem>\x00<x:MeetingRequest xmlns:x="urn:x">'
                        '<x:Subject a="1">b</x:Subject></x:MeetingRequest>').encode("utf-8"),
        b'\x00\x00',
        b'\x0b\x80' + (head + '<t:Sensitivity>Pr</t:Sensitivity><t:Importance/></t:Message>').encode("utf-8"),
    ]
    # Each byte a piece of the body (the target's table): img tags, src,
    # data: and file: URLs into its scratch folder, quotes, other text.
    per_target["fuzz_inlineimages"] = [
        bytes([13, 0, 2, 14, 17, 7, 8, 32, 1, 3, 15, 18, 7, 8]),
        bytes([13, 0, 2, 20, 22, 7, 8, 33]),
        bytes([13, 0, 2, 20, 27, 7, 8, 0, 2, 20, 26, 7, 8, 0, 2, 20, 25, 7, 8, 0, 2, 21, 29, 7, 8,
               0, 2, 20, 24, 7, 8, 0, 2, 20, 28, 7, 8]),
        bytes([0, 2, 14, 18, 7, 8, 13, 0, 5, 2, 14, 18, 7, 8, 0, 6, 4, 16, 18, 7]),
        bytes([13, 0, 2, 14, 19, 7, 8, 0, 2, 38]) + b"//h/x.png" + bytes([7, 8, 0, 2, 14, 18]),
        b"hello <p> x" + bytes([30, 31, 34, 35, 9, 37, 12, 10, 11, 7]),
    ]
    # A mode byte: 0 one recipient text, 1 a recipient line (both UTF-16LE),
    # 2 name and address records (a unit count and UTF-16LE units, then a
    # byte count and ASCII bytes).
    def pair(name, address):
        n = u16(name)
        return bytes([len(n) // 2]) + n + bytes([len(address)]) + address
    per_target["fuzz_recipients"] = [
        b'\x00' + u16("Name <a@b.test>"),
        b'\x00' + u16("   "),
        b'\x00' + u16("O'Brien <o'brien@b.test>"),
        b'\x00' + u16("Gateway [X400:c=de/a=x]"),
        b'\x00' + u16("/o=Org/ou=Site/cn=bob"),
        b'\x00' + u16("\"Quoted \"\" Name\" (a@b.cd)"),
        b'\x01' + u16("a@b.test;;Bob <c@d.test>; \"Doe; J\u00e4ne \U0001F600\" <j@b.test>"),
        b'\x01' + u16(" ; x"),
        b'\x02' + pair("Doe; John", b"j@b.test") + pair("", b"a@b.cd") + pair("O'Brien \U0001F600", b"o@b.test"),
        b'\x02' + pair(" /x <y", b"a+b_c-d.e@x.y.zz") + pair("\"", b"q@b.test"),
        b'\x02' + pair("Bob", b"\xe4@b.test") + pair("Ann", b"a@b.c"),
    ]
    per_target["fuzz_schemaview"] = schemaview_seeds()
    per_target["fuzz_sessionresults"] = sessionresults_seeds()
    per_target["fuzz_categorylist"] = categorylist_seeds()
    per_target["fuzz_pipeframes"] = pipeframes_seeds()
    per_target["fuzz_sessionanswers"] = sessionanswers_seeds()
    per_target["fuzz_version"] = [exe]
    per_target["fuzz_pe"] = [exe, exe[:512]]
    per_target["fuzz_asrdocument"] = asrdocument_seeds()
    return per_target


def sessionanswers_seeds():
    # The session's answers: the reader (0 ConvertId, 1 a resolution set, 2 a
    # recipient's resolution, 3 availability, 4 mail tips; +0x80 asks one
    # mailbox more), then the content of the answer's operation element.
    data = os.path.join(ROOT, "Components/ews/tests/data")

    def inner(name, tag):
        text = open(os.path.join(data, name), encoding="utf-8").read()
        start = text.index(">", text.index("<" + tag)) + 1
        return text[start:text.rindex("</" + tag + ">")].encode("utf-8")

    def converted(fmt, iid, box):
        return ('<m:ConvertIdResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>'
                '<m:AlternateId xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:type="t:AlternateIdType" '
                'Format="%s" Id="%s" Mailbox="%s"/></m:ConvertIdResponseMessage>' % (fmt, iid, box))
    error = ('<m:ConvertIdResponseMessage ResponseClass="Error"><m:MessageText>Id is malformed.</m:MessageText>'
             '<m:ResponseCode>ErrorInvalidIdMalformed</m:ResponseCode></m:ConvertIdResponseMessage>')
    resolve = inner("ResolveNamesResponse.xml", "m:ResolveNamesResponse")
    success = ('<m:ResponseMessages><m:ResolveNamesResponseMessage ResponseClass="Success"><m:ResponseCode>'
               'NoError</m:ResponseCode><m:ResolutionSet TotalItemsInView="1" IncludesLastItemInRange="true">'
               '<t:Resolution><t:Mailbox><t:Name>J\u00fcrgen \U0001F600</t:Name><t:EmailAddress>j@x.test'
               '</t:EmailAddress><t:RoutingType>SMTP</t:RoutingType><t:MailboxType>Mailbox</t:MailboxType>'
               '</t:Mailbox></t:Resolution></m:ResolutionSet></m:ResolveNamesResponseMessage></m:ResponseMessages>')
    none = ('<m:ResponseMessages><m:ResolveNamesResponseMessage ResponseClass="Error"><m:MessageText>No results'
            '</m:MessageText><m:ResponseCode>ErrorNameResolutionNoResults</m:ResponseCode>'
            '</m:ResolveNamesResponseMessage></m:ResponseMessages>')
    availability = inner("GetUserAvailabilityResponse.xml", "m:GetUserAvailabilityResponse")
    tips = inner("GetMailTipsResponse.xml", "m:GetMailTipsResponse")
    return [
        b"\x00<m:ResponseMessages>" + (converted("EwsId", "AAMk\u00e9", "a@x.test") +
                                       converted("HexEntryId", "00", "b@x.test")).encode("utf-8") +
        b"</m:ResponseMessages>",
        b"\x00<m:ResponseMessages>" + (converted("EwsId", "A", "a@x.test") + error).encode("utf-8") +
        b"</m:ResponseMessages>",
        b"\x01" + resolve,
        b"\x01" + none.encode("utf-8"),
        b"\x02" + resolve,
        b"\x02" + success.encode("utf-8"),
        b"\x02" + none.encode("utf-8"),
        b"\x03" + availability,
        b"\x83" + availability,
        b"\x04" + tips,
        b"\x04<m:ResponseMessages><m:MailTipsResponseMessageType ResponseClass=\"Error\"><m:ResponseCode>"
        b"ErrorMailTipsDisabled</m:ResponseCode></m:MailTipsResponseMessageType></m:ResponseMessages>",
    ]


def schemaview_seeds():
    # The documented answers' elements (the EWS tests' fixtures), each under
    # its class: "TEwsName\n" then the element, namespaces declared on it.
    ns = (' xmlns:t="http://schemas.microsoft.com/exchange/services/2006/types"'
          ' xmlns:m="http://schemas.microsoft.com/exchange/services/2006/messages"')
    data = os.path.join(ROOT, "Components/ews/tests/data")

    def element(name, tag):
        text = open(os.path.join(data, name), encoding="utf-8").read()
        start = text.index("<" + tag)
        end = text.rindex("</" + tag + ">") + len(tag) + 3
        body = text[start:end]
        cut = len(tag) + 1
        return body[:cut] + ns + body[cut:]

    out = []
    for cls, name, tag in [("TEwsMessage", "GetItemResponse.xml", "t:Message"),
                           ("TEwsArrayOfRealItems", "GetItemResponse.xml", "m:Items"),
                           ("TEwsItemAttachment", "GetItemResponse.xml", "t:ItemAttachment"),
                           ("TEwsFindItemParent", "FindItemResponse.xml", "m:RootFolder"),
                           ("TEwsNonEmptyArrayOfAttachments", "GetAttachmentResponse.xml", "m:Attachments"),
                           ("TEwsFileAttachment", "GetAttachmentResponse.xml", "t:FileAttachment")]:
        out.append((cls + "\n" + element(name, tag)).encode("utf-8"))
    out.append(("TEwsContactItem\n<t:Contact" + ns + "><t:CompleteName><t:FirstName>Ana</t:FirstName></t:CompleteName>"
                "<t:EmailAddresses><t:Entry Key=\"EmailAddress1\">a@example.com</t:Entry><t:Entry>b</t:Entry>"
                "</t:EmailAddresses><t:PhoneNumbers><t:Entry Key=\"Pager\">1</t:Entry></t:PhoneNumbers>"
                "<t:Urls><t:Url><t:Type>Business</t:Type></t:Url></t:Urls></t:Contact>\x00\x01\x03\x00\x05").encode("utf-8"))
    out.append(("TEwsRecurrence\n<t:Recurrence" + ns + "><t:WeeklyRecurrence><t:Interval>x</t:Interval>"
                "<t:DaysOfWeek>Monday Friday Moonday</t:DaysOfWeek></t:WeeklyRecurrence><t:NumberedRecurrence>"
                "<t:StartDate>2027-13-01</t:StartDate></t:NumberedRecurrence></t:Recurrence>").encode("utf-8"))
    out.append(b"\x05<t:X" + ns.encode() + b" Id=\"\"><t:Subject>\xf0\x9d\x84\x9e</t:Subject><t:ItemId/></t:X>")
    out.append(b"\xc8<x/>\x00\xff\xff\xff\xff")
    return out


def sessionresults_seeds():
    # The kind byte (0 ResolutionSet, 1 FreeBusyResponse, 2 MailTips), then
    # the element: the answers' own, and a few with a fault near the end.
    ns = (' xmlns:t="http://schemas.microsoft.com/exchange/services/2006/types"'
          ' xmlns:m="http://schemas.microsoft.com/exchange/services/2006/messages"')
    data = os.path.join(ROOT, "Components/ews/tests/data")

    def elements(name, tag):
        text = open(os.path.join(data, name), encoding="utf-8").read()
        out, at = [], 0
        while True:
            start = text.find("<" + tag, at)
            if start < 0:
                return out
            end = text.index("</" + tag + ">", start) + len(tag) + 3
            body = text[start:end]
            cut = len(tag) + 1
            out.append(body[:cut] + ns + body[cut:])
            at = end

    out = [b"\x00" + e.encode("utf-8") for e in elements("ResolveNamesResponse.xml", "m:ResolutionSet")]
    out += [b"\x01" + e.encode("utf-8") for e in elements("GetUserAvailabilityResponse.xml", "m:FreeBusyResponse")]
    out += [b"\x02" + e.encode("utf-8") for e in elements("GetMailTipsResponse.xml", "m:MailTips")]
    out.append(("\x00<m:ResolutionSet" + ns + ' IncludesLastItemInRange="1"><t:Resolution><t:Contact>'
                "<t:DisplayName>\U0001D11E</t:DisplayName></t:Contact></t:Resolution><t:Resolution/>"
                "</m:ResolutionSet>").encode("utf-8"))
    out.append(("\x01<m:FreeBusyResponse" + ns + '><m:ResponseMessage ResponseClass="Success"><m:ResponseCode>'
                "NoError</m:ResponseCode></m:ResponseMessage><m:FreeBusyView><t:CalendarEventArray><t:CalendarEvent>"
                "<t:StartTime>2026-02-30T25:00:00</t:StartTime><t:EndTime/><t:BusyType>Sleeping</t:BusyType>"
                "</t:CalendarEvent></t:CalendarEventArray><t:WorkingHours><t:TimeZone><t:Bias>x</t:Bias>"
                "<t:StandardTime><t:Time>3</t:Time><t:DayOrder>9</t:DayOrder><t:Month>13</t:Month>"
                "<t:DayOfWeek>Weekday</t:DayOfWeek></t:StandardTime><t:DaylightTime/></t:TimeZone>"
                "</t:WorkingHours></m:FreeBusyView></m:FreeBusyResponse>").encode("utf-8"))
    out.append(("\x02<m:MailTips" + ns + "><t:RecipientAddress><t:MailboxType>Nope</t:MailboxType>"
                "</t:RecipientAddress><t:PendingMailTips>All Nope</t:PendingMailTips><t:TotalMemberCount>99999999999"
                "</t:TotalMemberCount></m:MailTips>").encode("utf-8"))
    return out


def decrypt_seeds():
    # The cipher and stream byte, the IV or nonce length, the tag length, then
    # IV, tag and ciphertext (as fuzz_decrypt reads them).
    return [
        bytes.fromhex("011000000102030405060708090a0b0c0d0e0fd2015568f5f2247646557cabd19f36186fcd932a3006abe37c33bc6366081684"),
        bytes.fromhex("811000000102030405060708090a0b0c0d0e0fd2015568f5f2247646557cabd19f36186fcd932a3006abe37c33bc6366081684"),
        bytes.fromhex("000000676d815892722ae22960321bde5b2b34"),
        bytes.fromhex("180c10000102030405060708090a0b036e98b4e682274f271280b00bbc33b5281f7ab96a44518ceaaf1d522a95a650871c847ae95c64c9a294a2a15a1fa6f279ec728235b1c417f1aaf3a9732130f2c793669ad32d67338d83f2334b4344ac19b5a0671500"),
        bytes.fromhex("980c10000102030405060708090a0b036e98b4e682274f271280b00bbc33b5281f7ab96a44518ceaaf1d522a95a650871c847ae95c64c9a294a2a15a1fa6f279ec728235b1c417f1aaf3a9732130f2c793669ad32d67338d83f2334b4344ac19b5a0671500"),
        bytes.fromhex("021000000102030405060708090a0b0c0d0e0f74698f71c4b7826695d04533a7a2b64394eda5aff1a705"),
        bytes.fromhex("15000060b8d29e4f0fef76e339d843985fbbca5aa28bfcbfc82b692df788ef7da9fcd96c0e8c0022e371c3"),
    ]


# An RSA key of 512 bits (private, PKCS #1) and one of 1024 bits (public,
# SubjectPublicKeyInfo), made once with openssl genpkey.
DER_PRIVATE = bytes.fromhex("3082013c020100024100b3eb28af13ff0bfd88ccd75ec4038663cf66cb1763dce2da5430dd4d93e5a912333d36da8e50c34a1ced80309998e2b299620eedf41c466c3adb71d35a4c4727020301000102400e2096ef3868bc6e4a019b9fab50838aeecc29824aab1b7cfd4360fd2871ce16a7ea625c8507bfcdaee37c8872f675d49407c2ec21ece4015112f3c65b70af21022100eb5ec245cdb97dc4f0630424f0c9df67675ffc93ecf688a2da0deab737f52619022100c3b02d32c7bdbc0bf4779bfc8fb0d395865cdceda2ce49f6e49eb91732cdff3f022100c163e28c2834b8ba1029cb45eef26fb52ea3178d13ae9d25f1b46d9e8d43c8410221008f4e63ab3e6f8a58ceed1104c24de2852be2b1c02d6c18ea7fbe6519c210ed8d022100c7cb949a4db3a0d381db9cf46be970ec7c846d513b0de0aed6b563b60942ed95")
DER_PUBLIC = bytes.fromhex("30819f300d06092a864886f70d010101050003818d0030818902818100c1c9ee9182b7d4d1b34b4a1f6832d683c28ba92b71c3de1cd4824afb366feee37d6958495762ff85c367daf9d1218a4f9e1a705cd36d15df78916276abf961f930df717fe6b5e52b287b4d36bd4e91263e752949f92b31569a28022c117f548e11a1de138dcd6002b81a6c3cb12e86bfb0882174cbda790b9ae12d5bc8f8cf6b0203010001")
DER_PUBLIC_512 = bytes.fromhex("305c300d06092a864886f70d0101010500034b003048024100b3eb28af13ff0bfd88ccd75ec4038663cf66cb1763dce2da5430dd4d93e5a912333d36da8e50c34a1ced80309998e2b299620eedf41c466c3adb71d35a4c47270203010001")
PEM_PKCS8 = b"""-----BEGIN PRIVATE KEY-----
MIIBVgIBADANBgkqhkiG9w0BAQEFAASCAUAwggE8AgEAAkEAs+sorxP/C/2IzNde
xAOGY89myxdj3OLaVDDdTZPlqRIzPTbajlDDShztgDCZmOKymWIO7fQcRmw623HT
WkxHJwIDAQABAkAOIJbvOGi8bkoBm5+rUIOK7swpgkqrG3z9Q2D9KHHOFqfqYlyF
B7/NruN8iHL2ddSUB8LsIezkAVES88ZbcK8hAiEA617CRc25fcTwYwQk8MnfZ2df
/JPs9oii2g3qtzf1JhkCIQDDsC0yx728C/R3m/yPsNOVhlzc7aLOSfbknrkXMs3/
PwIhAMFj4owoNLi6ECnLRe7yb7UuoxeNE66dJfG0bZ6NQ8hBAiEAj05jqz5viljO
7REEwk3ihSviscAtbBjqf75lGcIQ7Y0CIQDHy5SaTbOg04HbnPRr6XDsfIRtUTsN
4K7WtWO2CULtlQ==
-----END PRIVATE KEY-----
"""


PKITS = "/usr/lib/python3/dist-packages/cryptography_vectors/x509/PKITS_data/certs"


def x509_seeds():
    # Certificates of the PKITS suite (python3-cryptography-vectors), small
    # ones of several kinds, and a cut and a changed one.
    names = ["TrustAnchorRootCertificate.crt", "GoodCACert.crt", "ValidCertificatePathTest1EE.crt",
             "InvalidEESignatureTest3EE.crt", "ValidRFC822nameConstraintsTest21EE.crt",
             "ValidDNSnameConstraintsTest30EE.crt", "ValidURInameConstraintsTest34EE.crt",
             "ValidDNandRFC822nameConstraintsTest27EE.crt", "ValidGeneralizedTimenotAfterDateTest8EE.crt",
             "ValidUTF8StringEncodedNamesTest9EE.crt", "ValidNameChainingCapitalizationTest5EE.crt",
             "ValidDSASignaturesTest4EE.crt", "ValidkeyUsageNotCriticalTest3EE.crt",
             "ValidbasicConstraintsNotCriticalTest4EE.crt", "AllCertificatesNoPoliciesTest2EE.crt",
             "ValidRolloverfromPrintableStringtoUTF8StringTest10EE.crt", "Validpre2000UTCnotBeforeDateTest3EE.crt",
             "ValidNegativeSerialNumberTest14EE.crt", "ValidLongSerialNumberTest16EE.crt"]
    out = []
    for n in names:
        path = os.path.join(PKITS, n)
        if os.path.exists(path):
            with open(path, "rb") as f:
                out.append(f.read())
    if not out:
        sys.exit("python3-cryptography-vectors is not installed")
    out.append(out[0][:200])
    changed = bytearray(out[1])
    changed[40] ^= 0xFF
    out.append(bytes(changed))
    return out


def x500name_seeds():
    # Odd first byte: text to read; even: name DER to write. Bits 1-2 pick
    # the flags (reverse, semicolons, CR LF).
    texts = ['CN=Plain Name, O=Org, C=DE', 'CN="Comma, Inside", O="Plus + Sign"', 'CN="  lead", OU="trail "',
             'CN="Say ""hi"""', 'CN=J\u00fcrgen \U0001F511', 'E=a@b.example, DC=example, DC=com',
             'CN=A + OU=B; O=C', 'OID.1.2.3.4=value, 2.5.4.3=x', 'CN=""', '', 'CN', 'CN="open', 'CN=a,']
    out = [bytes([1 + 2 * (i % 4)]) + t.encode("utf-8").decode("unicode_escape").encode("utf-8")
           for i, t in enumerate(texts)]
    out.append(b'\x07CN="=\xf6"\rCN=\t')  # CR LF separators: a CR LF pair is one
    out.append(b'\x07CN=N=\t"\rCN=\t')  # a quoted value right before CR LF

    names = [
        "3019310a30080603550403130141310b3009060355040613024445",  # CN=A, C=DE
        "3000",
        "301f311d300c060355040313054a6f686e30" "0d060355040a13064578616d70",  # two values in one RDN, cut
        "3012311030" "0e06035504031e0700e900e4d83d",  # a BMPString, odd length
        "300f310d300b06035504030c04e282acf0",  # UTF-8 cut inside a character
        "3010310e300c0603550403040561626364",  # an OCTET STRING value
    ]
    out += [bytes([2 * (i % 4)]) + bytes.fromhex(h) for i, h in enumerate(names)]
    return out


def der_seeds():
    # The reader byte (0 public key, 1 private key, 2 lengths, 3 a private
    # blob), then the data.
    blob = bytes([7, 2, 0, 0, 0, 0xA4, 0, 0]) + b"RSA2" + struct.pack("<II", 128, 65537) + bytes(range(80))
    return [
        b"\x00" + DER_PUBLIC,
        b"\x00" + DER_PUBLIC_512,
        b"\x01" + DER_PRIVATE,
        b"\x01" + DER_PRIVATE[:40],
        b"\x02" + bytes([0x05, 0x81, 0xFF, 0x82, 0x01, 0x00, 0x00, 0x80, 0x83]),
        b"\x03" + blob,
        b"\x03" + struct.pack("<6I", 0xB0B5F11E, 0, 2, 0, 0, len(blob)) + blob,
    ]


def pem_seeds():
    body = base64.b64encode(DER_PUBLIC).decode()
    lines = "\n".join(body[i:i + 64] for i in range(0, len(body), 64))
    return [
        PEM_PKCS8,
        ("# comment\n\n-----BEGIN PUBLIC KEY-----\r\n" + lines + "\r\n-----END PUBLIC KEY-----\r\n").encode(),
        b"-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nBAUG\n-----END CERTIFICATE-----\n",
        b"  -----BEGIN RSA PRIVATE KEY-----  \nAQ==\n-----END RSA PRIVATE KEY-----",
        b"-----BEGIN ECDSA_P256 PRIVATE KEY-----\nAQID\n-----END ECDSA_P256 PRIVATE KEY-----\n",
        b"-----BEGIN PRIVATE KEY-----\n!!\n",
    ]


def pfx_seeds():
    # Files of openssl pkcs12 -export with one iteration (fast to mutate): an
    # EC key with AES, RSA with -legacy (RC2/3DES), certificates only under no
    # password, a chain with unencrypted certificates, 3DES under a non-ASCII
    # password. The first byte picks the password (0 "fuzz", 1 none, 2 wrong,
    # 3 non-ASCII), with 4 the round trip, with 8 a fresh MAC before opening.
    ec_aes, rsa_legacy, certs_only, chain, rsa_3des = [base64.b64decode(b) for b in (
        (
        "MIID9gIBAzCCA7AGCSqGSIb3DQEHAaCCA6EEggOdMIIDmTCCAlEGCSqGSIb3DQEHBqCCAkIwggI+AgEAMIICNwYJKoZIhvcNAQcB"
        "MFYGCSqGSIb3DQEFDTBJMCgGCSqGSIb3DQEFDDAbBAi+DMZqCqnWNgIBATAMBggqhkiG9w0CCQUAMB0GCWCGSAFlAwQBKgQQi58g"
        "fY4hP/fCNfg6TgZvyYCCAdCkRNtbOTaXNcnkAiOeG6aGRGL59N2UwOnw9z41Hp5uFnjyLmx6MZ/KRueHbnw1pDvSJw1PLOObO1ib"
        "tRF1q/poNTxGGXePNegNqiH71+fqyaUv/2G1ix+O1lVrGHQyETPV/kib4EIZhS1ONYzoSxa3/p5+tFi6ANscs9dz8y62PRkqHkhx"
        "eKoHJYqpMbFPovqKFw41eF80Q9sTI03s3rZ93rFa/uirMvgFzjxWmP0EBMq0cJgaXJm0okiRIfpfENI1o6w1ooaWwSCWR62yFuu0"
        "KHhp5xZDnVMgAbjjCUtV/ZO5iGnFxTAml0USaKPHmlGN7wfEGnWpmPB+08A1PDx08woqDkwDaexsq8U5Uxnoe+5XhwoBNXrRsv7T"
        "yFnMTEINQfqKHFvb5NRS3xwy4AhY14ddvjI/+syR7cGfAkNHbyJZ9Z/+SLksSrGj+gM2IyaMjqCQhRJ3+p7BVN7i/4ValAKnSEZV"
        "qT13iV/BRf+0kZqAvOwnrUciIbMAMqpPxl4vWv9KjVEpX75a5QES4OG0YDw8YE4kM8kJojWIqDcCSOZHA/X+9KKhZF7UYpdMl4bO"
        "4nNjKWo1w4CH+OvJIR40nkszUoOpEUwTyGXbdPM/azCCAUAGCSqGSIb3DQEHAaCCATEEggEtMIIBKTCCASUGCyqGSIb3DQEMCgEC"
        "oIHuMIHrMFYGCSqGSIb3DQEFDTBJMCgGCSqGSIb3DQEFDDAbBAj4VWFU1DDOvAIBATAMBggqhkiG9w0CCQUAMB0GCWCGSAFlAwQB"
        "KgQQeZUH5sCiXBkIyfbfdL+kCASBkFBfGEZOPB4REPjNFvf+s4f55fXECAdVfRAxX4gYKHfySqaP+MI83Yml83hWPAgQwWwpga7Y"
        "PKCnCwL+ckfiPt1F8hEpEnII/Pj381OU43XG+S2BuqC6ULizKjmuo5zBeDh2KtEMi64y1RhTqIOiZAIzboeDb4nxPgx4tB/oUCSx"
        "EC82GJ+HgAHDTshaStV0BzElMCMGCSqGSIb3DQEJFTEWBBSd4SD0nBi/p6LrXrowmwNqHFCw3zA9MDEwDQYJYIZIAWUDBAIBBQAE"
        "IEk8u4CCrP3zsh3Ty88r7kRPkwdmsBLvrffxKGPbj64kBAgAHNLzi7JTtg=="),
        (
        "MIIF6wIBAzCCBbUGCSqGSIb3DQEHAaCCBaYEggWiMIIFnjCCAp4GCSqGSIb3DQEHBqCCAo8wggKLAgEAMIIChAYJKoZIhvcNAQcB"
        "MBsGCiqGSIb3DQEMAQYwDQQIK4vgfY4jjFsCAQGAggJYTKLpiPSPLc0q4yMhug4ajdNHalN9m/LaE4k731nWK7CL0kSxOnNgWgJ1"
        "DVDqi4d62R9YQIWijRxa8qDYNbg3al3CJp/3595/CLDXy6u/UM11pY6FlHvYilPSgIhy4yF46UICX3KOEcKrrZdjn5CvVSfkaneJ"
        "Pm7zpEaXZaTIKSDhUOSBZXBdL8/uhogwJctW1vK3qTWHQhefzl3UWfi/5GplDqsnktrolLqhePmB0fBGRCihGCSSnpxQjhf0o+7/"
        "ZbdexWz09QZL7Tv3fkIckYghewXVgb5tQZ/AjScAMzp1wqwWS3+aT8rwe5fmzIckNir6egjgoaWvYBqrnm4wUA3qIhuNi7Ix7cSf"
        "7Za+xYvEzPqoA0Of0HFQO7vPwezZOfhra2Fz7LcmJX89XKSgXebPwg/4sAVQwltdvrOo4ESV+3tUjQXCwibo1ayHuAzaXSWDLDFN"
        "+iDwonv23RH1lOXwja3RPAcTZY6XUZAZ0tXqDtnxFxwxEwKF09CQdQb0kqYOgNISGR906V0NoblNmHAaC4JDydr/FN0Q5Z3nfdRm"
        "gxzjtDgPXLINNfTfeKCSkdemaYiWOMZfuib8Gw4bDI1lDDTqc7J8gfhMI0e/qVMVOI3ZzHANd46/J1LnB7tnV8i1+Pabqvg/TDAT"
        "5rGzPhyUQ4rM8WO4bETsmG4yKTgxZEpxTzBB8njOO72lSeIIgHA86/prP8meq7RXpRa3iZzJm9tEtm8na+MvR5+72b8opWqb2xSR"
        "VSipMZyCENQufAJaj5nw5Qd6sfDT+N+j9qZ49JZtUvzIMIIC+AYJKoZIhvcNAQcBoIIC6QSCAuUwggLhMIIC3QYLKoZIhvcNAQwK"
        "AQKgggKlMIICoTAbBgoqhkiG9w0BDAEDMA0ECBRkocmwYfyvAgEBBIICgE9qbbmfG2UaEUQKJWmfBgkMdBytgR1FKqtyLWV963W6"
        "gckUznHaWYVJ/MWsoxoJf/nl71zKN3co2gcd3aRMNdqCvGOjkv+cgCsV4azviMG7u2KsJX0kLkiRThT8PFRq4UrGM73kLtQB9+NB"
        "papGlArnTb5U9wjYvF3gB5MIulAr7ENcp8wnSetC0DA7z8930+0LU4W8UORGX0IgAkJM8o9i0qs/tXhFXyhFLFfZcOAoPEpzxWRB"
        "Ek46DN3JCcJrFwLIr/kO3veZgrWWzPcvWwQRr20/zMDE3GHgfh5LqjNWgTIz1wazx7TUCP/7nhpNgizyLgE0V9RYXo2a7n6lfpUO"
        "Ag9YYzdoRJPpTdMvoRKK7hG2UKypnhFFirF6TT8vWMc3EfcVbS0eDZj2qWS2/mV7O8offfj+HORz7r7s9k9/NcWpoCL6s19UaGET"
        "VrKZQGzMao5zCwpQfUR5F/Z3hCVIgV21bwyUwgYSEgkHF2b6TRasr8OQuRNxGbCz9uB4VS9IkYXxTKpURNZOFD/QxKSKJUuvDIEO"
        "7EfCG4/hqgGMbzre7h6JL+UudM20ILrL9AexRdgYElIy/uF3qb8llSQIR5xZk6IbYEKwfixXkJwN/+S+Gn8ChZSaU3aqE/t84fYF"
        "PufBCm+OM0lbg7cwa4XaDgnJEO1yFxFJalpOmU+fdY8OEULhRXBhWDtyQ+Eo236D+Bo4PEZ3g7bH1iqrg+vLjIaXGwEgDZQdEDnn"
        "LZpsNYXZP0lEZxvC2LvjnqDH+ENY1Qe3MZz+ZYiqw1nFO/5rDstJPKm8XJKIuYc/xN4CGsLY/ClawsEdcZJxF0D84TYGoihm+i22"
        "dXZ6ArCbnbQxJTAjBgkqhkiG9w0BCRUxFgQUzROTJC/CKUc3Ged2RzVnlFYNPucwLTAhMAkGBSsOAwIaBQAEFPCUCgRoP5431wuf"
        "dsNRHsYY/Ow/BAjnEte12/ty8w=="),
        (
        "MIICkgIBAzCCAkwGCSqGSIb3DQEHAaCCAj0EggI5MIICNTCCAjEGCSqGSIb3DQEHBqCCAiIwggIeAgEAMIICFwYJKoZIhvcNAQcB"
        "MFYGCSqGSIb3DQEFDTBJMCgGCSqGSIb3DQEFDDAbBAgVUbN36GTG7gIBATAMBggqhkiG9w0CCQUAMB0GCWCGSAFlAwQBKgQQNAf1"
        "h3JGjXEI4foLGFGKhYCCAbDeMO0utqM49YguNOkxr3a6hiAYwM80KTRN/dBRX2JONVHtDHDjTcs/lke5oxPpPOzajvpetdqrgE1b"
        "HJbRpUxDxdIg5Z9uINflK1LqkT5MSSS/jABg4IuonNx04DbIcRiyOSVhZPAwEY4MXdJy/r2R2i4VEVjWFJggQjkWV2zAmh3AQYrV"
        "rsgHorwZPwshDLSXDJnCjf9Xg/uFE9C+UqtyLwAMuhxEXrx1dreBcyLTd7igixtpTid/ADVuAB9R9rI4yPj6kvqUwoC+rDEfJ26h"
        "BEq09doDnkMuTDJ84wv4ZYqMuWv+xCQRMrTuiUdRz1BC1keGbLfwKUH35eg3Kt0POTMuM01n+1AnQADjnOok5AudH4kMx9ns1dF4"
        "VcoS2gDKra1vhIQAO/TJn8StWFIZaE9tXeLifLzUotlkl5f/5pC8awsQ6lmRUV8ZfelP2LVq+A91iLSametO1DADi269mPdTS9Tt"
        "rL7OJ3o3+0hVX9yImjcuc0jqoBLhD/HadNtV2LUZQpnZak1dr8MUdK6WOCyCRbOLtzdBXxGz6m1fY/KY4Nx83+Dk+IRyZVV8pyEw"
        "PTAxMA0GCWCGSAFlAwQCAQUABCD5VszyuApfsRbBRReJI5Ss5Yw5vpbFyLi3ToG3C91YQQQIZ6ykmEquVmA="),
        (
        "MIIFHwIBAzCCBNkGCSqGSIb3DQEHAaCCBMoEggTGMIIEwjCCA3oGCSqGSIb3DQEHAaCCA2sEggNnMIIDYzCCAcAGCyqGSIb3DQEM"
        "CgEDoIIBiDCCAYQGCiqGSIb3DQEJFgGgggF0BIIBcDCCAWwwggEToAMCAQICFHBLGVXyeKN84WLrOX5TZCCDtr60MAoGCCqGSM49"
        "BAMCMAwxCjAIBgNVBAMMAXAwHhcNMjYxMjMwMDQ1NjE4WhcNMzYxMjI3MDQ1NjE4WjAMMQowCAYDVQQDDAFwMFkwEwYHKoZIzj0C"
        "AQYIKoZIzj0DAQcDQgAEbx1rv0M+AzRWIajUYXk6GcJlKGC8Rf+89oOiyX6Kw6Bwj3VDckEvKsuBOuEZQtvb8v2yVon4+vgD87bU"
        "kZ7OU6NTMFEwHQYDVR0OBBYEFLSDP499acSGy8QAVGDbtfuEx+aFMB8GA1UdIwQYMBaAFLSDP499acSGy8QAVGDbtfuEx+aFMA8G"
        "A1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDRwAwRAIgJmcoRZHMAmYs5qUtOfUaxn9YTS1qmL53pKOO26BdfmwCIGfZu6Zhi+FX"
        "kmK2+KkbcSFc1rasr2KfRd8Ph0hv/zYSMSUwIwYJKoZIhvcNAQkVMRYEFJ3hIPScGL+nouteujCbA2ocULDfMIIBmwYLKoZIhvcN"
        "AQwKAQOgggGKMIIBhgYKKoZIhvcNAQkWAaCCAXYEggFyMIIBbjCCARWgAwIBAgIUKCZ4JVmE/gDjBxa2o1OpuLYuW0owCgYIKoZI"
        "zj0EAwIwDTELMAkGA1UEAwwCY2EwHhcNMjYxMjMwMDQ1NjE4WhcNMzYxMjI3MDQ1NjE4WjANMQswCQYDVQQDDAJjYTBZMBMGByqG"
        "SM49AgEGCCqGSM49AwEHA0IABG8da79DPgM0ViGo1GF5OhnCZShgvEX/vPaDosl+isOgcI91Q3JBLyrLgTrhGULb2/L9slaJ+Pr4"
        "A/O21JGezlOjUzBRMB0GA1UdDgQWBBS0gz+PfWnEhsvEAFRg27X7hMfmhTAfBgNVHSMEGDAWgBS0gz+PfWnEhsvEAFRg27X7hMfm"
        "hTAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0cAMEQCIHooMTymS3W9P16ZF3MZvq4oH249Jti45Oz7b7BpI7VsAiAQYYQC"
        "0TAslA8LytbiiFrs9JDHqw3H9a9rKH9J06hkIjCCAUAGCSqGSIb3DQEHAaCCATEEggEtMIIBKTCCASUGCyqGSIb3DQEMCgECoIHu"
        "MIHrMFYGCSqGSIb3DQEFDTBJMCgGCSqGSIb3DQEFDDAbBAiPn3WiBtb0DgIBATAMBggqhkiG9w0CCQUAMB0GCWCGSAFlAwQBAgQQ"
        "cQZNRBYbOxKqG9h7n5Tj/wSBkLakWv6/LHQ7ddRzbmZ3b344r5xbWU8pTut6gPejY/TFbLJDVeblVfh9Xgfy8/6m6UDQUflgOzT2"
        "ptUq7FeHKmwiX+TUE4fTUYNfkMrgXWwDZRNzHIvZC0my4H0KpBf1uHvh+tDAZi7PX0VMMg7n62RiUQCLajB3KwSKPEcJdQuoDc2j"
        "ZCKVIt4Cq8gQOT9lejElMCMGCSqGSIb3DQEJFTEWBBSd4SD0nBi/p6LrXrowmwNqHFCw3zA9MDEwDQYJYIZIAWUDBAIBBQAEIIho"
        "GE3EI5PxNhkCmlxIKdR1ZDEj2Ju6IssJApG4a6uxBAg9pCnmjHj+9A=="),
        (
        "MIIGXwIBAzCCBhkGCSqGSIb3DQEHAaCCBgoEggYGMIIGAjCCAtAGCSqGSIb3DQEHBqCCAsEwggK9AgEAMIICtgYJKoZIhvcNAQcB"
        "ME0GCSqGSIb3DQEFDTBAMCgGCSqGSIb3DQEFDDAbBAgdAi+cfEfI0AIBATAMBggqhkiG9w0CCQUAMBQGCCqGSIb3DQMHBAjoNRy5"
        "ECvi44CCAlhcCUT0lBTOqq1WGXyqMzjRo6q6erpLLUawm5OmsVpcY5nhLHowEeyUOlIiT8iJf8ENHvCs41eitqmei2jnppxJHOoP"
        "MsCpmQFSG7gW6Yg/e6XQgtR/gEtxtQUKK2J2g7iOvBbV2jnV3XOjqpYsd7Vt3iEWBWKV4FoysFDmvSRTsukhDrYNjqziZWJuM1Pz"
        "HnpK54MRZHgVefeWl1uyOZTXNfxVSZP/MLNn2bCbGOebjQ6M0ghmgOkV8sBNgMZKEj6jSZ56oJmEfuldlQa4oVCyvGrY4ccs79TA"
        "jS7hffrmL14hdrimsVk7itNRB71UY6QcE8XLaPZldqZezjgyqqJSJ2G1zYJXrntjzfVhhq62dt+PGxPJvce9sxcmyNMoV1aSRl/i"
        "l1u43vbAr/55a4yGJkz21iDH/hhK3N8yEYXXxHOd6HnADNXH4xjj816tOC7TYbgRfBAh50TzccjLgRkUqY7BCGK3Wo54EEUZxS3w"
        "xAUbDc2H1+I9q3bGba0mDZa0UM3ljjlnc0Slzk/FOPUB/A7i7O0NbbPHnEAYesYP5XNYM9mmyRCJBWHEf8LfLUpKf3CxkGOlXqMq"
        "qAMmqqg2Vnnx+DJNZMH2uhPZQX/SbdtRaCNMhnpsuZqEjLXX/IA+UN8GoHswwBzcdFEBPsADCr+a/3Wbau7PAua2sH7k9i4YV8FP"
        "LrGVR/VdL1dlS+zS8FeavUj8cNR4WXX7uUr8cHsIskvVnWGIul4WzktTDiPr/IFaEokDXVDSUHRMWWcvmQYkbiKUHoX31AO2nI6t"
        "hh3p9NJvO/AwggMqBgkqhkiG9w0BBwGgggMbBIIDFzCCAxMwggMPBgsqhkiG9w0BDAoBAqCCAtcwggLTME0GCSqGSIb3DQEFDTBA"
        "MCgGCSqGSIb3DQEFDDAbBAhcnNuVQVmNVAIBATAMBggqhkiG9w0CCQUAMBQGCCqGSIb3DQMHBAgrZ3phvCqCIwSCAoDQvwFFSRUU"
        "r/58TIzr0TEMhspBU1FAyHC5Z+GbsK2bRLzoKoU0x1E7lnHnp5CSAzowLrI/LbrNga8dcyiTUpubjTi5TQ5HGuGajrIbZV2HtcKo"
        "D7tGXoVoFLXs5JDFB79nR1C7eC4Wjqtw3UAdJEC6hGh/pzWUAI/ZeL4/GlwI/l5GCv4EIJmfwiw9wXo9YXyL40GYQWQFZAF0y7cc"
        "TTyg2698s4WdHkjdoOQWo1WB7Y85aliSQy6Ri2nL5zX7Ifcc7X03G5IMf8zZB3fVy5MWacWhe5wgLA6V1QV/w5lWUHNuvLFNO9yk"
        "dRtGGHJ3oWLiQxUoPW/DpImCZIUUgioS9iEBhHOk3n+QNlKEpcIuRObPF76cb8fUvJVYIR8yda6KLivVrm9AMildd0SoExVPeB+r"
        "uvmqItjLN2F/unoi9JWnDeRhka6mDG/LkJvkdKXuRTOA0R9lXsSA8v2AT7Uv+U6EKFboLOAkOxwuVHlN5ImKeF2AZ0D04KCFESnB"
        "D2fCa2Mkk3spN7LCvg4o9N7pEN7ZW1PemJyXaRFcD7ewNhUWX+h5AMKkCfueWTTAj4ZcQDk46GvpQaADnDoJPXlcbbf5VXyagmQJ"
        "4mJLvbEisQqPsTVY64Ts9IwU6HyrGPh/0YA51OtkkyIGuHOpD33gccI1LO8cZDi+7rUPK62vt3lG4A4PMNUlWsbLweKKsVmy1MW1"
        "1WYl6FfP9dCVWU0fDgPNkSoj3dHEEWezGw/sUFF6WQD9ksKmjLsr1ig92HVvqfZ6WwkR8KML1BPF8k0dx7/tjD1jYnLhshcelPie"
        "F92qElQbIKQXZJA5a7l5dyVnqaLxrdzn51MkyZe+OH1fMSUwIwYJKoZIhvcNAQkVMRYEFM0TkyQvwilHNxnndkc1Z5RWDT7nMD0w"
        "MTANBglghkgBZQMEAgEFAAQgZwtO981eXdyxhOgeQTYDR0XgC+U7P98z9QIy+LDObKkECOARYoUjQyL1"))]
    # Found by the fuzzer: a key whose private numbers no longer fit its
    # certificate's public ones (with its selector byte, a fresh MAC).
    damaged_key = base64.b64decode(
        "CDCCBesCAQMwggW1BgkqhkiG9w0BBwGgggWmBIIFojCCBZ4wggKeBgkqhkiG9w0BBwagggKPMIICiwIBADCCAoQGCSqGSIb3DQEH"
        "ATAbBgoqhkiG9w0BDAEGMA0ECCuL4H2OI4xbAgEBgIICWEyi6Yj0jy3NKuMjIboOGo3TR2pTfZvy2hOJO99Z1iuwi9JEsTpzYFoC"
        "dQ1Q6ouHetkfWECFoo0cWvKg2DW4N2pdwiaf9+fefwiw18urv1DNdaWOhZR72IpT0oCIcuMheOlCAl9yjhHCq62XY5+Qr1Un5Gp3"
        "iT5u86RGl2WkyCkg4VDkgWVwXS/P7oaIMCXLVtbyt6k1h0IXn85d1Fn4v+RqZQ6rJ5La6JS6oXj5gdHwRkQooRgkkp6cUI4X9KPu"
        "/2W3XsVs9PUGS+07935CHJGIIXsF1YG+bUGfwI0nADM6dcKsFkt/mk/K8HuX5syHJDYq+noI4KGlr2Aaq55uMFAN6iIbjYuyMe3E"
        "n+2WvsWLxMz6qANDn9BxUDu7z8Hs2Tn4a2thc+y3JiV/PVykoF3mz8IP+LAFUMJbXb6zqOBElft7VI0FwsIm6NWsh7gM2l0lgywx"
        "Tfog8KJ79t0R9ZTl8I2t0TwHE2WOl1GQGdLV6g7Z8RccMRMChdPQkHUG9JKmDoDSEhkfdOldDaG5TZhwGguCQ8na/xTdEOWd533U"
        "ZoMc47Q4D1yyDTX033igkpHXpmmIljjGX7om/BsOGwyNZQw06nOyfIH4TCNHv6lTFTiN2cxwDXeOvydS5we7Z1fItfj2m6r4P0ww"
        "E+axsz4clEOKzPFjuGxE7JhuMik4MWRKcU8wQfJ4zju9pUniCIBwPOv6az/Jnqu0V6UWt4mcyZvbRLZvJ2vjL0efu9m/KKVqm9sU"
        "kVUoqTGcghDULnwCWo+Z8OUHerHw0/jfo/amePSWbVL8yDCCAvgGCSqGSIb3DQEHAaCCAukEggLlMIIC4TCCAt0GCyqGSIb3DQEM"
        "CgECoIICpTCCAqEwGwYKKoZIhvcNAQwBAzANBAgUZKHJsGH8rwIBAQSCAoBPam25nxtlGhFECiVpnwYJDHQcrYEdRSqrci1lfet1"
        "uoHJFM5x2lmFSfzFrKMaCX/55e9cyjd3KNoHHd2kTDXagrxjo5L/nIArFeGs74jBu7tirCV9JC5IkU4U/DxUauFKxjO95C7UAffj"
        "QaWqRpQK502+VPcI2Lxd4AeTCLpQK+xDXKfMJ0nrQtAwO8/Pd9PtC1OFvFDkRl9CIAJCTPKPYtKrP7V4RV8oRSxX2XDgKDxKc8Vk"
        "QRJOOgzdyQnCaxcCyK/5Dt73mYK1lsz3L1sEEa9tP8zAxNxh4H4eS6ozVoEyM9cGs8e01Aj/+54aTYIs8i4BNFfUWF6Nmu5+pX6V"
        "DgIPWGM3aEST6U3TL6ESiu4RtlCsqZ4RRYqxek0/L1jHPxH3FW0tHg2Y9qlktv5lezvKH334/hzkc+6+7PZPfzXFqaAi+rNfVGhh"
        "E1aymUBszGqOcwsKUH1EeRf2d4QlSIFdtW8MlMIGEhIJBxdm+k0WrK/DkLkTcRmws/bgeFUvSJGF8UyqVETWThQ/0MSkiiVLrwyB"
        "DuxHwhuP4aoBjG863u4eiS/lLnTNtCC6y/QHsUXYGBJSMv7hd6m/JZUkCEecWZOiG2BCsH4sV5CcDf/kvhp/AoWUmlN2qhP7fOH2"
        "BT7nwQpvjjNJW4O3MGuF2g4JyRDtchcRSWpaTplPn3WPDhFC4UVwYVg7ckPhKNt+g/gaODxGd4O2x9Yqq4Pry4yGlxsBIA2UHRA5"
        "5y2abDWF2T9JRGcbwti7456gx/hDWNUHtzGc/mWIqsNZxTv+aw7LSTypvFySiLmHP8TeAhrC2PwpWsLBHXGScRdA/OE206IoZvot"
        "tnV2egKwm520MSUwIwYJKoZIhvcNAQkVMRYEFM0TkyQvwilHNxnndkc1Z5RWDT7nMC0wITAJBgUrDgMCGgUABBTwlAoEaD+eN9cL"
        "n3bDUR7GGPzsPwQI5xLXtdv7cvM=")
    return [b"\x04" + ec_aes, b"\x02" + ec_aes, b"\x00" + rsa_legacy, b"\x05" + certs_only, b"\x04" + chain,
            b"\x07" + rsa_3des, b"\x00", b"\x0c" + ec_aes, b"\x08" + rsa_legacy, b"\x0d" + certs_only,
            b"\x0a" + chain, damaged_key]


def jwt_seeds():
    # Tokens of the fixed key fuzz_jwt serves (kid "f1"), made once with PyJWT:
    # RS256, RS384, RS512, an audience array, an unknown kid; and refusals.
    tokens = [
        "eyJhbGciOiJSUzI1NiIsImtpZCI6ImYxIiwidHlwIjoiSldUIn0.eyJpc3MiOiJodHRwczovL2lzc3Vlci5leGFtcGxlIiwiYXVkIjoiZnV6ei1jbGllbnQiLCJleHAiOjQxMDI0NDQ4MDAsImVtYWlsIjoiYUBiLmMiLCJyb2xlcyI6WyJ4IiwieSJdfQ.GKMCnbheS3s_0viP090-b8Yp0-hR7dj0I8GuqytVNA8RlS5UGuoDYezbyqVRMJWlQyMazDYQvvqdauasUo-bXp08226IJV_nPlo_d0UsMyxwZYjs5lT9WEVaZvILgBCKT5S55embtE-isxID8nTJCGeFKP7TmjLVBEf3E3AO-miJ0bAtsHNBpoxD06HmZM0HlmA_gPYd8cL-i9nccrK-09iXZcN3MRL5pWLSwySm6_7sPB6ZYAbKdGdjucA-6qtNg-A96CtetlKvFtrJYpQxHYAJqZ2ZBqPU9aYCkOSAF94yTLuCLwUulvY3Oq7soNvjDp0DwjhWUTS97RlA6yGjAw",
        "eyJhbGciOiJSUzM4NCIsImtpZCI6ImYxIiwidHlwIjoiSldUIn0.eyJpc3MiOiJodHRwczovL2lzc3Vlci5leGFtcGxlIiwiYXVkIjoiZnV6ei1jbGllbnQiLCJleHAiOjQxMDI0NDQ4MDAsImVtYWlsIjoiYUBiLmMiLCJyb2xlcyI6WyJ4IiwieSJdfQ.Ic4nFBm7hGNbTlUNk8CqRd4uIiIKE4dMc1l1gmTi1exYDZvId_uouCdSffGazsxK5CZLZtuwkK78dFkHwT6mktL58tX_oYo4jD17EGvu35M-aN6_KEcwH8GGpRqWFq9oB4csV95AbByAsOux26yyflmQ8KJ8-uXZ8qUHtKtlYzQi0m6LUoPiij2cLPFVDcdcpCnq-ONN7Dj5X-0cGzks7oURgCqzmMUw9QqXiCiWx_8VUmc_pOWlU5Rq5fGHvouQGYd_EguHf4ZqS5vtvgLhDnfty4gHwdrq6p1D5RhrFtwiv5LMMQizwkt8LYJnEd2i0yILCIJ20gHanCm86xKn2w",
        "eyJhbGciOiJSUzUxMiIsImtpZCI6ImYxIiwidHlwIjoiSldUIn0.eyJpc3MiOiJodHRwczovL2lzc3Vlci5leGFtcGxlIiwiYXVkIjoiZnV6ei1jbGllbnQiLCJleHAiOjQxMDI0NDQ4MDAsImVtYWlsIjoiYUBiLmMiLCJyb2xlcyI6WyJ4IiwieSJdfQ.k-wziMh56oAKKtOcufBrA3z-IPsCD20dBXDcXr99iGjl8ceSR7bc7F_2u5Ack8Catn8QlsRvF10zswW4F8g5AOT4xZsiUG1HQgcL1QbXUD_BSYiLUuRp2A3A36jiWDpT0m3qETF6FZIa9Uxcue-VFyjAzkdPGze2yX45Ky5nDak9Bi_nlw3IEE9wpNiAsBD7ivYn7itQqHyfcOdaDgSopByrFEMiBJENYWUJb0sMGJOcweleWNHEbL4Eu9Fv485q2vPcmR-jEz84fApC5-r_CpNRCKV_yL7gYInKA9jTCh0KEhLjug0oorQcuY7UVSnDG2USjYJDJ0fmUMgwjCTX5Q",
        "eyJhbGciOiJSUzI1NiIsImtpZCI6ImYxIiwidHlwIjoiSldUIn0.eyJpc3MiOiJodHRwczovL2lzc3Vlci5leGFtcGxlIiwiYXVkIjpbInEiLCJmdXp6LWNsaWVudCJdLCJleHAiOjQxMDI0NDQ4MDAsImVtYWlsIjoiYUBiLmMiLCJyb2xlcyI6WyJ4IiwieSJdfQ.AS4S5sKh1TlmMVXB0E1CMUVkR6Ls7qLf-PTRaTXl5Iu5QQsetsYrTSXN6qpwhmdqtA736jxP3qc6F5v8neKlXOTuq8XnxGW-811-BL9rSmqi2KlQMEhXYPLb7GS07f13mpmLTVVrBh37rxN1nPWzx9RdTtvJnTAGCg_3JJwOPjmGwqusTSiZFhrOg4QHdi65CkubtC0o1x-rQMH1qSP9R3_9o33H9fn3ptdX2baVMm63_8JiOba7-jCjo1v-s4rvNeDPYLZdITjoHqlZ-sF7l2nJxQIh77gm98hhWHVMu95eQTg36dFm6MdDxthUpa4FSOwFJ0wC3OPRzsGGU3abdQ",
        "eyJhbGciOiJSUzI1NiIsImtpZCI6Im90aGVyIiwidHlwIjoiSldUIn0.eyJpc3MiOiJodHRwczovL2lzc3Vlci5leGFtcGxlIiwiYXVkIjoiZnV6ei1jbGllbnQiLCJleHAiOjQxMDI0NDQ4MDAsImVtYWlsIjoiYUBiLmMiLCJyb2xlcyI6WyJ4IiwieSJdfQ.MY55biBSwjxVN3fsjKLxpZ5inz9BF6J-OS0P7Pz72NWKIXP2wbIAyHAgciz7uO9eOqlm5AehkriYOrERdMPB_nNWHY_UPwLmhmPMteEVmwumbQKN0Lo29g6lftKd41Q2m1S3_2iE-wqRr6VvCdmVrnSooLYqgV4oLq-lZy5gPYTAwtxpSaEbf2ZLQi3Ip9Jqq_K2yOjiaZhmwjNKSU0rXh9-ZK7Yn0Wi01IpJYWE8BggATrA-SCdWoK_KrM-Lx4Tw8oaf3AKvC3w4IGjKJORWRljp6XGQ-13K-TPcuEN-QW2APoaGns88mRuveb9WZrXQe48beJ4huFbFF9_oIAD3w"
    ]
    return [t.encode() for t in tokens] + [
        b"eyJhbGciOiJub25lIn0.eyJhIjoxfQ.",
        b"eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9.eyJpc3MiOiJqb2UifQ.AAAA",
        b"a.b",
    ]


def categorylist_seeds():
    # The form byte (0 the XmlData text itself, 1 a document sent as its
    # Base64, 2 the same as UTF-16LE with its mark), then the text.
    docs = [
        '<categories default="Rot"><category name="Rot" color="0" keyboardShortcut="1"/>'
        '<category name="Grün ü" color="24" keyboardShortcut="11"/><category name="Musik \U0001D11E" color="-1"/>'
        '</categories>',
        '<?xml version="1.0"?><c:Categories xmlns:c="CategoryList.xsd" lastSavedSession="3"><c:category/></c:Categories>',
        '<categories/>',
        '<categories><category color="blue"/></categories>',
        '<categories><category keyboardShortcut="99999999999"/></categories>',
        '<other/>',
        '<categories><category></categories>',
    ]
    out = [b"\x01" + d.encode("utf-8") for d in docs]
    out += [b"\x02" + d.encode("utf-8") for d in docs[:2]]
    out.append(b"\x00" + base64.b64encode(docs[0].encode("utf-8")))
    out.append(b"\x00" + base64.b64encode(b"\xff\xfe" + docs[1].encode("utf-16-le")))
    out.append(b"\x00PGNhdGVnb3JpZXMvP")
    out.append(b"\x00PGNh\r\ndGVnb3JpZXMv Pg==")
    out.append(b"\x00\x00\x00\x9a\x00\x00")  # found: no Base64 character, an empty document
    return out


def pipeframes_seeds():
    mark = b"\x00\xff\xff\x00"

    def buf(t, payload):
        return struct.pack("<BI", t, len(payload)) + payload + b"\x00" * 4

    def msgs(*parts):
        return b"".join(struct.pack("<H", len(p)) + p for p in parts)

    data = [mark + b"\x05" + buf(t, p) for t, p in [(0, b"\x00\x01"), (1, b"caf\xe9"), (2, "\U0001F600".encode()), (2, b"")]]
    cmds = [mark + b"\x03" + struct.pack("<q", i) + buf(t, p) for i, (t, p) in enumerate([(0, b"ab"), (2, b"x"), (7, b"")], 1)]
    ping = mark + b"\x01" + struct.pack("<dd", 45000.5, 0.0)
    check = mark + b"\x00" + struct.pack("<d", 45000.5)
    return [
        msgs(*data),
        msgs(*cmds),
        msgs(ping, check, check + b"!", ping[:20], ping + b"\x00"),
        msgs(mark + b"\x05" + struct.pack("<BI", 0, 100) + b"abc", mark + b"\x06" + b"\x00" * 10, b"raw", b""),
        msgs(mark + b"\x04" + struct.pack("<q", 1) + buf(2, b"late"), mark + b"\x02" + b"\x00" * 16),
        msgs(mark + b"\x05" + buf(2, b"\xff\xfex\x00"), data[0]),
    ]


def asrdocument_seeds():
    # Description documents as the views write them: a module with a method,
    # parameters, exceptions and attributes, an event, and types of each kind
    # with null markers; then one with odd letter cases, foreign elements and
    # broken values.
    head = ('<API xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns="urn:kvtest:appserver-api">')
    flags = "".join('<%s xsi:type="xsd:boolean">%s</%s>' % (f, "true" if f in ("const", "out") else "false", f)
                    for f in ("var", "const", "array", "address", "reference", "out", "result"))
    module = ('<modules><module name="M"><description xsi:type="xsd:string">d</description><methods>'
              '<method name="F"><summary xsi:type="xsd:string">s</summary><parent xsi:nil="true"></parent>'
              '<visibility xsi:type="System_TypInfo_MemberVisibility">mvPublished</visibility>'
              '<returnType xsi:type="xsd:string">System.Integer</returnType>'
              '<methodKind xsi:type="System_TypInfo_MethodKind">mkFunction</methodKind>'
              '<dispatchKind xsi:type="System_Rtti_DispatchKind">dkVtable</dispatchKind><parameters>'
              '<parameter name="A"><default xsi:type="xsd:int">-1</default><flags>' + flags + '</flags>'
              '<type xsi:type="xsd:string">System.string</type></parameter>'
              '<parameter name="B"><default xsi:nil="true"></default><type xsi:nil="true"></type></parameter>'
              '</parameters><exceptions><exception code="404">gone</exception></exceptions><attributes>'
              '<attribute name="KvInvokableMethod"><invokableBy xsi:type="uKvInvoker_KvInvokableMethodTypes">'
              '[invJSON]</invokableBy><access xsi:type="uKvInvoker_KvInvokableMethodAccess">invAnonymous</access>'
              '<sessionRequired xsi:type="xsd:boolean">true</sessionRequired></attribute></attributes></method>'
              '</methods><events><event name="OnX"><parameters><parameter name="S"/></parameters></event>'
              '</events></module></modules>')
    types = ('<types><type name="uX.TE"><unit xsi:type="xsd:string">uX</unit>'
             '<qualifiedName xsi:type="xsd:string">System.Integer</qualifiedName><schemaNames>'
             '<schemaName schemaType="xsdInt">TE</schemaName></schemaNames>'
             '<kind xsi:type="System_TypeKind">tkEnumeration</kind>'
             '<ordType xsi:type="System_TypInfo_OrdType">otUByte</ordType><minValue xsi:type="xsd:int">0</minValue>'
             '<underlyingType xsi:type="xsd:string">System.Integer</underlyingType>'
             '<names><name value="0">A</name><name value="1">B</name></names><modules><module name="M"/></modules>'
             '</type><type name="uX.TC"><baseType xsi:type="xsd:string">System.TObject</baseType>'
             '<properties><property name="P"><type xsi:nil="true"></type>'
             '<isReadable xsi:type="xsd:boolean">true</isReadable></property></properties>'
             '<fields><field name="F"><offset xsi:type="xsd:int">8</offset></field></fields>'
             '<dimensions><dimension index="0"><type xsi:nil="true"></type></dimension>'
             '<dimension index="1"><type xsi:type="xsd:string">System.Integer</type></dimension></dimensions>'
             '<oleAutoVarType xsi:type="xsd:unsignedShort">12</oleAutoVarType></type></types>')
    odd = ('<API xmlns:i="http://www.w3.org/2001/XMLSchema-instance"><MODULES><Module NAME="m"><x/>'
           '<METHODS><method><Parameters><parameter name="Q"><FLAGS><OUT>TRUE</OUT><out>1</out></FLAGS>'
           '<default i:type="xsd:double">x</default></parameter><foo/></Parameters>'
           '<visibility i:type="xsd:int">7</visibility><returnType>No.Such</returnType></method></METHODS>'
           '</Module></MODULES><types><type name="t"><schemaNames><schemaName schemaType="bad">n</schemaName>'
           '</schemaNames><names><name value="1x">A</name><name value="">B</name></names>'
           '<kind i:type="">tkClass</kind><dimensions><dimension/></dimensions></type><other/></types></API>')
    return [(head + module + types + "</API>").encode("utf-8"), (head + module + "</API>").encode("utf-8"),
            (head + types + "</API>").encode("utf-8"), odd.encode("utf-8"), b"<API/>"]


def main():
    targets = sorted(f[:-4] for f in os.listdir(os.path.join(ROOT, "fuzz")) if f.startswith("fuzz_") and f.endswith(".cpp"))
    all_seeds = seeds()
    missing = [t for t in targets if t not in all_seeds]
    if missing:
        sys.exit("no seeds for: " + " ".join(missing))
    for t in targets:
        d = os.path.join(HERE, t)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for i, s in enumerate(all_seeds[t]):
            with open(os.path.join(d, "%02d" % i), "wb") as f:
                f.write(s)


main()
