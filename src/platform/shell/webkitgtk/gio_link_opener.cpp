#include "platform/shell/webkitgtk/gio_link_opener.hpp"

#include <gio/gio.h>

namespace quillmark {
namespace {

void launched(GObject*, GAsyncResult* result, gpointer) {
  // A URL nobody can open is dropped without a word: the navigation that
  // asked for it stays cancelled either way.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) g_clear_error(&error);
}

}  // namespace

void GioLinkOpener::open_url(std::string url) {
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched, nullptr);
}

}  // namespace quillmark
