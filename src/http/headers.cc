/*
 * Keeps header fields in the order they were added and matches their names without regard to case.
 * Get and Has take the first match. Set deletes every earlier value and then appends, so a field
 * that is set moves to the end. CancelOn turns a context into the check that clients call between
 * polls.
 */
#include <algorithm>
#include <cctype>

#include "http/client.h"

namespace http {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  // tolower gets an unsigned char value, since a negative char other than EOF is undefined
  // behaviour for it.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string Headers::Get(std::string_view name) const {
  for (const Field& f : fields_)
    if (sameName(f.name, name)) return f.value;
  return "";
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.name, name); });
}

void Headers::Set(std::string name, std::string value) {
  Del(name);
  Add(std::move(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return sameName(f.name, name); });
}

}  // namespace http

namespace http {

CancelCheck CancelOn(const base::Context& ctx) {
  // The context is captured by value, so the check stays usable after the caller's variable is
  // gone.
  return [ctx]() -> std::optional<base::Error> {
    if (!ctx.Done()) return std::nullopt;
    base::Outcome cause = ctx.Cause();
    // A done context whose cause reports success still yields the generic cancellation error, so a
    // done context never gives nothing.
    if (cause) return base::ContextCanceled();
    return cause.error();
  };
}

}  // namespace http
