#pragma once

// The window's answers to its page: the script-message reply's envelope for
// small ones, the page-bytes channel or the local origin for large ones
// (bridge/answer_path.hpp chooses).

#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <string>

#include "commands/responder.hpp"
#include "platform/shell/webkitgtk/local_scheme.hpp"
#include "platform/shell/webkitgtk/webkit_ptr.hpp"

namespace quillmark {

// One call waiting for its answer. Created and used on the main thread only;
// a task that answers from elsewhere hands it back there first.
struct PendingReply {
  ScriptMessageReplyRef reply;
  GRef<JSCContext> context;
  GRef<WebKitWebView> view;
  std::string origin;
  LocalScheme* scheme;
  std::size_t large_answer;
  bool page_takes_bytes;             // the frame's page entry holds the extension's function
  bool page_discards_bytes = false;  // the caller wants no byte result, only that it came

  void send(const std::string& envelope);
};

// A call dropped unanswered on a task thread (a task that ends the process,
// a runtime shutting down) still lets go of its WebKit objects on the main
// thread only.
struct ReleaseOnMainThread {
  void operator()(PendingReply* pending) const;
};
using PendingPtr = std::unique_ptr<PendingReply, ReleaseOnMainThread>;

// Sends `answer` to the page. WebKit may only be touched on the main thread:
// answers from task threads are queued to the main loop, answers given on it
// go out at once.
void answer_page(PendingPtr pending, BridgeAnswer answer);

}  // namespace quillmark
