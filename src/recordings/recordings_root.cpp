#include "recordings/recordings_root.hpp"

#include <system_error>

#include "recordings/recording_layout.hpp"

namespace quillmark {

expected<std::filesystem::path, std::string> RecordingsRoot::dir() const {
  auto base = data_->app_local_data_dir();
  if (!base) return unexpected(base.error());
  std::filesystem::path dir = *base / kRecordingsFolderName;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return unexpected(ec.message());
  return dir;
}

}  // namespace quillmark
