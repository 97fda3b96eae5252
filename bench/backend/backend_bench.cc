// Costs on the delivery path: signing a document (digest + HMAC), packing a
// support bundle's log, and one signed-size upload to a loopback server.
#include <benchmark/benchmark.h>

#include "auth/credential.h"
#include "base/context.h"
#include "fakebackend/fake_backend.h"
#include "ship/uploader.h"
#include "zip/zip_writer.h"

namespace {

// Repeats one fixed XML line until the body has at least n bytes, then cuts it to exactly n, so it
// may end partway through a line; the reserve keeps the string from regrowing as it fills.
std::string document(size_t n) {
  std::string s;
  s.reserve(n);
  while (s.size() < n) s += "<Line><Desc>FRT BUMPER COVER</Desc><Amt>412.50</Amt></Line>\n";
  s.resize(n);
  return s;
}

// The token, secret and signing time are fixed, so every iteration signs the same body the same
// way; the request is rebuilt inside the loop, so its setup is timed along with the digest and
// HMAC.
void BM_SignDocument(benchmark::State& state) {
  std::string body = document(static_cast<size_t>(state.range(0)));
  auth::Credential c{.Token = "agt_1", .Secret = "0123456789abcdef0123456789abcdef"};
  for (auto _ : state) {
    http::Request req;
    req.method = "POST";
    req.url = "https://backend.example/v1/ingest/bms";
    benchmark::DoNotOptimize(auth::Sign(&c, req, body, base::Time::FromUnix(1700000000)));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Bodies of 64 KiB and 1 MiB.
BENCHMARK(BM_SignDocument)->Arg(64 << 10)->Arg(1 << 20);

void BM_ZipLog(benchmark::State& state) {
  std::string log;
  // Appends lines until the log reaches 4u << 20 = 4,194,304 bytes, so it ends just past 4 MiB; i
  // % 60 changes the seconds in each line.
  for (int i = 0; log.size() < (4u << 20); i++)
    log += "2026-05-01T10:00:" + std::to_string(i % 60) + "Z  A1234  shipped (idempotent=false)\n";
  for (auto _ : state) {
    // A new writer each iteration, so every run packs the log from empty; the outcome of Add is
    // discarded.
    zip::Writer w;
    (void)w.Add("ostrel.log", log);
    benchmark::DoNotOptimize(w.Finish());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(log.size()));
}
BENCHMARK(BM_ZipLog)->Unit(benchmark::kMillisecond);

void BM_UploadLoopback(benchmark::State& state) {
  // The uploader posts to the fake backend's base URL plus /drop over loopback, with Insecure set.
  fakebackend::FakeBackend fake;
  auto up = ship::Uploader::New({.URL = fake.BaseUrl() + "/drop", .Insecure = true});
  std::string body = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(up->Upload(base::Context::Background(), "a.xml", body));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Uploads of 256 KiB and 8 MiB.
BENCHMARK(BM_UploadLoopback)->Arg(256 << 10)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
