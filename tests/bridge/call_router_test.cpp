/*
 * Drives the call router from the outside and checks the kind, the body and the side effects of
 * its answers. A table of cases goes through route(), which builds a fresh app, permission gate,
 * fake services and router for each call, then blocks on a future until the responder has fired.
 * Comparing the recorded service calls with the expected ones shows whether a call was refused,
 * served by the shell or handed to a command. A separate test without a gate follows a binary
 * result to the responder.
 */
#include "bridge/call_router.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "support/test_app.hpp"

namespace quillmark {
namespace {

// The id is quoted but not escaped, so test ids must hold no quotes or backslashes: {"id":"a"}
// gives the JSON string "a".
CommandOutcome echo_id(const CommandServices&, const CommandInputs& in) {
  return "\"" + in.id + "\"";
}

// One function under both run modes, so the inline and the task path must give the same kind of
// answer.
constexpr std::array kTable = {
    CommandRow{"echo_id", true, Runs::Inline, echo_id},
    CommandRow{"echo_id_task", true, Runs::Task, echo_id},
};

// What the shell's services were asked, and their scripted answers.
class FakeServices final : public ShellServices {
 public:
  expected<std::string, std::string> call(std::string_view name,
                                          std::optional<std::string_view> args_json) override {
    // Recorded before the outcome is chosen, so failing calls show up too. Absent arguments become
    // "-", as in "svc.op -", which keeps them apart from any JSON text.
    asked.emplace_back(std::string(name) + " " + std::string(args_json.value_or("-")));
    if (name == "svc.fail") return unexpected(std::string("the service failed"));
    return "\"served " + std::string(name) + "\"";
  }
  std::vector<std::string> asked;
};

// The main window's page at the local origin may call everything listed; no
// other window or origin may call anything.
ResolvedPermissions local_table() {
  // missing_cmd is granted though kTable has no such row: it gets past the gate and must end as
  // NotFound, not as a refusal.
  const Grant local{"main", GrantOrigin::Local, ""};
  return {{{"echo_id", {local}},
           {"echo_id_task", {local}},
           {"missing_cmd", {local}},
           {"svc.fail", {local}},
           {"svc.op", {local}}},
          {}};
}

struct Routed {
  BridgeAnswer answer;
  std::vector<std::string> services_asked;
};

// Routes one call the way a window (with a gate and services) or the
// headless host (neither) does, and waits for its answer.
Routed route(bool windowed, std::string_view window, std::string_view origin, std::string_view name,
             std::optional<std::string_view> args) {
  testing::TestApp app(kTable);
  const ResolvedPermissions table = local_table();
  PermissionGate gate(table, std::string(window));
  FakeServices services;
  // The router gets bare pointers, so the gate and the services are declared before it and outlive
  // it.
  CallRouter router(app.surface(), windowed ? &gate : nullptr, windowed ? &services : nullptr);
  std::promise<BridgeAnswer> answered;
  auto future = answered.get_future();
  int answers = 0;
  router.route({name, args, origin}, Responder([&](BridgeAnswer a) {
                 // Counted before set_value, which throws if the promise is already satisfied.
                 ++answers;
                 answered.set_value(std::move(a));
               }));
  // Braced initialisers run left to right: get() blocks until the answer is there, and only then
  // is the list of service calls copied.
  Routed out{future.get(), services.asked};
  // Tasks may still be running after the answer. Waiting lets a late second answer be counted
  // while the locals captured by reference still exist.
  app.tasks().wait_idle();
  EXPECT_EQ(answers, 1);
  return out;
}

TEST(CallRouter, GatesThenRoutesToServicesOrCommands) {
  using Kind = BridgeAnswer::Kind;
  const std::string local(kLocalOrigin);
  struct Case {
    bool windowed;
    std::string_view window;
    std::string origin;
    std::string_view name;
    std::optional<std::string_view> args;
    Kind kind;
    std::string body;
    std::vector<std::string> services_asked;
  };
  const std::string refused_other_window =
      "command echo_id not allowed on window other for this page's origin";
  // "Echo_id" differs from a real command only in case, so it pins lookup as case-sensitive.
  const Case cases[] = {
      // A window's page: the gate first, with the window and the frame's origin.
      {true, "main", local, "echo_id", R"({"id":"a"})", Kind::Ok, R"("a")", {}},
      {true, "main", local, "echo_id_task", R"({"id":"b"})", Kind::Ok, R"("b")", {}},
      {true,
       "main",
       local,
       "svc.op",
       R"({"x":1})",
       Kind::Ok,
       R"("served svc.op")",
       {R"(svc.op {"x":1})"}},
      {true, "main", local, "svc.op", std::nullopt, Kind::Ok, R"("served svc.op")", {"svc.op -"}},
      {true,
       "main",
       local,
       "svc.fail",
       std::nullopt,
       Kind::Error,
       "the service failed",
       {"svc.fail -"}},
      {true, "other", local, "echo_id", R"({"id":"a"})", Kind::Error, refused_other_window, {}},
      {true,
       "main",
       "https://elsewhere.example",
       "svc.op",
       std::nullopt,
       Kind::Error,
       "command svc.op not allowed on window main for this page's origin",
       {}},
      {true,
       "main",
       local,
       "unlisted",
       std::nullopt,
       Kind::Error,
       "command unlisted not allowed on window main for this page's origin",
       {}},
      {true,
       "main",
       local,
       "missing_cmd",
       std::nullopt,
       Kind::NotFound,
       "command missing_cmd not found",
       {}},
      {true, "main", local, "echo_id", R"({"id":7})", Kind::InvalidArgument, "", {}},
      // The headless host: no gate, and no service names.
      {false, "", "null", "echo_id", R"({"id":"c"})", Kind::Ok, R"("c")", {}},
      {false, "", "null", "svc.op", std::nullopt, Kind::NotFound, "command svc.op not found", {}},
      {false, "", "null", "Echo_id", std::nullopt, Kind::NotFound, "command Echo_id not found", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.origin + " " + std::string(c.name));
    const Routed got = route(c.windowed, c.window, c.origin, c.name, c.args);
    EXPECT_EQ(got.answer.kind, c.kind);
    // For a rejected argument only the kind is pinned; the empty body in that case is not an
    // expectation.
    if (c.kind != Kind::InvalidArgument) {
      EXPECT_EQ(got.answer.body, c.body);
    }
    EXPECT_EQ(got.services_asked, c.services_asked);
  }
}

TEST(CallRouter, ByteResultsReachTheResponderAsBytes) {
  static constexpr auto bytes = [](const CommandServices&, const CommandInputs&) -> CommandOutcome {
    return ByteResult(std::vector<std::uint8_t>{1, 2, 255});
  };
  constexpr std::array table = {CommandRow{"bytes", false, Runs::Inline, bytes}};
  testing::TestApp app(table);
  CallRouter router(app.surface());
  std::optional<BridgeAnswer> got;
  // No future is needed here: the row runs inline, so the answer must be in `got` by the time
  // route() returns.
  router.route({"bytes", std::nullopt}, Responder([&](BridgeAnswer a) { got = std::move(a); }));
  ASSERT_TRUE(got && got->bytes);
  EXPECT_EQ(got->kind, BridgeAnswer::Kind::Ok);
  const auto memory = got->bytes->in_memory();
  // 255 never occurs in valid UTF-8, so the comparison also covers a byte that text could not
  // carry.
  EXPECT_EQ(std::vector<std::uint8_t>(memory.begin(), memory.end()),
            (std::vector<std::uint8_t>{1, 2, 255}));
}

}  // namespace
}  // namespace quillmark
