#include "status/status.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storetest/temp_dir.h"

namespace {

using namespace std::chrono;
using storetest::TempDir;

const base::Time kAt = base::Time::Date(2026, 5, 1, 10, 0, 0, 0, base::Zone::UTC());

TEST(Heartbeat, WritesMembersInOrderWithTheIntervalInNanoseconds) {
  TempDir dir;
  status::Status s;
  s.At = kAt;
  s.State = "running";
  s.Dir = "/ems";
  s.ScanError = "open /ems: permission denied";
  s.Version = "2026.10.08";
  s.Interval = 30min;
  s.PID = 4242;
  s.Arriving = 2;
  s.Resends["ZED"] = {"sent", kAt.Add(1s), {}};
  s.Resends["ALPHA"] = {"not found", kAt.Add(500ms), {"a1", "b2"}};
  s.SignIn = "expired";
  s.SignInToken = "tok";
  s.Waiting = 3;
  ASSERT_TRUE(status::Write(dir / "service", s).has_value());
  EXPECT_EQ(storetest::ReadAll(dir / "service/status.json"), R"({
  "at": "2026-05-01T10:00:00Z",
  "state": "running",
  "dir": "/ems",
  "scanError": "open /ems: permission denied",
  "version": "2026.10.08",
  "interval": 1800000000000,
  "pid": 4242,
  "arriving": 2,
  "resends": {
    "ALPHA": {
      "result": "not found",
      "at": "2026-05-01T10:00:00.5Z",
      "ids": [
        "a1",
        "b2"
      ]
    },
    "ZED": {
      "result": "sent",
      "at": "2026-05-01T10:00:01Z"
    }
  },
  "signIn": "expired",
  "signInToken": "tok",
  "waiting": 3
})");
  auto back = status::Read(dir / "service");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
}

TEST(Heartbeat, LeavesEmptyMembersOutButAlwaysWritesTheCoreOnes) {
  EXPECT_EQ(status::Status{}.Encode(), R"({
  "at": "0001-01-01T00:00:00Z",
  "dir": "",
  "interval": 0,
  "pid": 0
})");
}

TEST(Heartbeat, ReadGivesNothingForAMissingOrDamagedFile) {
  TempDir dir;
  EXPECT_FALSE(status::Read(dir.path()).has_value());
  for (const char* text : {"{\"at\":", "[]", "{\"at\":\"yesterday\"}", "{\"pid\":\"x\"}"}) {
    storetest::WriteAll(dir / "status.json", text);
    EXPECT_FALSE(status::Read(dir.path()).has_value()) << text;
  }
  storetest::WriteAll(dir / "status.json", R"({"AT":"2026-05-01T12:00:00+02:00","Interval":5000000000})");
  auto s = status::Read(dir.path());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->At, kAt);
  EXPECT_EQ(s->Interval, 5s);
}

TEST(Heartbeat, AliveWhileYoungerThanTwiceTheIntervalPlusFiveMinutes) {
  struct Case {
    base::Duration interval;
    base::Duration age;
    bool alive;
  } cases[] = {
      {30min, 59min, true},  {30min, 65min - 1ns, true}, {30min, 65min, false},
      {10min, 59min, false}, {10min, 24min, true},      {0s, 64min, true},
      {0s, 65min, false},    {-1s, 64min, true},
      // Dated ahead of the reader: a little is a clock's wobble, a day is no
      // running service.
      {30min, -1min, true},  {30min, -1min - 1s, false}, {30min, -24h, false},
      // Two hundred years, and the longest interval there is: the allowance
      // would not fit, so such a beat is alive whatever its age.
      {std::chrono::hours(24 * 365 * 200), std::chrono::hours(24 * 365), true},
      {base::Duration::max(), std::chrono::hours(24 * 365), true},
  };
  for (const Case& c : cases) {
    status::Status s;
    s.At = kAt;
    s.Interval = c.interval;
    EXPECT_EQ(s.Alive(kAt.Add(c.age)), c.alive) << c.interval.count() << " " << c.age.count();
  }
  EXPECT_FALSE(status::Status{}.Alive(kAt));
  // A service that wrote that it stopped is not running, however young the
  // record.
  status::Status stopped{.At = kAt, .State = "stopped", .Interval = 30min};
  EXPECT_FALSE(stopped.Alive(kAt));
}

}  // namespace
