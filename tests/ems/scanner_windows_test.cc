// The readiness gate against an export file that another program holds the
// way Windows programs do: opened without sharing, then closed again.
#include <windows.h>
// windows.h names the system's ReplaceFileA/W so; the file system's member keeps its name.
#undef ReplaceFile

#include <gtest/gtest.h>

#include "base/path.h"
#include "ems/ems_sets.h"
#include "ems/scanner.h"
#include "platform/win32_windows.h"

namespace ems {
namespace {

using namespace std::chrono_literals;

// A writer that opened the envelope without sharing and wrote nothing
// leaves the file exactly as it was when it lets go; the set then settles
// as if it had never been held.
TEST(Scanner, AnEnvelopeHeldWithoutSharingIsReadOnceReleased) {
  std::string dir = emstest::freshDir("heldenv-windows");
  emstest::writeEstimate(dir, "12345");
  const std::string env = base::filepath::Join(dir, "12345.ENV");
  Time t = Time::FromUnixNano(1'750'000'000'000'000'000);
  Scanner s = NewScanner(dir);
  s.Now = [&t] { return t; };

  HANDLE writer = CreateFileW(platform::Widen(env).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  auto held = s.Scan();
  CloseHandle(writer);
  ASSERT_TRUE(held) << held.error().Message();
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].State, kBadEnvelope);
  ASSERT_EQ((*held)[0].Reasons.size(), 1u);
  EXPECT_EQ((*held)[0].Reasons[0], "envelope unreadable, but still being written: envelope " + env + ": open " + env +
                                       ": device or resource busy");

  t = t.Add(3s);
  auto released = s.Scan();
  ASSERT_TRUE(released) << released.error().Message();
  ASSERT_EQ(released->size(), 1u);
  // Nothing of the file changed, so only what the file holds can have
  // decided the second reading.
  EXPECT_EQ((*released)[0].Stamp, (*held)[0].Stamp);
  EXPECT_EQ((*released)[0].State, kReady) << ((*released)[0].Reasons.empty() ? "" : (*released)[0].Reasons[0]);
  EXPECT_TRUE((*released)[0].Envelope.has_value());
}

}  // namespace
}  // namespace ems
