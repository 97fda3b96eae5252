#include "web/body.h"

namespace web {

std::optional<base::JsonValue> jsonBody(const Request& req) {
  if (req.body.size() > kMaxJsonBody) return std::nullopt;
  auto v = base::ParseJson(req.body);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace web
