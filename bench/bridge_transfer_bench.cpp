// Large answers through the window's bridge: a WAV file's bytes reaching the
// page as a plain array of byte values. Ours parks the bytes on the local
// origin for one fetch; the peer is the plain script-message reply carrying
// the JSON text, measured in the same run at a size it can manage. Also
// reports the longest stall of the main loop while an answer crosses.
//
// Needs a display (scripts/test starts Xvfb for the benchmarks).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "capture/no_audio_devices.hpp"
#include "commands/byte_array_json.hpp"
#include "commands/command_surface.hpp"
#include "commands/task_runtime.hpp"
#include "config/settings.hpp"
#include "platform/shell/webkitgtk/webkit_shell.hpp"
#include "recordings/recordings_root.hpp"
#include "updater/update_service.hpp"
#include "window/permission_manifest.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace quillmark;

// One hour of 16 kHz mono 16-bit audio, with its header.
constexpr std::size_t kHourWav = 16'000 * 2 * 3600 + 44;
// As text, the repeating values 0 to 199 take 2.45 digits on average plus a comma, so two million
// of them make about 6.9 MB of JSON.
constexpr std::size_t kPeerSize = 2'000'000;

// The command leaves this string moved-from, so it must be refilled before each call from the
// page.
std::string g_answer;  // the next answer the command gives, moved out once

CommandOutcome give_prepared_answer(const CommandServices&, const std::string&) {
  return std::move(g_answer);
}

// The name must be the one that call_from_page invokes. The table has static storage, so it
// outlives the surface that is built on it.
constexpr std::array kRows = {
    CommandRow{"finish_recording", false, Runs::Inline, give_prepared_answer},
};

class NoData final : public LocalDataDir {
 public:
  expected<std::filesystem::path, std::string> app_local_data_dir() const override {
    return std::filesystem::temp_directory_path();
  }
};

// Members are initialised in declaration order, and later ones are built from earlier ones:
// recordings from data_dir, permissions from settings, surface from nearly everything above it.
// Reordering them would hand out objects that are not constructed yet.
struct World {
  Settings settings = assemble_settings();
  NoData data_dir;
  RecordingsRoot recordings{data_dir};
  AudioCaptureState state;
  NoAudioDevices audio;
  NoUpdateService updates;
  TaskRuntime tasks{1};
  ResolvedPermissions permissions =
      *resolve_permissions(main_capability(settings.remote_permission_pattern, command_names()),
                           known_permissions(command_names()));
  CommandSurface surface{{state, recordings, audio, updates}, tasks, kRows};
  // The process id keeps two runs at the same time out of each other's directories.
  std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("quillmark-bench-" + std::to_string(getpid()));
  std::unique_ptr<WebKitShell> shell;

  World() {
    auto created = WebKitShell::create(
        WebKitShellConfig{settings, permissions, surface, scratch / "data", scratch / "cache", {}});
    // A failed start leaves shell null, which transfer tests before it touches the window.
    if (!created) return;
    shell = std::move(*created);
    const std::string page = std::string(kLocalOrigin) + "/index.html";
    WindowSpec spec{"main", page, "bench", 900, 600, 900, 600};
    (void)shell->create_window(spec, NavigationRules{});
    wait([&] {
      WebKitWebView* view = shell->web_view("main");
      return !webkit_web_view_is_loading(view) &&
             std::string_view(webkit_web_view_get_uri(view)) == page;
    });
  }
  ~World() {
    // The shell goes first because its data and cache directories lie inside scratch, which is
    // removed next.
    shell.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }

  // The condition is tested before the loop blocks, so one that already holds returns at once.
  // Otherwise each pass sleeps until some event arrives, and the condition must be one that
  // main-loop events bring about.
  template <typename Done>
  static void wait(Done done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }
};

World& world() {
  // Built on the first call and shared by all the benchmarks here, so the window's start is paid
  // once, outside the page's timings.
  static World w;
  return w;
}

// Longest gap between ticks of a 5 ms timer on the main loop.
struct StallMeter {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  // A gap includes the timer's own 5 ms, so an undisturbed loop reads about 5 here, not 0.
  double worst_ms = 0;
  guint source = 0;

  StallMeter() {
    source = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
          auto& m = *static_cast<StallMeter*>(data);
          const auto now = std::chrono::steady_clock::now();
          m.worst_ms = std::max(
              m.worst_ms, std::chrono::duration<double, std::milli>(now - m.last).count());
          m.last = now;
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // The timer holds a raw pointer to this object, so it must be removed before the object goes,
  // also when transfer returns early.
  ~StallMeter() { g_source_remove(source); }
};

// Calls the command from the page; the page times the call until it holds
// the checked array. Returns seconds, or a negative value on failure.
double call_from_page(std::size_t size) {
  World& w = world();
  // The callback writes through a pointer to this local, so the function must not return until
  // done is set.
  struct Call {
    bool done = false;
    double seconds = -1;
  } call;
  // The last value follows the pattern of wav_like_json: for 2,000,000 bytes it is 1,999,999 % 200
  // = 199, for the hour's 115,200,044 bytes it is 43.
  const std::string body =
      "const start = performance.now();"
      "const a = await window.__QUILLMARK__.invoke('finish_recording');"
      "const seconds = (performance.now() - start) / 1000;"
      "return Array.isArray(a) && a.length === " + std::to_string(size) +
      " && a[0] === 82 && a[a.length - 1] === " + std::to_string((size - 1) % 200) +
      " ? seconds : -1;";
  webkit_web_view_call_async_javascript_function(
      w.shell->web_view("main"), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& c = *static_cast<Call*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr);
        // A script that threw or was rejected gives null here, and seconds keeps its -1.
        if (value != nullptr) {
          c.seconds = jsc_value_to_double(value);
          g_object_unref(value);
        }
        c.done = true;
      },
      &call);
  World::wait([&] { return call.done; });
  return call.seconds;
}

// The size must be at least 1, since the first byte is overwritten. Without that, element 0 would
// be 0 and the page's check for 82 would fail.
std::string wav_like_json(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 200);
  bytes[0] = 82;
  return encode_byte_array(bytes);
}

void transfer(benchmark::State& state, bool plain_reply) {
  const auto size = static_cast<std::size_t>(state.range(0));
  World& w = world();
  if (!w.shell) {
    state.SkipWithError("no display: the window shell could not start");
    return;
  }
  // No answer can exceed SIZE_MAX, so that threshold forces the plain reply. It is set on every
  // run because the benchmarks share one bridge.
  w.shell->bridge("main")->set_large_answer_threshold(plain_reply ? SIZE_MAX
                                                                  : WebKitBridge::kLargeAnswer);
  const std::string json = wav_like_json(size);
  double worst_stall = 0;
  for (auto _ : state) {
    // A copy, since the command moves the string away. It is made before the meter starts, so it
    // counts neither as transfer time nor as a stall.
    g_answer = json;
    StallMeter meter;
    const double seconds = call_from_page(size);
    if (seconds < 0) {
      state.SkipWithError("the page did not receive the array");
      return;
    }
    state.SetIterationTime(seconds);
    worst_stall = std::max(worst_stall, meter.worst_ms);
  }
  // The rate counts the file's bytes, not the longer JSON text, over the page's own timings: two
  // runs of 2,000,000 bytes in 0.1 s together give 40 MB/s.
  state.counters["bytes_per_second"] = benchmark::Counter(
      static_cast<double>(size) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["max_main_loop_stall_ms"] = worst_stall;
}

void BM_PlainReply(benchmark::State& state) { transfer(state, true); }
void BM_LocalOriginFetch(benchmark::State& state) { transfer(state, false); }

BENCHMARK(BM_PlainReply)->Arg(kPeerSize)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalOriginFetch)->Arg(kPeerSize)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalOriginFetch)->Arg(kHourWav)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This comes before anything calls world(), and the exit code 0 makes a missing display a skip
  // rather than a failure.
  if (std::getenv("DISPLAY") == nullptr) {
    std::printf("bridge_transfer_bench: no DISPLAY, skipped\n");
    return 0;
  }
  quillmark::bench::RatioReporter reporter("bytes_per_second");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These must equal the names the library derives from the registrations, such as
  // BM_PlainReply/2000000/iterations:2/manual_time. Changing the iterations or the timing mode
  // there means changing this suffix too.
  const std::string size = "/" + std::to_string(kPeerSize) + "/iterations:2/manual_time";
  reporter.print_ratio("local-origin fetch vs plain reply (2 MB, rate)",
                       "BM_LocalOriginFetch" + size, "BM_PlainReply" + size);
  benchmark::Shutdown();
  return 0;
}
