/*
 * Decodes the dictionary JSON into Dictionary, File and Field records with the shared object
 * reader, from a file or from the embedded document. Load and Embedded both funnel into parse,
 * which prefixes each failure with where the text came from and rejects a document that declares
 * no section.
 */
#include "emsdict/load.h"

#include <fmt/format.h>

#include "base/json_read.h"
#include "embedded/ems26_dictionary.h"
#include "platform/filesystem.h"

namespace emsdict {

// Record readers for the shared JSON reader: found by argument-dependent
// lookup when it reads lists and maps of these records.
base::Outcome ReadJson(const base::JsonValue& v, Field* f) {
  base::JsonObjectReader r(v);
  // Each Read keeps its failure instead of stopping the chain, and Finish gives the outcome of the
  // whole chain.
  r.Read("item", &f->Item)
      .Read("since", &f->Since)
      .Read("name", &f->Name)
      .Read("group", &f->Group)
      .Read("subgroup", &f->Subgroup)
      .Read("cieca", &f->CIECA)
      .Read("type", &f->Type)
      .Read("size", &f->Size)
      .Read("dec", &f->Dec)
      .Read("codelist", &f->CodeList)
      .Read("desc", &f->Desc);
  return r.Finish();
}

base::Outcome ReadJson(const base::JsonValue& v, File* f) {
  base::JsonObjectReader r(v);
  r.Read("ext", &f->Ext).Read("title", &f->Title).Read("group", &f->Group).Read("fields", &f->Fields);
  return r.Finish();
}

namespace {

constexpr std::string_view kEmbeddedLabel = "(embedded)";

base::Result<Dictionary> parse(std::string_view text, std::string_view label) {
  // WrapAs keeps the cause matchable while its message gains the label, as in "dictionary
  // (embedded): <cause>".
  auto fail = [&](const base::Error& cause) {
    return base::Fail(base::WrapAs(cause, fmt::format("dictionary {}: {}", label, cause.Message())));
  };
  auto doc = base::ParseJson(text);
  if (!doc) return fail(doc.error());
  Dictionary d;
  base::JsonObjectReader r(*doc);
  r.Read("source", &d.Source).Read("standard", &d.Standard).Read("files", &d.Files);
  if (auto st = r.Finish(); !st) return fail(st.error());
  // Unknown keys are ignored, so a misspelt "files" key would decode to an empty map; this check
  // turns that into a failure.
  if (d.Files.empty()) return base::Fail(fmt::format("dictionary {}: no files", label));
  return d;
}

}  // namespace

base::Result<Dictionary> Load(const std::string& path) {
  // An empty path is what DefaultDictPath returns when it finds no copy, so that case falls back
  // to the embedded document.
  if (path.empty()) return Embedded();
  auto text = platform::RealFileSystem().ReadFile(path);
  if (!text) return base::Fail(base::Wrap(text.error(), "dictionary"));
  return parse(*text, path);
}

base::Result<Dictionary> Embedded() { return parse(embedded::ems26_dictionary(), kEmbeddedLabel); }

}  // namespace emsdict
