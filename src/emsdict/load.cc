// The one place this package touches the JSON library. Decoding follows the
// rules of the Go decoder the document format came from: keys match exactly
// first and then without regard to case, unknown keys are skipped, null
// leaves a field at its zero value and a value of the wrong JSON type fails.
#include "emsdict/load.h"

#include <cerrno>
#include <cstdio>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "embedded/ems26_dictionary.h"
#include "emsdict/fold.h"

namespace emsdict {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kEmbeddedLabel = "(embedded)";

// A decoding failure on its way out; the label is added by parse.
struct DecodeError {
  std::string message;
};

const char* jsonKind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "value";
    default: return "number";
  }
}

[[noreturn]] void mismatch(const Json& v, std::string_view field, std::string_view want) {
  std::string what = jsonKind(v);
  if (v.is_number()) what = "number " + v.dump();
  throw DecodeError{fmt::format("json: cannot unmarshal {} into field {} of type {}", what, field, want)};
}

void readString(const Json& v, std::string_view field, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) mismatch(v, field, "string");
  out = v.get<std::string>();
}

void readInt(const Json& v, std::string_view field, int& out) {
  if (v.is_null()) return;
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) mismatch(v, field, "int");
    out = static_cast<int>(n);
    return;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) mismatch(v, field, "int");
    out = static_cast<int>(n);
    return;
  }
  mismatch(v, field, "int");
}

void readOptionalInt(const Json& v, std::string_view field, std::optional<int>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  int n = 0;
  readInt(v, field, n);
  out = n;
}

// Calls set(key, value) for each member of the object `v` with the record key
// it matches, exactly or else without regard to case; unknown members are
// skipped.
template <class Set>
void eachMember(const Json& v, std::string_view record, std::initializer_list<std::string_view> keys, Set set) {
  if (v.is_null()) return;
  if (!v.is_object()) mismatch(v, record, "object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& name = it.key();
    std::string_view match;
    for (std::string_view k : keys)
      if (k == name) match = k;
    if (match.empty())
      for (std::string_view k : keys)
        if (equalFoldASCII(k, name)) {
          match = k;
          break;
        }
    if (!match.empty()) set(match, it.value());
  }
}

Field decodeField(const Json& v) {
  Field f;
  eachMember(v, "fields", {"item", "since", "name", "group", "subgroup", "cieca", "type", "size", "dec", "codelist", "desc"},
             [&](std::string_view k, const Json& x) {
               if (k == "item") readOptionalInt(x, k, f.Item);
               else if (k == "since") readString(x, k, f.Since);
               else if (k == "name") readString(x, k, f.Name);
               else if (k == "group") readString(x, k, f.Group);
               else if (k == "subgroup") readString(x, k, f.Subgroup);
               else if (k == "cieca") readString(x, k, f.CIECA);
               else if (k == "type") readString(x, k, f.Type);
               else if (k == "size") readInt(x, k, f.Size);
               else if (k == "dec") readInt(x, k, f.Dec);
               else if (k == "codelist") readOptionalInt(x, k, f.CodeList);
               else if (k == "desc") readString(x, k, f.Desc);
             });
  return f;
}

File decodeFile(const Json& v) {
  File file;
  eachMember(v, "files", {"ext", "title", "group", "fields"}, [&](std::string_view k, const Json& x) {
    if (k == "ext") readString(x, k, file.Ext);
    else if (k == "title") readString(x, k, file.Title);
    else if (k == "group") readString(x, k, file.Group);
    else if (k == "fields") {
      file.Fields.clear();
      if (x.is_null()) return;
      if (!x.is_array()) mismatch(x, k, "list");
      for (const Json& f : x) file.Fields.push_back(decodeField(f));
    }
  });
  return file;
}

Dictionary decodeDictionary(const Json& v) {
  Dictionary d;
  eachMember(v, "dictionary", {"source", "standard", "files"}, [&](std::string_view k, const Json& x) {
    if (k == "source") readString(x, k, d.Source);
    else if (k == "standard") readString(x, k, d.Standard);
    else if (k == "files") {
      if (x.is_null()) return;
      if (!x.is_object()) mismatch(x, k, "map");
      for (auto it = x.begin(); it != x.end(); ++it) d.Files[it.key()] = decodeFile(it.value());
    }
  });
  return d;
}

// The library's parse messages start with an "[json.exception...] " tag that
// means nothing to a reader of ours.
std::string parseMessage(const char* what) {
  std::string_view s(what);
  if (!s.empty() && s.front() == '[') {
    auto end = s.find("] ");
    if (end != std::string_view::npos) s.remove_prefix(end + 2);
  }
  return std::string(s);
}

base::Result<Dictionary> parse(std::string_view text, std::string_view label) {
  Dictionary d;
  try {
    d = decodeDictionary(Json::parse(text.begin(), text.end()));
  } catch (const DecodeError& e) {
    return base::Fail(fmt::format("dictionary {}: {}", label, e.message));
  } catch (const std::exception& e) {
    return base::Fail(fmt::format("dictionary {}: {}", label, parseMessage(e.what())));
  }
  if (d.Files.empty()) return base::Fail(fmt::format("dictionary {}: no files", label));
  return d;
}

base::Result<std::string> readFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return base::Fail(base::SysFail("open", path, errno));
  std::string data;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (err != 0) return base::Fail(base::SysFail("read", path, err));
  return data;
}

}  // namespace

base::Result<Dictionary> Load(const std::string& path) {
  if (path.empty()) return Embedded();
  auto text = readFile(path);
  if (!text) return base::Fail(base::Wrap(text.error(), "dictionary"));
  return parse(*text, path);
}

base::Result<Dictionary> Embedded() { return parse(embedded::ems26_dictionary(), kEmbeddedLabel); }

}  // namespace emsdict
