// Injected at document start into the top frame of the program's own pages
// only. The message handler exists in every frame, so the native side answers
// only posts that carry this run's secret, which no other frame can read.
(function () {
  'use strict';
  if (window.top !== window || window.__QV_INTERNALS__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qvBridge;
  if (!handler) return;
  var secret = '__QV_BRIDGE_SECRET__';
  var post = handler.postMessage.bind(handler);
  var listeners = new Map();
  var nextListener = 1;

  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ secret: secret, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('arguments are not JSON: ' + (e && e.message ? e.message : String(e)));
    }
    return post(message).then(
      function (reply) {
        var envelope = JSON.parse(reply);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      },
      function (error) {
        throw error && error.message ? error.message : String(error);
      }
    );
  }

  function listen(event, handler) {
    var id = nextListener++;
    listeners.set(id, { event: String(event), handler: handler });
    return id;
  }

  function unlisten(id) {
    listeners.delete(id);
  }

  // Called by the native side with the event name and its payload as JSON text.
  function emit(event, payloadJson) {
    var payload = JSON.parse(payloadJson);
    listeners.forEach(function (entry) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  Object.defineProperty(window, '__QV_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, __emit: emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
