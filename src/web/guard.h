// The request guard. The panel listens on loopback only, but any web page
// the user opens can still make the browser send requests there, including
// a page that another local program serves on another loopback port. Routes
// that act, and the folder search, pass through guard or guardMutations,
// which accept only requests from the panel's own page: its own origin (the
// listener's port under a name that reaches the listener, isOwnOrigin) or
// the desktop window's page; every route passes through loopbackOnly, which
// refuses requests addressed to another host name (a page that rebinds its
// own name to 127.0.0.1 cannot read the panel) or arriving from another
// machine.
#pragma once

#include <string_view>

#include "web/http.h"

namespace web {

// The scheme and host name under which the desktop window's web view serves
// the panel's pages ("ostrel://ostrel.localhost/"); that origin is the
// panel's own as well.
inline constexpr std::string_view kShellScheme = "ostrel";
inline constexpr std::string_view kShellHost = "ostrel.localhost";
// Where a web view takes only web addresses for its own pages (WebView2 on
// Windows), the page is "https://ostrel.localhost/". That origin is the
// panel's own only for requests answered in process: a page that some
// other local server serves under that name reaches the panel through the
// listener.

inline constexpr std::string_view kForeignRequest = "refused: this request did not come from the panel";

// 405 "POST required" for any method but POST, 403 for a request that is
// not sameOrigin with the panel listening on ownAddr; otherwise the handler
// runs.
HandlerFunc guard(HandlerFunc h, std::string ownAddr);
// GET goes straight to the handler; any other method must be sameOrigin
// (else 403) and is then judged by the handler.
HandlerFunc guardMutations(HandlerFunc h, std::string ownAddr);
// 403 for a Host header naming anything but a loopback IP literal,
// "localhost" or kShellHost, and for a peer that is not a loopback address.
// Requests without either (in process) pass.
HandlerFunc loopbackOnly(HandlerFunc h);

// No for the content types a plain HTML form can send; else whether the
// Origin (or, without one, the Referer) is the panel's own (isOwnOrigin, or
// "https://ostrel.localhost" for a request that came in process); yes when
// neither header is present.
bool sameOrigin(const Request& req, std::string_view ownAddr);
// Whether an address lies in the panel's own origin: an "http" address on
// the listener's port (ownAddr as the listener gives it, "127.0.0.1:8733";
// no port means 80) under a name that reaches the listener: its own IP
// literal, or "localhost" when it listens on 127.0.0.1 or ::1; or the
// desktop window's page. Nothing else, other ports and other loopback
// addresses included; an address that does not parse is foreign.
bool isOwnOrigin(std::string_view text, std::string_view ownAddr);
// The same judgement of a bare host name.
bool isLoopbackHost(std::string_view host);

}  // namespace web
