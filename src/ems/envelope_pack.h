// An envelope packed into one string of a few hundred bytes at most, for
// the scanner to keep per set between scans instead of reading the
// envelope table again while its file stays as it was. Unpacking gives
// back an envelope equal to the one packed.
#pragma once

#include <string>
#include <string_view>

#include "ems/envelope.h"

namespace ems {

std::string PackEnvelope(const Envelope& e);
Envelope UnpackEnvelope(std::string_view packed);

}  // namespace ems
