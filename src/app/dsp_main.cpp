// quillmark-dsp: the recording pipeline's signal processing from the command
// line, over the same code the app runs.
//
//   quillmark-dsp resample --rate R IN OUT
//       IN: raw mono little-endian float32 at R Hz. Fed to the spool writer in
//       10 ms blocks, as a capture queues them; OUT becomes the spool file
//       (16 kHz, DC removed).
//   quillmark-dsp mixdown [--tracks mono|separate] [--echo-cancellation]
//                         [--format wav|opus|flac] FOLDER
//       Mixes FOLDER's spool files into its WAV file, as finishing a
//       recording does (the spool files are removed after a mix), or into
//       the file the choices name, as a finish given them does.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_line.hpp"
#include "app/linux_mixdown_tools.hpp"
#include "app/user_locale.hpp"
#include "capture/spool_writer.hpp"
#include "common/stdio_file.hpp"
#include "recordings/mixdown.hpp"
#include "recordings/recording_layout.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Printed in two ways: usage() sends the synopsis to standard error for a wrong command line, and
// answer_standard_options uses the name, synopsis and summary for --help, --version and unknown
// options. The option lists here have to be kept in step with what main and mixdown_line accept.
constexpr quillmark::ProgramUsage kUsage{
    "quillmark-dsp",
    "usage: quillmark-dsp resample --rate R IN OUT\n"
    "       quillmark-dsp mixdown [--tracks mono|separate] [--echo-cancellation]\n"
    "                             [--format wav|opus|flac] FOLDER\n"
    "       quillmark-dsp --help | --version\n",
    "Runs Quillmark's recording pipeline from the command line, over the same code\n"
    "as the app. resample feeds IN (raw mono little-endian float32 at R Hz) to the\n"
    "spool writer in 10 ms blocks and writes the spool file OUT (16 kHz, DC\n"
    "removed). mixdown mixes FOLDER's spool files into its WAV file, as finishing a\n"
    "recording does (the spool files are removed after a successful mix); the\n"
    "choices make the file a finish given them makes: two channels (the microphone\n"
    "left, the system audio right), the echo of the system audio removed from the\n"
    "microphone, Ogg Opus or FLAC. It is kept beside the WAV file, under a name that\n"
    "says what it holds."};

// Returns the status for a wrong command line, so that callers can end with it directly; work that
// was started and failed ends with 1 instead.
int usage() {
  quillmark::print_usage(stderr, kUsage);
  return 2;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int resample(std::uint32_t rate, const fs::path& in_path, const fs::path& out_path) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // The pointer closes the file on every return below, and its deleter is not called when the open
  // gave null.
  const std::unique_ptr<std::FILE, Closer> in(quillmark::open_file(in_path, "rb"));
  if (!in) {
    std::fprintf(stderr, "quillmark-dsp: cannot open %s: %s\n", in_path.string().c_str(),
                 std::strerror(errno));
    return 1;
  }
  // Has to come before the first read. At 48000 Hz a block is 480 floats, 1920 bytes, so one full
  // buffer serves about 546 blocks.
  std::setvbuf(in.get(), nullptr, _IOFBF, std::size_t{1} << 20U);  // 10 ms blocks, few reads
  auto file = quillmark::create_spool_file(out_path);
  if (!file) {
    std::fprintf(stderr, "quillmark-dsp: cannot create %s: %s\n", out_path.string().c_str(),
                 file.error().message().c_str());
    return 1;
  }
  // A tool fails on a full disk rather than wait for room.
  quillmark::SpoolWriterLimits limits;
  limits.keep_trying = false;
  quillmark::SpoolWriter writer(std::move(*file), rate, "resample", out_path, limits);
  // A hundredth of the rate, rounded down: 44100 Hz gives 441 samples, 22050 Hz gives 220. Below
  // 100 Hz the division gives 0, and an empty block would end the loop before anything was read,
  // hence the minimum of 1.
  const std::size_t block_samples = std::max<std::size_t>(rate / 100, 1);
  std::vector<float> block(block_samples);
  std::uint64_t total = 0;
  const auto start = Clock::now();
  for (;;) {
    // Counts whole floats only: the last block may be short, and one to three stray bytes at the
    // end of IN are dropped. Zero means either end of input or a read error, which the ferror
    // check after the loop tells apart.
    const std::size_t got = std::fread(block.data(), sizeof(float), block.size(), in.get());
    if (got == 0) break;
    writer.write_block(0, {block.data(), got});
    total += got;
  }
  if (std::ferror(in.get()) != 0) {
    std::fprintf(stderr, "quillmark-dsp: cannot read %s\n", in_path.string().c_str());
    return 1;
  }
  writer.finish(0);
  // Asked only after finish, so that samples lost while finishing count as a failure too.
  if (writer.samples_lost() > 0) return 1;  // its line is written
  const double took = seconds_since(start);
  const double audio = static_cast<double>(total) / rate;
  std::error_code ec;
  // Taken from OUT itself, because total counts input samples at the input rate, not the resampled
  // ones.
  const auto written = fs::file_size(out_path, ec) / quillmark::kSpoolSampleBytes;
  std::printf("%s: %.2f s of %u Hz audio -> %ju samples at %u Hz in %.3f s (%.0fx real time)\n",
              out_path.string().c_str(), audio, rate, static_cast<std::uintmax_t>(written),
              quillmark::kRecordingSampleRate, took, took > 0 ? audio / took : 0.0);
  return 0;
}

int mix(const fs::path& folder, quillmark::OutputChoice choice) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "quillmark-dsp: %s is not a folder\n", folder.string().c_str());
    return 1;
  }
  // Has to outlive the mixdown call: tools() hands out plain pointers to the codecs and the echo
  // canceller factory held in here.
  const quillmark::LinuxMixdownTools tools;
  const auto start = Clock::now();
  const auto file = quillmark::mixdown(folder, choice, tools.tools());
  const double took = seconds_since(start);
  if (!file) {
    std::fprintf(stderr, "quillmark-dsp: %s\n", file.error().c_str());
    return 1;
  }
  const fs::path made = folder / std::string(quillmark::output_file_name(choice));
  // The size of a compressed file does not give its length, so only the bytes are reported for
  // Opus and FLAC.
  if (choice.format != quillmark::OutputFormat::Wav) {
    std::printf("%s: %ju bytes, in %.3f s\n", made.string().c_str(),
                static_cast<std::uintmax_t>(file->size()), took);
    return 0;
  }
  const unsigned channels = choice.tracks == quillmark::OutputTracks::Separate ? 2 : 1;
  // Two channels take twice the bytes per second: at 16 kHz a separate-tracks file holds 32000
  // samples for each second of audio.
  const double audio =
      static_cast<double>(file->size() - quillmark::kWavHeaderSize) /
      static_cast<double>(quillmark::kWavSampleBytes * channels * quillmark::kRecordingSampleRate);
  std::printf("%s: %ju bytes, %.2f s of audio, in %.3f s\n", made.string().c_str(),
              static_cast<std::uintmax_t>(file->size()), audio, took);
  return 0;
}

// The mixdown's choices, then the folder: nothing when the line is wrong.
std::optional<std::pair<quillmark::OutputChoice, fs::path>> mixdown_line(
    std::span<const std::string_view> args) {
  quillmark::OutputChoice choice;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // The last argument is always the folder, so the branches below can read args[i + 1] safely. A
    // folder whose name starts with a dash must be given as a path, such as ./-takes.
    if (i + 1 == args.size()) {
      if (arg.starts_with('-')) return std::nullopt;
      return std::pair{choice, fs::path(arg)};
    }
    if (arg == "--echo-cancellation") {
      choice.echo_cancellation = true;
    } else if (arg == "--tracks" && (args[i + 1] == "mono" || args[i + 1] == "separate")) {
      choice.tracks =
          args[++i] == "mono" ? quillmark::OutputTracks::Mono : quillmark::OutputTracks::Separate;
    } else if (arg == "--format" && i + 2 < args.size()) {
      const std::string_view format = args[++i];
      if (format == "wav") {
        choice.format = quillmark::OutputFormat::Wav;
      } else if (format == "opus") {
        choice.format = quillmark::OutputFormat::Opus;
      } else if (format == "flac") {
        choice.format = quillmark::OutputFormat::Flac;
      } else {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  // Reached when an option's value used up the last argument, as in "--tracks mono" without a
  // folder, or when there were no arguments.
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  quillmark::use_user_locale();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "resample" && args[1] == "--rate") {
    std::uint32_t rate = 0;
    const auto [end, error] =
        std::from_chars(args[2].data(), args[2].data() + args[2].size(), rate);
    // Comparing the end refuses trailing text: "48000Hz" parses as 48000 but stops at the H. A
    // sign, an empty string and a number above 32 bits give an error, and zero is refused because
    // the rate is divided by later.
    if (error != std::errc() || end != args[2].data() + args[2].size() || rate == 0) {
      std::fprintf(stderr, "quillmark-dsp: --rate needs a positive whole number of Hz\n");
      return 2;
    }
    return resample(rate, fs::path(args[3]), fs::path(args[4]));
  }
  if (args.size() >= 2 && args[0] == "mixdown") {
    const auto line = mixdown_line(std::span(args).subspan(1));
    if (!line) return usage();
    return mix(line->second, line->first);
  }
  if (!args.empty() && args[0].starts_with('-')) {
    // Always holds a status here: it is empty only without arguments, and args has at least one.
    return *quillmark::answer_standard_options(argc, argv, kUsage);
  }
  return usage();
}
