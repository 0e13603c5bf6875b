#include "commands/command_surface.hpp"

#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "common/expected.hpp"

#include "commands/bridge_errors.hpp"
#include "commands/command_table.hpp"
#include "common/page_texts.hpp"

namespace quillmark {
namespace {

std::string_view json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "a value of another kind";
  }
}

// Decodes the page argument `id`: present, and a JSON string.
expected<std::string, std::string> decode_id(std::string_view command,
                                             std::optional<std::string_view> args_json) {
  const auto invalid = [&](std::string reason) {
    return unexpected(bridge_invalid_argument(command, "id", reason));
  };
  if (!args_json) return invalid("missing required key id: no arguments were given");
  const auto args = nlohmann::json::parse(*args_json, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return invalid("the arguments are not valid JSON");
  if (!args.is_object()) {
    return invalid(std::string("the arguments must be a JSON object, found ") +
                   std::string(json_type_name(args)));
  }
  const auto found = args.find("id");
  if (found == args.end()) return invalid("missing required key id");
  if (!found->is_string()) {
    return invalid(std::string("expected a string, found ") + std::string(json_type_name(*found)));
  }
  return found->get<std::string>();
}

void answer(Responder& responder, CommandOutcome outcome) {
  if (outcome) {
    std::move(responder).resolve(std::move(*outcome));
  } else {
    std::move(responder).reject(std::move(outcome.error()));
  }
}

// Runs part of a command; whatever it throws becomes its message. Memory that
// runs out while a large answer is put together is the likely case: the
// command's files are left as they were, so it can be tried again.
template <typename Part>
auto guarded(Part&& part) -> decltype(part()) {
  try {
    return part();
  } catch (const std::bad_alloc&) {
    return unexpected(std::string(kNotEnoughMemory));
  } catch (const std::exception& failure) {
    return unexpected(std::string(kRequestFailedPrefix) + failure.what());
  } catch (...) {
    return unexpected(std::string(kRequestFailedPrefix) + "an unknown failure.");
  }
}

// Step 2 of a call: the id, if the row takes one; invalid-argument is
// answered here.
std::optional<std::string> decode_inputs(const CommandRow& row,
                                         std::optional<std::string_view> args_json,
                                         Responder& responder) {
  if (!row.takes_id) return std::string();
  auto decoded = decode_id(row.name, args_json);
  if (!decoded) {
    std::move(responder).reject_invalid_argument(std::move(decoded.error()));
    return std::nullopt;
  }
  return std::move(*decoded);
}

// Steps 2 and 3 of an inline or task call: decode the id, run, answer.
void run_row(const CommandRow& row, const CommandServices& services,
             std::optional<std::string_view> args_json, Responder& responder) {
  const auto id = decode_inputs(row, args_json, responder);
  if (!id) return;
  answer(responder, guarded([&] { return row.operation(services, *id); }));
}

}  // namespace

Dispatch CommandSurface::dispatch(std::string_view name, std::optional<std::string_view> args_json,
                                  Responder& responder) {
  const CommandRow* row = find_command(table_, name);
  if (row == nullptr) return Dispatch::Declined;

  switch (row->runs) {
    case Runs::Inline:
      run_row(*row, services_, args_json, responder);
      return Dispatch::Taken;

    case Runs::Staged: {
      const auto id = decode_inputs(*row, args_json, responder);
      if (!id) return Dispatch::Taken;
      auto work = guarded([&] { return row->begin(services_, *id); });
      if (!work) {
        std::move(responder).reject(std::move(work.error()));
        return Dispatch::Taken;
      }
      auto rest = [work = std::move(*work), responder = std::move(responder)]() mutable {
        answer(responder, guarded(work));
      };
      if (worker_ == nullptr) {
        rest();
      } else {
        worker_->spawn(std::move(rest));
      }
      return Dispatch::Taken;
    }

    case Runs::Task: {
      // A task owns everything it reads: the arguments are copied out of the
      // bridge's buffer before the call is reported as taken.
      std::optional<std::string> args_copy;
      if (args_json) args_copy.emplace(*args_json);
      tasks_.spawn([row, services = services_, args = std::move(args_copy),
                    responder = std::move(responder)]() mutable {
        run_row(*row, services, args, responder);
      });
      return Dispatch::Taken;
    }
  }
  return Dispatch::Declined;
}

}  // namespace quillmark
