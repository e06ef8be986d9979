/*!
 * JavaScript Library v2.0.0
 */



function Names() {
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
      return _sessionManager.moduleLoaded("Names");
    }
  });

  Object.defineProperty(this, "name", {
    get: function () {
      return "Names";
    }
  });

  this.grüße = function(Ä, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="Ä" type="Integer"></param>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Names"
      , "methodName": "Grüße"
      , "arguments": {  "Ä": Ä }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.名前 = function(値, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="値" type="Integer"></param>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Names"
      , "methodName": "名前"
      , "arguments": {  "値": 値 }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.$x = function(_y, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="_y" type="Integer"></param>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Names"
      , "methodName": "$x"
      , "arguments": {  "_y": _y }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.𝑥y = function(a1, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="a1" type="Integer"></param>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Names"
      , "methodName": "𝑥y"
      , "arguments": {  "a1": a1 }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };



}
