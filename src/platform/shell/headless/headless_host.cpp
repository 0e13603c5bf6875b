#include "platform/shell/headless/headless_host.hpp"

#include <algorithm>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bridge/answer_envelopes.hpp"
#include "common/log.hpp"
#include "common/page_texts.hpp"

namespace quillmark {
namespace {

// One whole answer line, for every answer but a byte result.
std::string answer_line(const std::optional<std::string>& seq, const BridgeAnswer& answer) {
  return answer_envelope(envelope_start(seq), answer, /*name_refusals=*/true);
}

// The deepest nesting of arrays and objects in `text`, outside strings, or
// kMaxDepth + 1 as soon as it goes deeper than that.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > HeadlessHost::kMaxDepth) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Reads one line of at most `limit` bytes into `line`. False at the end of
// input; `too_long` when the line was longer (its rest is skipped).
bool read_line(std::istream& in, std::string& line, std::size_t limit, bool& too_long) {
  line.clear();
  too_long = false;
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return !line.empty() || too_long;
    }
    if (c == '\n') return true;
    if (line.size() < limit) {
      line.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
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
  (void)stream_bytes_envelope(envelope_start(seq), *answer.bytes, [&](std::string_view piece) {
    out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
  out_ << '\n';
  out_.flush();
}

void HeadlessHost::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;

  const auto refuse = [&](const std::optional<std::string>& seq, std::string message) {
    log_debug("bridge-refused", "request refused: ", message);
    write_line(answer_line(seq, {BridgeAnswer::Kind::InvalidArgument, std::move(message)}));
  };
  if (nesting_depth(line) > kMaxDepth) {
    return refuse(std::nullopt,
                  "the request nests deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  const auto request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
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

  std::optional<std::string_view> args_view;
  if (args) args_view = *args;
  router_.route({name, args_view},
                Responder([this, seq](BridgeAnswer answer) { write_answer(seq, answer); }));
}

int HeadlessHost::run(std::istream& in) {
  std::string line;
  bool too_long = false;
  while (read_line(in, line, kMaxLineBytes, too_long)) {
    if (too_long) {
      write_line(answer_line(std::nullopt, {BridgeAnswer::Kind::InvalidArgument,
                                            "the request is longer than " +
                                                std::to_string(kMaxLineBytes) + " bytes"}));
      continue;
    }
    try {
      handle_line(line);
    } catch (const std::bad_alloc&) {
      // A request too large to take apart: it is refused, the host goes on.
      write_line(
          answer_line(std::nullopt, {BridgeAnswer::Kind::Error, std::string(kNotEnoughMemory)}));
    }
  }
  tasks_.wait_idle();
  return 0;
}

}  // namespace quillmark
