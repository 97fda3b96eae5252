#include "logs/diagnostics.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/gotime.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "config/config.h"
#include "http/url.h"
#include "logs/writer.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "zip/zip_writer.h"

namespace logs {
namespace {

// The configuration keys whose values support may see.
const std::set<std::string, std::less<>> kAllowed = {
    "shopId", "shopName", "facilityId", "watchDir", "outDir",          "backendUrl",
    "interval", "quiet",  "keep",       "enrolledAt", "credentialExpires",
};

// Writes a decoded value back as Go re-encodes a generic value: numbers as
// float64, object keys sorted.
void writeValue(base::JsonWriter& w, const base::JsonValue& v) {
  switch (v.type()) {
    case base::JsonValue::Type::kNull:
      w.Null();
      break;
    case base::JsonValue::Type::kBool:
      w.Bool(*v.GetBool());
      break;
    case base::JsonValue::Type::kNumber:
      if (auto d = v.GetDouble()) w.Double(*d);
      else w.Raw(v.NumberText());
      break;
    case base::JsonValue::Type::kString:
      w.String(*v.GetString());
      break;
    case base::JsonValue::Type::kArray: {
      // Held in a local: a range-for over *v.GetArray() would walk a
      // temporary that is already gone.
      auto items = v.GetArray();
      w.BeginArray();
      for (const auto& item : *items) writeValue(w, item);
      w.EndArray();
      break;
    }
    case base::JsonValue::Type::kObject: {
      std::map<std::string, const base::JsonValue*> sorted;
      auto members = v.GetMembers();
      for (const auto& [k, item] : *members) sorted[k] = &item;
      w.BeginObject();
      for (const auto& [k, item] : sorted) {
        w.Key(k);
        writeValue(w, *item);
      }
      w.EndObject();
      break;
    }
  }
}

// An address support may see keeps its host and path but no credentials.
const std::set<std::string, std::less<>> kAddresses = {"backendUrl"};

// The keys that hold the agent token.
const char* const kTokenKeys[] = {"agentToken", "agentId"};

// The agent token, wherever an older line or entry still carries it (a log
// written before addresses were shown without it, an error the journal
// kept), becomes "xxxxx" in what the bundle holds; and every address in it
// is shown without credentials, query or the token after /agents/, which
// also covers the tokens of earlier sign-ins and those of a config.json
// that cannot be read.
std::string withoutTokens(std::string text, const std::vector<std::string>& tokens) {
  text = http::RedactAddresses(text);
  for (const std::string& t : tokens) {
    if (t.size() < 4) continue;  // too short to tell apart from ordinary text
    for (size_t at = text.find(t); at != std::string::npos; at = text.find(t, at + 5))
      text.replace(at, t.size(), "xxxxx");
  }
  return text;
}

std::vector<std::string> tokensOf(std::string_view configJson) {
  std::vector<std::string> out;
  auto doc = base::ParseJson(configJson);
  if (!doc || doc->type() != base::JsonValue::Type::kObject) return out;
  auto members = doc->GetMembers();
  if (!members) return out;
  for (const auto& [k, v] : *members)
    for (const char* key : kTokenKeys)
      if (k == key && v.type() == base::JsonValue::Type::kString && !v.GetString()->empty())
        out.push_back(*v.GetString());
  return out;
}

// The newest rotation beside the log: NAME-*.log, greatest name.
std::string previousLog(const std::string& logPath) {
  std::string dir = base::filepath::Dir(logPath);
  std::string stem = base::filepath::Base(logPath);
  if (stem.ends_with(".log")) stem.resize(stem.size() - 4);
  auto entries = platform::RealFileSystem().ListDir(dir);
  if (!entries) return "";
  std::string best;
  for (const auto& e : *entries)
    if (e.name.starts_with(stem + "-") && e.name.ends_with(".log") && e.name > best) best = e.name;
  return best.empty() ? "" : base::filepath::Join(dir, best);
}

}  // namespace

std::string RedactConfig(std::string_view configJson) {
  auto doc = base::ParseJson(configJson);
  if (!doc || doc->type() != base::JsonValue::Type::kObject) return "{}";
  auto members = doc->GetMembers();
  if (!members) return "{}";
  std::map<std::string, const base::JsonValue*> sorted;
  for (const auto& [k, v] : *members) sorted[k] = &v;  // a repeated key: the last one wins
  base::JsonWriter w("  ");
  w.BeginObject();
  for (const auto& [k, v] : sorted) {
    w.Key(k);
    if (!kAllowed.count(k)) w.String("(omitted)");
    else if (kAddresses.count(k) && v->type() == base::JsonValue::Type::kString)
      w.String(http::RedactUrl(*v->GetString()));
    else writeValue(w, *v);
  }
  w.EndObject();
  return w.Take();
}

base::Result<std::string> Bundle(const std::string& configDir, const std::string& logPath, const std::string& version,
                                 base::Clock& clock) {
  zip::Writer z;
  std::string collected = base::Time::FromUnixNano(clock.NowUnixNanos()).UTC().FormatRFC3339();
  std::string host = platform::HostName().value_or("");
  // A failure to add one entry leaves that entry out; the bundle goes on.
  (void)z.Add("about.txt", fmt::format("ostrel diagnostics\ncollected {}\nhost {}\nversion {}\n", collected, host,
                                       version));
  auto cfg = platform::RealFileSystem().ReadFile(config::Path(configDir));
  std::vector<std::string> tokens = cfg ? tokensOf(*cfg) : std::vector<std::string>{};
  if (!logPath.empty()) {
    if (auto log = platform::RealFileSystem().ReadFile(logPath)) (void)z.Add("ostrel.log", withoutTokens(*log, tokens));
    if (std::string prev = previousLog(logPath); !prev.empty())
      if (auto log = platform::RealFileSystem().ReadFile(prev))
        (void)z.Add("previous.log", withoutTokens(*log, tokens));
  }
  if (auto journal = platform::RealFileSystem().ReadFile(base::filepath::Join(config::ServiceDir(configDir), "journal.json")))
    (void)z.Add("journal.json", withoutTokens(*journal, tokens));
  if (cfg) (void)z.Add("config.json", RedactConfig(*cfg));
  return z.Finish();
}

base::Result<std::unique_ptr<Uploader>> Uploader::New(Writer* log, std::string configDir, std::string version,
                                                      const std::string& url, base::Duration every,
                                                      std::ostream& out, std::ostream& err, base::Clock& clock) {
  if (url.empty()) return std::unique_ptr<Uploader>();
  auto up = ship::Uploader::New(
      {.URL = url, .ContentType = "application/zip", .Timeout = std::chrono::minutes(5), .Method = "PUT"});
  if (!up) return base::Fail(base::Wrap(up.error(), "diagnostics destination"));
  std::unique_ptr<Uploader> u(new Uploader(std::move(*up)));
  u->log_ = log;
  u->configDir_ = std::move(configDir);
  u->version_ = std::move(version);
  u->every_ = every > base::Duration(0) ? every : std::chrono::minutes(15);
  u->out_ = &out;
  u->err_ = &err;
  u->clock_ = &clock;
  return u;
}

void Uploader::Tick(const base::Context& ctx) {
  if (!sent_ || clock_->Monotonic() - last_ >= every_) Send(ctx);
}

void Uploader::Send(const base::Context& ctx) {
  // Noted first, so a failed attempt waits a whole interval too.
  sent_ = true;
  last_ = clock_->Monotonic();
  auto zipped = Bundle(configDir_, log_ ? log_->Path() : "", version_, *clock_);
  if (!zipped) {
    *err_ << "could not build diagnostics: " << zipped.error().Message() << "\n";
    return;
  }
  std::string name = platform::HostName().value_or("") + "-diagnostics.zip";
  if (auto st = up_.Upload(ctx, name, *zipped); !st) {
    *err_ << "could not upload diagnostics: " << st.error().Message() << "\n";
    return;
  }
  *out_ << "diagnostics uploaded (" << zipped->size() << " bytes)\n";
}

}  // namespace logs
