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
//
// In the page host the program can stop under an open tab (Ctrl-C in its
// terminal), and it comes back at another address (a new port and token at
// every start). Once the host cannot be reached (the event channel closes
// and cannot be opened again, or a call finds no host or is refused), the
// bridge says so: the handlers of "__hostLost" run (and of "__hostBack" when
// the channel opens again), hostLost() answers true, and a call that finds
// no host fails with an error named "HostUnreachable" whose message is
// hostLostText.
//
// One page drives the counter at a time (the page host admits one): the
// bridge names its page with an id of its own on its channel and its calls.
// A page opened while another drives hears "__otherPage" and its calls fail
// with an error named "OtherPage"; takeOver() asks for the counter, and the
// page then hears "__admitted" (the other one "__takenOver"). driving()
// answers whether this page drives it, as the host last said.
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
    if (message.event === "__otherPage" || message.event === "__takenOver") isDriving = false;
    if (message.event === "__admitted") {
      isDriving = true;
      admittedWaiters.splice(0).forEach(function (w) {
        w();
      });
    }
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

  var hostLostText =
    "The counter program is not running, or this page is not at its address: the address changes at every start. " +
    "Start it again and open the address that the terminal which started it prints last (\u201cUI host: http://127.0.0.1:\u2026\u201d).";
  var hostLost = false;
  var otherPageText = "This counter is open in another tab or browser: take it over here to work on it here.";
  var isDriving = true;
  var takeOverChannel = null;
  // The calls refused while another page drove, each waiting a moment for
  // this page to drive (a reloaded page's old channel may close only just
  // after its new one opened) before it fails.
  var admittedWaiters = [];
  var admittedWaitMs = 2000;
  function setHostLost(lost) {
    if (hostLost === lost) return;
    hostLost = lost;
    emit({ event: lost ? "__hostLost" : "__hostBack", payload: null });
  }
  function unreachable() {
    var e = new Error(hostLostText);
    e.name = "HostUnreachable";
    return e;
  }
  // Ends a call that found no host.
  function failUnreachable(id) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    p.reject(unreachable());
  }

  if (native) {
    send = function (call) {
      native.postMessage(JSON.stringify(call));
    };
  } else {
    var token = new URLSearchParams(window.location.search).get("bt") || "";
    var page = Array.from(crypto.getRandomValues(new Uint8Array(8)), function (b) {
      return (b + 256).toString(16).slice(1);
    }).join("");
    // Calls wait for the event channel's first opening: the host starts App
    // then, and an event raised by a call can only reach an open channel.
    var channelOpened;
    var channelOpen = new Promise(function (resolve) {
      channelOpened = resolve;
    });
    var post = function (call) {
      fetch("/__bridge/call", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Bridge-Token": token, "X-Bridge-Page": page },
        body: JSON.stringify(call),
      })
        .then(
          function (r) {
            // Another start's host (or another program) on this port: the
            // token is not its own.
            if (r.status === 403) {
              setHostLost(true);
              failUnreachable(call.id);
              return;
            }
            // Another page drives the counter.
            if (r.status === 409) {
              var retry = function () {
                clearTimeout(timer);
                post(call);
              };
              var timer = setTimeout(function () {
                var i = admittedWaiters.indexOf(retry);
                if (i >= 0) admittedWaiters.splice(i, 1);
                var p = pending.get(call.id);
                if (!p) return;
                pending.delete(call.id);
                var e = new Error(otherPageText);
                e.name = "OtherPage";
                p.reject(e);
              }, admittedWaitMs);
              admittedWaiters.push(retry);
              return;
            }
            if (!r.ok) throw new Error("bridge call refused: HTTP " + r.status);
            return r.json().then(settle);
          },
          function () {
            // No host answers at this address.
            setHostLost(true);
            failUnreachable(call.id);
          },
        )
        .catch(function (e) {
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
      var ws = new WebSocket(scheme + window.location.host + "/__bridge/events?bt=" + encodeURIComponent(token) + "&page=" + page);
      var opened = false;
      ws.onopen = function () {
        opened = true;
        takeOverChannel = function () {
          ws.send("take over");
        };
        retry = 250;
        channelOpened();
        setHostLost(false);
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
        // One that closed after it was open is tried again first: only a
        // host that cannot be reached again is lost.
        if (!opened) setHostLost(true);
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
    hostLost: function () {
      return hostLost;
    },
    hostLostText: hostLostText,
    driving: function () {
      return isDriving;
    },
    takeOver: function () {
      if (takeOverChannel) takeOverChannel();
    },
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
