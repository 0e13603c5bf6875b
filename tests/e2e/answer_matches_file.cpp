// answer_matches_file ANSWER WAV: whether the headless host's answer line in
// the file ANSWER is {"ok":[...]} with exactly the bytes of the file WAV.
// Streams both, so answers of several hundred megabytes check in seconds.
// Exit status 0 when they match; otherwise 1 and the first difference.
#include <stdio.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

int fail(const std::string& why) {
  std::fprintf(stderr, "answer_matches_file: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: answer_matches_file ANSWER WAV");
  const File answer(std::fopen(argv[1], "rb"));
  const File wav(std::fopen(argv[2], "rb"));
  if (!answer || !wav) return fail("cannot open the files");
  std::setvbuf(answer.get(), nullptr, _IOFBF, 1 << 20);
  std::setvbuf(wav.get(), nullptr, _IOFBF, 1 << 20);

  const std::string head = "{\"ok\":[";
  for (const char expected : head) {
    if (getc_unlocked(answer.get()) != expected)
      return fail("the answer does not start with " + head);
  }
  unsigned long long index = 0;
  for (;;) {
    int c = getc_unlocked(answer.get());
    if (c == ']') break;
    unsigned value = 0;
    int digits = 0;
    while (c >= '0' && c <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      ++digits;
      c = getc_unlocked(answer.get());
    }
    if (digits == 0 || value > 255)
      return fail("element " + std::to_string(index) + " is not a byte");
    const int expected = getc_unlocked(wav.get());
    if (expected == EOF) return fail("the answer is longer than the file");
    if (static_cast<unsigned>(expected) != value) {
      return fail("element " + std::to_string(index) + " is " + std::to_string(value) +
                  ", the file has " + std::to_string(expected));
    }
    ++index;
    if (c == ']') break;
    if (c != ',') return fail("no comma after element " + std::to_string(index - 1));
  }
  if (getc_unlocked(answer.get()) != '}') return fail("the answer does not end with ]}");
  if (getc_unlocked(wav.get()) != EOF) return fail("the answer is shorter than the file");
  std::printf("answer_matches_file: %llu bytes match\n", index);
  return 0;
}
