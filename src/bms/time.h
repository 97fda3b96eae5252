// EMS dates and clock texts as BMS date-times. EMS stores dates as days (read
// as midnight UTC) and clock times as separate HHMM or HHMMSS texts.
#pragma once

#include <string_view>

#include "base/gotime.h"
#include "dbf/date.h"

namespace bms {

// The day at midnight UTC; the zero date gives the zero time.
base::Time timeOfDate(const dbf::Date& d);

// The date with the clock text (HHMM or HHMMSS, white space around allowed)
// added as an elapsed span; the date unchanged for any other text.
base::Time mergeDateTime(const base::Time& date, std::string_view clock);
// The seconds past midnight a clock text (HHMM or HHMMSS, white space
// around allowed) reads as; -1 for any other text (2400, 9999, 16:0).
int clockSeconds(std::string_view clock);

}  // namespace bms
