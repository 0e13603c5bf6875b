#include "platform/shell/webkitgtk/save_dialog.hpp"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/shell/webkitgtk/glib_ptr.hpp"
#include "platform/shell/webkitgtk/webview_folders.hpp"

namespace quillmark {
namespace {

// Where the user saved, and the permissions the file is to have: WebKit's
// network process writes it under the window's private umask.
struct SavedFile {
  std::string path;
  mode_t mode;
};

// WebKit writes beside the destination, under its name and ".wkdownload",
// and renames that into place around the time it says it finished: the
// mode is set on whichever of the two names holds the file (a rename keeps
// it).
void on_finished(WebKitDownload*, gpointer data) {
  const auto& saved = *static_cast<const SavedFile*>(data);
  chmod((saved.path + ".wkdownload").c_str(), saved.mode);
  chmod(saved.path.c_str(), saved.mode);
}

// The dialog's answer, for the download it was asked about.
// The dialog and the download each hold the reference ask_where_to_save gave
// them until this answer.
void on_response(GtkNativeDialog* dialog_pointer, gint response, gpointer data) {
  const auto dialog = adopt_ref(dialog_pointer);
  const auto download = adopt_ref(static_cast<WebKitDownload*>(data));
  const auto file = adopt_ref(response == GTK_RESPONSE_ACCEPT
                                  ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog.get()))
                                  : nullptr);
  const GCharPtr path(file ? g_file_get_path(file.get()) : nullptr);
  if (path) {
    // The dialog has asked about replacing an existing file already.
    webkit_download_set_allow_overwrite(download.get(), TRUE);
    webkit_download_set_destination(download.get(), path.get());
    // As any program of the user's would leave it: a new file by the
    // user's umask, a replaced one as it was.
    struct stat before {};
    const bool replaced = stat(path.get(), &before) == 0 && S_ISREG(before.st_mode);
    g_signal_connect_data(download.get(), "finished", G_CALLBACK(on_finished),
                          give_to_c(std::make_unique<SavedFile>(SavedFile{
                              path.get(), replaced ? before.st_mode & 07777 : user_file_mode()})),
                          destroy_closure_data<SavedFile>, GConnectFlags{});
  } else {
    webkit_download_cancel(download.get());
  }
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
  const GCharPtr name(g_path_get_basename(
      suggested_name != nullptr && *suggested_name != '\0' ? suggested_name : "download"));
  gtk_file_chooser_set_current_name(chooser, name.get());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), add_ref(download).release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quillmark
