/*!
 * JavaScript Library v2.0.0
 */

var
  uJSGenTest_Shade = {
    "shLight" : 0
    , "shDark" : 1
  }
Object.freeze(uJSGenTest_Shade);



function Odd() {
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
      return _sessionManager.moduleLoaded("Odd");
    }
  });

  Object.defineProperty(this, "name", {
    get: function () {
      return "Odd";
    }
  });

  this.pick = function(ABad, AGood, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="ABad" type="Odd-Name"></param>
    ///   <param name="AGood" type="UJSGenTest_Shade"></param>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Odd"
      , "methodName": "Pick"
      , "arguments": {  "ABad": ABad, "AGood": AGood }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };



}
