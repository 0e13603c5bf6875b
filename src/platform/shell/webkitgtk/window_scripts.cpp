/*
 * Builds the JavaScript given to pages: one script reports which frame the user last acted in, the
 * other fixes the answers of the Notification permission interface.
 */
#include "platform/shell/webkitgtk/window_scripts.hpp"

#include "common/json_writer.hpp"

namespace quillmark::window_scripts {

// Only trusted events count, so a page cannot fake activation with dispatched ones. Listening in
// the window's capture phase reports the event before handlers deeper in the page can stop it.
const char kActivationReporter[] = R"JS((() => {
  const handler = window.webkit.messageHandlers['quillmark-activation'];
  const mainFrame = self === window.top;
  const report = (event) => { if (event.isTrusted) handler.postMessage(mainFrame); };
  for (const type of ['pointerdown', 'mousedown', 'keydown', 'touchstart']) {
    window.addEventListener(type, report, { capture: true, passive: true });
  }
})();)JS";

// The origins become a JSON array used as a JavaScript literal, with the writer handling the
// quoting. An empty list yields [], so every origin reads 'denied'; requestPermission resolves to
// the same state without prompting.
std::string notification_permissions(const std::vector<std::string>& granted_origins) {
  std::string origins;
  JsonWriter json(origins);
  json.begin_array();
  for (const std::string& origin : granted_origins) json.value(origin);
  json.end_array();
  return R"JS((() => {
  const N = window.Notification;
  if (typeof N !== 'function') return;
  const state = )JS" +
         origins + R"JS(.includes(String(self.origin)) ? 'granted' : 'denied';
  Object.defineProperty(N, 'permission', { get: () => state, enumerable: true, configurable: true });
  Object.defineProperty(N, 'requestPermission', {
    value: function requestPermission(callback) {
      if (typeof callback === 'function') Promise.resolve().then(() => callback(state));
      return Promise.resolve(state);
    },
    writable: true, enumerable: true, configurable: true,
  });
})();)JS";
}

}  // namespace quillmark::window_scripts
