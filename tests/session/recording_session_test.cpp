#include "session/recording_session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <stdexcept>

#include "recordings/mixdown.hpp"
#include "recordings/recording_store.hpp"
#include "recordings/recordings_fixture.hpp"
#include "recordings/wav_header.hpp"
#include "support/reference_mix.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::is_error;
using testing::is_ok;
using testing::TestApp;
using testing::write_bytes;

// Tests write straight into `dir()`, the directory the app itself reads, so the files they lay out
// are what the calls see.
class RecordingStore : public ::testing::Test {
 protected:
  fs::path dir() const { return app_.data_dir() / "recordings"; }
  fs::path folder(const std::string& id) const { return dir() / id; }

  // Holds the folder's lock as a recording process does (this one or any
  // other: the lock tells them apart from nothing).
  void make_running(const std::string& id) {
    fs::create_directories(folder(id));
    auto lock = RecordingLock::take(folder(id));
    // A failed ASSERT returns from this helper only; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(lock.has_value());
    // The lock has to outlive this call, since the folder counts as running only while it is held.
    // Keeping it in the fixture holds it until the test ends.
    running_.push_back(std::move(*lock));
  }

  TestApp app_;
  // Declared after `app_`, so it is destroyed first and the locks are let go before the app is
  // torn down.
  std::vector<RecordingLock> running_;
};

TEST_F(RecordingStore, EmptyDirectoryListsNothing) {
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"), "[]"));
  EXPECT_TRUE(fs::is_directory(dir()));  // resolving creates it
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"), "[]"));
}

// Spool files hold 4-byte samples at 16000 a second, so 64000 bytes are one second. Entries are
// ordered by the number in the name, not by its text: "0042" comes first as 42 and "1000" last,
// while the id keeps its sign and zeros.
TEST_F(RecordingStore, ListingReadsNamesAndLengths) {
  write_bytes(folder("+123") / "mic.f32", 64000);
  write_bytes(folder("0042") / "system.f32", 64000);
  write_bytes(folder("600") / "mic.f32", 4 * 16000);  // exactly one second
  write_bytes(folder("700") / "meeting.wav", 44);     // header only: spool counts
  write_bytes(folder("700") / "mic.f32", 64000);
  write_bytes(folder("800") / "meeting.wav", 44 + 2 * 16000);  // the mix counts
  // Three seconds of spool beside a one-second mix: the expected 1 shows that the spool is ignored
  // once the mix has audio.
  write_bytes(folder("800") / "mic.f32", 4 * 48000);
  // 40000 bytes are 0.625 s, too short to be listed alone; 80000 bytes are 1.25 s, reported as 1
  // because seconds are cut to whole numbers.
  write_bytes(folder("900") / "mic.f32", 40000);  // the longer source counts
  write_bytes(folder("900") / "system.f32", 80000);
  write_bytes(folder("1000") / "mic.f32", 4 * 16000 * 61 + 3);  // 61 s and a torn sample
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"),
                    R"([{"id":"0042","startedAt":42,"seconds":1},)"
                    R"({"id":"+123","startedAt":123,"seconds":1},)"
                    R"({"id":"600","startedAt":600,"seconds":1},)"
                    R"({"id":"700","startedAt":700,"seconds":1},)"
                    R"({"id":"800","startedAt":800,"seconds":1},)"
                    R"({"id":"900","startedAt":900,"seconds":1},)"
                    R"({"id":"1000","startedAt":1000,"seconds":61}])"));
}

TEST_F(RecordingStore, ListingRemovesShortFoldersAndLeavesForeignEntries) {
  // 15999 samples, one short of a second. Listing is not read-only: it deletes such a folder.
  write_bytes(folder("500") / "mic.f32", 4 * 15999);
  fs::create_directories(folder("501"));  // a capture that opened no device
  // None of these names gives a start time: letters, a sign without digits, a negative number, and
  // twenty nines, which exceed the largest unsigned 64-bit value. The folders are as empty as
  // "501", so only their names keep them from being removed.
  for (const char* name : {"abc", "12a", "99999999999999999999", "+", "-5"}) {
    fs::create_directories(folder(name));
  }
  write_bytes(dir() / "777", 10);  // a file is not a recording folder
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"), "[]"));
  EXPECT_FALSE(fs::exists(folder("500")));
  EXPECT_FALSE(fs::exists(folder("501")));
  for (const char* name : {"abc", "12a", "99999999999999999999", "+", "-5", "777"}) {
    EXPECT_TRUE(fs::exists(folder(name))) << name;
  }
}

// Folders as finishes with output choices leave them, whole or cut short:
// the length comes from the recording's own WAV file or, until it is there,
// from the spool files, whatever else the folder holds; partial files beside
// a whole WAV file go with the spool files.
TEST_F(RecordingStore, ListingCountsTheFoldersOfEveryKindOfFinish) {
  const auto whole_wav = [&](const fs::path& path, std::uint32_t samples) {
    write_bytes(path, 44 + 2 * samples);
    const WavHeader header = wav_header(samples);
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()), header.size());
  };
  // Finished with separate tracks in Opus: the mix and the tracks.
  whole_wav(folder("100") / "meeting.wav", 2 * 16000);
  write_bytes(folder("100") / "meeting-tracks.opus", 9000);
  // Cut short after the tracks were renamed, before the mix was.
  write_bytes(folder("200") / "mic.f32", 4 * 3 * 16000);
  write_bytes(folder("200") / "meeting-tracks.wav", 44 + 4 * 3 * 16000);
  write_bytes(folder("200") / "meeting.wav.partial", 44 + 2 * 16000);
  // Cut short after the mix was renamed, before the spool files went.
  whole_wav(folder("300") / "meeting.wav", 16000);
  write_bytes(folder("300") / "meeting-echo-removed.flac", 700);
  write_bytes(folder("300") / "mic.f32", 4 * 16000);
  write_bytes(folder("300") / "mic-echo-removed.f32.partial", 4 * 16000);
  write_bytes(folder("300") / "meeting-tracks-echo-removed.opus.partial", 100);
  // Cut short while the tracks were written: less than a second in all.
  write_bytes(folder("400") / "system.f32", 4 * 15999);
  write_bytes(folder("400") / "meeting-tracks.flac.partial", 5000);
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"),
                    R"([{"id":"100","startedAt":100,"seconds":2},)"
                    R"({"id":"200","startedAt":200,"seconds":3},)"
                    R"({"id":"300","startedAt":300,"seconds":1}])"));
  EXPECT_TRUE(fs::exists(folder("200") / "mic.f32"));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder("300"))) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"meeting.wav", "meeting-echo-removed.flac"}));
  EXPECT_FALSE(fs::exists(folder("400")));
}

// "5", "+5" and "005" all mean start time 5, so sorting must be stable to keep them in directory
// order. That order is unspecified, so the expected text is built by walking the directory, with
// "4" put in front.
TEST_F(RecordingStore, EqualStartTimesKeepEnumerationOrder) {
  for (const char* name : {"5", "+5", "005", "4"}) write_bytes(folder(name) / "mic.f32", 64000);
  std::string expected = R"([{"id":"4","startedAt":4,"seconds":1})";
  for (const auto& entry : fs::directory_iterator(dir())) {
    const std::string name = entry.path().filename().string();
    if (name != "4") expected += R"(,{"id":")" + name + R"(","startedAt":5,"seconds":1})";
  }
  expected += "]";
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"), expected));
}

TEST_F(RecordingStore, RunningRecordingIsNeverListedOrRemoved) {
  write_bytes(folder("1700000000000") / "mic.f32", 4 * 16000 * 3600);
  fs::create_directories(folder("1700000000001"));  // just started: no audio yet
  // Without the lock this empty folder would be removed by the listing, as "501" is in the test
  // above.
  make_running("1700000000001");
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"),
                    R"([{"id":"1700000000000","startedAt":1700000000000,"seconds":3600}])"));
  EXPECT_TRUE(fs::exists(folder("1700000000001")));
}

// What runs is what holds its folder's lock: this process's capture state,
// poisoned or not, has no say.
TEST_F(RecordingStore, APoisonedStateChangesNothingOfWhatRuns) {
  write_bytes(folder("77") / "mic.f32", 64000);
  write_bytes(folder("78") / "mic.f32", 64000);
  make_running("78");
  try {
    // The exception is thrown while `guard` is alive, so the guard is destroyed by stack unwinding
    // and not by a normal end of scope.
    auto guard = app_.state().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"),
                    R"([{"id":"77","startedAt":77,"seconds":1}])"));
  EXPECT_TRUE(is_error(app_.call("delete_recording", R"({"id":"78"})"),
                       "That recording is still running."));
  EXPECT_TRUE(is_ok(app_.call("delete_recording", R"({"id":"77"})"), "null"));
}

// A lock file without a holder is what a process that died leaves behind on
// a system that does not remove it: nothing runs there.
TEST_F(RecordingStore, ALockFileNobodyHoldsIsNoRunningRecording) {
  testing::write_samples(folder("30") / "mic.f32", std::vector<float>(16000, 0.1F));
  write_bytes(folder("30") / ".lock", 0);
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"),
                    R"([{"id":"30","startedAt":30,"seconds":1}])"));
  const auto answer = app_.call("finish_recording", R"({"id":"30"})");
  ASSERT_TRUE(answer.answer);
  EXPECT_EQ(answer.answer->kind, BridgeAnswer::Kind::Ok);
  // Finishing took the lock and let go of it: only the mixed file is left.
  std::vector<std::string> left;
  // The whole folder is compared, so a leftover spool or lock file would fail the test as well as
  // a missing mix.
  for (const auto& entry : fs::directory_iterator(folder("30"))) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"meeting.wav"});
}

TEST_F(RecordingStore, DeleteAnswers) {
  write_bytes(folder("10") / "mic.f32", 64000);
  write_bytes(folder("11") / "mic.f32", 64000);
  write_bytes(folder("+12") / "mic.f32", 64000);
  write_bytes(dir() / "555", 10);
  make_running("11");
  struct Case {
    const char* args;
    const char* message;  // empty: success
  };
  // The cases run in order against the same folders: "10" is deleted first and then reported as
  // gone. Ids here must be plain digits, at most twenty, so "+12" is refused although a listing
  // accepts that folder name. "555" is well formed but names a file, which counts as gone and
  // stays in place.
  for (const Case c :
       {Case{R"({"id":"11"})", "That recording is still running."}, Case{R"({"id":"10"})", ""},
        Case{R"({"id":"10"})", "That recording is no longer on this computer."},
        Case{R"({"id":"555"})", "That recording is no longer on this computer."},
        Case{R"({"id":"+12"})", "Unknown recording."}, Case{R"({"id":"1a"})", "Unknown recording."},
        Case{R"({"id":""})", "Unknown recording."}, Case{R"({"id":"../11"})", "Unknown recording."},
        Case{R"({"id":"123456789012345678901"})", "Unknown recording."}}) {
    const auto answer = app_.call("delete_recording", c.args);
    if (*c.message == '\0') {
      EXPECT_TRUE(is_ok(answer, "null")) << c.args;
    } else {
      EXPECT_TRUE(is_error(answer, c.message)) << c.args << " -> " << answer.answer->body;
    }
  }
  EXPECT_FALSE(fs::exists(folder("10")));
  EXPECT_TRUE(fs::exists(folder("11") / "mic.f32"));
  EXPECT_TRUE(fs::exists(folder("+12")));
  EXPECT_TRUE(fs::is_regular_file(dir() / "555"));

  // A number in place of a string is rejected as a bad argument, a different kind of answer from
  // the messages above.
  const auto number = app_.call("delete_recording", R"({"id":11})");
  ASSERT_TRUE(number.answer);
  EXPECT_EQ(number.answer->kind, BridgeAnswer::Kind::InvalidArgument);
}

// The id is used as the folder name as it stands: "42" does not find "0042", although both mean
// the same start time. The twenty-digit id still fits in an unsigned 64-bit integer.
TEST_F(RecordingStore, ResolveAcceptsLeadingZerosAndTwentyDigits) {
  fs::create_directories(folder("0042"));
  fs::create_directories(folder("12345678901234567890"));
  EXPECT_EQ(resolve_recording(app_.recordings(), "0042").value(), folder("0042"));
  EXPECT_EQ(resolve_recording(app_.recordings(), "12345678901234567890").value(),
            folder("12345678901234567890"));
  EXPECT_EQ(resolve_recording(app_.recordings(), "42").error(), kRecordingGone);
}

TEST_F(RecordingStore, FinishRefusesTheRunningRecordingAndBadIds) {
  testing::write_samples(folder("20") / "mic.f32", std::vector<float>(16000, 0.1F));
  make_running("20");
  EXPECT_TRUE(is_error(app_.call("finish_recording", R"({"id":"20"})"),
                       "That recording is still running."));
  // A refusal must leave the folder as it was: the spool still there and no mix begun.
  EXPECT_TRUE(fs::exists(folder("20") / "mic.f32"));
  EXPECT_FALSE(fs::exists(folder("20") / "meeting.wav"));
  EXPECT_TRUE(is_error(app_.call("finish_recording", R"({"id":"+20"})"), "Unknown recording."));
  EXPECT_TRUE(is_error(app_.call("finish_recording", R"({"id":"21"})"),
                       "That recording is no longer on this computer."));
  const auto missing = app_.call("finish_recording");
  ASSERT_TRUE(missing.answer);
  EXPECT_EQ(missing.answer->kind, BridgeAnswer::Kind::InvalidArgument);
}

TEST_F(RecordingStore, FinishAnswersTheMixAsByteArray) {
  // Only the system track exists, so this also covers finishing with one source missing.
  testing::write_samples(folder("0042") / "system.f32", std::vector<float>(16000, 0.1F));
  const auto answer = app_.call("finish_recording", R"({"id":"0042"})");
  ASSERT_TRUE(answer.answer);
  ASSERT_EQ(answer.answer->kind, BridgeAnswer::Kind::Ok);
  // The body is a JSON array of byte values, and these four are the ASCII codes of "RIFF", which
  // opens a WAV file. `rfind` with position 0 matches only at the start.
  EXPECT_EQ(answer.answer->body.rfind("[82,73,70,70,", 0), 0U);
  // A 44-byte header and 16000 samples of 2 bytes each: one second of spool shrinks from 64000
  // bytes to 32000.
  EXPECT_EQ(fs::file_size(folder("0042") / "meeting.wav"), 44U + 32000U);
  EXPECT_FALSE(fs::exists(folder("0042") / "system.f32"));
}

// Without choices, or with each choice given at its default, a finish
// answers the mix the mixdown's rules make of the spool files, byte for
// byte, and nothing beside it.
TEST_F(RecordingStore, AFinishWithoutChoicesAnswersTheMixOfTheRulesByteForByte) {
  std::vector<float> mic(70001);
  std::vector<float> system(50000);
  for (std::size_t i = 0; i < mic.size(); ++i)
    mic[i] = 0.4F * std::sin(static_cast<float>(i) * 0.02F);
  for (std::size_t i = 0; i < system.size(); ++i) system[i] = (i % 5 == 0 ? 0.7F : -0.1F);
  const std::vector<std::int16_t> samples = testing::reference_mix(
      {mic, system}, {testing::reference_gain(mic), testing::reference_gain(system)}, mic.size());
  const WavHeader header = wav_header(samples.size());
  std::string want = "[";
  for (const std::uint8_t b : header) want += std::to_string(b) + ",";
  for (const std::int16_t v : samples) {
    const auto u = static_cast<std::uint16_t>(v);
    want += std::to_string(u & 0xFFU) + "," + std::to_string(u >> 8U) + ",";
  }
  want.back() = ']';
  for (const char* args :
       {R"({"id":"90"})",
        R"({"id":"91","tracks":"mono","echoCancellation":false,"format":"wav"})"}) {
    SCOPED_TRACE(args);
    const std::string id = std::string(args).substr(7, 2);
    testing::write_samples(folder(id) / "mic.f32", mic);
    testing::write_samples(folder(id) / "system.f32", system);
    EXPECT_TRUE(is_ok(app_.call("finish_recording", args), want));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder(id))) {
      left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::set<std::string>{"meeting.wav"});
  }
}

TEST(RecordingStoreErrors, UnknownDataFolderAndUnusableDirectory) {
  testing::TempDir temp;
  RecordingHolds holds;
  // With no local data folder known, both functions return the error instead of falling back to
  // some other place.
  const testing::FixedLocalDataDir nowhere(std::nullopt);
  const RecordingsRoot lost(nowhere);
  EXPECT_EQ(session::list_unfinished_recordings(holds, lost).error(), "unknown path");
  EXPECT_EQ(resolve_recording(lost, "1").error(), "unknown path");

  // "recordings" taken by a file: the directory cannot be created.
  write_bytes(temp.path() / "recordings", 1);
  const testing::FixedLocalDataDir blocked(temp.path());
  const RecordingsRoot root(blocked);
  EXPECT_FALSE(root.dir().has_value());
  EXPECT_FALSE(session::list_unfinished_recordings(holds, root).has_value());
}

TEST(RecordingIds, AreTodaysMilliseconds) {
  const auto id = new_recording_id();
  ASSERT_TRUE(id.has_value());
  // Milliseconds since the Unix epoch keep 13 digits until they reach 10^13, centuries away. Plain
  // digits without a leading zero also satisfy the id rule that deleting and finishing apply.
  EXPECT_EQ(id->size(), 13U);
  EXPECT_EQ(id->find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(id->front(), '0');
}

}  // namespace
}  // namespace quillmark
