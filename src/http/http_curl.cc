// The Linux client: libcurl's multi interface driven in the caller's task,
// so cancellation and our own time limits are checked between short polls.
#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "http/client.h"
#include "http/failure.h"
#include "http/transport.h"
#include "http/url.h"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// How often a running transfer looks at cancellation and its time limits.
constexpr int kPollMs = 10;

// curl_global_init must run once per process before any handle and is not thread-safe; call_once
// makes every Do share that single call.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by Do and the libcurl callbacks of one request. Its address is every callback's
// user pointer, so it must outlive the multi loop.
struct Transfer {
  const Request* req = nullptr;
  const Options* opts = nullptr;
  // Bytes of req->body handed to libcurl so far; seekBody moves it back when a redirect resends
  // the body.
  size_t sent = 0;
  bool bodyDone = false;
  // Time the last request byte was taken; the response-header timeout counts from here.
  Clock::time_point bodyDoneAt;
  bool headersDone = false;
  bool bodyCut = false;  // we stopped reading at maxBody on purpose
  // The onReplyBody sink returned false; Do then fails with its own words instead of curl's write
  // error.
  bool sinkRefused = false;
  size_t received = 0;  // reply body bytes taken so far
  Response resp;
};

// libcurl's read callback: it copies up to room bytes of the caller's body from offset sent. For
// example, a 10-byte body and a 16-byte buffer copy 10 bytes, report 10 and then 0. A return of 0
// tells libcurl the upload is over.
size_t readBody(char* buf, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t room = size * n;
  size_t left = t->req->body.size() - t->sent;
  size_t k = std::min(room, left);
  if (k > 0) {
    std::copy_n(t->req->body.data() + t->sent, k, buf);
    t->sent += k;
    if (t->req->onBodyProgress) t->req->onBodyProgress(k);
  }
  // The bodyDone test keeps the 0 report to one per pass, because libcurl can call again after the
  // last byte.
  if (t->sent == t->req->body.size() && !t->bodyDone) {
    t->bodyDone = true;
    t->bodyDoneAt = Clock::now();
    if (t->req->onBodyProgress) t->req->onBodyProgress(0);
  }
  return k;
}

// A redirect that keeps the body starts it again from the first byte.
int seekBody(void* p, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(p);
  // Only an absolute seek inside the body is accepted; anything else makes libcurl give up the
  // rewind.
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > t->req->body.size()) return CURL_SEEKFUNC_FAIL;
  t->sent = static_cast<size_t>(offset);
  // Clearing bodyDone lets the resent body report completion again and restart the response-header
  // clock.
  t->bodyDone = false;
  return CURL_SEEKFUNC_OK;
}

// libcurl's write callback. room is what maxBody still allows, and the min keeps it from
// underflowing. Example: maxBody 100, received 90, a 30-byte chunk: take is 10, k exceeds room, so
// bodyCut is set and 0 is returned.
size_t writeBody(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t k = size * n;
  size_t room = t->opts->maxBody - std::min(t->opts->maxBody, t->received);
  size_t take = std::min(k, room);
  t->received += take;
  // With a sink, the bytes go there tagged with the status readHeader last parsed, and an empty
  // take skips the call.
  if (t->req->onReplyBody) {
    if (take > 0 && !t->req->onReplyBody(t->resp.status, std::string_view(data, take))) {
      t->sinkRefused = true;
      return 0;
    }
  } else {
    t->resp.body.append(data, take);
  }
  // Returning less than k makes libcurl end with CURLE_WRITE_ERROR, which Do excuses when bodyCut
  // is set.
  if (k > room) {
    t->bodyCut = true;
    return 0;  // ends the transfer; the reply we have is complete enough
  }
  return k;
}

// "Connection refused" as Go writes it: "connection refused".
std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Header lines and curl's error buffer end in CRLF or LF; the ending and the blanks around the
// text are dropped.
std::string trimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

// What the certificate check's result (OpenSSL's verify code) says was
// wrong. curl checks the host name itself once the chain has verified, and
// its refusal then carries no verify error of OpenSSL's own (X509_V_OK, or
// X509_V_ERR_UNSPECIFIED as curl records it).
Failure certificateFailure(long verify) {
  // A failed verification with no OpenSSL error of its own is read as curl's host-name check
  // refusing the name.
  switch (verify) {
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return Failure::kCertWrongHost;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return Failure::kCertExpired;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return Failure::kCertUnknownIssuer;
    case X509_V_ERR_CERT_REVOKED: return Failure::kCertRevoked;
  }
  return Failure::kCertInvalid;
}

// The failure a transfer's code stands for in failure.h's words, or none
// where curl's own text says it better. osErrno is the system's error of
// the connection, verify the certificate check's result.
std::optional<Failure> failureOf(CURLcode code, long osErrno, long verify) {
  // Name failures and verification failures follow from the code alone; the cases below also need
  // the socket's errno.
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::kNameNotResolved;
    case CURLE_PEER_FAILED_VERIFICATION: return certificateFailure(verify);
    default: break;
  }
  // Only ECONNREFUSED counts as refused; other connect failures keep curl's own text.
  if (code == CURLE_COULDNT_CONNECT && osErrno == ECONNREFUSED) return Failure::kRefused;
  if ((code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_SSL_CONNECT_ERROR) &&
      osErrno == ECONNRESET)
    return Failure::kReset;
  // An SSL connect error without a reset counts as a failed handshake.
  if (code == CURLE_SSL_CONNECT_ERROR) return Failure::kHandshake;
  return std::nullopt;
}

// libcurl's header callback runs for each header line of every response, interim replies and
// redirect hops included. It must return the full length, or libcurl aborts the transfer.
size_t readHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim reply or a redirect hop starts afresh.
    t->resp.headers = Headers();
    size_t sp = line.find(' ');
    // The code is the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404,
    // and a line without a space gives 0.
    t->resp.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  std::string trimmed = trimLine(line);
  if (trimmed.empty()) {
    // A blank line ends a header block, but only a block with status 200 or above counts, so a 100
    // Continue does not stop the response-header timer.
    if (t->resp.status >= 200) t->headersDone = true;
    return size * n;
  }
  // A line without a colon is dropped; name and value are trimmed apart.
  if (size_t c = trimmed.find(':'); c != std::string::npos)
    t->resp.headers.Add(trimLine(trimmed.substr(0, c)), trimLine(trimmed.substr(c + 1)));
  return size * n;
}

class CurlClient : public Client {
 public:
  base::Result<Response> Do(const Request& req, const Options& opts) override;
};

// Checks the address, sets up one easy handle and drives it through a multi handle. Polls of
// kPollMs let cancellation and both time limits be checked between them. The outcome is then
// translated into failure.h's words, proxy answers or curl's own text.
base::Result<Response> CurlClient::Do(const Request& req, const Options& opts) {
  globalInit();
  auto parsed = ParseUrl(req.url);
  // Only this redacted form of the address appears in any error text.
  std::string shown = RedactUrl(req.url);
  auto fail = [&](const std::string& why) {
    return base::Fail(fmt::format("{} {}: {}", GoMethod(req.method), base::Quote(shown), why));
  };
  if (!parsed) return fail(parsed.error().Message());
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail(fmt::format("unsupported protocol scheme {}", base::Quote(parsed->scheme)));
  // A request that is already called off fails before any handle exists, and its cause is wrapped
  // so callers can still match it.
  if (auto c = req.cancelled ? req.cancelled() : std::nullopt)
    return base::Fail(base::WrapAs(*c, fmt::format("{} {}: {}", GoMethod(req.method), base::Quote(shown), c->Message())));

  CURL* e = curl_easy_init();
  CURLM* m = curl_multi_init();
  if (!e || !m) {
    if (e) curl_easy_cleanup(e);
    if (m) curl_multi_cleanup(m);
    return fail("cannot start the HTTP transport");
  }
  Transfer t;
  t.req = &req;
  t.opts = &opts;
  // libcurl writes its detailed message here; starting zeroed, an empty buffer means it wrote
  // none.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* hdrs = nullptr;

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its own timeouts, which it needs when running outside the
  // main thread.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // Value 2 makes libcurl check that the certificate names the host.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(e, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(e, CURLOPT_CAPATH, d);

  // The machine's proxy on Linux is the environment's.
  std::string proxy = ChooseProxy(*parsed, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" means none, not the environment

  if (opts.maxRedirects > 0) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(opts.maxRedirects));
    // Never from https down to http.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, parsed->scheme == "https" ? "https" : "http,https");
    // Keeps a POST a POST after a 301, 302 or 303, where libcurl would otherwise switch to GET.
    curl_easy_setopt(e, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  } else {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }

  // HEAD needs NOBODY, or libcurl would wait for a body that never comes; any other method besides
  // GET is sent by name.
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.hasBody) {
    // UPLOAD with a known size sends a Content-Length, and it means PUT unless CUSTOMREQUEST names
    // another method. The empty "Expect:" and "Transfer-Encoding:" lines stop the 100-continue
    // wait and chunked encoding.
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, seekBody);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    hdrs = curl_slist_append(hdrs, "Expect:");
    hdrs = curl_slist_append(hdrs, "Transfer-Encoding:");
  }
  // An empty body counts as sent from the start, so the header timer runs from now, and the 0
  // report is made here since readBody may never be asked.
  if (req.body.empty()) {
    t.bodyDone = true;
    t.bodyDoneAt = Clock::now();
    if (req.hasBody && req.onBodyProgress) req.onBodyProgress(0);
  }
  for (const auto& f : req.headers.Fields()) {
    // To libcurl, "Name;" sends a header with an empty value, while "Name:" would remove that
    // header.
    std::string line = f.value.empty() ? f.name + ";" : f.name + ": " + f.value;
    hdrs = curl_slist_append(hdrs, line.c_str());
  }
  // A bare "Accept:" stops libcurl adding its default Accept header; User-Agent gets a fixed
  // default.
  if (!req.headers.Has("Accept")) hdrs = curl_slist_append(hdrs, "Accept:");
  if (!req.headers.Has("User-Agent")) hdrs = curl_slist_append(hdrs, "User-Agent: ostrel");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  curl_multi_add_handle(m, e);
  const Clock::time_point start = Clock::now();
  std::optional<base::Error> stopped;
  int running = 1;
  while (running) {
    // A multi error leaves the loop; the result then comes from whatever curl_multi_info_read
    // holds.
    if (curl_multi_perform(m, &running) != CURLM_OK) break;
    if (!running) break;
    if (auto c = req.cancelled ? req.cancelled() : std::nullopt) {
      stopped = base::WrapAs(*c, fmt::format("{} {}: {}", GoMethod(req.method), base::Quote(shown), c->Message()));
      break;
    }
    Clock::time_point now = Clock::now();
    // The overall timeout is measured from just before the first perform.
    if (opts.timeout.count() > 0 && now - start >= opts.timeout) {
      stopped = base::WrapAs(ErrTimeout, fmt::format("{} {}: timeout exceeded after {}", GoMethod(req.method),
                                                     base::Quote(shown), base::FormatDuration(opts.timeout)));
      break;
    }
    // This timer runs only after the whole body is sent and until a final header block has ended.
    if (opts.responseHeaderTimeout.count() > 0 && t.bodyDone && !t.headersDone &&
        now - t.bodyDoneAt >= opts.responseHeaderTimeout) {
      stopped = base::WrapAs(ErrTimeout, fmt::format("{} {}: timeout awaiting response headers", GoMethod(req.method),
                                                     base::Quote(shown)));
      break;
    }
    // Waits up to kPollMs for socket activity, so a cancel or a time limit is seen within about
    // that long.
    curl_multi_poll(m, nullptr, 0, kPollMs, nullptr);
  }
  CURLcode code = CURLE_OK;
  int left = 0;
  // The one easy handle's done message carries its result code.
  while (CURLMsg* msg = curl_multi_info_read(m, &left))
    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  long tunnel = 0;  // the proxy's answer to CONNECT, 0 when none came
  long osErrno = 0, verify = 0;
  // The CONNECT answer is asked for only when a proxy is in use.
  if (!proxy.empty()) curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &tunnel);
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
  curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verify);
  // The host the transfer had reached, a redirect's included.
  std::string host = parsed->Hostname();
  // The effective URL points into the handle, so it is read before the cleanup below.
  if (char* at = nullptr; curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &at) == CURLE_OK && at)
    if (auto u = ParseUrl(at)) host = u->Hostname();
  // The easy handle leaves the multi handle before either is cleaned up, and the header list is
  // freed last because the easy handle used it until then.
  curl_multi_remove_handle(m, e);
  curl_easy_cleanup(e);
  curl_multi_cleanup(m);
  curl_slist_free_all(hdrs);

  // A cancel or one of our time limits outranks whatever curl reported for the aborted transfer.
  if (stopped) return base::Fail(*stopped);
  if (t.sinkRefused) return fail("the reply body could not be stored");
  // A write error caused by bodyCut is the deliberate stop at maxBody and counts as success.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.bodyCut)) {
    // curl's error buffer is preferred over the generic text for its code.
    std::string why = errbuf[0] ? trimLine(errbuf) : curl_easy_strerror(code);
    // A proxy in the way is named, with what it answered.
    if (!proxy.empty() && tunnel != 0 && tunnel != 200)
      return fail(ProxyFailure(proxy, static_cast<int>(tunnel), *parsed));
    if (!proxy.empty() && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY)) {
      std::string p = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
      auto shown = ParseUrl(p);
      if (auto f = failureOf(code, osErrno, verify)) why = FailureText(*f, shown ? shown->Hostname() : proxy);
      else if (osErrno != 0) why = lowerFirst(std::strerror(static_cast<int>(osErrno)));
      return fail(ProxyFailure(proxy, 0, *parsed, why));
    }
    // The host is the last one reached, so a failure after a redirect names its target.
    if (auto f = failureOf(code, osErrno, verify)) return fail(FailureText(*f, host));
    return fail(why);
  }
  // A 407 from the proxy is reported as a proxy failure, not handed back as a reply.
  if (!proxy.empty() && t.resp.status == 407) return fail(ProxyFailure(proxy, 407, *parsed));
  // statusText is built from the code; the server's own reason phrase is not used.
  t.resp.statusText = StatusLine(t.resp.status);
  return std::move(t.resp);
}

}  // namespace

// A CurlClient holds no state, since each Do makes and frees its own handles.
std::shared_ptr<Client> NewClient() { return std::make_shared<CurlClient>(); }

}  // namespace http
