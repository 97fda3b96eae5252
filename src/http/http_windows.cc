// The Windows client: WinHTTP in asynchronous mode. The caller's thread
// starts each step (send, write, receive, read) and waits on an event for
// its completion, looking at cancellation and our own time limits between
// short waits. A request called off is closed and abandoned at once rather
// than waited for (closing a handle does not abort a pending receive on
// every WinHTTP): the state its callbacks touch, buffers included, lives
// until WinHTTP reports that the handle is gone.
//
// Redirects are never followed by WinHTTP; Do follows them itself only as
// the Options allow, and never from https down to http. Proxies come from
// the environment first and else from the machine's WinHTTP settings
// (transport.h): the proxy `netsh winhttp set proxy` sets, else the one the
// Internet settings name or find automatically (WPAD, a PAC address). A
// failure through a proxy names the proxy and what it answered.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// windows.h first: winhttp.h relies on its types.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/gofmt.h"
#include "http/client.h"
#include "http/transport.h"
#include "http/url.h"
#include "http/winhttp_reason.h"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting request looks at cancellation and its time limits.
constexpr DWORD kPollMs = 10;
// The piece of a body written or read in one step.
constexpr size_t kChunk = 64 * 1024;

std::wstring wide(std::string_view s) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view s) {
  if (s.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<Failure> WinHttpFailure(uint32_t code, uint32_t flags) {
  const bool secure = code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
                      code == ERROR_WINHTTP_SECURE_INVALID_CERT || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
                      code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID || code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
                      code == ERROR_WINHTTP_SECURE_CERT_REVOKED || code == ERROR_WINHTTP_SECURE_CERT_REV_FAILED ||
                      code == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE;
  if (secure && flags != 0) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return Failure::kCertUnknownIssuer;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return Failure::kCertRevoked;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return Failure::kCertExpired;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return Failure::kCertWrongHost;
    if (flags & (WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT | WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE |
                 WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED))
      return Failure::kCertInvalid;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) return Failure::kHandshake;
  }
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case 11001:  // WSAHOST_NOT_FOUND
      return Failure::kNameNotResolved;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case 10061:  // WSAECONNREFUSED
      return Failure::kRefused;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case 10054:  // WSAECONNRESET
      return Failure::kReset;
    case ERROR_WINHTTP_SECURE_INVALID_CA: return Failure::kCertUnknownIssuer;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return Failure::kCertRevoked;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return Failure::kCertExpired;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return Failure::kCertWrongHost;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_FAILURE:
      return Failure::kCertInvalid;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return Failure::kHandshake;
  }
  return std::nullopt;
}

std::string WinHttpReason(uint32_t code, std::string_view host, uint32_t flags) {
  if (auto f = WinHttpFailure(code, flags)) return FailureText(*f, host);
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "i/o timeout";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "malformed HTTP response";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return "the server asks for a client certificate";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "operation was canceled";
    case ERROR_WINHTTP_INVALID_URL: return "invalid URL";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "unsupported protocol scheme";
    case ERROR_WINHTTP_SHUTDOWN: return "the HTTP client is shutting down";
    case ERROR_WINHTTP_RESEND_REQUEST: return "the server asked for the request to be sent again";
    case ERROR_WINHTTP_HEADER_NOT_FOUND: return "a reply header is missing";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "the redirect failed";
    // Winsock's codes (WSAENETDOWN on), as WinHTTP hands them on.
    case 10050: return "network is down";
    case 10051: return "network is unreachable";
    case 10052: return "network dropped connection on reset";
    case 10053: return "software caused connection abort";
    case 10060: return "i/o timeout";
    case 10064: return "host is down";
    case 10065: return "no route to host";
    case 11002: return "temporary failure in name resolution";
  }
  return fmt::format("WinHTTP error {}", code);
}

namespace {

// What one asynchronous step reported.
struct Step {
  DWORD status = 0;  // the callback's status
  DWORD bytes = 0;   // read or written
  DWORD error = 0;   // of a failed step
};

// The state WinHTTP's callbacks share with the caller. The request handle's
// context holds one reference until the handle closes, so an abandoned
// request never touches freed memory.
struct Shared {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::mutex mu;
  Step step;
  bool done = false;
  DWORD secureFlags = 0;  // what WINHTTP_CALLBACK_STATUS_SECURE_FAILURE said, if it came
  std::vector<char> buf = std::vector<char>(kChunk);  // the pending write's or read's bytes
  ~Shared() {
    if (event) CloseHandle(event);
  }
};
using Holder = std::shared_ptr<Shared>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* holder = reinterpret_cast<Holder*>(context);
  if (!holder) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete holder;
    return;
  }
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE) {
    // Comes before the request's error and says what the certificate
    // check found; the error itself only says that it failed.
    Shared& s = **holder;
    std::lock_guard lk(s.mu);
    s.secureFlags |= info && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
    return;
  }
  Step st{status, 0, 0};
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: st.bytes = length; break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: st.bytes = info ? *static_cast<DWORD*>(info) : 0; break;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE: st.bytes = info ? *static_cast<DWORD*>(info) : 0; break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      st.error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default: return;
  }
  Shared& s = **holder;
  {
    std::lock_guard lk(s.mu);
    s.step = st;
    s.done = true;
  }
  SetEvent(s.event);
}

// One exchange: a request handle, the limits it runs under and the text its
// errors start with.
class Exchange {
 public:
  Exchange(const Request& req, const Options& opts, std::string shown)
      : req_(req), opts_(opts), prefix_(fmt::format("{} {}", GoMethod(req.method), base::Quote(shown))) {}
  ~Exchange() { close(); }

  base::Error Fail(const std::string& why) const { return base::Error(prefix_ + ": " + why); }
  // The WinHTTP error code of the last failed step, 0 when none failed.
  DWORD lastCode() const { return lastCode_; }
  // The reason for code, for the host this request went to.
  std::string Reason(DWORD code, DWORD secureFlags = 0) const { return WinHttpReason(code, host_, secureFlags); }

  // Opens the connection and request handles for url in session; proxy,
  // when set, is the proxy address whose user and password to send.
  std::optional<base::Error> Open(HINTERNET session, const Url& url, const Url* proxy);
  // Runs the exchange to the end of the reply body.
  base::Result<Response> Run();

 private:
  std::optional<base::Error> stopReason() const;
  // Waits for the pending step; an error when it failed or was called off.
  base::Result<Step> await();
  // Fails with the last error of a call that returned FALSE at once.
  base::Error lastError() {
    lastCode_ = GetLastError();
    return Fail(Reason(lastCode_));
  }
  base::Outcome send();
  base::Outcome readHeaders(Response* resp);
  base::Outcome readBody(Response* resp);
  base::Outcome whole(const Response& resp, uint64_t got) const;
  void close();

  const Request& req_;
  const Options& opts_;
  std::string prefix_;
  Holder shared_ = std::make_shared<Shared>();
  HINTERNET connect_ = nullptr;
  HINTERNET request_ = nullptr;
  Clock::time_point start_ = Clock::now();
  bool bodyDone_ = false;
  Clock::time_point bodyDoneAt_;
  bool headersDone_ = false;
  std::optional<Url> proxyUser_;
  DWORD lastCode_ = 0;
  std::string host_;   // the host name the request goes to
  std::string basic_;  // "Basic ..." for an address with user and password
};

std::optional<base::Error> Exchange::stopReason() const {
  if (auto c = req_.cancelled ? req_.cancelled() : std::nullopt) return base::WrapAs(*c, prefix_ + ": " + c->Message());
  Clock::time_point now = Clock::now();
  if (opts_.timeout.count() > 0 && now - start_ >= opts_.timeout)
    return base::WrapAs(ErrTimeout, prefix_ + ": timeout exceeded after " + base::FormatDuration(opts_.timeout));
  if (opts_.responseHeaderTimeout.count() > 0 && bodyDone_ && !headersDone_ &&
      now - bodyDoneAt_ >= opts_.responseHeaderTimeout)
    return base::WrapAs(ErrTimeout, prefix_ + ": timeout awaiting response headers");
  return std::nullopt;
}

base::Result<Step> Exchange::await() {
  Shared& s = *shared_;
  for (;;) {
    WaitForSingleObject(s.event, kPollMs);
    {
      std::lock_guard lk(s.mu);
      if (s.done) {
        s.done = false;
        if (s.step.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
          lastCode_ = s.step.error;
          return base::Fail(Fail(Reason(s.step.error, s.secureFlags)));
        }
        return s.step;
      }
    }
    if (auto e = stopReason()) {
      close();  // abandoned: the callbacks keep their own reference
      return base::Fail(*e);
    }
  }
}

std::optional<base::Error> Exchange::Open(HINTERNET session, const Url& url, const Url* proxy) {
  host_ = url.Hostname();
  if (proxy && proxy->hasUser) proxyUser_ = *proxy;
  // As the Linux build does, an address's user and password go as Basic
  // credentials (WinHTTP would drop them).
  if (url.hasUser) basic_ = "Basic " + base::Base64Encode(url.user + ":" + url.password);
  std::string port = url.Port();
  INTERNET_PORT n = url.scheme == "https" ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (!port.empty()) n = static_cast<INTERNET_PORT>(std::atoi(port.c_str()));
  connect_ = WinHttpConnect(session, wide(url.Hostname()).c_str(), n, 0);
  if (!connect_) return lastError();

  std::string target = url.path.empty() ? "/" : url.path;
  if (!url.rawQuery.empty() || url.forceQuery) target += "?" + url.rawQuery;
  // The address is sent as written: it is escaped already.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (url.scheme == "https") flags |= WINHTTP_FLAG_SECURE;
  request_ = WinHttpOpenRequest(connect_, wide(req_.method).c_str(), wide(target).c_str(), nullptr,
                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!request_) return lastError();

  auto* holder = new Holder(shared_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
  if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    delete holder;
    return lastError();
  }
  WinHttpSetStatusCallback(request_, onStatus,
                           WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                               WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                           0);

  DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  // Limits on the handle itself, so that even an abandoned request ends;
  // the exchange's own limits are checked while it is awaited. Every phase
  // gets one, always: WinHTTP's own defaults (a 30-second receive) would
  // otherwise end a slow reply the request's limits still allow. The
  // longest limit the request has bounds each phase; without any, none does.
  base::Duration limit = opts_.timeout.count() > 0 ? opts_.timeout : opts_.responseHeaderTimeout;
  int t = 0;  // no limit
  if (limit.count() > 0) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    t = static_cast<int>(std::clamp<long long>(ms, 1, INT32_MAX));
  }
  WinHttpSetTimeouts(request_, t, t, t, t);

  if (proxyUser_) {
    std::wstring user = wide(proxyUser_->user), pass = wide(proxyUser_->password);
    WinHttpSetOption(request_, WINHTTP_OPTION_PROXY_USERNAME, user.data(), static_cast<DWORD>(user.size()));
    WinHttpSetOption(request_, WINHTTP_OPTION_PROXY_PASSWORD, pass.data(), static_cast<DWORD>(pass.size()));
  }
  return std::nullopt;
}

base::Outcome Exchange::send() {
  std::string lines;
  for (const auto& f : req_.headers.Fields()) lines += f.name + ": " + f.value + "\r\n";
  if (!req_.headers.Has("User-Agent")) lines += "User-Agent: ostrel\r\n";
  if (!basic_.empty() && !req_.headers.Has("Authorization")) lines += "Authorization: " + basic_ + "\r\n";
  std::wstring headers = wide(lines);
  DWORD total = req_.hasBody ? static_cast<DWORD>(req_.body.size()) : 0;
  if (req_.hasBody && req_.body.size() > 0xFFFFFFFFu) return base::Fail(Fail("request body too large"));
  if (!WinHttpSendRequest(request_, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, total,
                          reinterpret_cast<DWORD_PTR>(nullptr)))
    return base::Fail(lastError());
  if (auto st = await(); !st) return base::Fail(st.error());

  for (size_t sent = 0; sent < req_.body.size();) {
    size_t n = std::min(kChunk, req_.body.size() - sent);
    // The pending write reads from our own buffer, never the caller's, in
    // case the request is abandoned while it runs.
    std::copy_n(req_.body.data() + sent, n, shared_->buf.data());
    if (!WinHttpWriteData(request_, shared_->buf.data(), static_cast<DWORD>(n), nullptr)) return base::Fail(lastError());
    auto st = await();
    if (!st) return base::Fail(st.error());
    if (st->bytes == 0) return base::Fail(Fail("the request body could not be sent"));
    sent += st->bytes;
    if (req_.onBodyProgress) req_.onBodyProgress(st->bytes);
  }
  bodyDone_ = true;
  bodyDoneAt_ = Clock::now();
  if (req_.hasBody && req_.onBodyProgress) req_.onBodyProgress(0);
  return {};
}

base::Outcome Exchange::readHeaders(Response* resp) {
  if (!WinHttpReceiveResponse(request_, nullptr)) return base::Fail(lastError());
  if (auto st = await(); !st) return base::Fail(st.error());
  headersDone_ = true;

  DWORD code = 0, size = sizeof code;
  if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return base::Fail(Fail(Reason(GetLastError())));
  resp->status = static_cast<int>(code);

  size = 0;
  WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return base::Fail(Fail(Reason(GetLastError())));
  raw.resize(size / sizeof(wchar_t));
  std::string text = narrow(raw);
  // The status line first, then one field a line.
  size_t at = text.find("\r\n");
  while (at != std::string::npos && at + 2 < text.size()) {
    size_t end = text.find("\r\n", at + 2);
    std::string_view line = std::string_view(text).substr(at + 2, end == std::string::npos ? end : end - at - 2);
    at = end;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return std::string(s);
    };
    resp->headers.Add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return {};
}

// A reply that ended before the length it announced: cut, not whole, as the
// Linux build says it.
base::Outcome Exchange::whole(const Response& resp, uint64_t got) const {
  if (req_.method == "HEAD" || resp.status == 204 || resp.status == 304 || resp.status < 200) return {};
  if (!resp.headers.Get("Content-Encoding").empty()) return {};  // the length of what was sent, not of what came
  const std::string announced = resp.headers.Get("Content-Length");
  if (announced.empty() || announced.find_first_not_of("0123456789") != std::string::npos || announced.size() > 18)
    return {};
  const uint64_t want = std::stoull(announced);
  if (got >= want) return {};
  return base::Fail(Fail(fmt::format("transfer closed with {} bytes remaining to read", want - got)));
}

base::Outcome Exchange::readBody(Response* resp) {
  size_t received = 0;
  uint64_t got = 0;  // all the bytes that came, kept or not
  for (;;) {
    // A read asks for no more than has arrived: WinHTTP may otherwise hold
    // a read until it can fill the buffer, so a body that arrives slowly
    // would reach the caller only at its end.
    if (!WinHttpQueryDataAvailable(request_, nullptr)) return base::Fail(lastError());
    auto avail = await();
    if (!avail) return base::Fail(avail.error());
    if (avail->bytes == 0) return whole(*resp, got);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(avail->bytes, kChunk));
    if (!WinHttpReadData(request_, shared_->buf.data(), want, nullptr)) return base::Fail(lastError());
    auto st = await();
    if (!st) return base::Fail(st.error());
    if (st->bytes == 0) return whole(*resp, got);
    got += st->bytes;
    std::string_view data(shared_->buf.data(), st->bytes);
    size_t room = opts_.maxBody - std::min(opts_.maxBody, received);
    std::string_view take = data.substr(0, std::min(data.size(), room));
    received += take.size();
    if (req_.onReplyBody) {
      if (!take.empty() && !req_.onReplyBody(resp->status, take))
        return base::Fail(Fail("the reply body could not be stored"));
    } else {
      resp->body.append(take);
    }
    if (data.size() > room) return {};  // the reply we have is complete enough
  }
}

base::Result<Response> Exchange::Run() {
  Response resp;
  if (auto st = send(); !st) return base::Fail(st.error());
  if (auto st = readHeaders(&resp); !st) return base::Fail(st.error());
  if (auto st = readBody(&resp); !st) return base::Fail(st.error());
  resp.statusText = StatusLine(resp.status);
  return resp;
}

void Exchange::close() {
  if (request_) WinHttpCloseHandle(request_);
  if (connect_) WinHttpCloseHandle(connect_);
  request_ = connect_ = nullptr;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A session per proxy: WinHTTP takes a proxy reliably only when its
// session is opened with it.
HINTERNET openSession(const std::string& proxyHost) {
  std::wstring name = wide(proxyHost);
  HINTERNET s = proxyHost.empty()
                    ? WinHttpOpen(L"ostrel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                    : WinHttpOpen(L"ostrel", WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), L"<local>",
                                  WINHTTP_FLAG_ASYNC);
  if (!s) return nullptr;
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(s, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  // TLS 1.2 or later; a system that does not know 1.3 gets 1.2 alone.
  DWORD tls = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls, sizeof tls)) {
    tls = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &tls, sizeof tls);
  }
  return s;
}

// The machine's proxy for target. `netsh winhttp set proxy` (also "import
// proxy source=ie") sets WinHTTP's default, which comes first; else the
// Internet settings of the running account: a proxy written there, else one
// found automatically (WPAD by DHCP and DNS, or the PAC address written
// there). What automatic detection gives is kept for ten minutes per
// scheme and host, since looking for a WPAD server that is not there takes
// seconds.
std::string machineProxy(const Url& target) {
  WINHTTP_PROXY_INFO info{};
  if (WinHttpGetDefaultProxyConfiguration(&info)) {
    std::string list = info.lpszProxy ? narrow(info.lpszProxy) : "";
    std::string bypass = info.lpszProxyBypass ? narrow(info.lpszProxyBypass) : "";
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !list.empty())
      return FromProxyList(list, bypass, target);
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return "";
  std::string list = ie.lpszProxy ? narrow(ie.lpszProxy) : "";
  std::string bypass = ie.lpszProxyBypass ? narrow(ie.lpszProxyBypass) : "";
  std::wstring pac = ie.lpszAutoConfigUrl ? ie.lpszAutoConfigUrl : L"";
  const bool detect = ie.fAutoDetect;
  for (LPWSTR p : {ie.lpszProxy, ie.lpszProxyBypass, ie.lpszAutoConfigUrl})
    if (p) GlobalFree(p);
  if (!detect && pac.empty()) return list.empty() ? "" : FromProxyList(list, bypass, target);

  static std::mutex mu;
  static std::map<std::string, std::pair<std::string, Clock::time_point>> found;
  const std::string key = target.scheme + "://" + target.host;
  {
    std::lock_guard lk(mu);
    if (auto it = found.find(key); it != found.end() && Clock::now() - it->second.second < std::chrono::minutes(10))
      return it->second.first;
  }
  std::string proxy;
  if (HINTERNET probe = WinHttpOpen(L"ostrel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0)) {
    WINHTTP_AUTOPROXY_OPTIONS opts{};
    if (!pac.empty()) {
      opts.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      opts.lpszAutoConfigUrl = pac.c_str();
    } else {
      opts.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      opts.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    opts.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO got{};
    std::wstring url = wide(target.String());
    if (WinHttpGetProxyForUrl(probe, url.c_str(), &opts, &got)) {
      if (got.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && got.lpszProxy)
        proxy = FromProxyList(narrow(got.lpszProxy), "", target);
      if (got.lpszProxy) GlobalFree(got.lpszProxy);
      if (got.lpszProxyBypass) GlobalFree(got.lpszProxyBypass);
    } else if (!list.empty()) {
      proxy = FromProxyList(list, bypass, target);
    }
    WinHttpCloseHandle(probe);
  }
  std::lock_guard lk(mu);
  found[key] = {proxy, Clock::now()};
  return proxy;
}

// What the proxy answers a tunnel to target: its status, or 0 when it
// cannot be reached (why then says how). WinHTTP tells only that the TLS
// handshake failed when a proxy refuses the tunnel, so the proxy is asked
// once more, directly, to say why.
int askTunnel(const Url& proxy, const Url& target, std::string* why) {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  std::string port = proxy.Port().empty() ? "80" : proxy.Port();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(proxy.Hostname().c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    *why = WinHttpReason(11001, proxy.Hostname());
    return 0;
  }
  SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  DWORD limit = 5000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  int connected = s == INVALID_SOCKET ? SOCKET_ERROR : connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
  freeaddrinfo(found);
  if (connected == SOCKET_ERROR) {
    *why = WinHttpReason(static_cast<uint32_t>(WSAGetLastError()), proxy.Hostname());
    if (s != INVALID_SOCKET) closesocket(s);
    return 0;
  }
  std::string to = target.Hostname() + ":" + (target.Port().empty() ? "443" : target.Port());
  std::string ask = "CONNECT " + to + " HTTP/1.1\r\nHost: " + to + "\r\n";
  if (proxy.hasUser) ask += "Proxy-Authorization: Basic " + base::Base64Encode(proxy.user + ":" + proxy.password) + "\r\n";
  ask += "\r\n";
  int status = -1;
  if (send(s, ask.data(), static_cast<int>(ask.size()), 0) == static_cast<int>(ask.size())) {
    std::string line;
    char buf[512];
    while (line.find("\r\n") == std::string::npos && line.size() < 4096) {
      int n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    // "HTTP/1.1 403 Forbidden"
    if (line.starts_with("HTTP/") && line.find(' ') != std::string::npos)
      status = std::atoi(line.c_str() + line.find(' ') + 1);
  }
  closesocket(s);
  return status;
}

// A failure of a request through proxy, worded after what the proxy did.
base::Error proxyFailed(const Exchange& ex, const base::Error& e, const std::string& raw, const Url& proxy,
                        const Url& target) {
  switch (ex.lastCode()) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return ex.Fail(ProxyFailure(raw, 0, target, WinHttpReason(ex.lastCode(), proxy.Hostname())));
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: {
      if (target.scheme != "https") return e;
      std::string why;
      int answer = askTunnel(proxy, target, &why);
      if (answer == 0) return ex.Fail(ProxyFailure(raw, 0, target, why));
      if (answer > 0 && answer != 200) return ex.Fail(ProxyFailure(raw, answer, target));
      return e;
    }
    default:
      return e;
  }
}

class WinHttpClient : public Client {
 public:
  ~WinHttpClient() override {
    for (auto& [proxy, s] : sessions_) WinHttpCloseHandle(s);
  }
  base::Result<Response> Do(const Request& req, const Options& opts) override;

 private:
  base::Result<Response> once(const Request& req, const Options& opts, const Url& url);
  HINTERNET session(const std::string& proxyHost);

  std::mutex mu_;
  std::map<std::string, HINTERNET> sessions_;  // by proxy host, "" for none
};

HINTERNET WinHttpClient::session(const std::string& proxyHost) {
  std::lock_guard lk(mu_);
  HINTERNET& s = sessions_[proxyHost];
  if (!s) s = openSession(proxyHost);
  return s;
}

base::Result<Response> WinHttpClient::once(const Request& req, const Options& opts, const Url& url) {
  Exchange ex(req, opts, RedactUrl(req.url));
  std::optional<Url> proxy;
  const std::string raw = ChooseProxy(url, machineProxy);
  if (std::string p = raw; !p.empty()) {
    if (p.find("://") == std::string::npos) p = "http://" + p;
    auto parsed = ParseUrl(p);
    if (!parsed || parsed->host.empty()) return base::Fail(ex.Fail("proxyconnect: invalid proxy address"));
    proxy = *parsed;
  }
  HINTERNET s = session(proxy ? proxy->host : "");
  if (!s) return base::Fail(ex.Fail("cannot start the HTTP transport"));
  if (auto e = ex.Open(s, url, proxy ? &*proxy : nullptr)) return base::Fail(*e);
  auto resp = ex.Run();
  if (!proxy) return resp;
  if (!resp) return base::Fail(proxyFailed(ex, resp.error(), raw, *proxy, url));
  if (resp->status == 407) return base::Fail(ex.Fail(ProxyFailure(raw, 407, url)));
  return resp;
}

base::Result<Response> WinHttpClient::Do(const Request& req, const Options& opts) {
  std::string shown = RedactUrl(req.url);
  auto fail = [&](const std::string& why) {
    return base::Fail(fmt::format("{} {}: {}", GoMethod(req.method), base::Quote(shown), why));
  };
  auto parsed = ParseUrl(req.url);
  if (!parsed) return fail(parsed.error().Message());
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail(fmt::format("unsupported protocol scheme {}", base::Quote(parsed->scheme)));
  if (auto c = req.cancelled ? req.cancelled() : std::nullopt)
    return base::Fail(base::WrapAs(*c, fmt::format("{} {}: {}", GoMethod(req.method), base::Quote(shown), c->Message())));

  Url url = *parsed;
  for (int hop = 0;; hop++) {
    auto resp = once(req, opts, url);
    if (!resp || !isRedirect(resp->status) || hop >= opts.maxRedirects) return resp;
    std::string location = resp->headers.Get("Location");
    auto ref = ParseUrl(location);
    if (location.empty() || !ref) return resp;
    Url next = ResolveReference(url, *ref);
    if (url.scheme == "https" && next.scheme != "https")
      return fail(fmt::format("redirect from https to {} refused", base::Quote(next.Redacted())));
    if (next.scheme != "http" && next.scheme != "https")
      return fail(fmt::format("unsupported protocol scheme {}", base::Quote(next.scheme)));
    url = next;
  }
}

}  // namespace

std::shared_ptr<Client> NewClient() { return std::make_shared<WinHttpClient>(); }

}  // namespace http
