// An HTTP client of the panel under test. Its reads wait a minute, where
// the library's own limit is five seconds: a conversion on two busy cores
// under Wine can take longer, and the tests check what the panel answers,
// not how fast.
#pragma once

#include <memory>
#include <string>

#include <httplib.h>

#include "web/port_of.h"

namespace web::test {

inline std::unique_ptr<httplib::Client> PanelClient(const std::string& listenAddr) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", PortOf(listenAddr));
  c->set_read_timeout(60, 0);
  c->set_write_timeout(60, 0);
  return c;
}

}  // namespace web::test
