// Another process's view of a file the program has open, for the Wine tests:
//   share_probe read PATH    reads the whole file, prints how many bytes
//   share_probe write PATH   opens it for writing (writes nothing)
//   share_probe delete PATH  deletes it
// The opens allow every kind of sharing themselves, so each succeeds exactly
// when the program's own handle allows it. Exit status 0, or 1 with the
// system's error code on stderr.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string_view>

namespace {

int failed(const char* what) {
  std::fprintf(stderr, "%s failed: error %lu\n", what, static_cast<unsigned long>(GetLastError()));
  return 1;
}

HANDLE open_shared(const wchar_t* path, DWORD access) {
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 3) {
    std::fprintf(stderr, "usage: share_probe read|write|delete PATH\n");
    return 2;
  }
  const std::wstring_view action = argv[1];
  const wchar_t* path = argv[2];
  if (action == L"read") {
    const HANDLE file = open_shared(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) return failed("open for reading");
    unsigned long long total = 0;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) total += got;
    CloseHandle(file);
    std::printf("%llu\n", total);
    return 0;
  }
  if (action == L"write") {
    const HANDLE file = open_shared(path, GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) return failed("open for writing");
    CloseHandle(file);
    return 0;
  }
  if (action == L"delete") {
    if (DeleteFileW(path) == 0) return failed("delete");
    return 0;
  }
  std::fprintf(stderr, "unknown action\n");
  return 2;
}
