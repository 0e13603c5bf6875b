#pragma once

// A stand-in codec for tests of the mixdown's plumbing: it writes the very
// samples it is given, behind a small header ("QMRAW", channels, frames),
// so a test can hold a compressed file to the WAV file's samples exactly.
// It cuts the file into as many pieces as it is told (not more than the
// threads it is offered), remembers what each piece was primed with, counts
// the files it starts, and fails where a test says.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "recordings/audio_encoder.hpp"

namespace quillmark::testing {

inline constexpr char kRawMagic[] = "QMRAW";

struct RawEncoderLog {
  std::mutex mutex;
  std::atomic<int> starts{0};
  std::atomic<int> writes{0};
  std::vector<std::uint64_t> piece_starts;
  std::vector<std::vector<std::int16_t>> primed;  // by piece, as given
};

class RawEncoder final : public AudioEncoder {
 public:
  std::size_t pieces = 1;      // wanted, at most spec.threads and one a frame
  std::uint64_t prime = 0;     // frames each later piece is primed with
  bool fail_complete = false;  // complete() answers kFailure
  int fail_after_writes = -1;  // the n-th write of any piece fails (0: the first)
  static constexpr const char* kFailure = "The stand-in codec failed.";
  mutable RawEncoderLog log;

  expected<std::unique_ptr<Encoding>, std::string> start(const EncodingSpec& spec) const override {
    ++log.starts;
    const std::size_t count = std::max<std::size_t>(
        1, std::min<std::uint64_t>({pieces, std::max<std::size_t>(spec.threads, 1), spec.frames}));
    return std::make_unique<RawEncoding>(*this, spec, count);
  }

 private:
  class RawEncoding;
  class RawPiece final : public EncodingPiece {
   public:
    RawPiece(const RawEncoder& owner, std::vector<std::int16_t>& primed)
        : owner_(&owner), primed_(&primed) {}
    expected<void, std::string> prime(std::span<const std::int16_t> frames) override {
      primed_->insert(primed_->end(), frames.begin(), frames.end());
      return {};
    }
    expected<void, std::string> write(std::span<const std::int16_t> frames) override {
      if (owner_->fail_after_writes >= 0 &&
          owner_->log.writes.fetch_add(1) >= owner_->fail_after_writes) {
        return unexpected(std::string(kFailure));
      }
      samples_.insert(samples_.end(), frames.begin(), frames.end());
      return {};
    }
    expected<void, std::string> finish() override { return {}; }
    std::vector<std::int16_t> samples_;

   private:
    const RawEncoder* owner_;
    std::vector<std::int16_t>* primed_;
  };

  class RawEncoding final : public Encoding {
   public:
    RawEncoding(const RawEncoder& owner, const EncodingSpec& spec, std::size_t count)
        : owner_(&owner), spec_(spec) {
      const std::lock_guard lock(owner.log.mutex);
      owner.log.piece_starts.clear();
      owner.log.primed.assign(count, {});
      for (std::size_t k = 0; k < count; ++k) {
        starts_.push_back(spec.frames * k / count);
        owner.log.piece_starts.push_back(starts_.back());
        pieces_.push_back(std::make_unique<RawPiece>(owner, owner.log.primed[k]));
      }
    }
    std::size_t pieces() const override { return pieces_.size(); }
    std::uint64_t piece_start(std::size_t k) const override { return starts_[k]; }
    std::uint64_t prime_frames() const override { return owner_->prime; }
    EncodingPiece& piece(std::size_t k) override { return *pieces_[k]; }
    expected<void, std::string> complete() override {
      if (owner_->fail_complete) return unexpected(std::string(kFailure));
      std::fwrite(kRawMagic, 1, 5, spec_.out);
      const auto channels = static_cast<std::uint8_t>(spec_.channels);
      std::fwrite(&channels, 1, 1, spec_.out);
      std::fwrite(&spec_.frames, sizeof spec_.frames, 1, spec_.out);
      for (const auto& piece : pieces_) {
        std::fwrite(piece->samples_.data(), 2, piece->samples_.size(), spec_.out);
      }
      return {};
    }

   private:
    const RawEncoder* owner_;
    EncodingSpec spec_;
    std::vector<std::uint64_t> starts_;
    std::vector<std::unique_ptr<RawPiece>> pieces_;
  };
};

// The samples of a stand-in file; empty when it is not one.
inline std::vector<std::int16_t> raw_samples(const std::vector<std::uint8_t>& file,
                                             unsigned* channels = nullptr) {
  constexpr std::size_t kHeader = 5 + 1 + 8;
  if (file.size() < kHeader || std::memcmp(file.data(), kRawMagic, 5) != 0) return {};
  if (channels != nullptr) *channels = file[5];
  std::vector<std::int16_t> samples((file.size() - kHeader) / 2);
  std::memcpy(samples.data(), file.data() + kHeader, samples.size() * 2);
  return samples;
}

}  // namespace quillmark::testing
