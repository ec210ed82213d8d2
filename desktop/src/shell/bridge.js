// Injected at document start into the top frame of the program's own pages
// only, before any script of the page runs. The message handler exists in
// every frame, so the native side answers only posts that open with this
// run's secret, which no other frame can read.
//
// A long call (a file's contents) goes to the same handler in parts of a
// few megabytes, each beside the secret and the part's place, so no one
// message is large enough to hold up the window's thread for long; the last
// part's answer is the reply. The parts of one call are sent back to back,
// so calls stay in the order sent.
//
// A call whose answer may be long (the caller says so) asks for it by
// fetch: its message reply is a one-time token, and the answer comes as the
// body of a GET from the bridge's scheme. As a message reply it would be
// built as a string in the window process's own script engine, which keeps
// it until it next collects.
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
  var REPLY_URL = 'ipc://localhost/reply/';
  var slice = String.prototype.slice;
  var charCodeAt = String.prototype.charCodeAt;
  var ceil = Math.ceil;
  // Calls at least this long (in characters) go in parts of PART characters.
  var LONG_CALL = 65536;
  var PART = 4194304;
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
  function message(cmd, args, replyByFetch) {
    var argsJson = apply(stringify, null, [args === undefined ? {} : args]);
    if (typeof argsJson !== 'string') argsJson = '{}';
    return '{"secret":"' + secret + '","cmd":' + apply(stringify, null, [toText(cmd)]) + ',"args":' + argsJson +
      (replyByFetch ? ',"replyBy":"fetch"' : '') + '}';
  }

  function unreadable() {
    throw 'the command was answered with unreadable JSON';
  }

  function settle(reply) {
    if (typeof reply !== 'string') throw 'the command was not answered';
    var envelope;
    try {
      envelope = apply(parse, null, [reply]);
    } catch (e) {
      unreadable();
    }
    if (envelope.ok === true && typeof envelope.fetch === 'string') return fetched(envelope.fetch);
    if (envelope.ok === true) return envelope.value;
    throw envelope.error;
  }

  // The answer kept under `token`, as the envelope settle reads.
  function fetched(token) {
    var got = apply(fetchFrom, window, [REPLY_URL + token]);
    return apply(then, got, [
      function (response) {
        if (!response.ok) throw 'the command’s answer could not be fetched';
        return apply(then, apply(responseText, response, []), [settleFetched, unreadable]);
      },
      function () {
        throw 'the command’s answer could not be fetched';
      },
    ]);
  }

  function settleFetched(reply) {
    var envelope;
    try {
      envelope = apply(parse, null, [reply]);
    } catch (e) {
      unreadable();
    }
    if (envelope.ok === true) return envelope.value;
    throw envelope.error;
  }

  function postCall(text) {
    var call = load + '-' + nextCall++;
    var parts = ceil(text.length / PART);
    var start = 0;
    var sent;
    for (var part = 0; part < parts; part++) {
      var end = part === parts - 1 ? text.length : start + PART;
      // A surrogate pair stays in one part, or each half would reach the
      // native side as a replacement character.
      var last = apply(charCodeAt, text, [end - 1]);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;
      sent = apply(postMessage, handler, [[secret + ':' + call + ':' + part + ':' + parts, apply(slice, text, [start, end])]]);
      if (part < parts - 1) apply(then, sent, [ignore, ignore]);
      start = end;
    }
    return sent;
  }

  function failed(error) {
    throw error && error.message ? toText(error.message) : toText(error);
  }

  function invoke(cmd, args, options) {
    var longReply = !!(options && options.longReply === true);
    var text;
    try {
      text = message(cmd, args, longReply);
    } catch (e) {
      return rejected('arguments are not JSON: ' + (e && e.message ? toText(e.message) : toText(e)));
    }
    var sent;
    try {
      sent = text.length >= LONG_CALL ? postCall(text) : apply(postMessage, handler, [text]);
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
