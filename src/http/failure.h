// Why a request got no reply, in one wording that both clients use: each
// sorts what its library reports (libcurl's codes and the certificate
// check's result; WinHTTP's codes and secure-failure flags) into a Failure,
// and the text comes from here, so that a shop's IT person reads the same
// words on either system.
#pragma once

#include <string>
#include <string_view>

namespace http {

enum class Failure {
  kNameNotResolved,    // no address for the host name
  kRefused,            // nothing listens on the port
  kReset,              // the peer broke the connection off
  kCertExpired,        // the server's certificate ran out, or is not valid yet
  kCertUnknownIssuer,  // signed by an authority this PC does not trust
  kCertWrongHost,      // made out for another host name
  kCertRevoked,        // withdrawn by its authority
  kCertInvalid,        // refused for another reason of its own
  kHandshake,          // TLS failed before any certificate was judged
};

// The reason as written after the request's address; host is the host name
// the request went to (or the proxy's, for a proxy that cannot be reached):
//   kNameNotResolved    "the host name HOST cannot be resolved"
//   kRefused            "connection refused"
//   kReset              "connection reset by peer"
//   kCertExpired        "the server's certificate has expired or is not
//                       valid yet (check this PC's date and time)"
//   kCertUnknownIssuer  "the server's certificate is signed by an authority
//                       this PC does not trust"
//   kCertWrongHost      "the server's certificate is not valid for HOST"
//   kCertRevoked        "the server's certificate has been revoked"
//   kCertInvalid        "the server's certificate could not be verified"
//   kHandshake          "the TLS handshake with HOST failed"
std::string FailureText(Failure f, std::string_view host);

}  // namespace http
