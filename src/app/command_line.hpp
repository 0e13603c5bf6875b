#pragma once

// The options every Quillmark program answers the same way: --help and
// --version print to standard output and end with status 0; an option the
// program does not know prints its usage to standard error and ends with 2.

#include <cstdio>
#include <optional>
#include <string_view>

#include "quillmark/build_settings.hpp"

namespace quillmark {

struct ProgramUsage {
  std::string_view name;      // "quillmark-dsp"
  std::string_view synopsis;  // the usage lines, each ending in "\n"
  std::string_view summary;   // what the program is for, one paragraph
};

inline void print_usage(std::FILE* to, const ProgramUsage& program) {
  std::fprintf(to, "%.*s", static_cast<int>(program.synopsis.size()), program.synopsis.data());
}

// For a program that takes no arguments of its own: the exit status when the
// command line has been answered, nothing when the program should run.
inline std::optional<int> answer_standard_options(int argc, char** argv,
                                                  const ProgramUsage& program) {
  if (argc < 2) return std::nullopt;
  const std::string_view option = argv[1];
  if (argc == 2 && (option == "--help" || option == "-h")) {
    print_usage(stdout, program);
    std::printf("\n%.*s\n", static_cast<int>(program.summary.size()), program.summary.data());
    return 0;
  }
  if (argc == 2 && option == "--version") {
    std::printf("%.*s %s\n", static_cast<int>(program.name.size()), program.name.data(),
                build::kVersion);
    return 0;
  }
  std::fprintf(stderr, "%.*s: unknown option %s\n", static_cast<int>(program.name.size()),
               program.name.data(), argv[1]);
  print_usage(stderr, program);
  return 2;
}

}  // namespace quillmark
