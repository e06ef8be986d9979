// Runs a generated proxy in a fresh vm context with a recording execMethod
// and EventTarget, then prints one JSON line per result:
//   node js_harness.cjs PROXY MODULE CALLS
// CALLS is a JSON array of [wrapper, [arguments...]].
'use strict';
const vm = require('vm');
const fs = require('fs');

const [proxyPath, moduleName, callsText] = process.argv.slice(2);
const ctx = {};
const recorded = [];
ctx.EventTarget = function () {
  const listeners = [];
  this.listeners = listeners;
  this.addListener = function (entry, handler) {
    listeners.push({ entry: entry, handler: typeof handler });
  };
};
ctx.execMethod = function (call) {
  recorded.push({ self: this, call: call });
  return 'returned';
};
vm.createContext(ctx);
vm.runInContext(fs.readFileSync(proxyPath, 'utf8'), ctx, { filename: proxyPath });
const proxy = vm.runInContext('new ' + moduleName + '()', ctx);
proxy.sessionManager = {
  sessionHeader: { sessionId: 'S-1' },
  moduleLoaded: function (name) { return 'loaded ' + name; }
};

const out = (what, value) => console.log(JSON.stringify([what, value]));
out('name', proxy.name);
out('active', proxy.active);
out('events', { frozen: Object.isFrozen(proxy.events), entries: proxy.events });
// The enumeration objects: every frozen object the script declared at top level.
for (const key of Object.keys(ctx).sort()) {
  const v = ctx[key];
  if (key !== 'EventTarget' && key !== 'execMethod' && typeof v === 'object' && v !== null)
    out('enum ' + key, { frozen: Object.isFrozen(v), values: v });
}
const wrappers = Object.keys(proxy).filter((k) => typeof proxy[k] === 'function' && k !== 'addListener');
out('wrappers', wrappers);

const onSuccess = function () {};
const onError = function () {};
for (const [name, args] of JSON.parse(callsText)) {
  recorded.length = 0;
  const result = proxy[name].apply(proxy, args.concat([onSuccess, onError]));
  if (name.startsWith('on')) {
    out(name, proxy.listeners.pop());
    continue;
  }
  const r = recorded[0];
  const c = Object.assign({}, r.call);
  c.onSuccess = c.onSuccess === onSuccess ? 'onSuccess' : String(c.onSuccess);
  c.onError = c.onError === onError ? 'onError' : String(c.onError);
  out(name, { calls: recorded.length, self: r.self === proxy, returned: result, call: c });
}
