// The listener on cpp-httplib. The library parses requests, routes them and
// writes replies; the connection around each request is ours:
//
// - the whole request head must arrive within the header time-out (the
//   library's own time-out covers each read, so a client that trickles a
//   byte every few seconds would hold its task for ever);
// - every connection has a task of its own, and the cap on them lies far
//   above what the local programs of a PC hold open, so idle and slow
//   clients, each bounded by the keep-alive and the header time-out, never
//   keep a task from the page;
// - a request whose method the panel does not know gets one refusal and
//   its connection is closed;
// - a shutdown wakes every connection that is not running a handler, so a
//   stop never waits for idle or trickling clients, and gives the requests
//   in progress a grace period, after which their connections are cut and
//   serving ends even while a handler still runs;
// - a body-carrying request without Content-Length has an empty body, as
//   HTTP/1.1 says, instead of being read until the client gives up;
// - every refusal, the library's own included, carries the panel's text.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/text.h"
#include "platform/socket_io.h"
#include "web/address.h"
#include "web/body.h"
#include "web/listener.h"

namespace web {

namespace {

using steady = std::chrono::steady_clock;

// How long an idle kept-alive connection is held open; short, so that
// browsers do not pile up connections.
constexpr auto kKeepAlive = std::chrono::seconds(2);
// How long one write of a reply may wait for the client to take it.
constexpr int kWriteTimeoutMs = 5000;
// The most a request body may hold; the panel's own requests are tiny.
constexpr size_t kMaxBody = 1 << 20;
// The most a request head may hold.
constexpr size_t kMaxHead = 64 << 10;
// Connections served at once; more wait for a free task. A connection that
// waits for its head or its next request holds only its own task, and a
// task that waits costs a thread's stack and no processor time, so the cap
// only guards against a flood of connections.
constexpr size_t kMaxTasks = 1024;

// Where a form upload's Content-Type waits while the library reads the
// request: the library parses a multipart body itself and refuses one that
// does not parse with a 400 before any route runs, while the panel takes no
// uploads and leaves such a request to the guard (403) or to a route that
// ignores its body. No header from the wire has a colon in its name.
constexpr std::string_view kHeldContentType = "held:content-type";

void holdFormContentType(httplib::Request& req) {
  auto it = req.headers.find("Content-Type");
  if (it == req.headers.end()) return;
  std::string type = base::ToLower(base::TrimSpace(it->second));
  if (!type.starts_with("multipart/")) return;
  std::string value = it->second;
  req.headers.erase("Content-Type");
  req.headers.emplace(std::string(kHeldContentType), std::move(value));
}

Request toRequest(const httplib::Request& in, const base::Context& ctx) {
  Request r;
  r.method = in.method;
  r.path = in.path;
  for (const auto& [k, v] : in.params) r.query.emplace_back(k, v);
  for (const auto& [k, v] : in.headers) r.headers.emplace_back(k == kHeldContentType ? "Content-Type" : k, v);
  r.body = in.body;
  r.remoteAddr = in.remote_addr;
  r.ctx = ctx;
  return r;
}

int remainingMs(steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The panel's wording for the statuses the library answers by itself.
std::string_view refusalText(int status) {
  switch (status) {
    case 400:
      return "malformed request";
    case 413:
      return kUnreadableRequest;
    case 414:
      return "request address too long";
    case 416:
      return "unsatisfiable range";
    case 431:
      return "request header too large";
    default:
      return status >= 500 ? "internal error" : "request refused";
  }
}

// One accepted connection: its socket and the bytes read from it that no
// request has used yet.
struct connection {
  platform::SocketHandle sock;
  std::string buf;
  bool busy = false;  // a handler runs for it; a shutdown lets it finish
};

enum class head { complete, closed, timedOut, tooLarge };

// Where the head in buf ends (after its blank line), or npos.
size_t headEnd(const std::string& buf) {
  size_t crlf = buf.find("\r\n\r\n");
  size_t lf = buf.find("\n\n");
  if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
  if (lf == std::string::npos || (crlf != std::string::npos && crlf < lf)) return crlf + 4;
  return lf + 2;
}

// Reads until a whole head is in c.buf. The first byte of a follow-up
// request on a kept-alive connection may take the keep-alive time; from
// then on, and for a first request from the start, the whole head must
// arrive within headerTimeout.
head readHead(connection& c, bool first, std::chrono::microseconds headerTimeout, size_t& end) {
  steady::time_point deadline = steady::now() + headerTimeout;
  if (!first && c.buf.empty()) {
    if (platform::WaitReadable(c.sock, remainingMs(steady::now() + kKeepAlive)) != platform::SocketWait::Ready)
      return head::timedOut;
    deadline = steady::now() + headerTimeout;
  }
  char chunk[4096];
  for (;;) {
    end = headEnd(c.buf);
    if (end != std::string::npos) return end > kMaxHead ? head::tooLarge : head::complete;
    if (c.buf.size() > kMaxHead) return head::tooLarge;
    auto w = platform::WaitReadable(c.sock, remainingMs(deadline));
    if (w == platform::SocketWait::TimedOut) return head::timedOut;
    if (w == platform::SocketWait::Failed) return head::closed;
    long n = platform::ReceiveSome(c.sock, chunk, sizeof chunk);
    if (n <= 0) return head::closed;
    c.buf.append(chunk, static_cast<size_t>(n));
  }
}

// The request method of a head.
std::string_view methodOf(std::string_view head) { return head.substr(0, head.find(' ')); }

// The methods the panel routes; the library answers HEAD from GET.
bool knownMethod(std::string_view m) {
  for (std::string_view k : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
    if (m == k) return true;
  return false;
}

// The value of the first header of that name in a head (name compared
// without regard to case); none when absent.
std::optional<std::string> headerValue(std::string_view head, std::string_view name) {
  size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    size_t start = pos + 1;
    size_t next = head.find('\n', start);
    std::string_view line = head.substr(start, next == std::string_view::npos ? next : next - start);
    if (size_t colon = line.find(':'); colon != std::string_view::npos &&
                                       base::EqualFold(base::TrimSpace(line.substr(0, colon)), name))
      return std::string(base::TrimSpace(line.substr(colon + 1)));
    pos = next;
  }
  return std::nullopt;
}

// A request that may carry a body but says neither how long it is nor that
// it is chunked has none: its head gains "Content-Length: 0", so the
// library does not read until the client gives up.
void emptyBodyWhenUnsaid(std::string& buf, size_t& end) {
  std::string_view h(buf.data(), end);
  std::string_view m = methodOf(h);
  if (m != "POST" && m != "PUT" && m != "PATCH") return;
  if (headerValue(h, "Content-Length") || headerValue(h, "Transfer-Encoding")) return;
  size_t at = h.ends_with("\r\n\r\n") ? end - 2 : end - 1;
  static constexpr std::string_view kLine = "Content-Length: 0\r\n";
  buf.insert(at, kLine);
  end += kLine.size();
}

// The declared body length is over the cap. A length that is not a number
// is left to the library, which refuses it.
bool bodyTooLarge(std::string_view head) {
  auto v = headerValue(head, "Content-Length");
  if (!v || v->empty()) return false;
  for (char ch : *v)
    if (ch < '0' || ch > '9') return false;
  return v->size() > 18 || std::stoull(*v) > kMaxBody;
}

bool sendAll(platform::SocketHandle s, std::string_view data) {
  while (!data.empty()) {
    if (platform::WaitWritable(s, kWriteTimeoutMs) != platform::SocketWait::Ready) return false;
    long n = platform::SendSome(s, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A refusal made here, before the library sees the request; the connection
// is closed after it.
void refuse(platform::SocketHandle s, int status, std::string_view reason, std::string_view text) {
  std::string body = std::string(text) + "\n";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : kReplyHeaders) out += std::string(name) + ": " + std::string(value) + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
  (void)sendAll(s, out);
}

// The library's view of one request on a connection: the bytes already read
// first, then the socket, every read by one deadline.
class connectionStream : public httplib::Stream {
 public:
  connectionStream(connection& c, steady::time_point deadline) : c_(c), deadline_(deadline) {}

  bool is_readable() const override {
    return !c_.buf.empty() || platform::WaitReadable(c_.sock, remainingMs(deadline_)) == platform::SocketWait::Ready;
  }
  bool is_writable() const override {
    return platform::WaitWritable(c_.sock, kWriteTimeoutMs) == platform::SocketWait::Ready;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (!c_.buf.empty()) {
      size_t n = std::min(size, c_.buf.size());
      c_.buf.copy(ptr, n);
      c_.buf.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    if (platform::WaitReadable(c_.sock, remainingMs(deadline_)) != platform::SocketWait::Ready) return -1;
    return platform::ReceiveSome(c_.sock, ptr, size);
  }
  ssize_t write(const char* ptr, size_t size) override {
    return sendAll(c_.sock, std::string_view(ptr, size)) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (!platform::PeerAddress(c_.sock, ip, port)) port = -1;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (!platform::LocalAddress(c_.sock, ip, port)) port = -1;
  }
  socket_t socket() const override { return static_cast<socket_t>(c_.sock); }

 private:
  connection& c_;
  steady::time_point deadline_;
};

// The connection tasks and what they share. The tasks outlive the library's
// queue (which it drops when serving ends): one whose handler overran the
// shutdown's grace finishes on its own, and the listener waits for it only
// when it is destroyed.
struct taskPool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  size_t tasks = 0;  // running, idle ones included
  size_t idle = 0;
  bool ended = false;
  std::optional<steady::time_point> giveUpAt;  // set by a shutdown
  std::function<void()> cut;                   // ends every connection at once

  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      idle++;
      cv.wait(lock, [this] { return !jobs.empty() || ended; });
      idle--;
      if (jobs.empty()) break;
      auto fn = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
    }
    tasks--;
    cv.notify_all();
  }

  void awaitAll() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return tasks == 0; });
  }
};

// One task per connection, up to kMaxTasks at once; more connections wait
// in order for a task that is free.
class connectionTasks : public httplib::TaskQueue {
 public:
  explicit connectionTasks(std::shared_ptr<taskPool> pool) : pool_(std::move(pool)) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(pool_->mu);
    pool_->jobs.push_back(std::move(fn));
    if (pool_->idle == 0 && pool_->tasks < kMaxTasks) {
      pool_->tasks++;
      std::thread([pool = pool_] { pool->work(); }).detach();
    } else {
      pool_->cv.notify_one();
    }
  }
  // Waits for every task until the shutdown's grace has run out; then cuts
  // every connection and leaves the tasks still in a handler to finish.
  void shutdown() override {
    std::unique_lock lock(pool_->mu);
    pool_->ended = true;
    pool_->cv.notify_all();
    auto done = [this] { return pool_->tasks == 0; };
    if (!pool_->giveUpAt) return pool_->cv.wait(lock, done);
    if (pool_->cv.wait_until(lock, *pool_->giveUpAt, done)) return;
    auto cut = pool_->cut;
    lock.unlock();
    cut();
  }

 private:
  std::shared_ptr<taskPool> pool_;
};

class panelServer : public httplib::Server {
 public:
  explicit panelServer(std::chrono::microseconds headerTimeout)
      : headerTimeout_(headerTimeout), pool_(std::make_shared<taskPool>()) {
    pool_->cut = [this] { cutConnections(); };
    new_task_queue = [pool = pool_] { return new connectionTasks(pool); };
    // Announce the keep-alive that readHead keeps, and no cap on the
    // requests of a connection, since there is none.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      if (!res.has_header("Keep-Alive")) return;
      res.headers.erase("Keep-Alive");
      res.set_header("Keep-Alive", "timeout=" + std::to_string(std::chrono::seconds(kKeepAlive).count()));
    });
  }
  ~panelServer() override { pool_->awaitAll(); }

  // Wakes every connection between requests; those running a handler end
  // after their reply, or when grace has run out.
  void stopConnections(base::Duration grace) {
    {
      std::lock_guard lock(pool_->mu);
      pool_->giveUpAt = steady::now() + std::chrono::duration_cast<steady::duration>(grace);
    }
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (connection* c : conns_)
      if (!c->busy) platform::ShutdownSocket(c->sock);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    connection c{static_cast<platform::SocketHandle>(sock), {}};
    if (enter(c)) serve(c);
    leave(c);
    platform::ShutdownSocket(c.sock);
    platform::CloseSocket(c.sock);
    return true;
  }

  void serve(connection& c) {
    for (bool first = true;; first = false) {
      size_t end = 0;
      switch (readHead(c, first, headerTimeout_, end)) {
        case head::complete:
          break;
        case head::tooLarge:
          return refuse(c.sock, 431, "Request Header Fields Too Large", refusalText(431));
        default:
          return;  // gone, or too slow: nothing to answer
      }
      if (!knownMethod(methodOf(std::string_view(c.buf.data(), end))))
        return refuse(c.sock, 400, "Bad Request", refusalText(400));
      if (bodyTooLarge(std::string_view(c.buf.data(), end)))
        return refuse(c.sock, 400, "Bad Request", kUnreadableRequest);
      emptyBodyWhenUnsaid(c.buf, end);
      if (!setBusy(c, true)) return;
      connectionStream strm(c, steady::now() + headerTimeout_);
      bool closed = false;
      bool ok = process_request(strm, false, closed, holdFormContentType);
      if (!setBusy(c, false) || !ok || closed) return;
    }
  }

  // Ends every connection, those running a handler included: what they
  // still read or write fails at once.
  void cutConnections() {
    std::lock_guard lock(mu_);
    for (connection* c : conns_) platform::ShutdownSocket(c->sock);
  }

  bool enter(connection& c) {
    std::lock_guard lock(mu_);
    conns_.insert(&c);
    return !stopping_;
  }
  void leave(connection& c) {
    std::lock_guard lock(mu_);
    conns_.erase(&c);
  }
  // False once a shutdown has begun: the connection then ends.
  bool setBusy(connection& c, bool busy) {
    std::lock_guard lock(mu_);
    c.busy = busy;
    return !stopping_;
  }

  std::chrono::microseconds headerTimeout_;
  std::shared_ptr<taskPool> pool_;
  std::mutex mu_;
  std::set<connection*> conns_;
  bool stopping_ = false;
};

class httplibListener : public Listener {
 public:
  httplibListener(std::string host, base::Duration readHeaderTimeout)
      : srv_(std::chrono::duration_cast<std::chrono::microseconds>(readHeaderTimeout)), host_(std::move(host)) {
    srv_.set_payload_max_length(kMaxBody);
    // The library's default also sets SO_REUSEPORT, which would let a
    // second panel (or another program of this user) bind the same port and
    // share its requests. Only a port in TIME_WAIT may be reused.
    srv_.set_socket_options(
        [](socket_t sock) { platform::ReserveListeningPort(static_cast<platform::SocketHandle>(sock)); });
    // Replies the library makes itself (a malformed request, an address too
    // long) carry the same headers and a text of ours, like the panel's own.
    httplib::Headers defaults;
    for (const auto& [name, value] : kReplyHeaders) defaults.emplace(name, value);
    srv_.set_default_headers(std::move(defaults));
    srv_.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          if (res.status == 413) res.status = 400;
          res.set_content(std::string(refusalText(res.status)) + "\n", "text/plain; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        }));
  }

  base::Outcome bind(int port) {
    platform::ClearSocketError();
    if (port == 0) {
      port_ = srv_.bind_to_any_port(host_);
      if (port_ > 0) return {};
    } else if (srv_.bind_to_port(host_, port)) {
      port_ = port;
      return {};
    }
    std::string why = platform::SocketErrorText();
    if (why.empty()) return base::Fail("bind: cannot bind the address");
    return base::Fail("bind: " + why);
  }

  std::string Address() const override { return joinHostPort(host_, std::to_string(port_)); }

  base::Outcome Serve(HandlerFunc handler, base::Context ctx) override {
    auto route = [handler = std::move(handler), ctx](const httplib::Request& in, httplib::Response& out) {
      Request req = toRequest(in, ctx);
      Response res;
      handler(req, res);
      out.status = res.status;
      for (const auto& [k, v] : res.headers) {
        out.headers.erase(k);  // the defaults already hold the panel's own
        out.set_header(k, v);
      }
      out.body = std::move(res.body);
    };
    srv_.Get(".*", route);
    srv_.Post(".*", route);
    srv_.Put(".*", route);
    srv_.Patch(".*", route);
    srv_.Delete(".*", route);
    srv_.Options(".*", route);
    {
      std::lock_guard lock(mu_);
      if (shutdown_) return {};
      serving_ = true;
    }
    bool ok = srv_.listen_after_bind();
    std::lock_guard lock(mu_);
    finished_ = true;
    if (!ok && !shutdown_) return base::Fail("serve " + Address() + ": the listener stopped");
    return {};
  }

  void Shutdown(base::Duration grace) override {
    {
      std::lock_guard lock(mu_);
      if (shutdown_) return;
      shutdown_ = true;
      if (!serving_) return;
    }
    srv_.stopConnections(grace);
    // The library ignores a stop until its accept loop has begun, so wait
    // for that (a moment at most) unless serving has already ended.
    while (!srv_.is_running()) {
      {
        std::lock_guard lock(mu_);
        if (finished_) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    srv_.stop();
  }

 private:
  panelServer srv_;
  std::string host_;
  int port_ = 0;
  std::mutex mu_;
  bool shutdown_ = false;
  bool serving_ = false;
  bool finished_ = false;
};

}  // namespace

base::Result<std::unique_ptr<Listener>> Listen(const std::string& host, int port, base::Duration readHeaderTimeout) {
  auto l = std::make_unique<httplibListener>(host, readHeaderTimeout);
  if (auto st = l->bind(port); !st) return base::Fail(st.error());
  return std::unique_ptr<Listener>(std::move(l));
}

}  // namespace web
