#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "commands/command_result.hpp"

namespace quillmark {

// How one call ends, as the bridge carries it back to the page.
struct BridgeAnswer {
  enum class Kind {
    Ok,               // body is the result's JSON text, or `bytes` holds the result
    Error,            // body is the command's message, sent as a bare JSON string
    InvalidArgument,  // body is the bridge's own argument-decoding message
    NotFound,         // body is the bridge's message: no command has the name
  };
  Kind kind;
  std::string body;
  // A result that is a byte sequence, for the transport to encode (body is
  // then empty).
  std::optional<ByteResult> bytes = std::nullopt;
};

// The answering end of one call. Move-only and spent by its first answer, so
// a call cannot be answered twice.
class Responder {
 public:
  using Sink = std::move_only_function<void(BridgeAnswer)>;

  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;

  void resolve(CommandResult result) && {
    if (result.is_bytes()) {
      answer({BridgeAnswer::Kind::Ok, {}, std::move(result.bytes())});
    } else {
      answer({BridgeAnswer::Kind::Ok, std::move(result.json())});
    }
  }
  void reject(std::string message) && { answer({BridgeAnswer::Kind::Error, std::move(message)}); }
  void reject_invalid_argument(std::string message) && {
    answer({BridgeAnswer::Kind::InvalidArgument, std::move(message)});
  }
  void reject_not_found(std::string message) && {
    answer({BridgeAnswer::Kind::NotFound, std::move(message)});
  }

 private:
  void answer(BridgeAnswer reply) {
    auto sink = std::exchange(sink_, nullptr);
    if (sink) sink(std::move(reply));
  }

  Sink sink_;
};

}  // namespace quillmark
