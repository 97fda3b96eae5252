/*
 * Parses host, port and IP literal text with no name lookup. Both IP parsers yield a 16-byte form,
 * with IPv4 placed in the ::ffff: mapped slot, and isLoopbackIP tests that form. splitHostPort and
 * hostOnly only cut the text apart; they never check the host they return.
 */
#include "web/address.h"

#include <vector>

namespace web {

namespace {

base::Error addrError(std::string_view addr, std::string_view why) {
  return base::Error("address " + std::string(addr) + ": " + std::string(why));
}

// Four decimal parts of 0 to 255, no leading zeros, no signs.
std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    int v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      if (n > 0 && s[0] == '0') return std::nullopt;
      v = v * 10 + (s[n] - '0');
      if (v > 255) return std::nullopt;
      n++;
    }
    if (n == 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view s) {
  std::array<uint8_t, 16> ip{};
  int ellipsis = -1;  // byte position of "::"
  size_t i = 0;       // bytes filled
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return ip;
  }
  while (i < 16) {
    size_t n = 0;
    int v = 0;
    while (n < s.size() && n < 5 && hexDigit(s[n]) >= 0) v = v * 16 + hexDigit(s[n++]);
    if (n == 0 || n > 4) return std::nullopt;
    if (n < s.size() && s[n] == '.') {
      // An IPv4 tail fills the last four bytes.
      if (ellipsis < 0 && i != 12) return std::nullopt;
      if (i + 4 > 16) return std::nullopt;
      auto v4 = parseIPv4(s);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; k++) ip[i + k] = (*v4)[k];
      i += 4;
      s = {};
      break;
    }
    ip[i] = static_cast<uint8_t>(v >> 8);
    ip[i + 1] = static_cast<uint8_t>(v);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(i);
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return std::nullopt;
  // For "1::2", bytes 0-3 are filled and the ellipsis is at byte 2. The shift is 12, so bytes 2-3
  // move to 14-15 and bytes 2-13 are zeroed, giving 1:0:0:0:0:0:0:2.
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    size_t shift = 16 - i;
    for (int k = static_cast<int>(i) - 1; k >= ellipsis; k--) ip[k + shift] = ip[k];
    for (size_t k = ellipsis; k < ellipsis + shift; k++) ip[k] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

}  // namespace

base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view addr) {
  // The port is whatever follows the last colon, unchecked and possibly empty: "host:" gives port
  // "".
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(addrError(addr, "missing port in address"));
  std::string_view host;
  size_t j = 0, k = 0;
  if (!addr.empty() && addr[0] == '[') {
    size_t end = addr.find(']');
    if (end == std::string_view::npos) return base::Fail(addrError(addr, "missing ']' in address"));
    if (end + 1 == addr.size()) return base::Fail(addrError(addr, "missing port in address"));
    // With brackets, the last colon must directly follow "]". So "[::1]x:80" fails as a missing
    // port, and "[::1]::80" fails as too many colons.
    if (end + 1 != colon) {
      if (addr[end + 1] == ':') return base::Fail(addrError(addr, "too many colons in address"));
      return base::Fail(addrError(addr, "missing port in address"));
    }
    host = addr.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = addr.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return base::Fail(addrError(addr, "too many colons in address"));
  }
  // j and k step past the bracket pair already consumed, so any other bracket anywhere fails.
  if (addr.find('[', j) != std::string_view::npos) return base::Fail(addrError(addr, "unexpected '[' in address"));
  if (addr.find(']', k) != std::string_view::npos) return base::Fail(addrError(addr, "unexpected ']' in address"));
  return std::pair{std::string(host), std::string(addr.substr(colon + 1))};
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

std::optional<std::array<uint8_t, 16>> parseIP(std::string_view text) {
  if (auto v4 = parseIPv4(text)) {
    std::array<uint8_t, 16> ip{};
    ip[10] = ip[11] = 0xff;
    for (int k = 0; k < 4; k++) ip[12 + k] = (*v4)[k];
    return ip;
  }
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  return parseIPv6(text);
}

bool isLoopbackIP(const std::array<uint8_t, 16>& ip) {
  bool mapped = true;
  for (int k = 0; k < 10; k++) mapped &= ip[k] == 0;
  mapped &= ip[10] == 0xff && ip[11] == 0xff;
  if (mapped) return ip[12] == 127;
  for (int k = 0; k < 15; k++)
    if (ip[k] != 0) return false;
  return ip[15] == 1;
}

std::string hostOnly(std::string_view hostport) {
  if (!hostport.empty() && hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return std::string(hostport.substr(1));
    return std::string(hostport.substr(1, end - 1));
  }
  // "[::1]:8080" gives "::1" and "localhost:8080" gives "localhost". An unbracketed "::1" comes
  // back unchanged, and an unclosed "[::1" gives "::1".
  size_t colon = hostport.find(':');
  // More than one colon without brackets: a bare IPv6 literal, no port.
  if (colon != std::string_view::npos && hostport.find(':', colon + 1) == std::string_view::npos)
    return std::string(hostport.substr(0, colon));
  return std::string(hostport);
}

}  // namespace web
