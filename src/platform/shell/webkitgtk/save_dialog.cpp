#include "platform/shell/webkitgtk/save_dialog.hpp"

#include <string>

namespace quillmark {
namespace {

// The dialog's answer, for the download it was asked about.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  GFile* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))
                                                : nullptr;
  char* path = file != nullptr ? g_file_get_path(file) : nullptr;
  if (path != nullptr) {
    // The dialog has asked about replacing an existing file already.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path);
  } else {
    webkit_download_cancel(download);
  }
  g_free(path);
  if (file != nullptr) g_object_unref(file);
  g_object_unref(download);
  g_object_unref(dialog);
}

std::string downloads_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder != nullptr ? folder : g_get_home_dir();
}

}  // namespace

void ask_where_to_save(WebKitDownload* download, GtkWindow* parent, const char* suggested_name) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, downloads_folder().c_str());
  // Only a name: whatever the page suggested, the folder is the user's choice.
  char* name = g_path_get_basename(suggested_name != nullptr && *suggested_name != '\0'
                                       ? suggested_name
                                       : "download");
  gtk_file_chooser_set_current_name(chooser, name);
  g_free(name);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quillmark
