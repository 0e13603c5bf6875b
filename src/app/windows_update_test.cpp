#include <windows.h>

#include <memory>
#include <string>

#include "app/windows_update_build.hpp"
#include "platform/http/winhttp/winhttp_test_trust.hpp"

namespace quillmark {
namespace {

// With QUILLMARK_TEST_HOLD_INSTALL=GATE, an install stops
// right before it starts the installer (the downloaded file written, checked
// and held open), says so by creating GATE.started and goes on once GATE
// exists, so that the Wine test can try the file from another process.
class HeldInstall final : public PackageInstaller {
 public:
  explicit HeldInstall(PackageInstaller& inner) : inner_(inner) {
    if (const wchar_t* gate = _wgetenv(L"QUILLMARK_TEST_HOLD_INSTALL")) gate_ = gate;
  }

  expected<PackageKind, std::string> package_kind() const override { return inner_.package_kind(); }
  expected<std::unique_ptr<PackageFile>, std::string> create_package_file(
      PackageKind kind, const std::string& file_name) override {
    return inner_.create_package_file(kind, file_name);
  }
  expected<void, std::string> install(const VerifiedPackage& package, const Verify& verify,
                                      const BeforeCommit& before_commit) override {
    if (gate_.empty()) return inner_.install(package, verify, before_commit);
    return inner_.install(package, verify, [this, &before_commit] {
      const HANDLE started = CreateFileW((gate_ + L".started").c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (started != INVALID_HANDLE_VALUE) CloseHandle(started);
      for (int waited = 0;
           waited < 6000 && GetFileAttributesW(gate_.c_str()) == INVALID_FILE_ATTRIBUTES;
           ++waited) {
        Sleep(20);
      }
      return before_commit();
    });
  }
  expected<void, std::string> restart() override { return inner_.restart(); }

 private:
  PackageInstaller& inner_;
  std::wstring gate_;
};

}  // namespace

WinHttpFetcher update_fetcher_for_build() {
  const wchar_t* ca = _wgetenv(L"QUILLMARK_TEST_CA_FILE");
  if (ca == nullptr) return WinHttpFetcher();
  return WinHttpFetcher(std::make_shared<WinHttpTestTrust>(ca));
}

std::unique_ptr<PackageInstaller> installer_for_build(PackageInstaller& runner) {
  return std::make_unique<HeldInstall>(runner);
}

}  // namespace quillmark
