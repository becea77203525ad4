// The page end of the bridge to App. A classic script, loaded before every
// module: it defines window.QorvelBridge with call(method, args) -> Promise,
// on(name, fn), log(text), openURL(url), webBaseURL() and quit(), and
// nothing else on the window.
//
// webBaseURL() resolves with the web back office's address; it is asked for
// once, as the script loads, so that a link's click finds it known (the
// pages reach it through gotoWebPage of app_methods.js).
//
// It picks its transport once. Inside the counter's window the native
// message handler "qorvel" carries calls and the window answers through
// QorvelBridge.settle(reply) and QorvelBridge.emit(event). Anywhere else
// (the loopback page host) calls are POSTs to /__bridge/call and events come
// over the WebSocket /__bridge/events, both with the host's token, which is
// read from the `bt` query parameter and kept only in this closure, never
// in storage (storage is cleared at every login).
(function () {
  "use strict";

  var pending = new Map();  // id -> {resolve, reject}
  var handlers = new Map(); // event name -> [fn]
  var nextId = 1;

  function settle(reply) {
    var p = pending.get(reply.id);
    if (!p) return;
    pending.delete(reply.id);
    if (reply.ok) p.resolve(reply.result);
    else p.reject(new Error(reply.error));
  }

  function emit(message) {
    var list = handlers.get(message.event) || [];
    list.slice().forEach(function (fn) {
      try {
        fn(message.payload);
      } catch (e) {
        console.error("handler of " + message.event + " failed", e);
      }
    });
  }

  var native = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qorvel;
  var send;

  if (native) {
    send = function (call) {
      native.postMessage(JSON.stringify(call));
    };
  } else {
    var token = new URLSearchParams(window.location.search).get("bt") || "";
    // Calls wait for the event channel's first opening: the host starts App
    // then, and an event raised by a call can only reach an open channel.
    var channelOpened;
    var channelOpen = new Promise(function (resolve) {
      channelOpened = resolve;
    });
    var post = function (call) {
      fetch("/__bridge/call", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Bridge-Token": token },
        body: JSON.stringify(call),
      })
        .then(function (r) {
          if (!r.ok) throw new Error("bridge call refused: HTTP " + r.status);
          return r.json();
        })
        .then(settle, function (e) {
          settle({ id: call.id, ok: false, error: e.message });
        });
    };
    send = function (call) {
      channelOpen.then(function () {
        post(call);
      });
    };
    var retry = 250;
    var connect = function () {
      var scheme = window.location.protocol === "https:" ? "wss://" : "ws://";
      var ws = new WebSocket(scheme + window.location.host + "/__bridge/events?bt=" + encodeURIComponent(token));
      ws.onopen = function () {
        retry = 250;
        channelOpened();
      };
      ws.onmessage = function (m) {
        try {
          emit(JSON.parse(m.data));
        } catch (e) {
          console.error("bad event frame", e);
        }
      };
      ws.onclose = function () {
        // A channel refused at once (a wrong token) must not hold the calls
        // back for ever: they go out and get the host's refusal.
        channelOpened();
        setTimeout(connect, retry);
        retry = Math.min(retry * 2, 5000);
      };
    };
    connect();
  }

  // A reply that never comes (a lost frame, a host that stopped answering)
  // must not leave a screen waiting for ever: every call ends by this
  // deadline, longer than any App method's own limits, and a reply that
  // arrives after it is dropped.
  var callDeadlineMs = 60000;

  function call(method, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var timer = setTimeout(function () {
        if (!pending.delete(id)) return;
        reject(new Error("no reply from the program to " + method + " within " + callDeadlineMs / 1000 + " s"));
      }, callDeadlineMs);
      pending.set(id, {
        resolve: function (v) {
          clearTimeout(timer);
          resolve(v);
        },
        reject: function (e) {
          clearTimeout(timer);
          reject(e);
        },
      });
      send({ id: id, method: method, args: args || [] });
    });
  }

  // In the page host the browser showing the pages is the system browser:
  // an address App admitted opens in a new tab of it, a file address (a
  // receipt PDF in the download folder) through the host's downloads under
  // the token.
  function openInTab(url) {
    var address = url;
    if (/^file:\/\//i.test(url)) {
      var path = url.slice("file://".length).split("/").map(function (part) {
        try {
          return encodeURIComponent(decodeURIComponent(part));
        } catch (e) {
          return encodeURIComponent(part);
        }
      });
      address = "/__bridge/downloads" + path.join("/") + "?bt=" + encodeURIComponent(token);
    }
    var tab = window.open(address, "_blank");
    if (tab) tab.opener = null; // the new page cannot reach back into this one
    else console.warn("The browser did not open a new tab (pop-ups blocked?) for " + address.split("?")[0]);
  }

  var webBase = null;
  function webBaseURL() {
    if (!webBase) {
      webBase = call("__webURL", []).then(
        function (url) {
          return String(url || "");
        },
        function (e) {
          webBase = null; // asked again next time
          throw e;
        },
      );
    }
    return webBase;
  }

  window.QorvelBridge = {
    call: call,
    on: function (name, fn) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(fn);
      return function off() {
        var list = handlers.get(name) || [];
        var i = list.indexOf(fn);
        if (i >= 0) list.splice(i, 1);
      };
    },
    log: function (text) {
      return call("__log", [String(text)]);
    },
    openURL: function (url) {
      var text = String(url);
      return call("__openURL", [text]).then(function (result) {
        if (!native) openInTab(text);
        return result;
      });
    },
    webBaseURL: webBaseURL,
    quit: function () {
      return call("__quit", []);
    },
    settle: settle,
    emit: emit,
    transport: native ? "native" : "http",
  };

  webBaseURL().catch(function (e) {
    console.error("the web back office's address is not known", e);
  });
})();
