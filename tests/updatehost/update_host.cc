/*
 * Implements the test update host and publisher. UpdateHost runs an httplib server on a free
 * loopback port in its own thread, and one GET handler for every path counts each request and
 * answers from a map of replies, or with 404. Put, Serve, Redirect and Remove change that map
 * under the mutex the handler holds, so tests can change replies while the server runs. Publisher
 * generates fresh root and signing keys, builds key-list and release JSON by string concatenation,
 * and signs the context followed by the body.
 */
#include "updatehost/update_host.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "base/encoding.h"
#include "fakebackend/one_request.h"
#include "update/notice.h"

namespace updatehost {

struct UpdateHost::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::map<std::string, Served> files;
  // Request counts by path, including paths that got 404.
  std::map<std::string, size_t> counts;
};

UpdateHost::UpdateHost() : impl_(std::make_unique<Impl>()) {
  // The handler captures the raw Impl pointer; this holds because the destructor stops and joins
  // the server thread before impl_ is freed.
  Impl* impl = impl_.get();
  fakebackend::OneRequestPerConnection(impl->server);
  impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(impl->mu);
    // Counts the request before the lookup, so requests for absent paths are counted as well.
    impl->counts[req.path]++;
    auto it = impl->files.find(req.path);
    if (it == impl->files.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = it->second.status;
    for (const auto& [k, v] : it->second.headers) res.set_header(k, v);
    // Every stored reply goes out as application/octet-stream, with its own status and headers.
    res.set_content(it->second.body, "application/octet-stream");
  });
  // A free port is chosen, and a result of 0 or less means binding failed.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("update host: cannot listen on 127.0.0.1");
  // The constructor then polls until the server runs, so a request made right after construction
  // finds it listening.
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  while (!impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateHost::~UpdateHost() {
  // stop() makes listen_after_bind return; without it the join would wait forever.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string UpdateHost::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }

// Replaces any earlier reply at the same path.
void UpdateHost::Put(const std::string& path, std::string body) { Serve(path, Served{200, std::move(body), {}}); }

void UpdateHost::Serve(const std::string& path, Served reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->files[path] = std::move(reply);
}

void UpdateHost::Redirect(const std::string& path, const std::string& location, int status) {
  // An empty body whose Location header points at the target.
  Serve(path, Served{status, "", {{"Location", location}}});
}

void UpdateHost::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->files.erase(path);
}

size_t UpdateHost::Count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->counts.find(path);
  // Zero for a path never requested.
  return it == impl_->counts.end() ? 0 : it->second;
}

Publisher::Publisher() : root_(crypto::Ed25519Generate().value()), signer_(crypto::Ed25519Generate().value()) {}

std::string Publisher::RootKeys() const { return base::Base64Encode(root_.publicKey); }

std::string Publisher::Sign(const crypto::Ed25519KeyPair& key, std::string_view context, std::string_view body) {
  // The signed message is the context bytes followed by the body, so a signature over the bare
  // body or under the other context does not verify.
  std::string message(context);
  message.append(body);
  return base::Base64Encode(crypto::Ed25519Sign(key.seed, message).value());
}

std::string Publisher::KeyList(const std::string& expires) const {
  return KeyListOf({base::Base64Encode(signer_.publicKey)}, expires);
}

// Keys and expiry are inserted without escaping. An empty expires leaves the member out, which the
// verifier reads as the zero time.
std::string Publisher::KeyListOf(const std::vector<std::string>& keys, const std::string& expires) {
  std::string out = "{\"keys\":[";
  for (size_t i = 0; i < keys.size(); i++) out += (i ? ",\"" : "\"") + keys[i] + "\"";
  out += "]";
  if (!expires.empty()) out += ",\"expires\":\"" + expires + "\"";
  return out + "}";
}

std::string Publisher::ReleaseJson(const Release& r) {
  std::string out = "{\"product\":\"" + r.product + "\",\"channel\":\"" + r.channel + "\",\"version\":\"" +
                    r.version + "\",\"platform\":\"" + r.platform + "\",\"msi\":{\"url\":\"" + r.url +
                    "\",\"sha256\":\"" + r.sha256 + "\",\"size\":" + std::to_string(r.size) +
                    "},\"published\":\"2026-01-01T00:00:00Z\"";
  if (!r.expires.empty()) out += ",\"expires\":\"" + r.expires + "\"";
  if (r.urgent) out += ",\"urgent\":true";
  return out + r.extra + "}";
}

void Publisher::PublishKeys(UpdateHost& host, const std::string& body) const {
  host.Put("/keys.json", body);
  // The signature text ends with a newline, which the verifier tolerates; the release signature
  // below has none.
  host.Put("/keys.json.sig", Sign(root_, update::kKeyListContext, body) + "\n");
}

void Publisher::PublishRelease(UpdateHost& host, const Release& r) const {
  std::string body = ReleaseJson(r);
  host.Put("/" + r.channel + "/release.json", body);
  host.Put("/" + r.channel + "/release.json.sig", Sign(signer_, update::kReleaseContext, body));
}

Release Publisher::Installer(UpdateHost& host, const std::string& version, const std::string& bytes) const {
  // Served at /msi/Ostrel-VERSION.msi, while the release's url has no leading slash. Its sha256
  // and size are taken from the same bytes, so a download of them matches.
  host.Put("/msi/Ostrel-" + version + ".msi", bytes);
  Release r;
  r.version = version;
  r.url = "msi/Ostrel-" + version + ".msi";
  r.sha256 = base::HexEncode(crypto::Sha256Sum(bytes));
  r.size = static_cast<long long>(bytes.size());
  return r;
}

}  // namespace updatehost
