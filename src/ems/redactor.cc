/*
 * Masks values for display, with every path ending in masked, which picks the placeholder or the
 * salted token form. String goes by the field's classification alone, while Column and maskColumn
 * fall back to judging the text itself. Value routes a value by its kind, RedactRecord maps Value
 * over a record's values, and IssueMessage rewrites the quoted texts in a finding. Each entry
 * point returns its input unchanged while masking is off.
 */
#include "ems/redactor.h"

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/gofmt.h"
#include "base/utf8.h"
#include "crypto/crypto.h"
#include "base/text.h"

namespace ems {

base::Result<std::unique_ptr<Redactor>> NewRedactor(bool on) {
  auto salt = crypto::RandomBytes(32);
  // Without a salt no Redactor is made, so a token is never computed under an empty key.
  if (!salt) return base::Fail(base::Wrap(salt.error(), "redactor: cannot generate salt"));
  std::unique_ptr<Redactor> r(new Redactor());
  r->salt_ = std::move(*salt);
  r->enabled_.store(on);
  return r;
}

bool Redactor::Enabled() const { return enabled_.load(); }

void Redactor::SetEnabled(bool on) { enabled_.store(on); }

std::string Redactor::token(std::string_view text) const {
  // Trimming and upper-casing first makes " ann lee" and "ANN LEE " give the same token; only the
  // first 8 hex characters of the digest are kept.
  return base::HexEncode(crypto::HmacSha256(salt_, base::ToUpper(base::TrimSpace(text)))).substr(0, 8);
}

std::optional<std::string> Redactor::masked(const Classification& c, std::string_view text) const {
  if (c.Mode == MaskMode::kNone) return std::nullopt;
  // Blank or all-space text is left as it is, so empty fields do not turn into placeholders.
  if (base::TrimSpace(text).empty()) return std::nullopt;
  // Runes are counted on the untrimmed text: "Ann Lee" gives "<LABEL redacted, 7 chars>" or
  // "<LABEL:TOKEN len=7>".
  size_t chars = base::RuneCount(text);
  if (c.Mode == MaskMode::kPlaceholder) return fmt::format("<{} redacted, {} chars>", c.Label, chars);
  return fmt::format("<{}:{} len={}>", c.Label, token(text), chars);
}

std::optional<std::string> Redactor::maskText(std::string_view field, std::string_view text) const {
  if (!Enabled()) return std::nullopt;
  return masked(Classify(field), text);
}

std::optional<std::string> Redactor::maskColumn(std::string_view field, std::string_view text) const {
  if (!Enabled()) return std::nullopt;
  Classification c = Classify(field);
  // A field that the name says nothing about only gets content classification when its name is
  // unknown or it is Typed; a known field classified kNone stays as it is.
  if (c.Mode == MaskMode::kNone && (!c.Known || c.Typed)) c = ClassifyContent(text);
  return masked(c, text);
}

std::string Redactor::Column(std::string_view field, std::string_view text) const {
  if (auto m = maskColumn(field, text)) return *m;
  return std::string(text);
}

std::string Redactor::String(std::string_view field, std::string_view text) const {
  if (auto m = maskText(field, text)) return *m;
  return std::string(text);
}

ems::Value Redactor::Value(std::string_view field, const ems::Value& v) const {
  if (!Enabled() || v.IsNone()) return v;
  std::optional<std::string> m;
  // Memo is tested before text, so memo content is always masked as a placeholder whatever the
  // field is called.
  if (v.kind() == ems::Value::Kind::Memo)
    m = memo(v.AsText());
  else if (v.IsText())
    m = maskColumn(field, v.AsText());
  else if (Classification c = Classify(field); c.Mode != MaskMode::kNone)
    m = masked(c, v.String());
  else if (!c.Known && (v.kind() == ems::Value::Kind::Int || v.kind() == ems::Value::Kind::Real))
    m = masked(ClassifyContent(v.String()), v.String());  // a vendor's number column may hold a phone
  // Any masked value comes back as text, whatever its original kind.
  return m ? ems::Value::OfText(std::move(*m)) : v;
}

std::optional<std::string> Redactor::memo(std::string_view text) const {
  return masked({MaskMode::kPlaceholder, "memo", true}, text);
}

ems::Record Redactor::RedactRecord(const ems::Record& r) const {
  if (!Enabled()) return r;
  ems::Record out = r;
  // Every other part of the record is kept from the copy; Mapped keeps the names and replaces each
  // value.
  out.Values = r.Values.Mapped([&](const std::string& name, const ems::Value& v) { return Value(name, v); });
  return out;
}

std::string IssueMessage(const Redactor* r, const ems::Issue& issue) {
  if (!r || !r->Enabled() || issue.Field.empty()) return issue.Message;
  return base::ReplaceQuoted(issue.Message, [&](const base::QuotedText& q) -> std::optional<std::string> {
    // A quote that matches the field's own name, ignoring case, is kept so the message still says
    // which field it means.
    if (base::EqualFold(q.text, issue.Field)) return std::nullopt;
    // For a memo finding every quote becomes the memo placeholder, matching how memo values are
    // shown.
    auto m = issue.Memo ? r->memo(q.text) : r->maskColumn(issue.Field, q.text);
    if (!m) return std::nullopt;
    // The masked text is quoted again, so the message keeps its shape.
    return base::Quote(*m);
  });
}

}  // namespace ems
