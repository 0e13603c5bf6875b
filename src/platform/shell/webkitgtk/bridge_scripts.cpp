#include "platform/shell/webkitgtk/bridge_scripts.hpp"

namespace quillmark::bridge_scripts {

// The page entry and the relay share only the frame's DOM, so they talk
// through events on `window` whose detail is a JSON string (plain strings are
// what crosses between script worlds without surprises).
//
// Answers come back in one of three forms:
//   {"ok": RESULT}                       the result itself
//   {"error": "MESSAGE"}                 rejected with the bare message
//   {"fetch": URL, "as": "bytes"|"json"} a large result, fetched from the
//                                        local origin in one piece; "bytes"
//                                        becomes a plain array of byte values
const char kPageEntry[] = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLMARK__')) return;
  const pending = new Map();
  let nextId = 0;
  const message = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  const byteValues = (buffer) => {
    const bytes = new Uint8Array(buffer);
    const values = new Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) values[i] = bytes[i];
    return values;
  };
  const fetched = (answer) =>
    fetch(answer.fetch).then((response) => {
      if (!response.ok) return response.text().then((text) => { throw text; });
      return answer.as === 'bytes' ? response.arrayBuffer().then(byteValues)
                                   : response.text().then(JSON.parse);
    });
  window.addEventListener('quillmark:answer', (event) => {
    if (typeof event.detail !== 'string') return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch (e) { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    const answer = reply.answer;
    if ('error' in answer) call.reject(answer.error);
    else if ('fetch' in answer) fetched(answer).then(call.resolve, (e) => call.reject(message(e)));
    else call.resolve(answer.ok);
  });
  const invoke = (name, args) => new Promise((resolve, reject) => {
    let argsText = null;
    try {
      if (args !== undefined) argsText = JSON.stringify(args);
    } catch (e) {
      reject(message(e));
      return;
    }
    const id = ++nextId;
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent('quillmark:call', {
      detail: JSON.stringify({ id, name: String(name), args: argsText }),
    }));
  });
  Object.defineProperty(window, '__QUILLMARK__', {
    value: Object.freeze({ invoke }),
    enumerable: false, configurable: false, writable: false,
  });
})();)JS";

const char kRelay[] = R"JS((() => {
  const handler = window.webkit.messageHandlers.quillmark;
  window.addEventListener('quillmark:call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    const answer = (text) => window.dispatchEvent(new CustomEvent('quillmark:answer', {
      detail: '{"id":' + JSON.stringify(call.id) + ',"answer":' + text + '}',
    }));
    handler.postMessage({
      origin: String(self.origin),
      name: String(call.name),
      args: typeof call.args === 'string' ? call.args : null,
    }).then(answer, (e) => answer(JSON.stringify({ error: String((e && e.message) || e) })));
  });
})();)JS";

}  // namespace quillmark::bridge_scripts
