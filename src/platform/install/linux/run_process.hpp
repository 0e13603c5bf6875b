#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/expected.hpp"

namespace quillmark {

struct ProcessResult {
  int exit_status = 0;  // the exit code; 128 + the signal's number when a signal ended it
  std::string output;   // standard output and error together, at most the last 64 KiB
};

// What a program reads on its standard input: `head`, then what `fd` holds
// from where it stands to its end (none when -1), then the end of input. The
// program may stop reading early; what it did not take is dropped.
struct ProcessInput {
  std::string head;
  int fd = -1;
};

struct ProcessOptions {
  std::optional<ProcessInput> input;                    // else /dev/null
  std::optional<std::vector<std::string>> environment;  // "NAME=value"; else this process's
};

// Runs `argv` and waits for it: argv[0] is an absolute path (no shell, no
// PATH search). The error is for a program that could not be started.
expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                 const ProcessOptions& options = {});

}  // namespace quillmark
