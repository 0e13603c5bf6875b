// A recording finished through the window and through the headless host:
//  - in the window's page, the WAV file as a Uint8Array (the opt-in form)
//    and as a plain array, against the floor of building that plain array
//    in the page from bytes it already holds, measured in the same run;
//  - the longest stall of the window's main loop while the recording is
//    mixed and its bytes are sent;
//  - the peak memory of the app above its idle level, against the WAV
//    file's size: the window (this process) and quillmark-headless;
//  - the sealed copy of the WAV file that the page's web process is given
//    (part of the binary path): its time, and the memory its pages take
//    until the page has read them, on top of the window's peak RSS;
//  - a stop asked for another file (Opus, FLAC, the separate tracks), from
//    the call to the page holding it, against the reference encoders
//    (opusenc, flac) compressing the stop's WAV file alone.
//
//   finish_bench [--minutes=N | --spools=DIR] [benchmark flags]
// --minutes: the recording's length (default 2; 60 for the hour's figures).
// --spools: a recording's own mic.f32 and system.f32 (a real meeting, say)
// in place of the generated ones; DIR must be on the temporary folder's
// file system, as each run mixes hard links to them.
// Needs a display (scripts/test starts Xvfb for the benchmarks).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/no_audio_devices.hpp"
#include "capture/sleep_inhibitors.hpp"
#include "commands/command_surface.hpp"
#include "commands/task_runtime.hpp"
#include "config/settings.hpp"
#include "platform/codec/flac/flac_encoder.hpp"
#include "platform/codec/opus/ogg_opus_encoder.hpp"
#include "platform/shell/webkitgtk/page_bytes_copy.hpp"
#include "platform/shell/webkitgtk/webkit_shell.hpp"
#include "recordings/recordings_root.hpp"
#include "session/recording_holds.hpp"
#include "support/long_recording.hpp"
#include "updater/update_service.hpp"
#include "window/permission_manifest.hpp"

extern char** environ;

namespace {

using namespace quillmark;
namespace fs = std::filesystem;

unsigned g_minutes = 2;
fs::path g_spools;  // given spool files, if any
constexpr char kId[] = "1700000000000";

std::uint64_t wav_size() {
  if (g_spools.empty()) return 44 + std::uint64_t{g_minutes} * 60 * 16000 * 2;
  std::error_code ec;
  const auto mic = fs::file_size(g_spools / "mic.f32", ec);
  const auto system = fs::file_size(g_spools / "system.f32", ec);
  return 44 + 2 * (std::max(mic, system) / 4);
}

// The figures, printed together at the end.
std::map<std::string, double> g_figures;
// The WAV file the last stop left, for the reference encoders.
fs::path g_stopped_wav;

// Kilobytes of a line of /proc/PID/status ("VmHWM", "VmRSS").
double status_kb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
                       "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
  }
  return -1;
}

// From now on VmHWM counts from the present RSS.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

class ScratchData final : public LocalDataDir {
 public:
  explicit ScratchData(fs::path dir) : dir_(std::move(dir)) {}
  expected<fs::path, std::string> app_local_data_dir() const override { return dir_; }

 private:
  fs::path dir_;
};

fs::path scratch_root() {
  static const fs::path root =
      fs::temp_directory_path() / ("quillmark-finish-bench-" + std::to_string(getpid()));
  return root;
}

// One recording's spool files, made once; each run mixes hard links to them.
fs::path masters() {
  static const fs::path dir = [] {
    if (!g_spools.empty()) return g_spools;
    const fs::path d = scratch_root() / "masters";
    testing::write_long_recording(d, g_minutes);
    return d;
  }();
  return dir;
}

void place_recording(const fs::path& recordings_dir) {
  const fs::path folder = recordings_dir / kId;
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* name : {"mic.f32", "system.f32"})
    fs::create_hard_link(masters() / name, folder / name);
}

struct World {
  Settings settings = assemble_settings();
  ScratchData data_dir{scratch_root() / "window-data"};
  RecordingsRoot recordings{data_dir};
  AudioCaptureState state;
  RecordingHolds holds;
  NoAudioDevices audio;
  NoUpdateService updates;
  SleepInhibitors sleep;  // none: nothing records here
  OggOpusEncoder opus;
  FlacEncoder flac;
  TaskRuntime tasks{1};
  TaskRuntime mixing{1};
  ResolvedPermissions permissions =
      *resolve_permissions(main_capability(settings.remote_permission_pattern, command_names()),
                           known_permissions(command_names()));
  CommandSurface surface{{state, holds, recordings, audio, updates, sleep, {&opus, &flac, nullptr}},
                         tasks,
                         command_table(),
                         &mixing};
  std::unique_ptr<WebKitShell> shell;

  World() {
    auto created = WebKitShell::create(WebKitShellConfig{
        settings, permissions, surface, scratch_root() / "webview", scratch_root() / "cache"});
    if (created) shell = std::move(*created);
  }
  ~World() { shell.reset(); }

  // A window of its own for each measurement: a new web process, so that no
  // measurement finds memory an earlier one already paid for.
  bool open_page() {
    if (GtkWindow* old = shell->window("main")) gtk_widget_destroy(GTK_WIDGET(old));
    const std::string page = std::string(kLocalOrigin) + "/index.html";
    WindowSpec spec{"main", page, "bench", 900, 600, 900, 600};
    if (!shell->create_window(spec, NavigationRules{})) {
      return false;
    }
    wait([&] {
      WebKitWebView* view = shell->web_view("main");
      return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr &&
             std::string_view(webkit_web_view_get_uri(view)) == page;
    });
    return true;
  }

  template <typename Done>
  static void wait(Done done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }
};

World& world() {
  static World w;
  return w;
}

// Longest gap between ticks of a 5 ms timer on the main loop.
struct StallMeter {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  double worst_ms = 0;
  guint source = 0;

  StallMeter() {
    source = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
          auto& m = *static_cast<StallMeter*>(data);
          const auto now = std::chrono::steady_clock::now();
          m.worst_ms =
              std::max(m.worst_ms, std::chrono::duration<double, std::milli>(now - m.last).count());
          m.last = now;
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~StallMeter() { g_source_remove(source); }
};

// Runs an async function body in the page; it returns seconds it measured
// itself, or a negative number when the page did not get what it should.
double seconds_in_page(const std::string& body) {
  struct Call {
    bool done = false;
    double seconds = -1;
  } call;
  webkit_web_view_call_async_javascript_function(
      world().shell->web_view("main"), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& c = *static_cast<Call*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr);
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

// Runs an async function body in the page and gives back the string it
// returns (empty if it failed).
std::string string_in_page(const std::string& body) {
  struct Call {
    bool done = false;
    std::string text;
  } call;
  webkit_web_view_call_async_javascript_function(
      world().shell->web_view("main"), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& c = *static_cast<Call*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          c.text = text;
          g_free(text);
        }
        if (value != nullptr) g_object_unref(value);
        c.done = true;
      },
      &call);
  World::wait([&] { return call.done; });
  return call.text;
}

// The page finishes the recording and checks what it holds.
std::string finish_in_page(bool binary) {
  return "const start = performance.now();"
         "const a = await window.__QUILLMARK__.invoke('finish_recording', {id: '" +
         std::string(kId) + "'}" + (binary ? ", {binary: true}" : "") +
         ");"
         "const seconds = (performance.now() - start) / 1000;"
         "const kind = " +
         (binary ? "a instanceof Uint8Array" : "Array.isArray(a)") +
         ";"
         "return kind && a.length === " +
         std::to_string(wav_size()) + " && a[0] === 82 && a[8] === 87 ? seconds : -1;";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// Each iteration in a fresh window; `prepare` runs once it has loaded, off
// the clock. The figure is the median of the iterations.
struct WindowRun {
  bool page_bytes = true;
  std::function<void()> prepare;
  std::string stall_figure = "max main-loop stall ms";
};

void run_in_window(benchmark::State& state, const std::string& body, const std::string& figure,
                   const WindowRun& how = {}) {
  World& w = world();
  if (!w.shell) {
    state.SkipWithError("no display: the window shell could not start");
    return;
  }
  double worst_stall = 0;
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    w.open_page();
    w.shell->bridge("main")->set_page_bytes_enabled(how.page_bytes);
    if (how.prepare) how.prepare();
    state.ResumeTiming();
    StallMeter meter;
    const double seconds = seconds_in_page(body);
    if (seconds < 0) {
      state.SkipWithError("the page did not receive the WAV file");
      return;
    }
    state.SetIterationTime(seconds);
    worst_stall = std::max(worst_stall, meter.worst_ms);
    times.push_back(seconds);
  }
  g_figures[figure + " s"] = median(times);
  state.counters["max_main_loop_stall_ms"] = worst_stall;
  g_figures[how.stall_figure] = std::max(g_figures[how.stall_figure], worst_stall);
}

// The mix and the transfer, as a page that finishes a recording lives them.
void BM_WindowFinishMixAndBinary(benchmark::State& state) {
  World& w = world();
  if (!w.shell) {
    state.SkipWithError("no display");
    return;
  }
  double idle_kb = 0;
  run_in_window(state, finish_in_page(true), "window finish (mix + binary)",
                {.page_bytes = true, .prepare = [&] {
                   place_recording(*w.recordings.dir());
                   idle_kb = status_kb(0, "VmRSS");
                   reset_peak();
                 }});
  const double peak_kb = status_kb(0, "VmHWM");
  const double over = (peak_kb - idle_kb) * 1024.0 / static_cast<double>(wav_size());
  state.counters["peak_rss_over_idle_per_wav_byte"] = over;
  g_figures["window peak RSS above idle / WAV size"] = over;
  g_figures["window peak RSS above idle MiB"] = (peak_kb - idle_kb) / 1024.0;
}

// The same through a stop: a capture started from the page (on a machine
// without audio devices it records nothing) is given the hour's spool files,
// then stopped from the page, which mixes them.
// A stop from the page with `choices` (a JavaScript object, or undefined),
// its answer as a Uint8Array or a plain array, which must start with
// `magic`'s byte.
void window_stop(benchmark::State& state, const std::string& choices, bool binary, int magic,
                 const std::string& figure) {
  World& w = world();
  if (!w.shell) {
    state.SkipWithError("no display");
    return;
  }
  double worst_stall = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.open_page();
    const std::string id =
        string_in_page("return await window.__QUILLMARK__.invoke('start_audio_capture');");
    if (id.empty()) {
      state.SkipWithError("the capture did not start");
      return;
    }
    const fs::path folder = *w.recordings.dir() / id;
    for (const char* name : {"mic.f32", "system.f32"})
      fs::create_hard_link(masters() / name, folder / name);
    state.ResumeTiming();
    StallMeter meter;
    const double seconds = seconds_in_page(
        "const start = performance.now();"
        "const a = await window.__QUILLMARK__.invoke('stop_audio_capture', " +
        choices + (binary ? ", {binary: true}" : "") +
        ");"
        "const seconds = (performance.now() - start) / 1000;"
        "return " +
        (binary ? "a instanceof Uint8Array" : "Array.isArray(a)") +
        " && a.length > 44 && a[0] === " + std::to_string(magic) + " ? seconds : -1;");
    if (seconds < 0) {
      state.SkipWithError("the page did not receive the file");
      return;
    }
    state.SetIterationTime(seconds);
    worst_stall = std::max(worst_stall, meter.worst_ms);
    g_figures[figure + " s"] = seconds;
    state.PauseTiming();
    g_stopped_wav = folder / "meeting.wav";
    state.ResumeTiming();
  }
  state.counters["max_main_loop_stall_ms"] = worst_stall;
  g_figures["max main-loop stall ms"] = std::max(g_figures["max main-loop stall ms"], worst_stall);
}

void BM_WindowStopMixAndBinary(benchmark::State& state) {
  window_stop(state, "undefined", true, 82, "window stop (mix + binary)");
}
void BM_WindowStopOpusBinary(benchmark::State& state) {
  window_stop(state, "{format: 'opus'}", true, 79, "window stop, Opus (binary)");
}
void BM_WindowStopOpusPlain(benchmark::State& state) {
  window_stop(state, "{format: 'opus'}", false, 79, "window stop, Opus (plain array)");
}
void BM_WindowStopFlacBinary(benchmark::State& state) {
  window_stop(state, "{format: 'flac'}", true, 102, "window stop, FLAC (binary)");
}
void BM_WindowStopTracksOpusBinary(benchmark::State& state) {
  window_stop(state, "{tracks: 'separate', format: 'opus'}", true, 79,
              "window stop, separate tracks Opus (binary)");
}

// The reference encoders on the WAV file of the last stop, as a user would
// compress it by hand once it is there.
void reference_encoder(benchmark::State& state, const std::string& tool,
                       const std::string& figure) {
  if (g_stopped_wav.empty() || !fs::exists(g_stopped_wav)) {
    state.SkipWithError("no stop made a WAV file to compress");
    return;
  }
  const std::string command = tool + " >/dev/null 2>&1";
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed (is it installed?): " + tool).c_str());
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  g_figures[figure + " s"] = median(times);
}
void BM_Opusenc(benchmark::State& state) {
  reference_encoder(state,
                    "opusenc --quiet --speech --bitrate 24 '" + g_stopped_wav.string() + "' '" +
                        (scratch_root() / "reference.opus").string() + "'",
                    "peer: opusenc of the stop's WAV file");
}
void BM_FlacTool(benchmark::State& state) {
  reference_encoder(state,
                    "flac --silent --force -5 -o '" + (scratch_root() / "reference.flac").string() +
                        "' '" + g_stopped_wav.string() + "'",
                    "peer: flac of the stop's WAV file");
}

// The control: a fresh window doing nothing for as long as a finish takes.
// Its longest stall is what the window and the machine cost anyway.
void BM_WindowIdle(benchmark::State& state) {
  run_in_window(state,
                "const start = performance.now();"
                "await new Promise((r) => setTimeout(r, 700));"
                "return (performance.now() - start) / 1000;",
                "window idle (control)",
                {.page_bytes = true,
                 .prepare = {},
                 .stall_figure = "max main-loop stall ms, idle window (control)"});
  g_figures.erase("window idle (control) s");
}

void BM_WindowBinary(benchmark::State& state) {
  run_in_window(state, finish_in_page(true), "window binary");
}
void BM_WindowPlain(benchmark::State& state) {
  run_in_window(state, finish_in_page(false), "window plain");
}
void BM_WindowPlainLocalOrigin(benchmark::State& state) {
  run_in_window(state, finish_in_page(false), "window plain, local origin only",
                {.page_bytes = false,
                 .prepare = {},
                 .stall_figure = "max main-loop stall ms, local origin only"});
}
void BM_WindowBinaryLocalOrigin(benchmark::State& state) {
  run_in_window(state, finish_in_page(true), "window binary, local origin only",
                {.page_bytes = false,
                 .prepare = {},
                 .stall_figure = "max main-loop stall ms, local origin only"});
}

// The floor: the page builds the plain array from bytes it already holds,
// the same loop the page entry runs. The bytes are made to look like a WAV
// file's (varied values, every page of them touched) before the clock starts.
void BM_PageArrayFloor(benchmark::State& state) {
  const std::string size = std::to_string(wav_size());
  run_in_window(state,
                "const bytes = new Uint8Array(" + size +
                    ");"
                    "for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >>> 9)) & 255;"
                    "bytes[0] = 82; bytes[8] = 87;"
                    "const start = performance.now();"
                    "const a = new Array(bytes.length);"
                    "for (let i = 0; i < bytes.length; i++) a[i] = bytes[i];"
                    "const seconds = (performance.now() - start) / 1000;"
                    "return a.length === " +
                    size + " && a[0] === 82 ? seconds : -1;",
                "page array floor");
}

// The copy alone: a WAV file of the recording's size, from the page cache
// into a sealed memory file, as the window makes it for each binary answer.
void BM_SealedCopy(benchmark::State& state) {
  const fs::path wav = scratch_root() / "copy-source.wav";
  if (!fs::exists(wav)) {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + (i >> 9));
    std::ofstream out(wav, std::ios::binary);
    for (std::uint64_t left = wav_size(); left > 0;) {
      const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
      out.write(block.data(), piece);
      left -= static_cast<std::uint64_t>(piece);
    }
  }
  auto file = ReadOnlyFile::open(wav);
  if (!file) {
    state.SkipWithError("no WAV file to copy");
    return;
  }
  const ByteResult bytes(std::move(*file));
  std::vector<double> times;
  double pages_mib = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = sealed_copy(bytes);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      state.SkipWithError("the copy failed");
      return;
    }
    pages_mib = static_cast<double>(st.st_blocks) * 512.0 / (1024.0 * 1024.0);
    close(fd);
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    state.ResumeTiming();
  }
  g_figures["sealed copy of the WAV s"] = median(times);
  g_figures["sealed copy's pages MiB"] = pages_mib;
}

// quillmark-headless finishing the same recording: wall time until the
// whole answer line is read, and its memory above idle.
void BM_HeadlessFinish(benchmark::State& state) {
  const fs::path data = scratch_root() / "headless-data";
  const ScratchData data_dir(data / assemble_settings().identifier);
  for (auto _ : state) {
    state.PauseTiming();
    const RecordingsRoot root(data_dir);
    place_recording(*root.dir());
    int to_host[2];
    int from_host[2];
    if (pipe(to_host) != 0 || pipe(from_host) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_host[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_host[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_host[1]);
    posix_spawn_file_actions_addclose(&actions, from_host[0]);
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    char path[] = QUILLMARK_HEADLESS_PATH;
    char* argv[] = {path, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(to_host[0]);
    close(from_host[1]);
    if (spawned != 0) {
      state.SkipWithError("quillmark-headless did not start");
      return;
    }
    std::vector<char> buffer(1 << 20);
    const auto read_line = [&] {
      std::uint64_t total = 0;
      std::string head;
      for (;;) {
        const ssize_t got = read(from_host[0], buffer.data(), buffer.size());
        if (got <= 0) return std::pair{total, head};
        if (head.size() < 32) {
          head.append(buffer.data(),
                      std::min<std::size_t>(32 - head.size(), static_cast<std::size_t>(got)));
        }
        total += static_cast<std::uint64_t>(got);
        if (buffer[static_cast<std::size_t>(got) - 1] == '\n') return std::pair{total, head};
      }
    };
    const std::string version = "{\"call\":\"get_app_version\"}\n";
    (void)!write(to_host[1], version.data(), version.size());
    read_line();
    const double idle_kb = status_kb(pid, "VmRSS");
    const std::string finish =
        "{\"call\":\"finish_recording\",\"args\":{\"id\":\"" + std::string(kId) + "\"}}\n";
    state.ResumeTiming();
    (void)!write(to_host[1], finish.data(), finish.size());
    const auto [bytes, head] = read_line();
    state.PauseTiming();
    const double peak_kb = status_kb(pid, "VmHWM");
    close(to_host[1]);
    close(from_host[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    state.ResumeTiming();
    if (head.rfind("{\"ok\":[82,73,70,70", 0) != 0 || bytes < 3 * wav_size()) {
      state.SkipWithError("quillmark-headless did not answer with the WAV file");
      return;
    }
    const double over = (peak_kb - idle_kb) * 1024.0 / static_cast<double>(wav_size());
    state.counters["peak_rss_over_idle_per_wav_byte"] = over;
    g_figures["headless peak RSS above idle / WAV size"] = over;
    g_figures["headless peak RSS above idle MiB"] = (peak_kb - idle_kb) / 1024.0;
  }
}

BENCHMARK(BM_WindowIdle)
    ->Name("window_idle_control")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowFinishMixAndBinary)
    ->Name("window_finish_mix_binary")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowStopMixAndBinary)
    ->Name("window_stop_mix_binary")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowStopOpusBinary)
    ->Name("window_stop_opus_binary")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowStopOpusPlain)
    ->Name("window_stop_opus_plain")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowStopFlacBinary)
    ->Name("window_stop_flac_binary")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowStopTracksOpusBinary)
    ->Name("window_stop_tracks_opus_binary")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opusenc)
    ->Name("opusenc")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacTool)->Name("flac")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowBinary)
    ->Name("window_binary")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealedCopy)
    ->Name("sealed_copy")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageArrayFloor)
    ->Name("page_array_floor")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPlain)
    ->Name("window_plain")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowBinaryLocalOrigin)
    ->Name("window_binary_local_origin")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPlainLocalOrigin)
    ->Name("window_plain_local_origin")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessFinish)
    ->Name("headless_finish")
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void print_figures() {
  std::printf("\nrecording of %.1f min: WAV file of %.1f MB\n",
              static_cast<double>(wav_size() - 44) / (2 * 16000 * 60),
              static_cast<double>(wav_size()) / 1e6);
  for (const auto& [name, value] : g_figures) std::printf("  %-44s %10.3f\n", name.c_str(), value);
  const auto ratio = [](const char* label, const char* ours, const char* peer) {
    const auto a = g_figures.find(ours);
    const auto b = g_figures.find(peer);
    if (a == g_figures.end() || b == g_figures.end() || b->second <= 0) {
      std::printf("ratio %-52s missing\n", label);
      return;
    }
    std::printf("ratio %-52s %8.3f\n", label, a->second / b->second);
  };
  ratio("plain array through the window / page array floor (goal <= 1.2)", "window plain s",
        "page array floor s");
  ratio("binary / plain array through the window", "window binary s", "window plain s");
  ratio("sealed copy / binary through the window", "sealed copy of the WAV s", "window binary s");
  ratio("stop into Opus to the page / opusenc of the WAV alone", "window stop, Opus (binary) s",
        "peer: opusenc of the stop's WAV file s");
  ratio("stop into FLAC to the page / flac of the WAV alone", "window stop, FLAC (binary) s",
        "peer: flac of the stop's WAV file s");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const bool minutes = std::strncmp(argv[i], "--minutes=", 10) == 0;
    const bool spools = std::strncmp(argv[i], "--spools=", 9) == 0;
    if (!minutes && !spools) continue;
    if (minutes) g_minutes = static_cast<unsigned>(std::atoi(argv[i] + 10));
    if (spools) g_spools = argv[i] + 9;
    std::copy(argv + i + 1, argv + argc, argv + i);
    --argc;
    --i;
  }
  benchmark::Initialize(&argc, argv);
  if (std::getenv("DISPLAY") == nullptr) {
    std::printf("finish_bench: no DISPLAY, skipped\n");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  print_figures();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(scratch_root(), ignored);
  return 0;
}
