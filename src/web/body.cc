/*
 * Turns the panel's request bodies into typed records. Any body over kMaxJsonBody (65536 bytes) is
 * refused before parsing. Every parse or reader failure becomes none, and the reason is not kept.
 */
#include "web/body.h"

namespace web {

std::optional<base::JsonValue> jsonBody(const Request& req) {
  // A body of exactly 65536 bytes is still parsed.
  if (req.body.size() > kMaxJsonBody) return std::nullopt;
  auto v = base::ParseJson(req.body);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<SettingsBody> settingsBody(const Request& req) {
  auto body = jsonBody(req);
  if (!body) return std::nullopt;
  SettingsBody s;
  base::JsonObjectReader r(*body);
  r.Read("everyMinutes", &s.everyMinutes).Read("redact", &s.redact).Read("autoUpdate", &s.autoUpdate);
  if (!r.Finish()) return std::nullopt;
  return s;
}

std::optional<SignInBody> signInBody(const Request& req) {
  auto body = jsonBody(req);
  if (!body) return std::nullopt;
  SignInBody s;
  base::JsonObjectReader r(*body);
  r.Read("email", &s.email).Read("password", &s.password).Read("backend", &s.backend);
  if (!r.Finish()) return std::nullopt;
  return s;
}

}  // namespace web
