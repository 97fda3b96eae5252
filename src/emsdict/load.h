// Decoding the field dictionary from the embedded document or a JSON file.
// Keys match without regard to case and unknown keys are ignored, so the
// document may carry provenance that readers never look at.
#pragma once

#include <string>

#include "base/error.h"
#include "emsdict/dictionary.h"

namespace emsdict {

// The dictionary in the file at `path`, or the embedded one when `path` is
// empty. Fails with "dictionary: <read error>" when the file cannot be read,
// "dictionary PATH: <cause>" when it is not dictionary JSON and
// "dictionary PATH: no files" when it declares no section.
base::Result<Dictionary> Load(const std::string& path);

// The embedded dictionary, decoded afresh on every call (nothing is cached).
// Failures read like Load's, labelled "(embedded)".
base::Result<Dictionary> Embedded();

}  // namespace emsdict
