#include "platform/http/winhttp/winhttp_fetcher.hpp"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <vector>

#include "common/page_texts.hpp"

namespace quillmark {
namespace {

struct InternetDeleter {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// WinHTTP's own errors live in winhttp.dll's message table, the rest in the system's.
std::string describe(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                                nullptr);
  std::string message;
  if (length > 0 && text != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    message.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size, nullptr, nullptr);
  }
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.' ||
                              message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

expected<HttpResponse, std::string> WinHttpFetcher::get(const std::string& url, std::string_view accept,
                                                        const FetchLimits& limits) const {
  const std::size_t max_bytes = limits.max_bytes;
  const auto give_up_at = std::chrono::steady_clock::now() + limits.deadline;
  const std::string failed = std::string(kFetchFailedPrefix) + url + ": ";
  const auto fail_last = [&failed] { return unexpected(failed + describe(GetLastError()) + "."); };

  std::wstring wide_url = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) return fail_last();
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return unexpected(failed + "only https is allowed.");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                            std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  Internet session(WinHttpOpen(L"Quillmark updater", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail_last();
  // Give up on a server that stops answering rather than hang the task for good.
  WinHttpSetTimeouts(session.get(), 30000, 30000, 30000, 60000);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
  WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);

  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail_last();
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) return fail_last();
  // Redirects are followed, but never from https to http.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);

  const std::wstring headers = L"Accept: " + widen(accept) + L"\r\n";
  if (!WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return fail_last();
  }

  HttpResponse response;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
    return fail_last();
  }
  response.status = static_cast<long>(status);

  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read)) return fail_last();
    if (read == 0) break;
    // A server that trickles bytes never trips the receive timeout.
    if (std::chrono::steady_clock::now() >= give_up_at) {
      return unexpected(fetch_deadline_message(url, limits.deadline));
    }
    if (response.body.size() + read > max_bytes) {
      return unexpected(failed + "the answer is larger than " + std::to_string(max_bytes) + " bytes.");
    }
    response.body.insert(response.body.end(), chunk.begin(), chunk.begin() + read);
  }

  // A body cut short of its announced length is not an answer.
  wchar_t length_text[32] = {};
  DWORD length_size = sizeof length_text;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                          &length_size, WINHTTP_NO_HEADER_INDEX)) {
    const unsigned long long announced = wcstoull(length_text, nullptr, 10);
    if (announced != response.body.size()) {
      return unexpected(failed + "the transfer ended after " + std::to_string(response.body.size()) + " of " +
                        std::to_string(announced) + " bytes.");
    }
  }
  return response;
}

}  // namespace quillmark
