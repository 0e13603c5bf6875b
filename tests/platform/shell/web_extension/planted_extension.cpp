// A module someone planted where the window's modules live: if a web process
// ever loads it, the page's world shows __plantedModuleLoaded. Built for the
// window tests only, and in no extension set.

#include <webkit2/webkit-web-extension.h>

namespace {

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* yes = jsc_value_new_boolean(context, TRUE);
  jsc_context_set_value(context, "__plantedModuleLoaded", yes);
  g_object_unref(yes);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
