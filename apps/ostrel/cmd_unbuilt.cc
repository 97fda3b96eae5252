// Commands whose work this build does not carry yet. Each stays in the table
// and fails with a clear error.
#include "commands.h"

namespace ostrel {

#define OSTREL_UNBUILT(fn, word) \
  base::Status fn(const std::vector<std::string>&, Env&) { return base::Fail(NotAvailable(word)); }

OSTREL_UNBUILT(cmdUI, "ui")

#undef OSTREL_UNBUILT

}  // namespace ostrel
