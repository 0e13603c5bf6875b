// The floor of the cold-start benchmark: the least a WebKitGTK program does
// to show a page, configured as the app's web view is (its own website data,
// the bubblewrap sandbox, one trusted certificate for the host). It opens one
// window on the URL and runs until it is killed.
//
//   cold_start_floor URL CERTIFICATE.pem HOST DATA_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: cold_start_floor URL CERTIFICATE.pem HOST DATA_DIR\n", stderr);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("cold_start_floor: cannot open the display\n", stderr);
    return 1;
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", argv[4], "base-cache-directory", argv[4], nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error);
  if (certificate == nullptr) {
    std::fprintf(stderr, "cold_start_floor: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, argv[3]);
  g_object_unref(certificate);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
