// The panel's HTTP edge over real sockets: the whole request head must
// arrive in time, slow clients neither starve the page nor hold up a stop,
// a POST that says no length has an empty body, and every refusal made
// below the routes carries the panel's own text and headers.
#include "web/listener.h"

#include <future>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>

#include "web/port_of.h"
#include "web/raw_client.h"

namespace web {
namespace {

using namespace std::chrono_literals;
using rawtest::RawClient;

using test::PortOf;

// A listener serving a handler that answers with the size of the body it
// got, for as long as the test runs.
class Served {
 public:
  explicit Served(base::Duration headerTimeout) {
    auto l = Listen("127.0.0.1", 0, headerTimeout);
    EXPECT_TRUE(l.has_value());
    ln = std::move(*l);
    port = PortOf(ln->Address());
    served = std::async(std::launch::async, [this] {
      return ln->Serve(
          [](const Request& req, Response& res) { writeError(res, 200, "body " + std::to_string(req.body.size())); },
          base::Context::Background());
    });
  }
  ~Served() {
    ln->Shutdown(10s);
    served.wait();
  }

  std::unique_ptr<Listener> ln;
  int port = 0;
  std::future<base::Outcome> served;
};

TEST(Edge, AHeadTrickledByteByByteIsCutOffAtTheHeaderTimeout) {
  Served s(300ms);
  RawClient c(s.port);
  ASSERT_TRUE(c.connected());
  // Each byte comes well within the time-out of one read; the whole head
  // never does.
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  bool cut = false;
  for (char ch : head) {
    if (!c.send(std::string(1, ch)) || c.closedWithin(100)) {
      cut = true;
      break;
    }
  }
  EXPECT_TRUE(cut) << "the trickling client was never cut off";
}

TEST(Edge, TricklingClientsDoNotStarveThePage) {
  Served s(5s);
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 12; i++) {
    slow.push_back(std::make_unique<RawClient>(s.port));
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\n"));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int i = 0; i < 40 && !done; i++) {
      for (auto& c : slow) (void)c->send("X");
      std::this_thread::sleep_for(100ms);
    }
  });
  httplib::Client page("127.0.0.1", s.port);
  page.set_read_timeout(2, 0);
  auto r = page.Get("/");
  done = true;
  trickle.join();
  ASSERT_TRUE(r) << "the page got no answer while slow clients were connected";
  EXPECT_EQ(r->status, 200);
}

TEST(Edge, ThePageIsAnsweredWhileOtherProgramsHoldManyIdleAndHalfSentConnections) {
  // More of each than the server has ever served at once. Their head
  // time-out is longer than the page waits for its reply, and every one of
  // them is still open after it: the page waited for none of them.
  Served s(180s);
  std::vector<std::unique_ptr<RawClient>> idle, halfSent;
  for (int i = 0; i < 200; i++) {
    idle.push_back(std::make_unique<RawClient>(s.port));
    halfSent.push_back(std::make_unique<RawClient>(s.port));
    ASSERT_TRUE(idle.back()->connected() && halfSent.back()->connected()) << i;
    ASSERT_TRUE(halfSent.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  httplib::Client page("127.0.0.1", s.port);
  page.set_read_timeout(90, 0);
  auto r = page.Get("/");
  ASSERT_TRUE(r) << "the page got no answer";
  EXPECT_EQ(r->status, 200);
  for (auto* held : {&idle, &halfSent})
    for (auto& c : *held) ASSERT_FALSE(c->closedWithin(0)) << "a held connection was dropped";
}

TEST(Edge, AnUnknownMethodGetsOneRefusalAndItsConnectionIsClosed) {
  Served s(10s);
  RawClient c(s.port);
  ASSERT_TRUE(c.send("FOO / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(c.closedWithin(3000)) << "the connection was held";
  const std::string got = c.reply(0);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 400 ")) << got;
  EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << "more than one reply: " << got;
  EXPECT_NE(got.find("\r\n\r\nmalformed request\n"), std::string::npos) << got;
}

TEST(Edge, AStopWaitsForNoIdleOrTricklingConnection) {
  auto l = Listen("127.0.0.1", 0, 10s);
  ASSERT_TRUE(l.has_value());
  std::unique_ptr<Listener> ln = std::move(*l);
  const int port = PortOf(ln->Address());
  auto served = std::async(std::launch::async, [&] {
    return ln->Serve([](const Request&, Response& res) { writeError(res, 200, "ok"); }, base::Context::Background());
  });
  RawClient idle(port), trickling(port), kept(port);
  ASSERT_TRUE(trickling.send("GET / HT"));
  ASSERT_TRUE(kept.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_NE(kept.reply().find("\r\n\r\nok\n"), std::string::npos);
  std::this_thread::sleep_for(50ms);  // every connection is in the server's hands

  ln->Shutdown(10s);
  // Well inside the header time-out, which a stop must not wait out.
  ASSERT_EQ(served.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(served.get().has_value());
  for (RawClient* c : {&idle, &trickling, &kept}) EXPECT_TRUE(c->closedWithin(1000));
}

TEST(Edge, APostWithoutContentLengthHasAnEmptyBodyAndIsServedAtOnce) {
  Served s(10s);
  RawClient c(s.port);
  ASSERT_TRUE(c.send("POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // Within a fraction of the header time-out the library would otherwise
  // spend reading a body that never comes.
  std::string got = c.reply(3000);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nbody 0\n")) << got;
}

TEST(Edge, EveryRefusalCarriesThePanelsTextAndHeaders) {
  Served s(10s);
  struct Case {
    std::string what, request, status, body;
  } cases[] = {
      {"malformed request line", "NONSENSE\r\n\r\n", "400", "malformed request\n"},
      {"address too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "414",
       "request address too long\n"},
      {"head too large", "GET / HTTP/1.1\r\nX-Big: " + std::string((64 << 10) + 100, 'b') + "\r\n\r\n", "431",
       "request header too large\n"},
      // Refused before a byte of the body is read.
      {"body over the cap", "POST /api/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n\r\n", "400",
       "unreadable request\n"},
  };
  for (const auto& c : cases) {
    RawClient client(s.port);
    (void)client.send(c.request);
    std::string got = client.reply(3000);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status)) << c.what << ": " << got.substr(0, 200);
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + c.body)) << c.what << ": " << got.substr(0, 800);
    for (const auto& [name, value] : kReplyHeaders)
      EXPECT_NE(got.find(std::string(name) + ": " + std::string(value) + "\r\n"), std::string::npos)
          << c.what << ": " << name;
  }
}

// The connection a request came in on stays open, idle, for as long as the
// reply says, and then ends.
TEST(Edge, AnIdleConnectionIsKeptAsLongAsTheReplyAnnounces) {
  Served s(10s);
  RawClient c(s.port);
  // Counted from before the request: the server's idle wait begins later.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string got = c.reply();
  const size_t at = got.find("\r\nKeep-Alive: ");
  ASSERT_NE(at, std::string::npos) << got;
  const std::string announced = got.substr(at + 14, got.find("\r\n", at + 2) - at - 14);
  // No cap on the requests of a connection is announced, since none holds.
  ASSERT_TRUE(announced.starts_with("timeout=") && announced.find(',') == std::string::npos) << announced;
  const auto timeout = std::chrono::seconds(std::stoi(announced.substr(8)));
  ASSERT_TRUE(c.closedWithin(int(std::chrono::milliseconds(timeout + 20s).count()))) << "never closed";
  // A poll may wake a few milliseconds early.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, timeout - 50ms) << "closed before the announced " << announced;
}

// A stop lets a request in progress finish within its grace; one that
// takes longer has its connection cut, and serving ends without it.
TEST(Edge, AStopWaitsForARequestInProgressOnlyForItsGrace) {
  struct Case {
    const char* what;
    base::Duration grace;
    bool answered;
  } cases[] = {
      {"finishes within the grace", 30s, true},
      {"outruns the grace", 200ms, false},
  };
  for (const auto& c : cases) {
    auto l = Listen("127.0.0.1", 0, 10s);
    ASSERT_TRUE(l.has_value());
    std::unique_ptr<Listener> ln = std::move(*l);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    auto served = std::async(std::launch::async, [&] {
      return ln->Serve(
          [&](const Request&, Response& res) {
            entered.set_value();
            released.wait();
            writeError(res, 200, "late");
          },
          base::Context::Background());
    });
    RawClient client(PortOf(ln->Address()));
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready) << c.what;

    ln->Shutdown(c.grace);
    if (c.answered) {
      EXPECT_EQ(served.wait_for(100ms), std::future_status::timeout) << c.what << ": serving ended under a request";
      release.set_value();
      EXPECT_TRUE(client.reply().ends_with("\r\n\r\nlate\n")) << c.what;
      EXPECT_EQ(served.wait_for(10s), std::future_status::ready) << c.what;
    } else {
      EXPECT_EQ(served.wait_for(10s), std::future_status::ready) << c.what << ": serving waited past the grace";
      EXPECT_TRUE(client.closedWithin(5000)) << c.what << ": the connection was not cut";
      EXPECT_EQ(client.reply(0).find("late"), std::string::npos) << c.what;
      release.set_value();
    }
    served.wait();
    ln.reset();  // waits for a handler that outran the grace
  }
}

// The panel takes no form uploads: one whose body does not parse as a
// form still reaches the handler, with its Content-Type, for the guard to
// judge.
TEST(Edge, AFormUploadReachesTheHandlerWhateverItsBody) {
  auto l = Listen("127.0.0.1", 0, 10s);
  ASSERT_TRUE(l.has_value());
  std::unique_ptr<Listener> ln = std::move(*l);
  auto served = std::async(std::launch::async, [&] {
    return ln->Serve(
        [](const Request& req, Response& res) {
          writeError(res, 200, req.Header("Content-Type") + " / " + req.body);
        },
        base::Context::Background());
  });
  for (const char* type : {"multipart/form-data; boundary=x", "multipart/form-data", "Multipart/Mixed"}) {
    RawClient c(PortOf(ln->Address()));
    ASSERT_TRUE(c.send(std::string("POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: ") + type +
                       "\r\nContent-Length: 4\r\n\r\njunk"));
    std::string got = c.reply(3000);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << type << ": " << got;
    EXPECT_TRUE(got.ends_with(std::string("\r\n\r\n") + type + " / junk\n")) << type << ": " << got;
  }
  ln->Shutdown(10s);
  served.wait();
}

}  // namespace
}  // namespace web
