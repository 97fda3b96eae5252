// How the test servers (the fake backend, the update host) keep their
// connections: one request each, and ten seconds for it to come.
//
// The server library waits for a connection's first request as long as
// for a kept connection's next one. At one second, a client under load
// that took longer between connecting (or finishing its TLS handshake) and
// sending its request had the connection cut: under Wine that read as "the
// TLS handshake failed" or "connection reset by peer". And a client that
// sent a request on a kept connection just as the server let it go got a
// malformed reply. A connection that serves one request and says so
// ("Connection: close") is never kept, so it holds no server thread idle
// and no stop waits for it.
#pragma once

#include <httplib.h>

namespace fakebackend {

inline void OneRequestPerConnection(httplib::Server& s) {
  s.set_keep_alive_max_count(1);
  s.set_keep_alive_timeout(10);
}

}  // namespace fakebackend
