#include "recordings/recordings_root.hpp"

#include <system_error>

#include "common/private_files.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark {

expected<std::filesystem::path, std::string> RecordingsRoot::dir() const {
  auto base = data_->app_local_data_dir();
  if (!base) return unexpected(base.error());
  std::filesystem::path dir = *base / kRecordingsFolderName;
  std::error_code ec;
  // An existing directory is only looked at: a disk that does not take writes
  // (full, frozen) must not hold up listing what is on it.
  if (!std::filesystem::is_directory(dir, ec)) {
    std::filesystem::create_directories(*base, ec);
    if (ec) return unexpected(ec.message());
    ec = create_private_directory(dir);
    if (ec && ec != std::errc::file_exists) return unexpected(ec.message());
    if (!std::filesystem::is_directory(dir, ec)) {
      return unexpected(ec ? ec.message()
                           : std::make_error_code(std::errc::not_a_directory).message());
    }
  }
  // Made by an earlier version, readable by others: only the owner now.
  narrow_to_owner(dir);
  return dir;
}

}  // namespace quillmark
