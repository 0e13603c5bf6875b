#pragma once

#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "bridge/call_router.hpp"
#include "commands/command_surface.hpp"

namespace quillmark {

// The command bridge without a window, for scripts and end-to-end tests.
// One JSON request per input line:
//   {"call": NAME, "args": ANY (optional), "seq": ANY (optional, echoed)}
// One JSON answer per output line:
//   {"seq":...,"ok":RESULT} or {"seq":...,"error":"MESSAGE"}
// with "bridge":"not-found" or "bridge":"invalid-argument" added when the
// bridge itself refused the call. Inline calls are answered in input order,
// task calls when they finish. A line longer than kMaxLineBytes, or nesting
// deeper than kMaxDepth, is refused as an invalid request and the host goes
// on with the next line.
class HeadlessHost {
 public:
  // Far above any real call (the largest is a few dozen bytes), far below
  // what would strain memory.
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20U;
  // Arrays and objects inside one another; the JSON library reads and writes
  // nested values recursively, so depth is bounded before it sees them.
  static constexpr std::size_t kMaxDepth = 64;

  HeadlessHost(CommandSurface& surface, TaskRuntime& tasks, std::ostream& out)
      : router_(surface), tasks_(tasks), out_(out) {}

  void handle_line(std::string_view line);

  // Serves requests until the input ends, then waits for pending tasks.
  // Returns the process exit status.
  int run(std::istream& in);

 private:
  void write_line(const std::string& line);
  void write_answer(const std::optional<std::string>& seq, const BridgeAnswer& answer);

  CallRouter router_;
  TaskRuntime& tasks_;
  std::ostream& out_;
  std::mutex out_mutex_;
};

}  // namespace quillmark
