#include "platform/shell/headless/headless_host.hpp"

#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/bridge_errors.hpp"
#include "commands/byte_array_json.hpp"
#include "common/json_writer.hpp"
#include "common/page_texts.hpp"

namespace quillmark {
namespace {

// The start of an answer line, up to where the result or message goes.
// `seq` is the request's seq as JSON text, if any.
std::string line_start(const std::optional<std::string>& seq) {
  std::string line = "{";
  if (seq) {
    line += "\"seq\":";
    line += *seq;
    line += ',';
  }
  return line;
}

// One whole answer line, for every answer but a byte result.
std::string answer_line(const std::optional<std::string>& seq, const BridgeAnswer& answer,
                        std::string_view bridge_kind = {}) {
  std::string line = line_start(seq);
  line.reserve(line.size() + answer.body.size() + 64);
  if (answer.kind == BridgeAnswer::Kind::Ok) {
    line += "\"ok\":";
    line += answer.body;
  } else {
    line += "\"error\":";
    append_json_string(line, answer.body);
    if (answer.kind == BridgeAnswer::Kind::InvalidArgument) bridge_kind = "invalid-argument";
    if (!bridge_kind.empty()) {
      line += ",\"bridge\":";
      append_json_string(line, bridge_kind);
    }
  }
  line += '}';
  return line;
}

}  // namespace

void HeadlessHost::write_line(const std::string& line) {
  std::lock_guard lock(out_mutex_);
  out_ << line << '\n';
  out_.flush();
}

void HeadlessHost::write_answer(const std::optional<std::string>& seq, const BridgeAnswer& answer) {
  if (!answer.bytes) {
    write_line(answer_line(seq, answer));
    return;
  }
  // The array is written as its bytes are read, a piece at a time: the text
  // of an hour's recording is 400 MB. A read failing half-way still ends the
  // line, with "error" after the unfinished array.
  std::lock_guard lock(out_mutex_);
  out_ << line_start(seq) << "\"ok\":";
  const auto streamed =
      stream_byte_array(*answer.bytes, [&](std::string_view piece) { out_.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
  if (!streamed) {
    std::string tail = ",\"error\":";
    append_json_string(tail, streamed.error());
    out_ << tail;
  }
  out_ << "}\n";
  out_.flush();
}

void HeadlessHost::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;

  const auto request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  const auto refuse = [&](const std::optional<std::string>& seq, std::string message) {
    write_line(answer_line(seq, {BridgeAnswer::Kind::InvalidArgument, std::move(message)}));
  };
  if (request.is_discarded()) return refuse(std::nullopt, "the request is not valid JSON");
  if (!request.is_object()) return refuse(std::nullopt, "the request must be a JSON object");

  std::optional<std::string> seq;
  if (const auto found = request.find("seq"); found != request.end()) seq = found->dump();

  const auto call = request.find("call");
  if (call == request.end() || !call->is_string()) {
    return refuse(seq, "the request needs \"call\": the command name as a string");
  }
  const auto& name = call->get_ref<const std::string&>();

  std::optional<std::string> args;
  if (const auto found = request.find("args"); found != request.end()) args = found->dump();

  Responder responder([this, seq](BridgeAnswer answer) { write_answer(seq, answer); });
  if (surface_.dispatch(name, args, responder) == Dispatch::Declined) {
    write_line(answer_line(seq, {BridgeAnswer::Kind::Error, bridge_command_not_found(name)},
                           "not-found"));
  }
}

int HeadlessHost::run(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    try {
      handle_line(line);
    } catch (const std::bad_alloc&) {
      // A request too large to take apart: it is refused, the host goes on.
      write_line(answer_line(std::nullopt, {BridgeAnswer::Kind::Error, std::string(kNotEnoughMemory)}));
    }
  }
  tasks_.wait_idle();
  return 0;
}

}  // namespace quillmark
