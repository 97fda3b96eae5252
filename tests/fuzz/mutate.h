// The deterministic mutation engine the fuzz drivers share: a splitmix64
// sequence from a seed, and byte-level mutations (bit flips, chosen bytes and
// words, cuts, growth, repeats, splices from other inputs, deletions) plus,
// for text formats, insertion of tokens that the format gives meaning to.
// The same seed always gives the same rounds, so a finding replays.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct Rng {
  uint64_t s;
  uint64_t Next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
};

// What a format cares about: single bytes, little-endian words (for binary
// headers), tokens (for text), and how far the bytes that matter most reach.
struct Dictionary {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> words;
  std::vector<std::string> tokens;
  size_t head = 160;
};

// Applies one to four mutations to b; donors are other inputs of the same
// format to splice from (may be empty).
inline void Mutate(std::string& b, Rng& r, const std::vector<std::string>& donors, const Dictionary& d) {
  int steps = 1 + static_cast<int>(r.Below(4));
  for (int k = 0; k < steps; ++k) {
    auto at = [&]() -> size_t {
      if (b.empty()) return 0;
      return r.Below(2) ? r.Below(std::min(b.size(), d.head)) : r.Below(b.size());
    };
    switch (r.Below(d.tokens.empty() ? 8 : 10)) {
      case 0:
        if (!b.empty()) b[at()] ^= static_cast<char>(1u << r.Below(8));
        break;
      case 1:
        if (!b.empty() && !d.bytes.empty()) b[at()] = static_cast<char>(d.bytes[r.Below(d.bytes.size())]);
        break;
      case 2: {
        if (d.words.empty()) break;
        size_t p = at();
        uint32_t w = d.words[r.Below(d.words.size())];
        size_t width = r.Below(2) ? 2 : 4;
        for (size_t i = 0; i < width && p + i < b.size(); ++i) b[p + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
        break;
      }
      case 3:
        b.resize(r.Below(b.size() + 1));
        break;
      case 4:
        for (size_t n = 1 + r.Below(64); n > 0; --n) b.push_back(static_cast<char>(r.Next()));
        break;
      case 5: {
        if (b.empty()) break;
        size_t p = at(), n = 1 + r.Below(32);
        std::string chunk = b.substr(p, n);
        b.insert(at(), chunk);
        break;
      }
      case 6: {
        if (donors.empty()) break;
        const std::string& other = donors[r.Below(donors.size())];
        if (other.empty() || b.empty()) break;
        size_t p = at(), q = r.Below(other.size()), n = 1 + r.Below(64);
        b.replace(p, std::min(n, b.size() - p), other.substr(q, n));
        break;
      }
      case 7:
        if (!b.empty()) b.erase(at(), 1 + r.Below(16));
        break;
      case 8:
        b.insert(at(), d.tokens[r.Below(d.tokens.size())]);
        break;
      case 9: {  // a token in place of a run of bytes
        if (b.empty()) break;
        size_t p = at();
        b.replace(p, std::min<size_t>(1 + r.Below(12), b.size() - p), d.tokens[r.Below(d.tokens.size())]);
        break;
      }
    }
  }
}

// The drivers' command line: --seconds S, --rounds N, --seed K, --crash-dir
// DIR, and --replay followed by what the driver replays (the rest of it).
struct Options {
  double seconds = 10;
  uint64_t rounds = UINT64_MAX;
  uint64_t seed = 1;
  std::string crashDir = ".";
  std::vector<std::string> replay;
};

inline Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") o.seconds = std::atof(argv[i + 1]);
    else if (a == "--rounds") o.rounds = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--seed") o.seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--crash-dir") o.crashDir = argv[i + 1];
    else if (a == "--replay") {
      o.replay.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  return o;
}

}  // namespace fuzz
