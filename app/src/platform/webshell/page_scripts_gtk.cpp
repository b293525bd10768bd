/*
 * Holds the page-side JavaScript the shell injects, as compile-time strings. bridge_script copies
 * the bridge template and splices in the key for one page load. The other two scripts come back as
 * they are. The bridge defines a frozen, non-configurable window.__HALVOREN__.invoke that sends
 * {key, cmd, args or bytes} as JSON on the halvoren message handler and settles its promise from
 * the answer text. An answer starting with '1' resolves; anything else rejects, in both cases with
 * the JSON after that first character. The opener and notification scripts return early when
 * __HALVOREN__ is absent, so they only take effect if the bridge script ran before them in the
 * same frame.
 */
#include "platform/webshell/page_scripts_gtk.h"

namespace halvoren::platform::webshell {

namespace {

// Runs only in the top frame of the local origin. The key lives in this closure: frames of
// other origins never see it, and a new load brings a new key.
constexpr std::string_view bridge_template = R"js((function () {
  'use strict';
  if (window.top !== window || window.location.protocol !== 'halvoren:' ||
      window.location.host !== 'localhost' || window.__HALVOREN__) {
    return;
  }
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.halvoren;
  if (!handler) {
    return;
  }
  var post = handler.postMessage.bind(handler);
  var key = '@KEY@';
  function bytesOf(args) {
    var view;
    if (args instanceof ArrayBuffer) {
      view = new Uint8Array(args);
    } else if (ArrayBuffer.isView(args)) {
      view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    } else {
      view = Uint8Array.from(args);
    }
    return Array.prototype.slice.call(view);
  }
  function invoke(cmd, args) {
    if (args === undefined) {
      args = {};
    }
    return new Promise(function (resolve, reject) {
      var text;
      try {
        var message = { key: key, cmd: String(cmd) };
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args) || Array.isArray(args)) {
          message.bytes = bytesOf(args);
        } else {
          message.args = args;
        }
        text = JSON.stringify(message);
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      post(text).then(function (answer) {
        if (typeof answer !== 'string' || answer.length === 0) {
          reject('invalid answer from the shell');
          return;
        }
        var value;
        try {
          value = JSON.parse(answer.slice(1));
        } catch (e) {
          reject(String(e && e.message ? e.message : e));
          return;
        }
        if (answer.charAt(0) === '1') {
          resolve(value);
        } else {
          reject(value);
        }
      }, function (e) {
        reject(String(e && e.message ? e.message : e));
      });
    });
  }
  Object.defineProperty(window, '__HALVOREN__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)js";

constexpr std::string_view opener = R"js((function () {
  'use strict';
  if (!window.__HALVOREN__) {
    return;
  }
  var invoke = window.__HALVOREN__.invoke;
  var schemes = ['http://', 'https://', 'mailto:', 'tel:'];
  function opensNewContext(link, event) {
    var target = (link.getAttribute('target') || '').toLowerCase();
    if (target === '' || target === '_self' || target === '_parent' || target === '_top') {
      return event.ctrlKey || event.metaKey || event.shiftKey || event.button === 1;
    }
    return true;
  }
  function onClick(event) {
    if (event.defaultPrevented) {
      return;
    }
    var node = event.target;
    var link = node && node.closest ? node.closest('a[href]') : null;
    if (!link || !opensNewContext(link, event)) {
      return;
    }
    var url = link.href;
    if (!schemes.some(function (scheme) { return url.indexOf(scheme) === 0; })) {
      return;
    }
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url }).catch(function () {});
  }
  document.addEventListener('click', onClick, true);
  document.addEventListener('auxclick', onClick, true);
})();
)js";

// Replaces window.Notification with a constructor that forwards the title and options to the
// notification command and keeps title and body on the object; close does nothing. permission
// starts as 'default' and changes only when requestPermission's command resolves, taking the
// answer as given. requestPermission always returns the command's promise. A callback only sees
// success, since its rejection handler is empty. The property stays writable and configurable, so
// the page can still replace it.
constexpr std::string_view notification = R"js((function () {
  'use strict';
  if (!window.__HALVOREN__) {
    return;
  }
  var invoke = window.__HALVOREN__.invoke;
  var permission = 'default';
  function Notification(title, options) {
    if (!(this instanceof Notification)) {
      throw new TypeError("Failed to construct 'Notification': use the 'new' operator.");
    }
    var opts = Object.assign({}, options || {}, { title: String(title) });
    this.title = opts.title;
    this.body = opts.body || '';
    invoke('plugin:notification|notify', { options: opts }).catch(function () {});
  }
  Notification.prototype.close = function () {};
  Object.defineProperty(Notification, 'permission', { get: function () { return permission; } });
  Notification.requestPermission = function (callback) {
    var asked = invoke('plugin:notification|request_permission', {}).then(function (answer) {
      permission = answer;
      return answer;
    });
    if (typeof callback === 'function') {
      asked.then(callback, function () {});
    }
    return asked;
  };
  Object.defineProperty(window, 'Notification', {
    value: Notification,
    writable: true,
    configurable: true
  });
})();
)js";

}  // namespace

// Copies the template and replaces the @KEY@ placeholder with key exactly as given, between the
// single quotes of the bridge's key variable. The key then travels in the key field of every
// message that invoke posts.
std::string bridge_script(std::string_view key) {
    std::string script(bridge_template);
    const std::string_view placeholder = "@KEY@";
    script.replace(script.find(placeholder), placeholder.size(), key);
    return script;
}

// Both scripts are views of constants that live for the whole program. Unlike the bridge, they
// carry no per-load data.
std::string_view opener_script() {
    return opener;
}

std::string_view notification_script() {
    return notification;
}

}  // namespace halvoren::platform::webshell
