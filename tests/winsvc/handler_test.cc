/*
 * Drives winsvc::Run against a fake service manager and a fake clock, checking what reaches the
 * work, the exact sequence of status reports, and the outcome Run returns. ServiceRun starts Run
 * on its own thread and waits for the start-pending and running reports, so controls sent
 * afterwards meet a running service. Stop-like controls cancel the work's context, and a work that
 * ignores cancellation is given a 30-second drain measured on the fake clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "testing/fake_clock.h"
#include "testing/fake_service_manager.h"
#include "winsvc/winsvc.h"

namespace {

using platform::ServiceStatus;
namespace svc = platform::svc;

// Expected reports are built here; any argument left out is zero.
ServiceStatus status(uint32_t state, uint32_t accepts = 0, uint32_t checkPoint = 0, uint32_t waitHint = 0) {
  ServiceStatus s;
  s.state = state;
  s.accepts = accepts;
  s.checkPoint = checkPoint;
  s.waitHint = waitHint;
  return s;
}

const ServiceStatus kStartPending = status(svc::kStartPending);
const ServiceStatus kRunning = status(svc::kRunning, 0x105);
const ServiceStatus kStopped = status(svc::kStopped);

// A work that waits for its context and then returns `result`.
winsvc::Work untilCancelled(base::Outcome result) {
  // The closure keeps its own copy of result and returns it once the context is cancelled.
  return [result](base::Context ctx) {
    ctx.WaitDone();
    return result;
  };
}

struct ServiceRun {
  platform::FakeServiceManager manager;
  base::FakeClock clock;
  std::future<base::Outcome> done;

  void Start(winsvc::Work work) {
    done = std::async(std::launch::async, [this, work] { return winsvc::Run(manager, clock, "Ostrel", work); });
    manager.statuses.AwaitReports(2);  // running
  }
};

// With service false, Run skips dispatch and status reports entirely; the context it hands over is
// not done, and the work's failure comes back unchanged.
TEST(RunTest, ConsoleRunCallsTheWorkDirectlyAndReturnsItsResult) {
  platform::FakeServiceManager manager;
  manager.service = false;
  base::FakeClock clock;
  bool cancellable = true;
  auto st = winsvc::Run(manager, clock, "Ostrel", [&](base::Context ctx) -> base::Outcome {
    cancellable = ctx.Done();
    return base::Fail("work failed");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "work failed");
  EXPECT_FALSE(cancellable);
  EXPECT_TRUE(manager.dispatched.empty());
  EXPECT_TRUE(manager.statuses.All().empty());
}

TEST(RunTest, PlatformFailuresDoNotStartTheWork) {
  bool started = false;
  auto work = [&](base::Context) -> base::Outcome {
    started = true;
    return {};
  };
  base::FakeClock clock;
  {
    platform::FakeServiceManager manager;
    // Each platform error comes back with a prefix naming its step, and the work is never called.
    manager.isServiceError = base::Error("access denied");
    auto st = winsvc::Run(manager, clock, "Ostrel", work);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "determining whether this is a service: access denied");
  }
  {
    platform::FakeServiceManager manager;
    manager.dispatchError = base::Error("the service process could not connect to the service controller");
    auto st = winsvc::Run(manager, clock, "Ostrel", work);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(),
              "service Ostrel: the service process could not connect to the service controller");
  }
  EXPECT_FALSE(started);
}

TEST(HandlerTest, StopRequestsCancelTheWorkWithOneStopPendingReport) {
  // Stop, shutdown and pre-shutdown are handled alike: one stop-pending report with checkpoint 1
  // and a 32000 wait hint, then stopped with no service-specific exit, even though the work
  // failed.
  for (uint32_t control : {svc::kStop, svc::kShutdown, svc::kPreShutdown}) {
    SCOPED_TRACE(control);
    ServiceRun run;
    run.Start(untilCancelled(base::Fail("flushed with a warning")));
    run.manager.Send(control);
    base::Outcome st = run.done.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "flushed with a warning");
    EXPECT_EQ(run.manager.dispatched, std::vector<std::string>{"Ostrel"});
    EXPECT_EQ(run.manager.statuses.All(),
              (std::vector<ServiceStatus>{kStartPending, kRunning, status(svc::kStopPending, 0, 1, 32000), kStopped}));
  }
}

TEST(HandlerTest, WorkEndingByItselfStopsWithCheckPointZero) {
  ServiceRun run;
  std::promise<void> go;
  auto released = go.get_future().share();
  bool cancelledBeforeReturn = true;
  run.Start([&](base::Context ctx) -> base::Outcome {
    released.wait();
    cancelledBeforeReturn = ctx.Done();
    return base::Fail("configuration unreadable");
  });
  go.set_value();
  base::Outcome st = run.done.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "configuration unreadable");
  EXPECT_FALSE(cancelledBeforeReturn);
  // The service manager sees a failure, so its recovery actions apply.
  ServiceStatus failed = kStopped;
  failed.serviceSpecificExit = true;
  failed.exitCode = winsvc::kWorkFailedExitCode;
  // Ending by itself gives a stop-pending report with checkpoint and wait hint zero, and a final
  // status carrying winsvc's own exit code.
  EXPECT_EQ(run.manager.statuses.All(),
            (std::vector<ServiceStatus>{kStartPending, kRunning, status(svc::kStopPending), failed}));
}

// A work that ends by itself without an error stops cleanly (a failure
// after a stop was asked is clean too: see the stop requests above).
TEST(HandlerTest, WorkEndingByItselfWithoutAnErrorStopsCleanly) {
  ServiceRun run;
  run.Start([](base::Context) -> base::Outcome { return {}; });
  EXPECT_TRUE(run.done.get());
  EXPECT_EQ(run.manager.statuses.Last(), kStopped);
}

TEST(HandlerTest, InterrogateEchoesAndOtherControlsChangeNothing) {
  ServiceRun run;
  std::atomic<bool> cancelled{false};
  run.Start([&](base::Context ctx) -> base::Outcome {
    ctx.WaitDone();
    cancelled = true;
    return {};
  });
  // Interrogate reports the status that comes with it, checkpoint 7 and wait hint 1234 included.
  ServiceStatus carried = status(svc::kRunning, 0x105, 7, 1234);
  run.manager.controls.Push({svc::kPause, kRunning});
  run.manager.controls.Push({svc::kContinue, kRunning});
  run.manager.controls.Push({200, kRunning});
  run.manager.controls.Push({svc::kInterrogate, carried});
  // The third report is the interrogate echo; none came from pause, continue or the unknown
  // control 200.
  run.manager.statuses.AwaitReports(3);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(run.manager.statuses.All(), (std::vector<ServiceStatus>{kStartPending, kRunning, carried}));

  run.manager.Send(svc::kStop);
  EXPECT_TRUE(run.done.get());
  // Stop adds stop-pending and stopped to the three earlier reports.
  EXPECT_EQ(run.manager.statuses.All().size(), 5u);
}

TEST(HandlerTest, StopWaitsThirtySecondsForTheWorkToDrain) {
  struct Case {
    const char* name;
    base::Duration before;  // time that passes before the work returns
    bool returns;
    const char* want;  // null: success
  };
  const Case cases[] = {
      {"returns within the drain", std::chrono::seconds(29), true, nullptr},
      {"never returns", std::chrono::seconds(30), false, "stopped before work drained"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRun run;
    std::promise<void> go;
    auto released = go.get_future().share();
    run.Start([released](base::Context) -> base::Outcome {
      released.wait();  // deaf to cancellation
      return {};
    });
    run.manager.Send(svc::kStop);
    // The stop's drain timer must exist before the fake clock is advanced past it.
    run.clock.AwaitTimers(1);
    // At 29 seconds, one short of the drain, the work still returns in time; at 30 the drain is
    // reached while the work is still blocked.
    run.clock.Advance(c.before);
    if (c.returns) go.set_value();
    base::Outcome st = run.done.get();
    if (c.want) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.want);
      EXPECT_TRUE(st.error().Is(winsvc::ErrNotDrained()));
      go.set_value();  // lets the abandoned work's task end
    } else {
      EXPECT_TRUE(st) << st.error().Message();
    }
    // Stopped is reported even when the work was abandoned.
    EXPECT_EQ(run.manager.statuses.All().back(), kStopped);
  }
}

}  // namespace
