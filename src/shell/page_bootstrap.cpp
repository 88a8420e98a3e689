/*
 * Defines the script text that is placed in every document before its own scripts. Run once per
 * document, it installs a frozen, non-configurable `window.__TAVRIN_BRIDGE__` and connects to the
 * web channel's `bridge` object. Calls made before the channel is up are queued and flushed in
 * order once it connects. Each call gets a request id, and the reply (or error) settles the
 * matching promise. Replies announced as held are fetched in numbered parts by XMLHttpRequest from
 * `/__reply/<token>/<index>` and handed to a reader in index order.
 */
#include "shell/page_bootstrap.h"

namespace tavrin::shell {

// `send` turns null or undefined args into `{}` and rejects at once if `JSON.stringify` throws. It
// stores resolve, reject and the command name under a fresh id. `onReply` ignores unknown ids,
// rejects with the text when not ok, and resolves an empty text as null. `onReplyHeld` keeps at
// most two part requests in flight, and each finished request starts the next. With five parts,
// requests 0 and 1 start; when 0 loads, 2 starts and part 0 is pushed. `connect` polls every 10 ms
// for up to 500 tries before giving up. `toBase64` converts 0x8000 bytes per `fromCharCode.apply`
// so each argument list stays bounded.
const std::string_view PAGE_BOOTSTRAP_SCRIPT = R"JS(
(function () {
  "use strict";
  if (window.__TAVRIN_BRIDGE__) return;

  var channelBridge = null;
  var queued = [];            // calls made before the channel is up
  // Numbers start at random: a late answer owed to the previous document cannot match a call
  // of this one in the moment before the window learns of the new document.
  var nextRequestId = 1 + (crypto.getRandomValues(new Uint32Array(1))[0] & 0x3fffffff);
  var waiting = new Map();    // request id -> {resolve, reject}
  var listeners = new Map();  // event name -> Set of handlers

  function send(command, args) {
    return new Promise(function (resolve, reject) {
      var json;
      try {
        json = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        reject("参数无法转换为 JSON：" + e);
        return;
      }
      var id = nextRequestId++;
      waiting.set(id, { resolve: resolve, reject: reject, command: String(command) });
      if (channelBridge) channelBridge.invoke(id, String(command), json);
      else queued.push([id, String(command), json]);
    });
  }

  function onReply(id, ok, text) {
    var pending = waiting.get(id);
    if (!pending) return;
    waiting.delete(id);
    if (!ok) { pending.reject(text); return; }
    var value = null;
    if (text !== "") {
      try { value = JSON.parse(text); } catch (e) { pending.reject("程序的回复不是有效的 JSON：" + e); return; }
    }
    pending.resolve(value);
  }

  // A large reply waits in the window under a one-time token and is fetched as bytes (by a
  // request: the engine's fetch() takes no custom scheme). Fetched even when nobody waits for it
  // any more, so that the window lets go of it.
  // The steps of the latest large reply, for the figures (only the latest is kept).
  function markReplyStep(name) {
    try { performance.clearMarks(name); performance.mark(name); } catch (e) { /* figures only */ }
  }

  // The page may read large replies part by part (readLargeReplies); else a reply is read whole.
  var largeReplyReaders = null;
  function wholeReplyReader() {
    var parts = [];
    return {
      push: function (text) { parts.push(text); },
      end: function () { var text = parts.join(""); parts = []; return JSON.parse(text); }
    };
  }

  // A large reply waits in the window under a one-time token and is fetched as bytes, in parts, a
  // few at a time (by requests: the engine's fetch() takes no custom scheme). Each part is handed
  // over in order as it arrives. Every part is fetched even when nobody waits for the reply any
  // more or it failed, so that the window lets go of it.
  var PARTS_IN_FLIGHT = 2;
  function onReplyHeld(id, token, parts) {
    var pending = waiting.get(id);
    waiting.delete(id);
    markReplyStep("tavrin-reply-held");
    var count = Math.max(1, parts | 0);
    var reader = null;
    if (pending) {
      try { reader = largeReplyReaders ? largeReplyReaders(pending.command) : null; } catch (e) { reader = null; }
      if (!reader) reader = wholeReplyReader();
    }
    var arrived = [];
    var next = 0;
    var requested = 0;
    var settled = !pending;
    function fail(message) {
      if (settled) return;
      settled = true;
      reader = null;
      pending.reject(message);
    }
    function handOver() {
      while (next < count && arrived[next] !== undefined) {
        var text = arrived[next];
        arrived[next] = undefined;
        next++;
        if (!settled) {
          try { reader.push(text); } catch (e) { fail("程序的回复不是有效的 JSON：" + e); }
        }
      }
      if (next < count || settled) return;
      markReplyStep("tavrin-reply-fetched");
      var value;
      try { value = reader.end(); } catch (e) { fail("程序的回复不是有效的 JSON：" + e); return; }
      settled = true;
      markReplyStep("tavrin-reply-parsed");
      pending.resolve(value);
    }
    function request(index) {
      var xhr = new XMLHttpRequest();
      xhr.open("GET", "/__reply/" + encodeURIComponent(token) + "/" + index);
      xhr.onload = function () {
        if (xhr.status === 200) arrived[index] = xhr.responseText;
        else fail("无法读取程序的回复：HTTP " + xhr.status);
        if (requested < count) request(requested++);
        handOver();
      };
      xhr.onerror = function () {
        fail("无法读取程序的回复");
        if (requested < count) request(requested++);
      };
      xhr.send();
    }
    while (requested < Math.min(PARTS_IN_FLIGHT, count)) request(requested++);
  }

  function onEvent(name, payloadJson) {
    var handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    var payload;
    try { payload = JSON.parse(payloadJson); } catch (e) { return; }
    Array.from(handlers).forEach(function (handler) {
      try { handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  function toBase64(bytes) {
    var view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    var parts = [];
    for (var i = 0; i < view.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, view.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join(""));
  }

  var connectTries = 0;
  function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel === "undefined") {
      // The transport appears with the page's script context; try again shortly.
      if (++connectTries < 500) setTimeout(connect, 10);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      channelBridge = channel.objects.bridge;
      channelBridge.reply.connect(onReply);
      channelBridge.replyHeld.connect(onReplyHeld);
      channelBridge.event.connect(onEvent);
      channelBridge.documentStarted();
      queued.splice(0).forEach(function (call) { channelBridge.invoke(call[0], call[1], call[2]); });
    });
  }

  var api = {
    invoke: function (command, args) { return send(command, args); },
    // `readers(command)` gives an object with push(text) and end() -> value for a command's large
    // reply, or null to have it read whole.
    readLargeReplies: function (readers) { largeReplyReaders = typeof readers === "function" ? readers : null; },
    listen: function (event, handler) {
      var name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      var entry = function (e) { handler(e); };
      listeners.get(name).add(entry);
      return Promise.resolve(function () {
        var set = listeners.get(name);
        if (set) set.delete(entry);
      });
    },
    saveDialog: function (options) { return send("plugin:dialog|save", options || {}); },
    writeTextFile: function (path, text) {
      return send("plugin:fs|write_text_file", { path: String(path), text: String(text) }).then(function () {});
    },
    writeFile: function (path, bytes) {
      var encoded;
      try { encoded = toBase64(bytes); } catch (e) { return Promise.reject("无法读取要写入的数据：" + e); }
      return send("plugin:fs|write_file", { path: String(path), base64: encoded }).then(function () {});
    },
    window: Object.freeze({
      minimize: function () { return send("plugin:window|minimize", {}).then(function () {}); },
      toggleMaximize: function () { return send("plugin:window|toggle_maximize", {}).then(function () {}); },
      close: function () { return send("plugin:window|close", {}).then(function () {}); },
      startDragging: function () { return send("plugin:window|start_dragging", {}).then(function () {}); },
      isMaximized: function () { return send("plugin:window|is_maximized", {}); }
    })
  };
  Object.defineProperty(window, "__TAVRIN_BRIDGE__", {
    value: Object.freeze(api), writable: false, configurable: false, enumerable: false
  });
  connect();
})();
)JS";

}  // namespace tavrin::shell
