// trustroot CA.pem: adds a test CA to the machine's root store, for the
// black-box run under Wine.
#include <cstdio>

#include "winroot/trust_root.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trustroot CA.pem\n");
    return 2;
  }
  std::string err = winroot::TrustRoot(argv[1]);
  if (!err.empty()) {
    std::fprintf(stderr, "trustroot: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
