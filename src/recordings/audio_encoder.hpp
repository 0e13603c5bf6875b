#pragma once

// A compressed file of a finished recording (Ogg Opus, FLAC), written from
// the same 16-bit samples as its WAV file. The recordings own this
// interface; each codec library is a backend (platform/codec/...), and a
// build without one has none for that format.
//
// A file is encoded in pieces, one thread each: the mix of an hour takes a
// codec tens of seconds on one core, and the page waits for it. A codec
// whose stream can be cut and joined again gives several pieces (at most
// `threads`); one that cannot gives one. Each piece after the first is
// primed with the audio just before it, so that its encoder starts where a
// single encoder of the whole file would stand and the joins cannot be
// heard.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "common/expected.hpp"

namespace quillmark {

// One stretch of the file, encoded on one thread.
class EncodingPiece {
 public:
  virtual ~EncodingPiece() = default;

  // The audio just before the piece (interleaved frames, the whole of
  // Encoding::prime_frames(), or less at the file's start); only for a
  // piece after the first, before its first write. Nothing of it is kept.
  virtual expected<void, std::string> prime(std::span<const std::int16_t> frames) = 0;

  // The piece's own audio, in order: interleaved frames, any number a call.
  virtual expected<void, std::string> write(std::span<const std::int16_t> frames) = 0;

  // The piece's audio is all written.
  virtual expected<void, std::string> finish() = 0;
};

// One file being encoded.
class Encoding {
 public:
  virtual ~Encoding() = default;

  virtual std::size_t pieces() const = 0;
  // The frame piece `k` starts at: 0 for the first, each later than the one
  // before; a piece ends where the next one starts, the last at the end.
  virtual std::uint64_t piece_start(std::size_t k) const = 0;
  // How many frames before its start a later piece is primed with.
  virtual std::uint64_t prime_frames() const = 0;
  // Each piece is used by one thread at a time; different pieces at once.
  virtual EncodingPiece& piece(std::size_t k) = 0;

  // Once every piece has finished: the whole file written to the stream it
  // was started on (not yet flushed or synced: that is the caller's).
  virtual expected<void, std::string> complete() = 0;
};

// What a file holds: 16 kHz, 16-bit, `channels` channels (the microphone
// first), `frames` frames.
struct EncodingSpec {
  unsigned channels = 1;
  std::uint64_t frames = 0;
  std::size_t threads = 1;   // how many pieces are worth having, at most
  std::FILE* out = nullptr;  // written from its start, in binary
};

// One codec.
class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  virtual expected<std::unique_ptr<Encoding>, std::string> start(
      const EncodingSpec& spec) const = 0;
};

}  // namespace quillmark
