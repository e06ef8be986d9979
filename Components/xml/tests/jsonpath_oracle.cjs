// Checks selections against jsonpath-rfc9535: each line of the case file
// is {"doc": value, "path": text, "ours": [selected values]}; the values
// must be the same, in the same order. RFC 9535 lets a descendant segment
// visit the subtrees in more than one order (ancestors first, arrays in
// order: depth first or breadth first), so there the values are compared
// as a multiset. Usage: node jsonpath_oracle.cjs
// <npm prefix> <case file>. Prints each difference; exit 1 when any.
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');
const req = createRequire(path.join(path.resolve(process.argv[2]), 'noop.js'));
const { query } = req('jsonpath-rfc9535');
const util = require('util');

let cases = 0, bad = 0;
for (const line of fs.readFileSync(process.argv[3], 'utf8').split('\n')) {
  if (!line.trim()) continue;
  const c = JSON.parse(line);
  cases++;
  let theirs;
  try {
    theirs = query(c.doc, c.path);
  } catch (e) {
    theirs = 'ERROR: ' + e.message;
  }
  let ours = c.ours;
  if (c.path.includes('..') && Array.isArray(theirs)) {
    const key = (v) => JSON.stringify(v);
    const order = (a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0);
    theirs = [...theirs].sort(order);
    ours = [...ours].sort(order);
  }
  if (!util.isDeepStrictEqual(theirs, ours)) {
    bad++;
    if (bad <= 20)
      console.log(`path ${c.path}\n  doc    ${JSON.stringify(c.doc)}\n  ours   ${JSON.stringify(c.ours)}\n  theirs ${JSON.stringify(theirs)}`);
  }
}
console.log(`${cases} cases, ${bad} different`);
process.exit(bad === 0 && cases > 0 ? 0 : 1);
