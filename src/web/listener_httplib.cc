// The listener on cpp-httplib.
#include <cerrno>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "web/address.h"
#include "web/listener.h"

namespace web {

namespace {

// How long an idle kept-alive connection is held open; short, so that a
// shutdown never waits long on a browser that keeps its connection.
constexpr time_t kKeepAliveSeconds = 2;
// The most a request body may hold; the panel's own requests are tiny.
constexpr size_t kMaxBody = 1 << 20;

Request toRequest(const httplib::Request& in, const base::Context& ctx) {
  Request r;
  r.method = in.method;
  r.path = in.path;
  for (const auto& [k, v] : in.params) r.query.emplace_back(k, v);
  for (const auto& [k, v] : in.headers) r.headers.emplace_back(k, v);
  r.body = in.body;
  r.remoteAddr = in.remote_addr;
  r.ctx = ctx;
  return r;
}

class httplibListener : public Listener {
 public:
  httplibListener(std::string host, base::Duration readHeaderTimeout) : host_(std::move(host)) {
    srv_.set_read_timeout(std::chrono::duration_cast<std::chrono::microseconds>(readHeaderTimeout));
    srv_.set_keep_alive_timeout(kKeepAliveSeconds);
    srv_.set_payload_max_length(kMaxBody);
    // Replies the library makes itself (a malformed request, an oversized
    // body) carry the same headers as the panel's own.
    // The library's own default also sets SO_REUSEPORT, which would let a
    // second panel (or another program of this user) bind the same port and
    // share its requests. Only a port in TIME_WAIT may be reused. On Windows,
    // where SO_REUSEADDR means port sharing, SO_EXCLUSIVEADDRUSE is the one
    // to set instead.
    srv_.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    });
    srv_.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
  }

  base::Status bind(int port) {
    errno = 0;
    if (port == 0) {
      port_ = srv_.bind_to_any_port(host_);
      if (port_ > 0) return {};
    } else if (srv_.bind_to_port(host_, port)) {
      port_ = port;
      return {};
    }
    int err = errno;
    if (err == 0) return base::Fail("bind: cannot bind the address");
    return base::Fail("bind: " + base::ErrnoText(err));
  }

  std::string Address() const override { return joinHostPort(host_, std::to_string(port_)); }

  base::Status Serve(HandlerFunc handler, base::Context ctx) override {
    auto route = [handler = std::move(handler), ctx](const httplib::Request& in, httplib::Response& out) {
      Request req = toRequest(in, ctx);
      Response res;
      handler(req, res);
      out.status = res.status;
      for (const auto& [k, v] : res.headers) {
        out.headers.erase(k);  // the defaults already hold the panel's own two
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

  void Shutdown() override {
    {
      std::lock_guard lock(mu_);
      if (shutdown_) return;
      shutdown_ = true;
      if (!serving_) return;
    }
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
  httplib::Server srv_;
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
