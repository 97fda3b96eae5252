// What the report command says when its output would land in the export
// folder it reports on.
#pragma once

#include <string>

namespace reporttest {

inline std::string reportRefusal(const std::string& ems) {
  return "ostrel report: refusing to write the report into the watched directory " + ems +
         ";\nthe agent never adds files there -- choose another -out path\n";
}

}  // namespace reporttest
