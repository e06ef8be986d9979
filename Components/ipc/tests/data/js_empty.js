/*!
 * JavaScript Library v2.0.0
 */



function Empty() {
  /// <signature>
  ///   <summary></summary>
  /// </signature>

  EventTarget.call(this);

  this.events = {
  };
  Object.freeze(this.events);

  var _sessionManager;
  Object.defineProperty(this, "sessionManager", {
    get: function() {
      return _sessionManager;
    },
    set: function(value) {
      _sessionManager = value;
    }
  });

  Object.defineProperty(this, "active", {
    get: function () {
      return _sessionManager.moduleLoaded("Empty");
    }
  });

  Object.defineProperty(this, "name", {
    get: function () {
      return "Empty";
    }
  });



}
