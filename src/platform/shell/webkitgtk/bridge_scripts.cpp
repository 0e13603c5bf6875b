#include "platform/shell/webkitgtk/bridge_scripts.hpp"

namespace quillmark::bridge_scripts {

// The page entry and the relay share only the frame's DOM, so they talk
// through events on `window` whose detail is a JSON string (plain strings are
// what crosses between script worlds without surprises).
//
// Answers come back in one of these forms:
//   {"ok": RESULT}                         the result itself
//   {"bytes": true, "ok": [..]}            a small byte result
//   {"take": TOKEN}                        a large byte result, held by the
//                                          web-process extension for this
//                                          frame: traded once for a Uint8Array
//   {"fetch": URL, "as": "bytes"|"json"}   a large result, fetched (POST) from
//                                          the local origin in one piece
//   {"error": "MESSAGE"}                   rejected with the bare message
// A byte result becomes a plain array of byte values, or, when the caller
// asked for it with invoke(name, args, {binary: true}), a Uint8Array. A
// caller that wants no bytes at all, invoke(name, args, {discardBytes:
// true}), gets null once the command has answered: the window does not even
// read them (they stay where the command left them, a stop's WAV file in
// its recording's folder).
const char kPageEntry[] = R"JS((() => {
  // Put there by the web-process extension for this script alone.
  const takeBytes = window.__quillmarkTakeBytes;
  delete window.__quillmarkTakeBytes;
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLMARK__')) return;
  const pending = new Map();
  let nextId = 0;
  const ANSWER_LOST = 'The answer was lost on its way to the page.';
  const message = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  const byteValues = (bytes) => {
    const values = new Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) values[i] = bytes[i];
    return values;
  };
  const asBytes = (bytes, binary) => (binary ? bytes : byteValues(bytes));
  const fetched = (answer, binary) =>
    fetch(answer.fetch, { method: 'POST', cache: 'no-store' }).then((response) => {
      if (!response.ok) throw ANSWER_LOST;
      return answer.as === 'bytes'
        ? response.arrayBuffer().then((buffer) => asBytes(new Uint8Array(buffer), binary))
        : response.text().then(JSON.parse);
    }, () => { throw ANSWER_LOST; });
  const settle = (call, answer) => {
    if ('error' in answer) {
      call.reject(answer.error);
    } else if ('take' in answer) {
      const bytes = typeof takeBytes === 'function' ? takeBytes(answer.take) : null;
      if (bytes instanceof Uint8Array) call.resolve(asBytes(bytes, call.binary));
      else call.reject(ANSWER_LOST);
    } else if ('fetch' in answer) {
      fetched(answer, call.binary).then(call.resolve, (e) => call.reject(message(e)));
    } else if (answer.bytes === true && call.binary) {
      call.resolve(Uint8Array.from(answer.ok));
    } else {
      call.resolve(answer.ok);
    }
  };
  window.addEventListener('quillmark:answer', (event) => {
    if (typeof event.detail !== 'string') return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch (e) { return; }
    const call = pending.get(reply.id);
    if (!call || !reply.answer || typeof reply.answer !== 'object') return;
    pending.delete(reply.id);
    settle(call, reply.answer);
  });
  const invoke = (name, args, options) => new Promise((resolve, reject) => {
    let argsText = null;
    try {
      if (args !== undefined) argsText = JSON.stringify(args);
    } catch (e) {
      reject(message(e));
      return;
    }
    const id = ++nextId;
    const binary = !!(options && options.binary === true);
    const discard = !!(options && options.discardBytes === true);
    pending.set(id, { resolve, reject, binary });
    window.dispatchEvent(new CustomEvent('quillmark:call', {
      detail: JSON.stringify({ id, name: String(name), args: argsText,
                               take: typeof takeBytes === 'function', discard }),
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
      take: call.take === true,
      discard: call.discard === true,
    }).then(answer, (e) => answer(JSON.stringify({ error: String((e && e.message) || e) })));
  });
})();)JS";

}  // namespace quillmark::bridge_scripts
