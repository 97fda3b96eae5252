#include "ems/redactor.h"

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/utf8.h"
#include "crypto/crypto.h"
#include "base/text.h"

namespace ems {

base::Result<std::unique_ptr<Redactor>> NewRedactor(bool on) {
  auto salt = crypto::RandomBytes(32);
  if (!salt) return base::Fail(base::Wrap(salt.error(), "redactor: cannot generate salt"));
  std::unique_ptr<Redactor> r(new Redactor());
  r->salt_ = std::move(*salt);
  r->enabled_.store(on);
  return r;
}

bool Redactor::Enabled() const { return enabled_.load(); }

void Redactor::SetEnabled(bool on) { enabled_.store(on); }

std::string Redactor::token(std::string_view text) const {
  return base::HexEncode(crypto::HmacSha256(salt_, base::ToUpper(base::TrimSpace(text)))).substr(0, 8);
}

std::optional<std::string> Redactor::maskText(std::string_view field, std::string_view text) const {
  if (!Enabled()) return std::nullopt;
  Classification c = Classify(field);
  if (c.Mode == MaskMode::kNone) return std::nullopt;
  if (base::TrimSpace(text).empty()) return std::nullopt;
  size_t chars = base::RuneCount(text);
  if (c.Mode == MaskMode::kPlaceholder) return fmt::format("<{} redacted, {} chars>", c.Label, chars);
  return fmt::format("<{}:{} len={}>", c.Label, token(text), chars);
}

std::string Redactor::String(std::string_view field, std::string_view text) const {
  if (auto masked = maskText(field, text)) return *masked;
  return std::string(text);
}

ems::Value Redactor::Value(std::string_view field, const ems::Value& v) const {
  if (!Enabled() || v.IsNone()) return v;
  auto masked = maskText(field, v.IsText() ? v.AsText() : v.String());
  return masked ? ems::Value::OfText(std::move(*masked)) : v;
}

ems::Record Redactor::RedactRecord(const ems::Record& r) const {
  if (!Enabled()) return r;
  ems::Record out;
  out.Index = r.Index;
  for (const auto& [name, v] : r.Values) out.Values.emplace(name, Value(name, v));
  for (const auto& [name, text] : r.Memos) out.Memos.emplace(name, String(name, text));
  return out;
}

}  // namespace ems
