#include "http/transport.h"

#include <cctype>
#include <cstdlib>

namespace http {
namespace {

std::string env(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return "";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Whether one NO_PROXY entry ("example.com", ".example.com", "host:443")
// covers host.
bool covers(std::string entry, const std::string& host) {
  if (entry.starts_with("[")) {
    entry = entry.substr(1, entry.find(']') - 1);
  } else if (size_t c = entry.rfind(':'); c != std::string::npos && entry.find(':') == c) {
    entry.erase(c);  // a port; the host alone decides
  }
  if (entry.starts_with("*.")) entry.erase(0, 1);
  if (entry.starts_with(".")) entry.erase(0, 1);
  if (entry.empty()) return false;
  return host == entry || (host.size() > entry.size() && host.ends_with("." + entry));
}

bool noProxyCovers(const std::string& list, const std::string& host) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = lower(list.substr(start, end - start));
    start = end + 1;
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back()))) entry.pop_back();
    while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front()))) entry.erase(0, 1);
    if (entry == "*" || covers(entry, host)) return true;
  }
  return false;
}

}  // namespace

std::string GoMethod(std::string_view m) {
  std::string out;
  for (size_t i = 0; i < m.size(); i++)
    out += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(m[i]))
                                    : std::tolower(static_cast<unsigned char>(m[i])));
  return out;
}

std::string ProxyFor(const Url& target) {
  std::string host = lower(target.Hostname());
  if (isLoopbackHost(host)) return "";
  std::string proxy = target.scheme == "https" ? env("HTTPS_PROXY", "https_proxy") : env("HTTP_PROXY", "http_proxy");
  if (proxy.empty() || noProxyCovers(env("NO_PROXY", "no_proxy"), host)) return "";
  return proxy;
}

}  // namespace http
