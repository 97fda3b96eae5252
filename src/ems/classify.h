// Which EMS fields hold personal data, judged by the field's name alone.
#pragma once

#include <string>
#include <string_view>

namespace ems {

enum class MaskMode {
  kNone,         // not personal data
  kPlaceholder,  // shown as "<LABEL redacted, N chars>"
  kToken,        // shown as "<LABEL:TOKEN len=N>", equal values equal tokens
};

struct Classification {
  MaskMode Mode = MaskMode::kNone;
  std::string Label;  // "memo", "name", "address", ...; empty for kNone
};

// The first rule that the trimmed, upper-cased field name matches.
Classification Classify(std::string_view field);

}  // namespace ems
