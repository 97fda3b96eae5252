// The machine's zone as our code reads it from the time-zone API, against
// the system's own conversion of the same instants.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/civil.h"
#include "platform/local_zone.h"

namespace platform {
namespace {

TEST(LocalZoneWindows, SystemZoneAgreesWithTheSystemsConversion) {
  SetEnvironmentVariableW(L"TZ", nullptr);
  ReloadLocalZone();
  for (int64_t t = base::civil::DaysFromDate(2024, 1, 1) * 86400; t < base::civil::DaysFromDate(2026, 1, 1) * 86400;
       t += 6 * 3600) {
    int64_t ticks = (t + 11644473600LL) * 10000000LL;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc, local;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &utc));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    int64_t wall = base::civil::DaysFromDate(local.wYear, local.wMonth, local.wDay) * 86400 + local.wHour * 3600 +
                   local.wMinute * 60 + local.wSecond;
    ASSERT_EQ(LocalZoneAt(t).offset, wall - t) << "at " << t;
  }
  SetLocalZoneForTest("UTC");
}

}  // namespace
}  // namespace platform
