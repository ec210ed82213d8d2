// Injected at document start into the top frame of the program's own pages
// only, before any script of the page runs. The message handler exists in
// every frame, so the native side answers only posts that open with this
// run's secret, which no other frame can read.
//
// A long call (a file's contents) goes as POSTs to the bridge's scheme
// instead: the message handler would copy it several times and turn it into
// text on the window's thread. The text is cut into parts of a few
// megabytes, each carrying the secret in its Content-Type, so the native side
// never holds WebKit's copies of the whole text at once; the last part's
// answer is the reply. A part's body is always text: the native side could
// not read a Blob's. The native side keeps the order in which calls were
// sent across both ways. A call whose answer may be long (the caller says
// so) goes that way too, whatever its length: the message handler would
// build its answer as a string in the window process's own script engine,
// which keeps it until it next collects; an answer to a POST is a plain
// response body.
//
// Nor can the page itself: the secret never becomes part of an object, and
// every built-in this script uses later is taken now, so nothing the page
// installs afterwards (a toJSON or an accessor on Object.prototype, a
// replaced JSON.stringify, Function.prototype.call or Promise.prototype.then)
// runs with the secret in reach.
(function () {
  'use strict';
  if (window.top !== window || window.__QV_INTERNALS__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qvBridge;
  if (!handler) return;
  var secret = '__QV_BRIDGE_SECRET__';

  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var rejected = Promise.reject.bind(Promise);
  var then = Promise.prototype.then;
  var postMessage = handler.postMessage;
  var fetchFrom = window.fetch;
  var responseText = Response.prototype.text;
  var createObject = Object.create;
  var slice = String.prototype.slice;
  var charCodeAt = String.prototype.charCodeAt;
  var ceil = Math.ceil;
  // Calls at least this long (in characters) are POSTed, in parts of PART.
  var LONG_CALL = 65536;
  var PART = 4194304;
  var CALL_URL = 'ipc://localhost/call?call=';
  // Tells this page's calls from those of an earlier load of it.
  var load = toText(Math.random());
  var nextCall = 1;
  function ignore() {}
  var listeners = new Map();
  var mapSet = Map.prototype.set;
  var mapDelete = Map.prototype.delete;
  var mapForEach = Map.prototype.forEach;
  var logError = console.error.bind(console);
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var nextListener = 1;

  // The message as JSON text, built by joining strings: the secret is never
  // a property of anything.
  function message(cmd, args) {
    var argsJson = apply(stringify, null, [args === undefined ? {} : args]);
    if (typeof argsJson !== 'string') argsJson = '{}';
    return '{"secret":"' + secret + '","cmd":' + apply(stringify, null, [toText(cmd)]) + ',"args":' + argsJson + '}';
  }

  function settle(reply) {
    if (typeof reply !== 'string') throw 'the command was not answered';
    var envelope;
    try {
      envelope = apply(parse, null, [reply]);
    } catch (e) {
      throw 'the command was answered with unreadable JSON';
    }
    if (envelope.ok === true) return envelope.value;
    throw envelope.error;
  }

  function postPart(url, body) {
    // No prototypes: the page cannot hook a member fetch looks up on these
    // (Symbol.iterator on the headers included).
    var headers = createObject(null);
    headers['Content-Type'] = 'text/plain;charset=UTF-8;secret=' + secret;
    var init = createObject(null);
    init.method = 'POST';
    init.headers = headers;
    init.body = body;
    return apply(fetchFrom, window, [url, init]);
  }

  function postCall(text) {
    var call = CALL_URL + load + '-' + nextCall++;
    var parts = ceil(text.length / PART);
    var start = 0;
    var sent;
    for (var part = 0; part < parts; part++) {
      var end = part === parts - 1 ? text.length : start + PART;
      // A surrogate pair stays in one part, or each half would reach the
      // native side as a replacement character.
      var last = apply(charCodeAt, text, [end - 1]);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;
      sent = postPart(call + '&part=' + part + '&parts=' + parts + '&length=' + text.length,
        apply(slice, text, [start, end]));
      if (part < parts - 1) apply(then, sent, [ignore, ignore]);
      start = end;
    }
    return apply(then, sent, [readReply]);
  }

  function readReply(response) {
    return apply(responseText, response, []);
  }

  function failed(error) {
    throw error && error.message ? toText(error.message) : toText(error);
  }

  function invoke(cmd, args, options) {
    var longReply = !!(options && options.longReply === true);
    var text;
    try {
      text = message(cmd, args);
    } catch (e) {
      return rejected('arguments are not JSON: ' + (e && e.message ? toText(e.message) : toText(e)));
    }
    var sent;
    try {
      sent = longReply || text.length >= LONG_CALL ? postCall(text) : apply(postMessage, handler, [text]);
    } catch (e) {
      return rejected(e && e.message ? toText(e.message) : toText(e));
    }
    return apply(then, sent, [settle, failed]);
  }

  function listen(event, handler) {
    var id = nextListener++;
    apply(mapSet, listeners, [id, { event: toText(event), handler: handler }]);
    return id;
  }

  function unlisten(id) {
    apply(mapDelete, listeners, [id]);
  }

  // Called by the native side with the event name and its payload as JSON text.
  function emit(event, payloadJson) {
    var payload = apply(parse, null, [payloadJson]);
    apply(mapForEach, listeners, [
      function (entry) {
        if (entry.event !== event) return;
        try {
          entry.handler({ event: event, payload: payload });
        } catch (e) {
          logError(e);
        }
      },
    ]);
  }

  defineProperty(window, '__QV_INTERNALS__', {
    value: freeze({ invoke: invoke, listen: listen, unlisten: unlisten, __emit: emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
