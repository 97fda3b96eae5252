// Trusting a test CA on Windows: the PEM certificate in a file is added to
// the machine's root store (LocalMachine\Root), which is where WinHTTP looks.
// For tests under Wine, whose prefix is the test's own; never shipped.
#pragma once

#include <string>

namespace winroot {

// Adds the certificate; an empty text on success, else why it failed.
std::string TrustRoot(const std::string& pemFile);

}  // namespace winroot
