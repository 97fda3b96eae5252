// Where an on-disk copy of the field dictionary is looked for, so a shop can
// use a newer or licensed copy without a new build: "kb/data/
// ems26_dictionary.json" below the working directory or the program's
// directory, or below any of their parents.
#pragma once

#include <string>
#include <vector>

namespace emsdict {

// The first existing "kb/data/ems26_dictionary.json" found by trying each
// start directory in turn, then each of its parents up to the root; empty
// text when there is none.
std::string FindOnDisk(const std::vector<std::string>& starts);

// FindOnDisk from the working directory, then from the running program's
// directory. A start that cannot be learnt is skipped.
std::string DefaultDictPath();

}  // namespace emsdict
