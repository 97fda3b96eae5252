// The JSON bodies of the panel's own requests: small by nature, so anything
// larger is refused before it is parsed. Each reader gives none for a body
// that is too large, does not parse or holds a value of the wrong type;
// callers answer 400 "unreadable request".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_read.h"
#include "web/http.h"

namespace web {

inline constexpr size_t kMaxJsonBody = 64 << 10;

// The body as a JSON document.
std::optional<base::JsonValue> jsonBody(const Request& req);

// POST /api/settings: the settings a request changes; absent ones stay.
struct SettingsBody {
  std::optional<int64_t> everyMinutes;
  std::optional<bool> redact;
  std::optional<bool> autoUpdate;
};
std::optional<SettingsBody> settingsBody(const Request& req);

// POST /api/signin.
struct SignInBody {
  std::string email;
  std::string password;
  std::string backend;
};
std::optional<SignInBody> signInBody(const Request& req);

inline constexpr std::string_view kUnreadableRequest = "unreadable request";

}  // namespace web
