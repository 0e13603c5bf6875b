#include "platform/paths/known_folder/known_folder_local_data_dir.hpp"

// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

namespace quillmark {

expected<std::filesystem::path, std::string> KnownFolderLocalDataDir::app_local_data_dir() const {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(hr) || folder == nullptr) {
    if (folder != nullptr) CoTaskMemFree(folder);
    return unexpected(std::string(kUnknownPath));
  }
  std::filesystem::path base(folder);
  CoTaskMemFree(folder);
  // The identifier is ASCII by construction (a reverse-domain name).
  return base / std::filesystem::path(identifier_);
}

}  // namespace quillmark
