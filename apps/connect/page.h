// The web view's requests, answered in process by the panel's handler: the
// address is split into path and query as the panel's server would, and
// the reply is handed back whole.
#pragma once

#include "base/context.h"
#include "platform/desktop_shell.h"
#include "web/http.h"

namespace window {

// The panel request for a web view request; a malformed address becomes the
// path "/" with no query, which the page route answers.
web::Request pageRequest(const platform::PageRequest& in, const base::Context& ctx);
// Answers every request with h; requests end with ctx.
platform::PageHandler pageHandler(web::HandlerFunc h, base::Context ctx);

}  // namespace window
