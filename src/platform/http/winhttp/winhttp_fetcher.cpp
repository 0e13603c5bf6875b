/*
 * Fetches an https URL with blocking WinHTTP calls and hands the body to a sink piece by piece.
 * One deadline, fixed at the start, is turned into fresh timeouts before the send, the wait for
 * headers and each read, so no step gets more than what is left. An optional trust object is asked
 * twice: before the send, and again once the headers are in but before any body is read. Failures
 * come back as sentences that carry the URL, except the sink's own errors, which pass through
 * unchanged.
 */
#include "platform/http/winhttp/winhttp_fetcher.hpp"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/page_texts.hpp"
#include "common/utf16.hpp"
#include "platform/http/winhttp/system_message.hpp"

namespace quillmark {
namespace {

using Clock = std::chrono::steady_clock;

struct InternetDeleter {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

// WinHTTP says ERROR_WINHTTP_TIMEOUT; Wine's passes the socket's own on.
bool is_timeout(DWORD code) {
  return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
}

// WinHTTP's own errors, worded here: its message table is not on every
// system (Wine has none), and the user should read the same everywhere.
std::string describe(DWORD code, DWORD secure_failure) {
  // For the two general TLS codes the flags collected by the callback pick a more exact wording.
  // The nested calls pass 0 and a specific code, so they end after one step. Several flags may be
  // set at once; the first match wins, so a wrong host name is reported ahead of an expired date.
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "the server did not answer in time";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was lost";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer is not valid HTTP";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "the server redirected to an address that is not https";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return "the address is not a valid https URL";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "the server's certificate is for another host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "the server's certificate is not from a trusted authority";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate has been revoked";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "the server's certificate is not valid";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      // The status callback tells what was wrong with the certificate.
      if ((secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) != 0U) {
        return describe(ERROR_WINHTTP_SECURE_CERT_CN_INVALID, 0);
      }
      if ((secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0U) {
        return describe(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, 0);
      }
      if ((secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) != 0U) {
        return describe(ERROR_WINHTTP_SECURE_INVALID_CA, 0);
      }
      if ((secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) != 0U) {
        return describe(ERROR_WINHTTP_SECURE_CERT_REVOKED, 0);
      }
      return "the secure connection failed";
    default:
      return windows_system_message(code);
  }
}

// The context is the address of get_to's secure_failure, given to WinHttpSendRequest. Events
// without a context or with too little data are ignored, which leaves the flags at 0 and the
// wording general.
void CALLBACK note_secure_failure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                                  DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && information != nullptr &&
      length >= sizeof(DWORD)) {
    *reinterpret_cast<DWORD*>(context) = *static_cast<const DWORD*>(information);
  }
}

// The result lies between 1 and cap. With 12.5 seconds left, a cap of 30000 gives 12500 and a cap
// of 5000 gives 5000. A deadline already past gives 1, not 0, because WinHTTP takes a timeout of 0
// to mean no limit.
DWORD milliseconds_until(Clock::time_point at, DWORD cap) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 1, cap));
}

// Each blocking step may take no longer than its own limit, nor run past
// the deadline of the whole answer.
void bound_timeouts(HINTERNET request, Clock::time_point give_up_at) {
  // One step limit serves name resolution, connecting and sending; the longer one is for
  // receiving.
  const DWORD step = milliseconds_until(give_up_at, 30000);
  DWORD silence = milliseconds_until(give_up_at, 60000);
  WinHttpSetTimeouts(request, static_cast<int>(step), static_cast<int>(step),
                     static_cast<int>(step), static_cast<int>(silence));
  // The wait for the answer's headers has an option of its own, apart from the receive timeout
  // above, so it needs the same bound.
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &silence, sizeof silence);
}

}  // namespace

expected<long, std::string> WinHttpFetcher::get_to(const std::string& url, std::string_view accept,
                                                   const FetchLimits& limits,
                                                   const BodySink& sink) const {
  const std::size_t max_bytes = limits.max_bytes;
  // Taken once, before any network work, so time spent in early steps shortens what later ones may
  // use.
  const auto give_up_at = Clock::now() + limits.deadline;
  const std::string failed = std::string(kFetchFailedPrefix) + url + ": ";
  // Declared before the request handle, so it is destroyed after it: the callback writes through
  // its address while the request lives.
  DWORD secure_failure = 0;
  // The 250 ms margin allows for a timeout that fires slightly early. With a 10 second deadline, a
  // timeout at 9.8 seconds is reported as the deadline, while one at 5 seconds is described as a
  // plain timeout.
  const auto fail_with = [&](DWORD code) {
    // A step cut short by the deadline is the deadline's doing.
    if (is_timeout(code) && Clock::now() + std::chrono::milliseconds(250) >= give_up_at) {
      return unexpected(fetch_deadline_message(url, limits.deadline));
    }
    return unexpected(failed + describe(code, secure_failure) + ".");
  };
  // To be called directly after the step that failed, as a further system call may replace the
  // thread's last error.
  const auto fail_last = [&] { return fail_with(GetLastError()); };

  std::wstring wide_url = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into wide_url instead of a copy. The
  // pieces are not null-terminated, so they are copied out below by pointer and length, and
  // wide_url has to stay unchanged until then.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
    return fail_last();
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return unexpected(failed + "only https is allowed.");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                            std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  Internet session(WinHttpOpen(L"Quillmark updater", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail_last();
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  // Added only when the SDK headers define the flag; TLS 1.2 is the lowest version asked for
  // either way.
  protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
  WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);

  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail_last();
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      WINHTTP_FLAG_SECURE));
  if (!request) return fail_last();
  // Redirects are followed, but never from https to http.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  // This and the callback must be in place before the send, since redirects and the TLS handshake
  // happen inside the calls that follow.
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  WinHttpSetStatusCallback(request.get(), note_secure_failure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                           0);
  if (trust_) {
    // A refusal here returns before anything has been sent.
    if (auto ready = trust_->before_send(request.get()); !ready)
      return unexpected(failed + ready.error() + ".");
  }

  const std::wstring headers = L"Accept: " + widen(accept) + L"\r\n";
  bound_timeouts(request.get(), give_up_at);
  // The last argument becomes the context that note_secure_failure receives.
  if (!WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, 0,
                          reinterpret_cast<DWORD_PTR>(&secure_failure))) {
    return fail_last();
  }
  // Sending has used up some of the time, so the limits are worked out again.
  bound_timeouts(request.get(), give_up_at);
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail_last();
  if (trust_) {
    if (auto trusted = trust_->check_server(request.get()); !trusted) {
      return unexpected(failed + trusted.error() + ".");
    }
  }

  DWORD status = 0;
  DWORD status_size = sizeof status;
  // The number flag has the status written as a DWORD instead of text. Its value is not judged
  // here: a 404 is returned like a 200, with its body given to the sink, and the caller decides.
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return fail_last();
  }
  std::size_t received = 0;

  // Read what has arrived, as it arrives: a read asked for more would wait
  // for it, and a server that trickles would hold the deadline off.
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    // Needed besides the timeouts: a server sending a few bytes at a time would satisfy every
    // single read and still go on past the deadline.
    if (Clock::now() >= give_up_at) return unexpected(fetch_deadline_message(url, limits.deadline));
    bound_timeouts(request.get(), give_up_at);
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available)) return fail_last();
    if (available == 0) break;
    // Checked before the read, so the sink is never handed more than max_bytes. With a limit of
    // 100 and 90 received, 10 more are accepted and 11 are refused.
    if (received + available > max_bytes) {
      return unexpected(failed + "the answer is larger than " + std::to_string(max_bytes) +
                        " bytes.");
    }
    DWORD read = 0;
    // More may be waiting than the chunk holds: of 100000 bytes, 65536 are read now and the rest
    // on later passes.
    const DWORD wanted = std::min(available, static_cast<DWORD>(chunk.size()));
    if (!WinHttpReadData(request.get(), chunk.data(), wanted, &read)) return fail_last();
    if (read == 0) break;
    received += read;
    // The span points into the chunk, which the next read overwrites, so a sink must use or copy
    // the bytes before it returns.
    if (auto taken = sink(std::span(chunk).first(read)); !taken)
      return unexpected(std::move(taken.error()));
  }

  // A body cut short of its announced length is not an answer.
  wchar_t length_text[32] = {};
  DWORD length_size = sizeof length_text;
  // An answer without this header, such as a chunked one, skips the comparison. With it, 600 bytes
  // received of 1000 announced is an error, although the sink has already had those 600.
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                          length_text, &length_size, WINHTTP_NO_HEADER_INDEX)) {
    const unsigned long long announced = std::wcstoull(length_text, nullptr, 10);
    if (announced != received) {
      return unexpected(failed + "the transfer ended after " + std::to_string(received) + " of " +
                        std::to_string(announced) + " bytes.");
    }
  }
  return static_cast<long>(status);
}

}  // namespace quillmark
