// Make and model names as a person writes them: "CHEVROLET silverado"
// becomes "Chevrolet Silverado", while model codes (BMW, XLT, F-150, 4WD)
// keep their capitals.
#pragma once

#include <string>
#include <string_view>

namespace ems {

// Trims, collapses runs of white space to one blank, upper-cases words that
// keepCase accepts and capitalises every other word.
std::string Title(std::string_view s);

// A two-digit model year read as 20YY below 50, else 19YY; any other text
// comes back trimmed and otherwise unchanged.
std::string modelYear(std::string_view s);

// One of the model-name words kept in capitals, or a word holding a digit
// or "-".
bool keepCase(std::string_view word);

}  // namespace ems
