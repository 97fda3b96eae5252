/*
 * Installs a lookup that asks LocalZoneAt at each instant and hands base its abbreviation and
 * offset.
 */
#include "platform/local_zone.h"

#include "base/gotime.h"

namespace platform {
namespace {

base::Zone::Info lookup(int64_t unixSec) {
  LocalZoneInfo info = LocalZoneAt(unixSec);
  return {std::move(info.abbrev), info.offset};
}

}  // namespace

void UseLocalZone() { base::SetLocalZoneSource(&lookup); }

}  // namespace platform
