/*
 * The client library the generated proxies call, for the tests only: it is
 * not shipped. execMethod posts a call to /json/<module>/<method>, the
 * arguments (and the session header the proxy put among them) as members of
 * a JSON body. The server finds the session by the query's "sessionHeader"
 * only, so the header goes there too. EventTarget gives a module object addListener; the session
 * manager logs on, registers the events listened for and long-polls
 * /json/SessionManager/GetEvent, handing each event to its module's listeners.
 */
'use strict';

// The query of a call: each member's JSON text.
function kvQuery(fields) {
  var parts = [];
  Object.keys(fields).forEach(function (k) {
    if (fields[k] !== undefined && fields[k] !== null)
      parts.push(encodeURIComponent(k) + '=' + encodeURIComponent(JSON.stringify(fields[k])));
  });
  return parts.length ? '?' + parts.join('&') : '';
}

// POSTs a JSON body; onDone(status, parsed answer or null, text).
function kvPost(url, body, onDone) {
  var xhr = new XMLHttpRequest();
  xhr.open('POST', url, true);
  xhr.setRequestHeader('Content-Type', 'application/json');
  xhr.setRequestHeader('Accept', 'application/json');
  xhr.onreadystatechange = function () {
    if (xhr.readyState !== 4) return;
    var parsed = null;
    try {
      parsed = xhr.responseText ? JSON.parse(xhr.responseText) : null;
    } catch (e) {
      parsed = null;
    }
    onDone(xhr.status, parsed, xhr.responseText);
  };
  xhr.send(JSON.stringify(body));
}

// An error answer of the server: {"className", "errorCode", "errorMessage"}.
function kvFail(onError, status, answer, text) {
  if (!onError) return;
  if (answer && typeof answer === 'object' && 'errorMessage' in answer)
    onError(String(answer.errorCode), answer.errorMessage);
  else
    onError(String(status), text || 'No answer');
}

function kvLowerFirst(name) {
  return name ? name.charAt(0).toLowerCase() + name.substring(1) : name;
}

// The call description of a proxy wrapper: moduleName, methodName,
// arguments, onSuccess, onError. A member with out or var parameters answers
// an object holding "<method>Result" and the parameters: onSuccess then gets
// the result first and the parameters after it, in the answer's order.
function execMethod(call) {
  var manager = this && this.sessionManager;
  var base = manager ? manager.baseUrl : '';
  var args = call.arguments || {};
  var url = base + '/json/' + encodeURIComponent(call.moduleName) + '/' + encodeURIComponent(call.methodName) +
    kvQuery({ sessionHeader: args.sessionHeader });
  kvPost(url, args, function (status, answer, text) {
    if (status !== 200) {
      kvFail(call.onError, status, answer, text);
      return;
    }
    if (!call.onSuccess) return;
    var resultName = kvLowerFirst(call.methodName) + 'Result';
    if (answer && typeof answer === 'object' && !Array.isArray(answer) && resultName in answer) {
      var values = [answer[resultName]];
      Object.keys(answer).forEach(function (k) {
        if (k !== resultName) values.push(answer[k]);
      });
      call.onSuccess.apply(null, values);
    } else {
      call.onSuccess(answer);
    }
  });
}

// Called by a proxy's constructor on the new module object.
function EventTarget() {
  var listeners = {};
  var self = this;
  this.addListener = function (entry, handler) {
    (listeners[entry.name] = listeners[entry.name] || []).push(handler);
    if (self.sessionManager) self.sessionManager.advise(self);
  };
  this.listenedEvents = function () {
    return Object.keys(listeners);
  };
  this.dispatchEvent = function (eventName, value) {
    (listeners[eventName] || []).forEach(function (handler) {
      handler(value);
    });
  };
}

// The session of one client. baseUrl is the service root ("/AppServer").
function KvSessionManager(baseUrl) {
  var self = this;
  var modules = {};
  var polling = false;
  this.baseUrl = baseUrl;
  this.sessionHeader = null;
  this.pollTimeOut = 30000;
  // Tell the page about each poll's end: onPoll(answer).
  this.onPoll = null;
  this.onAdvised = null;
  this.onPollError = null;

  this.moduleLoaded = function (moduleName) {
    return Object.prototype.hasOwnProperty.call(modules, moduleName);
  };
  this.addModule = function (module) {
    modules[module.name] = module;
    module.sessionManager = self;
    return module;
  };
  this.authenticate = function (userName, passWord, onSuccess, onError) {
    execMethod.call({ sessionManager: self }, {
      moduleName: 'SessionManager',
      methodName: 'Authenticate',
      arguments: { userName: userName, passWord: passWord },
      onSuccess: function (sessionId) {
        self.sessionHeader = { sessionId: sessionId, userName: userName };
        if (onSuccess) onSuccess(sessionId);
      },
      onError: onError
    });
  };
  // Registers every event the module's listeners wait for, then polls.
  this.advise = function (module) {
    var events = module.listenedEvents().map(function (name) {
      return { event: name, all: true, format: 'JSON' };
    });
    kvPost(self.baseUrl + '/json/' + encodeURIComponent(module.name) + '/Advise' +
      kvQuery({ events: events, sessionHeader: self.sessionHeader }), {},
      function (status, answer, text) {
        if (status !== 200) {
          if (self.onPollError) self.onPollError(status, text);
          return;
        }
        if (self.onAdvised) self.onAdvised(module.name, answer);
        self.startPolling();
      });
  };
  this.startPolling = function () {
    if (polling) return;
    polling = true;
    poll();
  };
  this.stopPolling = function () {
    polling = false;
  };
  function poll() {
    if (!polling) return;
    kvPost(self.baseUrl + '/json/SessionManager/GetEvent' + kvQuery({ sessionHeader: self.sessionHeader }),
      { timeOut: self.pollTimeOut },
      function (status, answer, text) {
        if (status !== 200 || !answer) {
          polling = false;
          if (self.onPollError) self.onPollError(status, text);
          return;
        }
        if (self.onPoll) self.onPoll(answer);
        if (answer.success && modules[answer.moduleName])
          modules[answer.moduleName].dispatchEvent(answer.eventName, answer.value);
        if (!answer.success && !answer.timeOut) {
          polling = false;  // no session: polling again would not wait
          return;
        }
        poll();
      });
  }
}
