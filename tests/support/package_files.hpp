#pragma once

// Package files for tests: one in memory for installers that stand in for
// the real ones, a package staged through a real installer as a download
// would be, and a reader of what any of them holds.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "updater/package_installer.hpp"

namespace quillmark::testing {

class MemoryPackageFile final : public PackageFile {
 public:
  MemoryPackageFile() = default;
  explicit MemoryPackageFile(std::string bytes) : bytes_(std::move(bytes)) {}

  expected<void, std::string> append(std::span<const std::uint8_t> bytes) override {
    if (committed_) return unexpected(std::string("appended after commit"));
    bytes_.append(bytes.begin(), bytes.end());
    return {};
  }
  expected<void, std::string> commit() override {
    committed_ = true;
    return {};
  }
  expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                             std::span<std::uint8_t> into) const override {
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t n = std::min(into.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
    return n;
  }

  const std::string& bytes() const { return bytes_; }
  bool committed() const { return committed_; }

 private:
  std::string bytes_;
  bool committed_ = false;
};

// Everything `file` holds, read back through its own reads.
inline std::string contents_of(const PackageFile& file) {
  std::string out;
  std::uint8_t buffer[4096];
  for (;;) {
    auto got = file.read_at(out.size(), buffer);
    if (!got) throw std::runtime_error(got.error());
    if (*got == 0) return out;
    out.append(buffer, buffer + *got);
  }
}

// `bytes` downloaded into a new file of `installer` and committed, as the
// updater leaves a package it has checked.
inline std::unique_ptr<PackageFile> stage_package(PackageInstaller& installer, PackageKind kind,
                                                  const std::string& file_name,
                                                  std::string_view bytes) {
  auto file = installer.create_package_file(kind, file_name);
  if (!file) throw std::runtime_error(file.error());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (auto appended = (*file)->append({data, bytes.size()}); !appended)
    throw std::runtime_error(appended.error());
  if (auto committed = (*file)->commit(); !committed) throw std::runtime_error(committed.error());
  return std::move(*file);
}

}  // namespace quillmark::testing
