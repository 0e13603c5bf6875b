/*
 * Downloads an update into a private folder, checks it there, starts it as an installer and ends
 * this program so that its files can be replaced. package_kind first decides from the registry
 * whether the running copy is the installed one. create_package_file then makes the folder and a
 * WindowsPackageFile, which is filled by append, sealed by commit and read through read_at.
 * install needs that same object after its commit: it verifies, asks before_commit, starts the
 * process and does not return on success. Until then, destroying the object removes the folder;
 * what a started installer leaves behind is for remove_stale_files.
 */
#include "platform/install/windows/windows_installer_runner.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "common/page_texts.hpp"
#include "common/utf16.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

// Windows has two values for "no handle", and unique_ptr knows only nullptr. The other one,
// INVALID_HANDLE_VALUE, counts as set for unique_ptr, so it is filtered out here and must be
// tested for after each CreateFileW.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// For the SID text and the security descriptor, which Windows allocates and expects back through
// LocalFree.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

std::string narrow(std::wstring_view text) {
  // WideCharToMultiByte treats a length of 0 as an error.
  if (text.empty()) return {};
  // The first call only measures, the second converts. The length is passed explicitly, so no
  // terminator is counted: a single "é" gives a size of 2.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string os_message(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to memory of its own, hence the cast of the
  // address of `text`. IGNORE_INSERTS leaves placeholders such as %1 as they are, since there are
  // no arguments to fill them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? narrow({text, length}) : std::string();
  if (text != nullptr) LocalFree(text);
  // The callers add their own full stop: "Access is denied.\r\n" becomes "Access is denied".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

// GetLastError() must be passed directly or saved at once, because later calls may change it.
unexpected<std::string> failure(const std::string& what, DWORD code) {
  return unexpected(std::string(kInstallFailedPrefix) + what + ": " + os_message(code) + ".");
}

// 16 random bytes give 32 hexadecimal digits, high half first: 175 is 10 * 16 + 15 and becomes
// "af". Such a name needs no escaping in a path or on a command line.
expected<std::wstring, DWORD> random_name() {
  unsigned char bytes[16] = {};
  // The result is an NTSTATUS, negative on failure, and not a last-error code; a general error
  // stands in for it.
  if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
    return unexpected(static_cast<DWORD>(ERROR_GEN_FAILURE));
  }
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring name;
  for (const unsigned char b : bytes) {
    name += kHex[b >> 4U];
    name += kHex[b & 15U];
  }
  return name;
}

// Access for this user and the system only (Windows Installer reads an MSI
// as the system), none inherited from the parent: nothing else may place,
// change or read what waits here.
expected<std::wstring, DWORD> private_folder_sddl() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token))
    return unexpected(GetLastError());
  const Handle token(raw_token);
  DWORD size = 0;
  // This call is expected to fail; it only reports the size needed.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return unexpected(GetLastError());
  }
  wchar_t* sid = nullptr;
  // The SID lies in `buffer`, behind the TOKEN_USER structure that points to it, so `buffer` has
  // to live until the conversion is done.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    return unexpected(GetLastError());
  }
  const std::unique_ptr<void, LocalFreer> owned(sid);
  // D:P is an access list that takes nothing from the parent. Both entries allow (A) full access
  // (FA), passed on to files and subfolders (OICI): the first to this user's SID, the second to
  // the local system (SY).
  return L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
}

// A new folder under `parent`, private to this user, made by this call
// (never one that was there before).
expected<fs::path, std::string> make_private_folder(const fs::path& parent) {
  std::error_code made;
  // The parent gets ordinary permissions; only the folder made below carries the private
  // descriptor.
  fs::create_directories(parent, made);
  if (made) {
    return unexpected(std::string(kInstallFailedPrefix) + narrow(parent.wstring()) + ": " +
                      made.message() + ".");
  }
  const auto sddl = private_folder_sddl();
  if (!sddl) return failure("could not describe a private folder", sddl.error());
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &raw,
                                                            nullptr)) {
    return failure("could not describe a private folder", GetLastError());
  }
  // Owns what `raw` points to until the function returns, since `attributes` still refers to it in
  // CreateDirectoryW.
  const std::unique_ptr<void, LocalFreer> descriptor(raw);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, raw, FALSE};
  const auto name = random_name();
  if (!name) return failure("could not make a random name", name.error());
  const fs::path folder = parent / *name;
  // An existing name makes this fail, so success means that the folder is new. The access list is
  // applied as it is created, leaving no moment with wider access.
  if (!CreateDirectoryW(folder.c_str(), &attributes)) {
    return failure(narrow(folder.wstring()), GetLastError());
  }
  return folder;
}

// A package downloaded into a private folder of its own: written under a
// temporary name, then renamed to the name the installer runs from. The
// folder and what is in it go unless the installer was started.
class WindowsPackageFile final : public PackageFile {
 public:
  // Takes over the open writing handle; `held_` stays empty until commit.
  WindowsPackageFile(fs::path folder, fs::path partial, fs::path path, Handle writing)
      : folder_(std::move(folder)),
        partial_(std::move(partial)),
        path_(std::move(path)),
        writing_(std::move(writing)) {}
  WindowsPackageFile(const WindowsPackageFile&) = delete;
  WindowsPackageFile& operator=(const WindowsPackageFile&) = delete;
  ~WindowsPackageFile() override {
    // Both handles were opened without sharing deletion, so the file could not be removed while
    // one of them is open.
    writing_.reset();
    held_.reset();
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  expected<void, std::string> append(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      // WriteFile counts in 32 bits, so a piece is capped at 16 MiB: 40 MiB go out as 16, 16 and
      // 8.
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 24U));
      DWORD wrote = 0;
      if (!WriteFile(writing_.get(), bytes.data(), chunk, &wrote, nullptr))
        return failure(narrow(partial_.wstring()), GetLastError());
      bytes = bytes.subspan(wrote);
    }
    return {};
  }

  // From here until the installer has started, the held handle lets others
  // read the file but not write, rename or delete it: what is checked is
  // what runs. (A handle open for writing would keep the installer from
  // starting, hence the second open.)
  expected<void, std::string> commit() override {
    const std::string shown = narrow(path_.wstring());
    if (!FlushFileBuffers(writing_.get())) return failure(shown, GetLastError());
    // Closed before the move, because this handle shares nothing and would make the rename fail.
    writing_.reset();
    // WRITE_THROUGH makes the call return only once the move has reached the disk.
    if (!MoveFileExW(partial_.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH))
      return failure(shown, GetLastError());
    held_.reset(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (held_.get() == INVALID_HANDLE_VALUE) {
      // Left in place, the invalid value would count as a handle in read_at; after release `held_`
      // is empty again.
      static_cast<void>(held_.release());
      return failure(shown, GetLastError());
    }
    return {};
  }

  expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                             std::span<std::uint8_t> into) const override {
    // The writing handle serves reads before commit (it was opened for reading too), the held one
    // afterwards.
    HANDLE file = held_ ? held_.get() : writing_.get();
    // The offset is passed in two halves: 4 GiB + 16 becomes OffsetHigh 1 and Offset 16.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    // At most 16 MiB a call, so a caller that wants more has to ask again.
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(into.size(), std::size_t{1} << 24U));
    DWORD read = 0;
    if (!ReadFile(file, into.data(), chunk, &read, &at)) {
      const DWORD error = GetLastError();
      // With an explicit offset, reading at the end of the file is reported as an error. It is
      // turned into a count of 0, as pread gives on Linux.
      if (error == ERROR_HANDLE_EOF) return std::size_t{0};
      return failure(narrow(path_.wstring()), error);
    }
    return static_cast<std::size_t>(read);
  }

  const fs::path& folder() const { return folder_; }
  const fs::path& path() const { return path_; }
  // The installer runs from the folder; the next start clears it away.
  void keep() { folder_.clear(); }

 private:
  // Removed with its content by the destructor; empty once keep was called.
  fs::path folder_;
  fs::path partial_;
  fs::path path_;
  // Open from creation to commit, shared with nobody.
  Handle writing_;
  Handle held_;
};

// Arguments for each install mode: msiexec's own switches for an MSI; the
// release installer's /P (passive: progress only) and /S (silent) for NSIS.
std::wstring arguments(PackageKind kind, const std::string& mode, const std::wstring& path) {
  // "passive" with C:\a.msi gives: /i "C:\a.msi" /passive /norestart. An unknown mode adds no
  // switch, which leaves msiexec its full interface; /norestart keeps it from restarting the
  // computer.
  if (kind == PackageKind::WindowsMsi) {
    std::wstring args = L"/i \"" + path + L"\"";
    if (mode == "passive") args += L" /passive";
    if (mode == "quiet") args += L" /quiet";
    if (mode == "basicUi") args += L" /qb";
    return args + L" /norestart";
  }
  if (mode == "passive") return L"/P";
  if (mode == "quiet") return L"/S";
  // "basicUi" has no counterpart here and, like an unknown mode, runs the installer with its
  // normal windows.
  return L"";
}

// Whether two paths name the same folder, however each is spelled (case,
// short names, a trailing separator).
bool same_folder(const fs::path& a, const fs::path& b) {
  const auto identity = [](const fs::path& path, BY_HANDLE_FILE_INFORMATION& info) {
    // BACKUP_SEMANTICS is required to open a folder at all. Reading attributes and sharing
    // everything keeps this from getting in the way of other programs.
    const Handle folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return folder.get() != INVALID_HANDLE_VALUE && GetFileInformationByHandle(folder.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  // Volume serial number and file index together identify a folder. If either path cannot be
  // opened the answer is false, so a missing folder matches nothing.
  return identity(a, first) && identity(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

fs::path WindowsInstallerRunner::running_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut off and the returned length equals the buffer size. The
    // buffer then doubles, 260, 520, 1040 and so on, until the length is smaller. Failure gives an
    // empty path.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

fs::path WindowsInstallerRunner::default_updates_dir(const fs::path& app_local_data_dir) {
  return app_local_data_dir / "updates";
}

// Removes whatever is in the updates folder, without looking at name, age or lock, so nothing else
// may be kept there. What cannot be deleted, such as an installer that is still running, is
// skipped and tried again at the next call.
void WindowsInstallerRunner::remove_stale_files() const {
  std::error_code error;
  fs::directory_iterator entries(installation_.updates_dir, error);
  if (error) return;
  for (const auto& entry : entries) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

// Accepts only the copy that this user's uninstall entry points to: the entry must exist, and its
// InstallLocation must be the folder of the running executable. Another copy gets a message naming
// the installed one. Success means the NSIS kind; MSI is not chosen here.
expected<PackageKind, std::string> WindowsInstallerRunner::package_kind() const {
  const std::string exe = narrow(installation_.executable.wstring());
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                           widen(installation_.identifier);
  DWORD size = 0;
  // Without a buffer the call only reports the size, in bytes and including the terminator.
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                   nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return unexpected(std::string(kInstallCannotUpdatePrefix) + exe + " was not installed by the " +
                      installation_.product_name +
                      " installer. Install the new version with its installer.");
  }
  std::wstring location(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                   location.data(), &size) != ERROR_SUCCESS) {
    // The value may have changed or gone since it was measured; empty, it is refused below.
    location.clear();
  }
  // Drops the terminator and anything after it: "C:\App" is reported as 14 bytes, makes a string
  // of 7 and ends with 6.
  location.resize(std::wcslen(location.c_str()));
  if (location.empty() || !same_folder(location, installation_.executable.parent_path())) {
    return unexpected(
        std::string(kInstallCannotUpdatePrefix) + exe + " is not the installed copy of " +
        installation_.product_name + " (that one is in " + narrow(location) +
        "). Update the installed copy, or install the new version with its installer.");
  }
  return PackageKind::WindowsNsis;
}

// The second argument is ignored, because the file gets a random name. The extension follows the
// kind.
expected<std::unique_ptr<PackageFile>, std::string> WindowsInstallerRunner::create_package_file(
    PackageKind kind, const std::string&) {
  if (kind != PackageKind::WindowsNsis && kind != PackageKind::WindowsMsi) {
    return unexpected(std::string(kPackageContentWrongPrefix) +
                      content_description(PackageKind::WindowsNsis) + ".");
  }
  if (installation_.updates_dir.empty()) {
    return unexpected(
        std::string(kInstallFailedPrefix) +
        "no folder to keep the download in (the local application-data folder is unknown).");
  }
  auto folder = make_private_folder(installation_.updates_dir);
  if (!folder) return unexpected(folder.error());
  // Until the WindowsPackageFile exists nothing else would remove the folder. The error text is
  // complete before this runs, so the removal cannot change the code it reports.
  const auto abandon = [&folder](unexpected<std::string> why) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    return why;
  };
  const auto name = random_name();
  if (!name) return abandon(failure("could not make a random name", name.error()));
  const fs::path partial = *folder / (*name + L".partial");
  const fs::path path = *folder / (*name + (kind == PackageKind::WindowsMsi ? L".msi" : L".exe"));
  // CREATE_NEW fails if the name exists, and the share mode of 0 keeps others out while the
  // download is written.
  Handle writing(CreateFileW(partial.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (writing.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    static_cast<void>(writing.release());
    return abandon(failure(narrow(partial.wstring()), error));
  }
  return std::make_unique<WindowsPackageFile>(*folder, partial, path, std::move(writing));
}

expected<void, std::string> WindowsInstallerRunner::install(const VerifiedPackage& package,
                                                            const Verify& verify,
                                                            const BeforeCommit& before_commit) {
  const PackageKind kind = package.kind;
  if (kind != PackageKind::WindowsNsis && kind != PackageKind::WindowsMsi) {
    return unexpected(std::string(kPackageContentWrongPrefix) +
                      content_description(PackageKind::WindowsNsis) + ".");
  }
  // The path, the folder and keep belong to this class, so a PackageFile of another type cannot be
  // installed here.
  auto* staged = dynamic_cast<WindowsPackageFile*>(&package.file);
  if (staged == nullptr) {
    return unexpected(std::string(kInstallFailedPrefix) +
                      "the package was not downloaded by this installer.");
  }
  const fs::path& path = staged->path();
  const fs::path folder = staged->folder();
  // commit must have run, as `path` names no file before it. The bytes are read through the held
  // handle, which stays open past CreateProcessW, so they cannot change between this check and the
  // start.
  if (auto verified = verify(*staged); !verified) return verified;

  std::wstring application = path.wstring();
  // An MSI is not a program; msiexec opens it. Its full path comes from the system directory, so
  // no search can find another file of that name.
  if (kind == PackageKind::WindowsMsi) {
    wchar_t system_dir[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return failure("could not find msiexec", GetLastError());
    application = std::wstring(system_dir, length) + L"\\msiexec.exe";
  }
  // Not const, because CreateProcessW may write into the command line. The application's path is
  // quoted, as it may contain spaces.
  std::wstring command_line =
      L"\"" + application + L"\" " + arguments(kind, installation_.install_mode, path.wstring());

  // A recording may have started during the download.
  if (auto go_on = before_commit(); !go_on) return go_on;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    return failure("could not start the installer", GetLastError());
  }
  // Closing these does not end the installer; it only gives up this program's references to it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Only after a successful start: on the earlier returns the folder still goes with the package.
  staged->keep();

  // The installer replaces this program's files, and waits for it to end.
  if (installation_.exit_cleanup) installation_.exit_cleanup();
  // ExitProcess does not unwind the stack, so destructors of objects in the calling functions do
  // not run. Cleanup that must happen belongs in exit_cleanup; buffered C streams are written out
  // here.
  std::fflush(nullptr);
  ExitProcess(0);
}

}  // namespace quillmark
