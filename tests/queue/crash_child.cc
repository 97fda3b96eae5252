// Writes the journal and the spool in a loop until it is killed: each round
// spools a document, notes it converted and saves, then ships an older one
// and removes its document. Documents describe themselves so that a reader
// can tell a whole one from a torn one.
//   stores_crash_child DIR FIRST_INDEX
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "fmt/format.h"
#include "queue/queue.h"
#include "spool/spool.h"

namespace {

std::string key(long i) { return fmt::format("{:064x}", i); }

std::string document(long i) {
  size_t n = 1000 + static_cast<size_t>(i * 7919) % (200 * 1024);
  std::string doc = fmt::format("<doc i={} n={}>", i, n);
  for (size_t j = 0; j < n; ++j) doc += static_cast<char>('a' + (i * 31 + static_cast<long>(j)) % 26);
  doc += "</doc>";
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dir = argv[1];
  long i = std::atol(argv[2]);
  auto opened = queue::Open(dir + "/journal.json", base::RealClock());
  if (!opened.queue || !opened.status) {
    std::fprintf(stderr, "open journal: %s\n", opened.status ? "?" : opened.status.error().Message().c_str());
    return 1;
  }
  queue::Queue& q = *opened.queue;
  auto s = spool::Open(dir + "/spool", 0);
  if (!s) return 1;
  for (;; ++i) {
    if (!s->Put(key(i), document(i))) return 1;
    q.Note(key(i), "EST" + std::to_string(i), "CCC", 0, "test");
    q.Advance(key(i), queue::kConverted);
    if (!q.Save()) return 1;
    if (i % 2 == 0) {
      const std::string old = key(i - 1);
      if (q.Lookup(old)) {
        q.Advance(old, queue::kShipped);
        if (!q.Save()) return 1;
        if (!s->Remove(old)) return 1;
      }
    }
  }
}
