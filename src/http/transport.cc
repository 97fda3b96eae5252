/*
 * Decides which proxy, if any, a request takes and words the errors about it. ChooseProxy gives
 * the environment's proxy variables priority through ProxyFor, which applies NO_PROXY via
 * noProxyCovers and covers; otherwise it calls the caller's MachineProxy, which can use
 * FromProxyList to read Windows-style proxy and bypass lists with listItems and wildcard.
 * ChooseProxy and ProxyFor send loopback hosts direct. ProxyShown and ProxyFailure turn a proxy
 * address and the tunnel's status into messages that carry no user info.
 */
#include "http/transport.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "http/client.h"

namespace http {
namespace {

// A set but empty upper-case variable falls through to the lower-case one, and both empty give "".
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
  // Only these spellings count; "::1" matches a "[::1]" target because Hostname strips the
  // brackets.
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Whether one NO_PROXY entry ("example.com", ".example.com", "host:443")
// covers host.
bool covers(std::string entry, const std::string& host) {
  // A bracketed entry such as "[::1]:8080" is cut to "::1", dropping the port along with the
  // brackets; otherwise only a single colon marks a port, so a bare IPv6 entry keeps all its
  // colons.
  if (entry.starts_with("[")) {
    entry = entry.substr(1, entry.find(']') - 1);
  } else if (size_t c = entry.rfind(':'); c != std::string::npos && entry.find(':') == c) {
    entry.erase(c);  // a port; the host alone decides
  }
  // Both "*.example.com" and ".example.com" reduce to "example.com", which covers the domain
  // itself and every subdomain: "a.example.com" matches, "badexample.com" does not, because the
  // match needs the dot.
  if (entry.starts_with("*.")) entry.erase(0, 1);
  if (entry.starts_with(".")) entry.erase(0, 1);
  if (entry.empty()) return false;
  return host == entry || (host.size() > entry.size() && host.ends_with("." + entry));
}

bool noProxyCovers(const std::string& list, const std::string& host) {
  size_t start = 0;
  // The <= reads the last entry after the final comma. An empty list still runs once with an empty
  // entry, which covers rejects. Example: " Foo.com , bar" is lowered and trimmed to "foo.com" and
  // "bar".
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

// The items of a Windows list: separated by ";", "," or blanks.
std::vector<std::string> listItems(std::string_view list) {
  std::vector<std::string> out;
  std::string item;
  for (char c : list) {
    // A run of separators yields no empty items: "a;; b" gives "a" and "b".
    if (c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) out.push_back(item);
  return out;
}

// A pattern of the bypass list, "*" standing for any run of characters.
bool wildcard(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  // A star first tries matching nothing, then swallows one character and tries again; "*.corp"
  // against "x.corp" succeeds once the star takes "x". Other characters must match exactly, with
  // no case folding here.
  if (pattern[0] == '*')
    return wildcard(pattern.substr(1), text) || (!text.empty() && wildcard(pattern, text.substr(1)));
  return !text.empty() && pattern[0] == text[0] && wildcard(pattern.substr(1), text.substr(1));
}

}  // namespace

std::string FromProxyList(std::string_view list, std::string_view bypass, const Url& target) {
  const std::string host = lower(target.Hostname());
  // Each bypass pattern is tried against the bare hostname and against host with its port, so a
  // pattern written with a port can match. Any match sends the request direct.
  for (const std::string& b : listItems(bypass)) {
    std::string pattern = lower(b);
    if (pattern == "<local>" ? host.find('.') == std::string::npos : wildcard(pattern, host) ||
                                                                         wildcard(pattern, lower(target.host)))
      return "";
  }
  std::string any;
  // An entry naming the target's scheme wins outright; the first entry without "=" is the
  // fallback. Example: "http=p1:80;https=p2:443" gives "p2:443" for an https target, and
  // "p0:3128;https=p2:443" gives "p0:3128" for http.
  for (const std::string& entry : listItems(list)) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      if (any.empty()) any = entry;
      continue;
    }
    if (lower(entry.substr(0, eq)) == target.scheme) return entry.substr(eq + 1);
  }
  return any;
}

std::string GoMethod(std::string_view m) {
  std::string out;
  // Only the first character is upper-cased: "PUT" becomes "Put", and "" stays empty.
  for (size_t i = 0; i < m.size(); i++)
    out += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(m[i]))
                                    : std::tolower(static_cast<unsigned char>(m[i])));
  return out;
}

std::string ProxyFor(const Url& target) {
  std::string host = lower(target.Hostname());
  if (isLoopbackHost(host)) return "";
  // Only an https target reads HTTPS_PROXY; every other scheme reads HTTP_PROXY.
  std::string proxy = target.scheme == "https" ? env("HTTPS_PROXY", "https_proxy") : env("HTTP_PROXY", "http_proxy");
  if (proxy.empty() || noProxyCovers(env("NO_PROXY", "no_proxy"), host)) return "";
  return proxy;
}

std::string ChooseProxy(const Url& target, const MachineProxy& machine) {
  if (isLoopbackHost(lower(target.Hostname()))) return "";
  // Either variable being set hands the choice to ProxyFor, even when it is the one for the other
  // scheme: with only HTTP_PROXY set, an https target goes direct rather than through the
  // machine's proxy.
  const bool environmentDecides = !env("HTTPS_PROXY", "https_proxy").empty() || !env("HTTP_PROXY", "http_proxy").empty();
  // A proxy in the environment (and its NO_PROXY) decides alone, as before
  // the machine's settings were read.
  if (environmentDecides || !machine) return ProxyFor(target);
  return machine(target);
}

std::string ProxyShown(std::string_view proxy) {
  std::string p(proxy);
  if (p.find("://") == std::string::npos) p = "http://" + p;
  auto parsed = ParseUrl(p);
  if (!parsed) return "(an unreadable proxy address)";
  return parsed->scheme + "://" + parsed->host;
}

std::string ProxyFailure(std::string_view proxy, int answer, const Url& target, std::string_view why) {
  const std::string shown = ProxyShown(proxy);
  if (answer == 0) return fmt::format("the proxy {} cannot be reached: {}", shown, why);
  const std::string status = fmt::format("{} {}", answer, StatusText(answer));
  // A 407 is worded by whether the proxy address carried user info, parsed the same way ProxyShown
  // parses it.
  if (answer == 407) {
    std::string p(proxy);
    if (p.find("://") == std::string::npos) p = "http://" + p;
    auto parsed = ParseUrl(p);
    if (parsed && parsed->hasUser)
      return fmt::format("the proxy {} did not accept the user name and password given for it ({})", shown, status);
    return fmt::format("the proxy {} wants a user name and password ({})", shown, status);
  }
  return fmt::format("the proxy {} refused the connection to {} ({})", shown, target.host, status);
}

}  // namespace http
