#include "platform/install/windows/windows_installer_runner.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

namespace quillmark {
namespace {

std::string windows_error(const std::string& what, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    message.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size, nullptr, nullptr);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
      message.pop_back();
    }
  } else {
    message = "error " + std::to_string(code);
  }
  if (text != nullptr) LocalFree(text);
  return what + ": " + message + ".";
}

// Arguments for each install mode. MSI: msiexec's own switches. NSIS: the
// release installer's switches, /P for passive (progress only) and /S silent.
std::wstring arguments(PackageKind kind, const std::string& mode, const std::wstring& path) {
  if (kind == PackageKind::WindowsMsi) {
    std::wstring args = L"/i \"" + path + L"\" /norestart";
    if (mode == "passive") args += L" /passive";
    if (mode == "quiet") args += L" /quiet";
    return args;
  }
  if (mode == "passive") return L"/P";
  if (mode == "quiet") return L"/S";
  return L"";
}

}  // namespace

expected<PackageKind, std::string> WindowsInstallerRunner::package_kind() const { return PackageKind::WindowsNsis; }

expected<void, std::string> WindowsInstallerRunner::install(const VerifiedPackage& update, const Verify& verify,
                                                            const BeforeCommit& before_commit) {
  const std::span<const std::uint8_t> package = update.bytes;
  const PackageKind kind = update.kind;

  wchar_t temp_dir[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, temp_dir) == 0) {
    return unexpected(windows_error("Could not find the temporary folder", GetLastError()));
  }
  wchar_t unique[32] = {};
  swprintf(unique, 32, L"%08lx%08lx", GetCurrentProcessId(), GetTickCount());
  const std::filesystem::path path = std::filesystem::path(temp_dir) /
                                     (std::wstring(L"quillmark-update-") + unique +
                                      (kind == PackageKind::WindowsMsi ? L".msi" : L".exe"));

  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return unexpected(windows_error("Could not store the update", GetLastError()));
  const auto fail = [&](const std::string& message) -> expected<void, std::string> {
    CloseHandle(file);
    DeleteFileW(path.c_str());
    return unexpected(message);
  };

  std::size_t done = 0;
  while (done < package.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(package.size() - done, 1U << 24U));
    DWORD wrote = 0;
    if (!WriteFile(file, package.data() + done, chunk, &wrote, nullptr)) {
      return fail(windows_error("Could not store the update", GetLastError()));
    }
    done += wrote;
  }
  if (!FlushFileBuffers(file)) return fail(windows_error("Could not store the update", GetLastError()));

  // Check the stored bytes before anything runs them; the handle stays open
  // without sharing, so nobody can change the file in between.
  std::vector<std::uint8_t> written(package.size());
  LARGE_INTEGER start{};
  SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  done = 0;
  while (done < written.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(written.size() - done, 1U << 24U));
    DWORD read = 0;
    if (!ReadFile(file, written.data() + done, chunk, &read, nullptr) || read == 0) {
      return fail(windows_error("Could not read the stored update", GetLastError()));
    }
    done += read;
  }
  if (auto verified = verify(written); !verified) return fail(verified.error());
  CloseHandle(file);

  std::wstring application;
  std::wstring command_line;
  if (kind == PackageKind::WindowsMsi) {
    wchar_t system_dir[MAX_PATH + 1] = {};
    GetSystemDirectoryW(system_dir, MAX_PATH + 1);
    application = std::wstring(system_dir) + L"\\msiexec.exe";
    command_line = L"\"" + application + L"\" " + arguments(kind, install_mode_, path.wstring());
  } else {
    application = path.wstring();
    command_line = L"\"" + application + L"\" " + arguments(kind, install_mode_, path.wstring());
  }

  // A recording may have started during the download.
  if (auto go_on = before_commit(); !go_on) {
    DeleteFileW(path.c_str());
    return go_on;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    const DWORD error = GetLastError();
    DeleteFileW(path.c_str());
    return unexpected(windows_error("Could not start the installer", error));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The installer replaces this program's files: end now, as a clean exit.
  std::fflush(nullptr);
  std::exit(0);
}

expected<void, std::string> WindowsInstallerRunner::restart() {
  // The installer has taken over by the time this could run.
  return {};
}

}  // namespace quillmark
