#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillmark {

// Asks the user where to save `download`: a save dialog over `parent`, open
// on the user's downloads folder with the suggested name filled in. The
// download waits for the answer; choosing nothing cancels it.
void ask_where_to_save(WebKitDownload* download, GtkWindow* parent, const char* suggested_name);

}  // namespace quillmark
