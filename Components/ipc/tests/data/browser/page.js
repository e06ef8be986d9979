// Logs on, calls the module through its proxy and listens to its event;
// every outcome becomes an element whose id the browser test waits for.
'use strict';

function put(id, text) {
  var e = document.getElementById(id);
  if (!e) {
    e = document.createElement('div');
    e.id = id;
    document.getElementById('results').appendChild(e);
  }
  e.textContent = String(text);
}

function failedTo(id) {
  return function (errorCode, errorMessage) {
    put(id, 'error ' + errorCode + ' ' + errorMessage);
  };
}

window.addEventListener('load', function () {
  var manager = new KvSessionManager('/AppServer');
  manager.pollTimeOut = 500;
  var timeOuts = 0;
  var events = 0;
  manager.onPoll = function (answer) {
    if (answer.timeOut) put('timeouts', ++timeOuts);
  };
  manager.onAdvised = function (moduleName, answer) {
    put('advised', moduleName + ' ' + JSON.stringify(answer));
  };
  manager.onPollError = function (status, text) {
    put('pollerror', status + ' ' + text);
  };
  var calc = manager.addModule(new JSCalc());
  put('name', calc.name + ' ' + calc.active);

  function afterLogon() {
    calc.add(2, 3, function (result) { put('add', result); }, failedTo('add'));
    calc.divide(7, 2, function (result, remainder) { put('divide', result + ' ' + remainder); }, failedTo('divide'));
    calc.colourName(uJSGenTest_Colour.clBlue, function (result) { put('colour', result); }, failedTo('colour'));
    calc.divide(1, 0, function (result) { put('error', 'no error ' + result); }, function (errorCode, errorMessage) {
      put('error', errorCode + '|' + errorMessage);
    });
    calc.secret(function (result) { put('secret', result); }, failedTo('secret'));
    calc.onChanged(function (data) {
      events++;
      put('event-' + events, JSON.stringify(data) + ' after ' + timeOuts);
    });
  }
  manager.authenticate('alice', 'pw', function (sessionId) {
    put('session', 'length ' + String(sessionId).length);
    afterLogon();
  }, function (errorCode, errorMessage) {
    put('session', 'error ' + errorCode + ' ' + errorMessage);
    afterLogon();
  });
});
