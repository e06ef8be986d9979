# Posts (or gets) with urllib and prints the status, the content type and
# every element of the answer as "{namespace}tag=text", read by xml.etree.
# Arguments: url, method, content type, SOAPAction ("-": none); body on stdin.
import sys, urllib.request, urllib.error, xml.etree.ElementTree as ET
url, method, ctype, action = sys.argv[1:5]
body = sys.stdin.buffer.read() if method == 'POST' else None
req = urllib.request.Request(url, data=body, method=method)
if ctype != '-':
    req.add_header('Content-Type', ctype)
if action != '-':
    req.add_header('SOAPAction', action)
try:
    r = urllib.request.urlopen(req, timeout=20)
    status, head, data = r.status, r.headers, r.read()
except urllib.error.HTTPError as e:
    status, head, data = e.code, e.headers, e.read()
print(status)
print(head.get('Content-Type'))
for el in ET.fromstring(data).iter():
    print('%s=%s' % (el.tag, (el.text or '').strip()))
