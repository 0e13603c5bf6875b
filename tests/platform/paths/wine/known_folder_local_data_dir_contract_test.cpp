// The LocalDataDir suite against the user's known folders, cross-built and
// run under Wine by known_folder_contract_wine_test.py in a fresh prefix.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/paths/known_folder/known_folder_local_data_dir.hpp"
#include "recordings/local_data_dir_contract.hpp"

// clang-format off
#include <windows.h>
// clang-format on

namespace quillmark::testing {
namespace {

std::filesystem::path environment_folder(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

std::unique_ptr<LocalDataDir> known_folder(const std::string& identifier) {
  return std::make_unique<KnownFolderLocalDataDir>(identifier);
}

// As the prefix (or the machine) has it: the folder %LOCALAPPDATA% names.
class DefaultRig final : public LocalDataDirRig {
 public:
  std::unique_ptr<LocalDataDir> make(const std::string& identifier) const override {
    return known_folder(identifier);
  }
  std::filesystem::path user_data_root() const override {
    return environment_folder(L"LOCALAPPDATA");
  }
};

// The user's local application data redirected, as roaming profiles and
// administrators do, to a folder of the test's choosing whose name is not
// ASCII (a user named Zoë has one): the per-user shell-folder setting, held
// in the registry and restored exactly (unexpanded) when the rig goes.
class RedirectedRig final : public LocalDataDirRig {
 public:
  RedirectedRig() {
    root_ = std::filesystem::temp_directory_path() / L"quillmark-contract-Zo\u00eb-\u6570\u636e";
    std::filesystem::create_directories(root_);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
      std::wstring old(bytes / sizeof(wchar_t), L'\0');
      RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(old.data()), &bytes);
      saved_ = Saved{type, std::move(old)};
    }
    set(REG_EXPAND_SZ, root_.wstring() + L'\0');
  }
  ~RedirectedRig() override {
    if (saved_) {
      set(saved_->type, saved_->data);
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  RedirectedRig(const RedirectedRig&) = delete;
  RedirectedRig& operator=(const RedirectedRig&) = delete;

  std::unique_ptr<LocalDataDir> make(const std::string& identifier) const override {
    return known_folder(identifier);
  }
  std::filesystem::path user_data_root() const override { return root_; }

 private:
  static constexpr const wchar_t* kShellFolders =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kValue = L"Local AppData";
  struct Saved {
    DWORD type;
    std::wstring data;
  };

  void set(DWORD type, const std::wstring& data) const {
    EXPECT_EQ(RegSetValueExW(key_, kValue, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  std::filesystem::path root_;
  HKEY key_ = nullptr;
  std::optional<Saved> saved_;
};

INSTANTIATE_TEST_SUITE_P(
    KnownFolder, LocalDataDirContract,
    ::testing::Values(LocalDataDirBackend{"Default", [] { return std::make_unique<DefaultRig>(); }},
                      LocalDataDirBackend{"Redirected",
                                          [] { return std::make_unique<RedirectedRig>(); }}),
    BackendName());

// The default rig's expectation must itself be a real folder, or the suite
// would compare two empty answers.
TEST(KnownFolderLocalDataDir, ThePrefixNamesAnExistingLocalAppDataFolder) {
  const auto root = environment_folder(L"LOCALAPPDATA");
  ASSERT_FALSE(root.empty()) << "LOCALAPPDATA is not set";
  EXPECT_TRUE(std::filesystem::is_directory(root)) << root;
}

}  // namespace
}  // namespace quillmark::testing
