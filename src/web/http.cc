/*
 * Gives Request and Response their lookups and fills a Response for the reply helpers. Header
 * lookups ignore case and take the first match, while Query matches names exactly. writeJSON and
 * writeError both replace any earlier Content-Type and the whole body, and end the body with a
 * line feed.
 */
#include "web/http.h"

#include "base/text.h"

namespace web {

namespace {

std::string firstOf(const Pairs& pairs, std::string_view name, bool fold) {
  for (const auto& [k, v] : pairs)
    if (fold ? base::EqualFold(k, name) : k == name) return v;
  return "";
}

}  // namespace

std::string Request::Query(std::string_view name) const { return firstOf(query, name, false); }
std::string Request::Header(std::string_view name) const { return firstOf(headers, name, true); }

void Response::SetHeader(std::string_view name, std::string_view value) {
  // Removing every match first keeps one header per name, whatever case earlier calls used.
  std::erase_if(headers, [&](const auto& h) { return base::EqualFold(h.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

std::string Response::Header(std::string_view name) const { return firstOf(headers, name, true); }

void writeJSON(Response& res, std::string_view json, int status) {
  res.status = status;
  res.SetHeader("Content-Type", "application/json");
  res.body.assign(json);
  res.body.push_back('\n');
}

void writeError(Response& res, int status, std::string_view message) {
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.body.assign(message);
  res.body.push_back('\n');
}

void notFound(Response& res) { writeError(res, 404, "404 page not found"); }

}  // namespace web
