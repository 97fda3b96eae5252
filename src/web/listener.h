// The socket side of the panel: a TCP listener bound once, then served with
// one handler until shut down. Requests run concurrently on the listener's
// own tasks. The HTTP library stays inside the one implementation file.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "web/http.h"

namespace web {

class Listener {
 public:
  virtual ~Listener() = default;
  // The bound address, host and port joined (the port chosen for port 0).
  virtual std::string Address() const = 0;
  // Serves until Shutdown, then returns once the requests in progress have
  // finished or the shutdown's grace has run out. Every request carries
  // ctx. Fails when serving cannot go on. REQUIRES: called once.
  virtual base::Outcome Serve(HandlerFunc handler, base::Context ctx) = 0;
  // Stops accepting and ends the connections between requests; requests in
  // progress have grace to finish, after which their connections are cut
  // and Serve returns, even while a handler still runs (the Listener's
  // destructor waits for it). Safe to call from any task, more than once
  // (the first call counts), and before Serve.
  virtual void Shutdown(base::Duration grace) = 0;
};

// Binds host:port now (port 0 asks for any free port); headers must arrive
// within readHeaderTimeout. Fails with the cause of the bind
// ("bind: address already in use").
base::Result<std::unique_ptr<Listener>> Listen(const std::string& host, int port, base::Duration readHeaderTimeout);

}  // namespace web
