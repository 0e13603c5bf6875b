#pragma once

#include <string>
#include <vector>

#include "common/expected.hpp"

namespace quillmark {

struct ProcessResult {
  int exit_status = 0;  // the exit code; 128 + the signal's number when a signal ended it
  std::string output;   // standard output and error together, at most the last 64 KiB
};

// Runs `argv` and waits for it: argv[0] is an absolute path (no shell, no
// PATH search), standard input is /dev/null. The error is for a program
// that could not be started.
expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv);

}  // namespace quillmark
