#include "platform/shell/webkitgtk/page_answers.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>

#include <optional>

#include "bridge/answer_envelopes.hpp"
#include "bridge/answer_path.hpp"
#include "common/page_texts.hpp"
#include "platform/shell/webkitgtk/main_loop.hpp"
#include "platform/shell/webkitgtk/page_bytes_channel.hpp"

namespace quillmark {

void PendingReply::send(const std::string& envelope) {
  const auto value = adopt_ref(jsc_value_new_string(context.get(), envelope.c_str()));
  webkit_script_message_reply_return_value(reply.get(), value.get());
}

void ReleaseOnMainThread::operator()(PendingReply* pending) const {
  run_on_main([owned = std::unique_ptr<PendingReply>(pending)] {});
}

namespace {

// A large JSON answer: fetched from the local origin in one piece. (The
// script-message reply carries it too, but crawls and blocks the main loop
// at this size.)
void park_json(PendingReply& pending, std::string json) {
  const std::size_t size = json.size();
  auto text = std::make_unique<std::string>(std::move(json));
  const char* data = text->data();
  const GBytesPtr bytes(g_bytes_new_with_free_func(data, size, destroy_notify<std::string>,
                                                   give_to_c(std::move(text))));
  const auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(bytes.get()));
  const std::string url =
      pending.scheme->park(stream.get(), size, "application/json; charset=utf-8", pending.origin);
  pending.send(fetch_envelope(url, "json"));
}

// Large bytes the page's web process could not take: fetched from the local
// origin as raw bytes, read from their file as WebKit asks for them.
void park_bytes(PendingReply& pending, const ByteResult& bytes) {
  GRef<GInputStream> stream;
  if (const ReadOnlyFile* file = bytes.file()) {
    const int fd = fcntl(file->descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      pending.send(error_envelope(kAnswerLost));
      return;
    }
    stream = adopt_ref(g_unix_input_stream_new(fd, TRUE));
  } else {
    const auto memory = bytes.in_memory();
    const GBytesPtr copy(g_bytes_new(memory.data(), memory.size()));
    stream = adopt_ref(g_memory_input_stream_new_from_bytes(copy.get()));
  }
  const std::string url =
      pending.scheme->park(stream.get(), bytes.size(), "application/octet-stream", pending.origin);
  pending.send(fetch_envelope(url, "bytes"));
}

// A byte answer: small ones inline as a JSON array marked as bytes; large
// ones through the web-process extension, which hands them to the page
// entry as a Uint8Array, or else through the local origin.
void deliver_bytes(PendingPtr pending, ByteResult bytes, SealedCopy copy) {
  switch (byte_answer_path(bytes.size(), pending->page_takes_bytes, pending->large_answer)) {
    case AnswerPath::Inline: {
      std::string envelope;
      const auto read = stream_bytes_envelope("{\"bytes\":true,", bytes,
                                              [&](std::string_view piece) { envelope += piece; });
      pending->send(read ? envelope : error_envelope(read.error()));
      return;
    }
    case AnswerPath::LocalOrigin:
      park_bytes(*pending, bytes);
      return;
    case AnswerPath::PageBytes:
      break;
  }
  WebKitWebView* view = pending->view.get();
  const std::string origin = pending->origin;
  send_bytes_to_page(view, std::move(copy), origin,
                     [pending = std::move(pending),
                      bytes = std::move(bytes)](std::optional<std::string> token) mutable {
                       if (!token) {
                         park_bytes(*pending, bytes);
                         return;
                       }
                       pending->send(take_envelope(*token));
                     });
}

void deliver(PendingPtr pending, BridgeAnswer answer, SealedCopy copy) {
  if (answer.kind != BridgeAnswer::Kind::Ok) {
    pending->send(error_envelope(answer.body));
    return;
  }
  if (answer.bytes && pending->page_discards_bytes) {
    pending->send("{\"ok\":null}");  // the bytes are let go unread
    return;
  }
  if (answer.bytes) {
    deliver_bytes(std::move(pending), std::move(*answer.bytes), std::move(copy));
    return;
  }
  if (json_answer_path(answer.body.size(), pending->large_answer) == AnswerPath::Inline) {
    pending->send(answer_envelope(envelope_start(), answer, /*name_refusals=*/false));
    return;
  }
  park_json(*pending, std::move(answer.body));
}

}  // namespace

void answer_page(PendingPtr pending, BridgeAnswer answer) {
  // The web process's own copy of large bytes is made here, on the thread
  // that answers: for a finished recording, the mixdown's worker, not the
  // main loop. (What the pending call says of its page is fixed when it is
  // made.)
  SealedCopy copy;
  if (answer.kind == BridgeAnswer::Kind::Ok && answer.bytes && !pending->page_discards_bytes &&
      byte_answer_path(answer.bytes->size(), pending->page_takes_bytes, pending->large_answer) ==
          AnswerPath::PageBytes) {
    copy = SealedCopy::of(*answer.bytes);
  }
  run_on_main(
      [pending = std::move(pending), answer = std::move(answer), copy = std::move(copy)]() mutable {
        deliver(std::move(pending), std::move(answer), std::move(copy));
      });
}

}  // namespace quillmark
