/*
 * Builds answer envelopes as JSON text by plain appending. Messages, URLs and tokens go through
 * append_json_string, whereas a result body and the seq are inserted as they come and must already
 * be valid JSON. envelope_start leaves its object open, so its text is only useful as the start of
 * a builder that adds members and the closing brace.
 */
#include "bridge/answer_envelopes.hpp"

#include "commands/byte_array_json.hpp"
#include "common/json_writer.hpp"

namespace quillmark {

std::string envelope_start(const std::optional<std::string>& seq) {
  std::string out = "{";
  if (seq) {
    // The comma is written here because a member must follow: seq 7 gives {"seq":7, and the caller
    // continues with "ok" or "error".
    out += "\"seq\":";
    out += *seq;
    out += ',';
  }
  return out;
}

std::string_view bridge_refusal_name(BridgeAnswer::Kind kind) {
  switch (kind) {
    case BridgeAnswer::Kind::InvalidArgument:
      return "invalid-argument";
    case BridgeAnswer::Kind::NotFound:
      return "not-found";
    case BridgeAnswer::Kind::Ok:
    case BridgeAnswer::Kind::Error:
      break;
  }
  return {};
}

std::string answer_envelope(std::string start, const BridgeAnswer& answer, bool name_refusals) {
  std::string out = std::move(start);
  // The 64 covers key names and braces; escaping can outgrow the reservation, which costs only a
  // reallocation.
  out.reserve(out.size() + answer.body.size() + 64);
  if (answer.kind == BridgeAnswer::Kind::Ok) {
    out += "\"ok\":";
    out += answer.body;
  } else {
    out += "\"error\":";
    append_json_string(out, answer.body);
    const std::string_view refusal = bridge_refusal_name(answer.kind);
    if (name_refusals && !refusal.empty()) {
      out += ",\"bridge\":";
      append_json_string(out, refusal);
    }
  }
  out += '}';
  return out;
}

std::string error_envelope(std::string_view message) {
  std::string out = "{\"error\":";
  append_json_string(out, message);
  out += '}';
  return out;
}

std::string fetch_envelope(std::string_view url, std::string_view as) {
  std::string out = "{\"fetch\":";
  append_json_string(out, url);
  out += ",\"as\":";
  append_json_string(out, as);
  out += '}';
  return out;
}

std::string take_envelope(std::string_view token) {
  std::string out = "{\"take\":";
  append_json_string(out, token);
  out += '}';
  return out;
}

expected<void, std::string> stream_bytes_envelope(
    std::string_view start, const ByteResult& bytes,
    const std::function<void(std::string_view)>& sink) {
  sink(start);
  sink("\"ok\":");
  // The sink already holds the "ok" key by now, so a failure can only add a second member; a
  // reader must check for "error" even when "ok" is present.
  auto streamed = stream_byte_array(bytes, sink);
  if (!streamed) {
    std::string tail = ",\"error\":";
    append_json_string(tail, streamed.error());
    sink(tail);
  }
  sink("}");
  return streamed;
}

}  // namespace quillmark
