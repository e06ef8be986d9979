/*!
 * JavaScript Library v2.0.0
 */

var
  uJSGenTest_Colour = {
    "clRed" : 0
    , "clGreen" : 1
    , "clBlue" : 2
  }
Object.freeze(uJSGenTest_Colour);

var
  uJSGenTest_Size = {
    "szSmall" : 0
    , "szLarge" : 1
  }
Object.freeze(uJSGenTest_Size);

var
  uJSGenTest_Shade = {
    "shLight" : 0
    , "shDark" : 1
  }
Object.freeze(uJSGenTest_Shade);

var
  uJSGenTest_Flavour = {
    "flSweet" : 0
    , "flSour" : 1
  }
Object.freeze(uJSGenTest_Flavour);

var
  uJSGenTest_Weekday = {
    "wdMonday" : 0
    , "wdTuesday" : 1
  }
Object.freeze(uJSGenTest_Weekday);

var
  uJSGenTest_Level = {
    "lvLow" : 0
    , "lvHigh" : 1
  }
Object.freeze(uJSGenTest_Level);



function Calc() {
  /// <signature>
  ///   <summary>Small sums.</summary>
  /// </signature>

  EventTarget.call(this);

  this.events = {
    "onChanged": {"type":"server", "name":"OnChanged"}
    , "onDone": {"type":"server", "name":"OnDone"}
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
      return _sessionManager.moduleLoaded("Calc");
    }
  });

  Object.defineProperty(this, "name", {
    get: function () {
      return "Calc";
    }
  });

  this.add = function(A, B, onSuccess, onError) { 
    /// <signature>
    ///   <summary>Adds two numbers, one line<br/>after another<br/>and a third<br/>and<br/>a last.</summary>
    ///   <param name="A" type="Integer">The first.</param>
    ///   <param name="B" type="Integer">The second.</param>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "Add"
      , "arguments": {  "A": A, "B": B }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.ping = function(onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="onSuccess()" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "Ping"
      , "arguments": {  }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.divide = function(A, B, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="A" type="Integer"></param>
    ///   <param name="B" type="Integer"></param>
    ///   <param name="onSuccess(Result, ARemainder)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "Divide"
      , "arguments": {  "A": A, "B": B }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.colourName = function(AColour, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="AColour" type="UJSGenTest_Colour"></param>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "ColourName"
      , "arguments": {  "AColour": AColour }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.mix = function(AColour, ASteps, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="AColour" type="UJSGenTest_Colour"></param>
    ///   <param name="ASteps" type="Integer"></param>
    ///   <param name="onSuccess(Result, ASteps)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "Mix"
      , "arguments": {  "AColour": AColour, "ASteps": ASteps }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.other = function(AColour, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="AColour" type="UJSGenTest_Colour"></param>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "Other"
      , "arguments": {  "AColour": AColour }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.secret = function(onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "Secret"
      , "arguments": {  "sessionHeader": _sessionManager.sessionHeader }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.measure = function(ABox, AShades, AFlavours, APlan, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="ABox" type="UJSGenTest_Box"></param>
    ///   <param name="AShades" type="ArrayOfUJSGenTest_Shade"></param>
    ///   <param name="AFlavours" type="UJSGenTest_Flavours"></param>
    ///   <param name="APlan" type="UJSGenTest_Plan"></param>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "Measure"
      , "arguments": {  "ABox": ABox, "AShades": AShades, "AFlavours": AFlavours, "APlan": APlan }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.opened = function(onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "Opened"
      , "arguments": {  }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.getLevel = function(onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "GetLevel"
      , "arguments": {  }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.setLevel = function(AValue, onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="AValue" type="Integer"></param>
    ///   <param name="onSuccess()" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "SetLevel"
      , "arguments": {  "AValue": AValue }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };

  this.getCount = function(onSuccess, onError) { 
    /// <signature>
    ///   <summary></summary>
    ///   <param name="onSuccess(Result)" type="function"></param>
    ///   <param name="onError(String errorCode, String errorMessage)" type="Function"></param>
    /// </signature>

    return execMethod.call(this, {
      "moduleName": "Calc"
      , "methodName": "GetCount"
      , "arguments": {  }
      , "onSuccess": onSuccess
      , "onError": onError
    })
  };


  this.onChanged = function(onEvent){
    /// <signature>
    ///   <summary>After a change.</summary>
    ///   <param name="onEvent(eventData)" type="Function"></param>
    /// </signature>
    this.addListener(this.events.onChanged, onEvent);
  }

  this.onDone = function(onEvent){
    /// <signature>
    ///   <summary></summary>
    ///   <param name="onEvent(eventData)" type="Function"></param>
    /// </signature>
    this.addListener(this.events.onDone, onEvent);
  }


}
