#!/usr/bin/env python3
"""Plants faults one at a time and says which tests catch each, how often and
how fast.

    tests/faults/plant.py [--runs N] [--only NAME,...] [--list] [--scratch DIR]

Each fault in FAULTS is a small slip a developer could make: one piece of
text replaced in one file. The sources are copied (git's tracked files) to
a scratch folder (default build-faults/ in the checkout, ignored by git),
built there once, and then, for each fault: the text is replaced, the
fault's targets are rebuilt, its tests run --runs times (races: the rounds
that catch it / all rounds), and the file is put back. The checkout itself is
never changed. Slow on purpose: run on demand, never from scripts/test.

Needs what scripts/test installs, and strace for the crash-state test.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

DURABLE = (["quillmark-headless", "quillmark-dsp", "linux_package_installer_test"],
           ["^durable_writes_cli$"])
LOCK = (["recordings_test", "session_test"],
        ["^RecordingLock", "^RecordingStore", "^HeldRecordings", "^Store", "^Planted"])
HOLDS = (["session_test"], ["^RecordingHolds", "^HeldRecordings", "^Store"])
TASKS = (["commands_test"], ["^TaskRuntime"])
WRITER = (["capture_test"], ["^SpoolWriter"])
NAVIGATION = (["window_test"], ["^NavigationPolicy"])
MIX = (["audio_dsp_test", "recordings_test"],
       ["^Mix", "^Quantiser", "^SoftLimiter", "^LevelHistogram"])
CAPTURE = (["capture_test"], ["^SourceContextTest", "^RunCaptureTest", "^MixToMono", "^BlockPeak"])
STORE = (["recordings_test", "session_test"], ["^RecordingStore", "^Planted", "^Mixdown", "^Store"])

MIXDOWN = "src/recordings/mixdown.cpp"
SELF_REPLACE = "src/platform/install/linux/self_replace.cpp"
LOCK_FILE = "src/recordings/posix/recording_lock.cpp"

# name, what the slip is, file, text, replacement, (targets, test regexes), runs;
# a slip in two places gives a list of (text, replacement) and None.
FAULTS = [
    ("wav-no-fsync", "the WAV is renamed into place without its fsync", MIXDOWN,
     "    if (error == 0) error = sync_file(file_.get());\n",
     "    if (error == 0 && std::fflush(file_.get()) != 0) error = last_error();\n", DURABLE, 1),
    ("wav-folder-unsynced", "the spool files go without the folder's fsync after the rename",
     MIXDOWN, "  if (const int error = folder.sync(); error != 0) return unexpected(os_error_text(error));\n",
     "", DURABLE, 1),
    ("wav-rename-before-fsync", "the WAV is renamed before its fsync", MIXDOWN,
     "    if (error == 0) error = sync_file(file_.get());\n"
     "    if (std::fclose(file_.release()) != 0 && error == 0) error = last_error();\n"
     "    if (error != 0) return {error, std::generic_category()};\n"
     "    const std::error_code renamed = folder_->rename(kMeetingWavPartialName, kMeetingWavName);\n",
     "    const std::error_code renamed = folder_->rename(kMeetingWavPartialName, kMeetingWavName);\n"
     "    if (error == 0) error = sync_file(file_.get());\n"
     "    if (std::fclose(file_.release()) != 0 && error == 0) error = last_error();\n"
     "    if (error != 0) return {error, std::generic_category()};\n", DURABLE, 1),
    ("wav-inputs-before-folder-sync", "the spool files are removed before the folder's fsync",
     MIXDOWN,
     "  if (const int error = folder.sync(); error != 0) return unexpected(os_error_text(error));\n"
     "  for (const std::string_view source : plan->sources) folder.remove(source);\n",
     "  for (const std::string_view source : plan->sources) folder.remove(source);\n"
     "  if (const int error = folder.sync(); error != 0) return unexpected(os_error_text(error));\n",
     DURABLE, 1),
    ("wav-header-after-fsync", "the WAV's final header is written after its fsync", MIXDOWN,
     [("    int error = 0;\n    if (std::fseek(",
       "    int error = sync_file(file_.get());\n    if (std::fseek("),
      ("    if (error == 0) error = sync_file(file_.get());\n",
       "    if (error == 0 && std::fflush(file_.get()) != 0) error = last_error();\n")],
     None, DURABLE, 1),
    ("exe-mode-unsynced", "the staged executable's permissions are not synced before the rename",
     SELF_REPLACE,
     "    return unexpected(os_error(path, errno));\n"
     "  if (::fsync(staged->fd()) != 0) return unexpected(os_error(path, errno));\n"
     "  if (const int e = staged->close_for_writing()",
     "    return unexpected(os_error(path, errno));\n"
     "  if (const int e = staged->close_for_writing()", DURABLE, 1),
    ("exe-folder-unsynced", "the updater does not sync the folder after the rename",
     SELF_REPLACE, "  static_cast<void>(fsync_directory(directory));\n",
     "  static_cast<void>(&fsync_directory);\n", DURABLE, 1),
    ("lock-no-recheck", "the lock's \"is my lock file still the one in the folder\" check skipped",
     LOCK_FILE, "    if (still_there(file.native(), folder)) return file;\n",
     "    return file;\n", LOCK, 5),
    ("lock-unlocked-before-unlink", "the lock lets go before it removes its file", LOCK_FILE,
     "  if (file.is_open() && still_there(file.native(), folder)) {\n"
     "    ::unlinkat(folder.native(), kName.c_str(), 0);\n  }\n  file.reset();\n",
     "  const bool ours = file.is_open() && still_there(file.native(), folder);\n"
     "  file.reset();\n  if (ours) ::unlinkat(folder.native(), kName.c_str(), 0);\n", LOCK, 5),
    ("lock-probe-no-flock", "held() takes a lock file for a held lock", LOCK_FILE,
     "  return ::flock(file.native(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;\n",
     "  return true;\n", LOCK, 1),
    ("hold-no-wait", "hold() does not wait for the current holder",
     "src/session/recording_holds.cpp",
     "  released_.wait(lock, [&] { return !held_.contains(id); });\n", "", HOLDS, 5),
    ("hold-release-silent", "a released hold wakes nobody", "src/session/recording_holds.cpp",
     "  released_.notify_all();\n", "", HOLDS, 1),
    ("delete-ignores-holds", "deletion does not refuse a recording being mixed",
     "src/session/recording_session.cpp",
     "  if (!hold) return unexpected(std::string(kRecordingBeingMixed));\n", "", HOLDS, 3),
    ("list-ignores-holds", "listing removes a short recording that is being mixed",
     "src/session/recording_session.cpp", "  return list_recordings(root, holds.held());\n",
     "  static_cast<void>(holds);\n  return list_recordings(root, {});\n", HOLDS, 3),
    ("tasks-worker-only-if-none-idle", "a worker is started only when none is idle",
     "src/commands/task_runtime.cpp",
     "if (queue_.size() > waiting_ && workers_.size() < max_workers_)",
     "if (waiting_ == 0 && workers_.size() < max_workers_)", TASKS, 5),
    ("tasks-idle-unsaid", "the runtime never says it is idle", "src/commands/task_runtime.cpp",
     "    if (queue_.empty() && running_ == 0) idle_.notify_all();\n", "", TASKS, 1),
    ("writer-create-gives-up", "a spool file refused for want of space is not tried again",
     "src/capture/spool_writer.cpp",
     "  if (error == std::errc::no_space_on_device || error == std::errc::io_error) return true;\n",
     "  if (error == std::errc::io_error) return true;\n", WRITER, 1),
    ("writer-create-no-backoff", "the creation retry does not wait longer each time",
     "src/capture/spool_writer.cpp",
     "        wait = std::min(wait * 2, limits.longest_retry);\n",
     "        wait = std::min(wait, limits.longest_retry);\n", WRITER, 1),
    ("writer-write-no-backoff", "a refused write is retried without waiting longer",
     "src/capture/spool_writer.cpp",
     "  next_wait_ = std::min(next_wait_ * 2, limits_.longest_retry);\n",
     "  next_wait_ = std::min(next_wait_, limits_.longest_retry);\n", WRITER, 1),
    ("nav-escape-at-end", "a %XX escape at the end of a query key is left undecoded",
     "src/window/navigation_policy.cpp", "c == '%' && i + 2 < text.size()",
     "c == '%' && i + 3 < text.size()", NAVIGATION, 1),
    ("nav-lowercase-hex", "lower-case hex digits of an escape are not decoded",
     "src/window/navigation_policy.cpp", "  if (c >= 'a' && c <= 'f') return c - 'a' + 10;\n", "",
     NAVIGATION, 1),
    ("mix-quantiser-32768", "the quantiser scales by 32768", "src/audio_dsp/quantiser.hpp",
     "limited * 32767.0F", "limited * 32768.0F", MIX, 1),
    ("mix-limiter-range", "the soft limiter bends into 0.25 instead of 0.2",
     "src/audio_dsp/soft_limiter.hpp", "constexpr float kRange = 0.2F;",
     "constexpr float kRange = 0.25F;", MIX, 1),
    ("mix-percentile", "the gain is taken at the 99th percentile, not the 99.9th",
     "src/audio_dsp/level_histogram.cpp", "static_cast<double>(total_) * 0.999)",
     "static_cast<double>(total_) * 0.99)", MIX, 1),
    ("mix-torn-sample", "a torn last spool sample is read as a whole one", MIXDOWN,
     "const std::size_t samples = bytes / sizeof(float);",
     "const std::size_t samples = (bytes + 3) / sizeof(float);", MIX, 1),
    ("capture-lag-tolerance", "a lag of half a second passes as jitter",
     "src/capture/capture_streams.cpp", "std::uint64_t tolerance = sample_rate_ / 10;",
     "std::uint64_t tolerance = sample_rate_ / 2;", CAPTURE, 1),
    ("capture-silence-short", "the silence put in for a lag leaves out the tolerance",
     "src/capture/capture_streams.cpp", "silence = start - samples_sent_;",
     "silence = start - samples_sent_ - tolerance;", CAPTURE, 1),
    ("store-one-second-exclusive", "a recording of exactly one second is removed by listing",
     "src/recordings/recording_store.cpp", "samples >= kRecordingSampleRate) {",
     "samples > kRecordingSampleRate) {", STORE, 1),
    ("leftovers-unchecked-wav", "leftover spool files go beside a WAV that is not whole",
     "src/recordings/leftovers.cpp", "  if (!has_leftovers(folder) || !wav_is_whole(folder)) return;",
     "  if (!has_leftovers(folder) || !(wav_is_whole(folder) || true)) return;", STORE, 1),
]


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def copy_sources(scratch):
    # The copy mirrors the checkout, its build inside it as build/ is in the
    # checkout: the compiler cache sees the same relative paths and hits.
    src = scratch
    files = run(["git", "-C", ROOT, "ls-files", "-z"], check=True).stdout.split("\0")
    for name in filter(None, files):
        target = os.path.join(src, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        origin = os.path.join(ROOT, name)
        if os.path.islink(origin) or not os.path.isfile(origin):
            continue
        with open(origin, "rb") as a:
            data = a.read()
        if not os.path.exists(target) or open(target, "rb").read() != data:
            with open(target, "wb") as b:
                b.write(data)
            shutil.copymode(origin, target)
    return src


def configure(src, build):
    done = run(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-Wno-dev",
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
    if done.returncode != 0:
        sys.exit("configure failed:\n" + done.stdout[-2000:] + done.stderr[-2000:])


def build(build_dir, targets, jobs):
    done = run(["cmake", "--build", build_dir, "-j", str(jobs), "--target", *targets])
    return done.returncode == 0, done.stdout[-3000:]


def ctest(build_dir, regex):
    started = time.monotonic()
    done = run(["ctest", "--test-dir", build_dir, "-R", regex, "--timeout", "30",
                "--output-on-failure"])
    failed = [line.split(" - ", 1)[1].split(" (")[0].strip()
              for line in done.stdout.splitlines() if " - " in line and "(" in line
              and line.strip()[0].isdigit()]
    if "No tests were found" in done.stdout + done.stderr:
        return None, [], 0.0
    return done.returncode == 0, failed, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=0, help="runs per fault (default: its own)")
    parser.add_argument("--only", default="")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--scratch", default=os.path.join(ROOT, "build-faults"))
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    chosen = [f for f in FAULTS if not args.only or f[0] in args.only.split(",")]
    if args.list:
        for name, what, path, *_ in chosen:
            print(f"{name:32} {path}: {what}")
        return 0
    src = copy_sources(args.scratch)
    build_dir = os.path.join(args.scratch, "build")
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        configure(src, build_dir)
    targets = sorted({t for f in chosen for t in f[5][0]})
    ok, log = build(build_dir, targets, args.jobs)
    if not ok:
        sys.exit("the unchanged sources do not build:\n" + log)
    # Every test must pass before a fault is planted, or a catch means nothing.
    regexes = sorted({r for f in chosen for r in f[5][1]})
    passed, failed, _ = ctest(build_dir, "|".join(regexes))
    if not passed:
        sys.exit(f"the unchanged sources fail: {failed}")

    results = []
    for name, what, path, text, replacement, (fault_targets, fault_tests), runs in chosen:
        runs = args.runs or runs
        file = os.path.join(src, path)
        with open(file, encoding="utf-8") as f:
            original = f.read()
        pairs = text if isinstance(text, list) else [(text, replacement)]
        if any(original.count(t) != 1 for t, _ in pairs):
            results.append((name, what, "NOT PLANTED (text not found once)", "", ""))
            print(f"{name}: {results[-1][2]}", flush=True)
            continue
        planted = original
        for t, r in pairs:
            planted = planted.replace(t, r)
        try:
            with open(file, "w", encoding="utf-8") as f:
                f.write(planted)
            ok, log = build(build_dir, fault_targets, args.jobs)
            if not ok:
                results.append((name, what, "does not build", "", log[-300:]))
                print(f"{name}: does not build: {log[-600:]}", flush=True)
                continue
            caught, seconds, catchers = 0, [], set()
            for _ in range(runs):
                passed, failed, took = ctest(build_dir, "|".join(fault_tests))
                if passed is False:
                    caught += 1
                    seconds.append(took)
                    catchers.update(failed)
            rate = f"{caught}/{runs}"
            took = f"{sum(seconds) / len(seconds):.1f} s" if seconds else "-"
            shown = ", ".join(sorted(catchers)[:4]) + (" ..." if len(catchers) > 4 else "")
            results.append((name, what, rate, took, shown))
        finally:
            with open(file, "w", encoding="utf-8") as f:
                f.write(original)
        print(f"{name}: {results[-1][2]} ({results[-1][3]}) {results[-1][4]}", flush=True)

    print("\nfault | slip | caught | time to fail | caught by")
    for row in results:
        print(" | ".join(row))
    # Leave the scratch build matching the sources.
    build(build_dir, targets, args.jobs)
    return 0 if all(r[2].split("/")[0] == r[2].split("/")[-1] != "0" for r in results
                    if "/" in r[2]) else 1


sys.exit(main())
