/*
 * Gives each Failure the fixed wording that both platform clients write after the request's
 * address. Only the texts for an unresolved name, a wrong host and a failed handshake quote the
 * host.
 */
#include "http/failure.h"

#include <fmt/format.h>

namespace http {

std::string FailureText(Failure f, std::string_view host) {
  switch (f) {
    case Failure::kNameNotResolved: return fmt::format("the host name {} cannot be resolved", host);
    case Failure::kRefused: return "connection refused";
    case Failure::kReset: return "connection reset by peer";
    case Failure::kCertExpired:
      return "the server's certificate has expired or is not valid yet (check this PC's date and time)";
    case Failure::kCertUnknownIssuer: return "the server's certificate is signed by an authority this PC does not trust";
    case Failure::kCertWrongHost: return fmt::format("the server's certificate is not valid for {}", host);
    case Failure::kCertRevoked: return "the server's certificate has been revoked";
    case Failure::kCertInvalid: return "the server's certificate could not be verified";
    case Failure::kHandshake: return fmt::format("the TLS handshake with {} failed", host);
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. The switch
  // has no default case, so compilers can warn when a new enumerator lacks a case.
  return "the request failed";
}

}  // namespace http
