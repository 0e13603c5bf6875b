#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_result.hpp"
#include "commands/responder.hpp"
#include "common/expected.hpp"

namespace quillmark {

// The JSON envelopes answers travel in. The page's entry reads
//   {"ok":RESULT}  {"error":"MESSAGE"}  {"bytes":true,"ok":[...]}
//   {"fetch":URL,"as":"json"|"bytes"}  {"take":TOKEN}
// and the headless host writes one line per answer,
//   {"seq":SEQ,"ok":RESULT}  {"seq":SEQ,"error":"MESSAGE","bridge":"not-found"}
// where "bridge" names the bridge's own refusals.

// The opening of an envelope: "{", then the request's seq (JSON text) and a
// comma when there is one.
std::string envelope_start(const std::optional<std::string>& seq = std::nullopt);

// How the headless host names a refusal of the bridge's own in its "bridge"
// field; empty for a command's answer.
std::string_view bridge_refusal_name(BridgeAnswer::Kind kind);

// The whole envelope of an answer that is no byte result, after `start`.
// With `name_refusals`, the bridge's own refusals carry their "bridge" name.
std::string answer_envelope(std::string start, const BridgeAnswer& answer, bool name_refusals);

std::string error_envelope(std::string_view message);
std::string fetch_envelope(std::string_view url, std::string_view as);
std::string take_envelope(std::string_view token);

// Streams `start` "ok":[...] } to `sink`, the array a piece at a time. When
// the bytes cannot all be read, the array ends where they did and
// ,"error":MESSAGE goes before the closing brace; the message is returned.
expected<void, std::string> stream_bytes_envelope(
    std::string_view start, const ByteResult& bytes,
    const std::function<void(std::string_view)>& sink);

}  // namespace quillmark
