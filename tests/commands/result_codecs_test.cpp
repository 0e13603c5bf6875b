/*
 * Checks the exact JSON text encode_capture_status gives for one status, key order included.
 */
#include "commands/result_codecs.hpp"

#include <gtest/gtest.h>

#include "capture/capture_status.hpp"

namespace quillmark {
namespace {

TEST(CaptureStatusCodec, LevelsAreWrittenAsThirtyTwoBitFloats) {
  // Widened to double, 0.1F would print as 0.10000000149011612.
  CaptureStatus status{true, 1.25, true, false, 0.1F, 1.0F};
  EXPECT_EQ(encode_capture_status(status),
            R"({"recording":true,"elapsedSeconds":1.25,"mic":true,"system":false,)"
            R"("micLevel":0.1,"systemLevel":1.0})");
}

}  // namespace
}  // namespace quillmark
