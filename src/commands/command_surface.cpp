#include "commands/command_surface.hpp"

#include <exception>
#include <new>
#include <string>

#include "common/expected.hpp"

#include "commands/command_inputs.hpp"
#include "commands/command_table.hpp"
#include "common/page_texts.hpp"

namespace quillmark {
namespace {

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

// Step 2 of a call: the id, if the row takes one, and its choices;
// invalid-argument is answered here.
std::optional<CommandInputs> decode_inputs(const CommandRow& row,
                                           std::optional<std::string_view> args_json,
                                           Responder& responder) {
  auto decoded = decode_command_inputs(row.name, row.takes_id, row.choices, args_json);
  if (!decoded) {
    std::move(responder).reject_invalid_argument(std::move(decoded.error()));
    return std::nullopt;
  }
  return std::move(*decoded);
}

// Steps 2 and 3 of an inline or task call: decode the inputs, run, answer.
void run_row(const CommandRow& row, const CommandServices& services,
             std::optional<std::string_view> args_json, Responder& responder) {
  const auto inputs = decode_inputs(row, args_json, responder);
  if (!inputs) return;
  answer(responder, guarded([&] { return row.operation(services, *inputs); }));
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
      const auto inputs = decode_inputs(*row, args_json, responder);
      if (!inputs) return Dispatch::Taken;
      auto work = guarded([&] { return row->begin(services_, *inputs); });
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
