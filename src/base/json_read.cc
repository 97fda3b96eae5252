// The one module that uses nlohmann-json: its SAX parser feeds our own tree,
// so number texts and repeated keys survive and no exception leaves here.
#include "base/json_read.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/gofmt.h"
#include "base/text.h"
#include "base/utf8.h"

namespace base {
namespace {

// Limit on containers open at once. open() refuses the next one once this many are on the stack,
// so 10000 nested levels parse and the 10001st fails.
constexpr size_t kMaxDepth = 10000;

// Go's quoteChar for syntax errors: 'x', '\'' and '"'.
std::string quoteChar(unsigned char c) {
  // Quote characters get their own spellings because wrapping them in single quotes alone would be
  // ambiguous. Printable ASCII then appears as itself, so x gives 'x'.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
  }
  // Any other byte, including every byte from 0x80 up, is spelled as two lowercase hex digits:
  // 0x01 gives '\x01' and 0xE9 gives '\xe9'.
  return std::string("'\\x") + kHex[c >> 4] + kHex[c & 0xF] + "'";
}

// Builds a JsonValue tree from the parser's callbacks. Each open container sits on stack_, with
// its pending key in keys_ at the same depth. Each finished value is appended to the innermost
// container, and the outermost becomes root_. A callback that returns false stops the parse, and
// err_ is set before that happens.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {}

  bool null() override { return add(JsonValue()); }
  bool boolean(bool b) override { return add(JsonValue::MakeBool(b)); }
  // Integer callbacks receive the parsed value, so their text is rewritten in decimal by
  // to_string. The float callback passes the document's own spelling through.
  bool number_integer(number_integer_t v) override { return add(JsonValue::MakeNumber(std::to_string(v))); }
  bool number_unsigned(number_unsigned_t v) override { return add(JsonValue::MakeNumber(std::to_string(v))); }
  bool number_float(number_float_t, const string_t& s) override { return add(JsonValue::MakeNumber(s)); }
  bool string(string_t& s) override { return add(JsonValue::MakeString(std::move(s))); }
  // Binary values are stored as null.
  bool binary(binary_t&) override { return add(JsonValue()); }
  bool start_object(std::size_t) override { return open(true); }
  // The key is stored at the current depth and consumed by the next add(), which moves it into the
  // member list.
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  // Maps the library's error to the message forms the header shows. A position past the end, or an
  // end-of-input message, becomes "unexpected end of JSON input".
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    if (position > text_.size() || what.find("unexpected end of input") != std::string::npos) {
      err_ = Error("unexpected end of JSON input");
      return false;
    }
    // The position counts characters read, so the offending character is the one just before it.
    // At position 0 there is none, and byte 0 is shown.
    unsigned char c = position > 0 ? static_cast<unsigned char>(text_[position - 1]) : 0;
    std::string context = "looking for beginning of value";
    // The order matters. "unexpected end of input" also contains "expected end of input", which is
    // why it is handled above. The object-key and object-separator phrases both contain "while
    // parsing object", so the general object test must come after them. Anything unmatched keeps
    // "looking for beginning of value".
    if (what.find("expected end of input") != std::string::npos)
      context = "after top-level value";
    else if (what.find("invalid string") != std::string::npos)
      context = "in string literal";
    else if (what.find("while parsing object key") != std::string::npos)
      context = "looking for beginning of object key string";
    else if (what.find("while parsing object separator") != std::string::npos)
      context = "after object key";
    else if (what.find("while parsing object") != std::string::npos)
      context = "after object key:value pair";
    else if (what.find("while parsing array") != std::string::npos)
      context = "after array element";
    err_ = Error("invalid character " + quoteChar(c) + " " + context);
    return false;
  }

  // Public so ParseJson can read the outcome after sax_parse returns. When the parse failed
  // without setting err_, ParseJson supplies the end-of-input message itself.
  std::optional<Error> err_;
  JsonValue root_;

 private:
  // items is filled for an array and members for an object; the other vector stays empty.
  struct Open {
    bool object;
    std::vector<JsonValue> items;
    std::vector<JsonValue::Member> members;
  };

  // With no container open, the value is the whole document. Inside an object the pending key is
  // moved out, so each key is used once, and repeated keys each append their own member.
  bool add(JsonValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().object) {
      stack_.back().members.emplace_back(std::move(keys_.back()), std::move(v));
    } else {
      stack_.back().items.push_back(std::move(v));
    }
    return true;
  }
  bool open(bool object) {
    // Checked before pushing, so on refusal the stack is unchanged and the parse stops with this
    // error.
    if (stack_.size() >= kMaxDepth) {
      err_ = Error("exceeded max depth");
      return false;
    }
    stack_.push_back({object, {}, {}});
    // Pushed for arrays too, so keys_ and stack_ always have the same depth and close() can pop
    // both together.
    keys_.emplace_back();
    return true;
  }
  bool close() {
    // Moved out before pop_back, which destroys the element. The completed container is then added
    // to its parent, or becomes root_.
    Open o = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return add(o.object ? JsonValue::MakeObject(std::move(o.members)) : JsonValue::MakeArray(std::move(o.items)));
  }

  std::string_view text_;
  std::vector<Open> stack_;
  std::vector<std::string> keys_;
};

// How long a text found in the wrong place may be shown.
constexpr size_t kShownRunes = 40;

// Describes a value as found, for error messages. Strings longer than kShownRunes runes are cut
// and marked: a 50-rune text is passed to Quote as its first 40 runes followed by "...".
std::string shown(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::Type::kNull: return "null";
    case JsonValue::Type::kBool: return *v.GetBool() ? "true" : "false";
    case JsonValue::Type::kNumber: return v.NumberText();
    case JsonValue::Type::kString: {
      std::string text = *v.GetString();
      std::string_view cut = TruncateRunes(text, kShownRunes);
      return cut.size() < text.size() ? Quote(std::string(cut) + "...") : Quote(text);
    }
    case JsonValue::Type::kArray: return "a list";
    case JsonValue::Type::kObject: return "an object";
  }
  // Reached only for a type value outside the enumerators.
  return "null";
}

// The message is taken before e is moved into the error, so the error carries both the record and
// its text.
Error valueError(JsonValueError e) {
  std::string message = e.Message();
  return Error::Typed(std::move(e), std::move(message));
}

// The value error err is itself, not one that some context wraps.
const JsonValueError* asValueError(const Error& err) {
  // An error that wraps a value error under more context has a message different from the record's
  // own. It is therefore not treated as a value error, and placed() returns it unchanged.
  const JsonValueError* e = err.As<JsonValueError>();
  return e && err.Message() == e->Message() ? e : nullptr;
}

Error placed(const Error& err, std::string_view step) {
  const JsonValueError* e = asValueError(err);
  if (!e) return err;
  JsonValueError at = *e;
  // Index steps join without a dot. Example: path "attempts" placed at "[2]" gives "[2].attempts".
  // Placed again at "entries", the path now starts with '[', so it gives "entries[2].attempts". An
  // empty path just takes the step.
  if (at.path.empty() || at.path.starts_with('[')) at.path = std::string(step) + at.path;
  else at.path = std::string(step) + "." + at.path;
  return valueError(std::move(at));
}

// A number's text that is a whole number too large for its type: its
// range belongs in what is wanted.
template <class T>
std::string wholeWant(const std::string& text, const char* plain) {
  T v{};
  // from_chars reports out of range only for well-formed whole-number text, and p must reach the
  // end. So "1e30", which stops at 'e', keeps the plain wording, while "99999999999999999999" for
  // int64_t names the range from -9223372036854775808 to 9223372036854775807.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range && p == text.data() + text.size())
    return std::string("a whole number from ") + std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max());
  return plain;
}

constexpr const char* kWantWhole = "a whole number";
constexpr const char* kWantNatural = "a whole number of 0 or more";
constexpr const char* kWantTime = "a time such as \"2026-05-01T10:00:00Z\"";

}  // namespace

JsonValue JsonValue::MakeBool(bool b) {
  JsonValue v;
  v.type_ = Type::kBool;
  v.bool_ = b;
  return v;
}

JsonValue JsonValue::MakeNumber(std::string text) {
  JsonValue v;
  v.type_ = Type::kNumber;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::MakeString(std::string s) {
  JsonValue v;
  v.type_ = Type::kString;
  v.text_ = std::move(s);
  return v;
}

JsonValue JsonValue::MakeArray(std::vector<JsonValue> items) {
  JsonValue v;
  v.type_ = Type::kArray;
  v.items_ = std::make_shared<const std::vector<JsonValue>>(std::move(items));
  return v;
}

JsonValue JsonValue::MakeObject(std::vector<Member> members) {
  JsonValue v;
  v.type_ = Type::kObject;
  v.members_ = std::make_shared<const std::vector<Member>>(std::move(members));
  return v;
}

// A function-local static, so NumberText can return a reference for values that are not numbers.
const std::string& JsonValue::empty() {
  static const std::string kEmpty;
  return kEmpty;
}

std::string_view JsonValue::KindName() const {
  switch (type_) {
    case Type::kNull: return "null";
    case Type::kBool: return "bool";
    case Type::kNumber: return "number";
    case Type::kString: return "string";
    case Type::kArray: return "array";
    case Type::kObject: return "object";
  }
  return "null";
}

Result<void> JsonValue::wantType(Type t, std::string_view want) const {
  // The error has an empty path; callers such as JsonObjectReader place it at its key.
  if (type_ != t) return Fail(JsonWrongValue(*this, std::string(want)));
  return {};
}

Result<std::string> JsonValue::GetString() const {
  if (auto st = wantType(Type::kString, "text"); !st) return Fail(st.error());
  return text_;
}

Result<int64_t> JsonValue::GetInt() const {
  if (auto st = wantType(Type::kNumber, kWantWhole); !st) return Fail(st.error());
  int64_t v = 0;
  // The whole text must be consumed. "1.0" and "1e3" are valid JSON numbers but fail here, and
  // only whole numbers beyond int64 get the range wording.
  auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (ec != std::errc() || p != text_.data() + text_.size())
    return Fail(JsonWrongValue(*this, wholeWant<int64_t>(text_, kWantWhole)));
  return v;
}

Result<uint64_t> JsonValue::GetUint() const {
  if (auto st = wantType(Type::kNumber, kWantNatural); !st) return Fail(st.error());
  uint64_t v = 0;
  // from_chars for an unsigned type accepts no minus sign, so "-1" fails with the plain wording "a
  // whole number of 0 or more".
  auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (ec != std::errc() || p != text_.data() + text_.size())
    return Fail(JsonWrongValue(*this, wholeWant<uint64_t>(text_, kWantNatural)));
  return v;
}

Result<double> JsonValue::GetDouble() const {
  if (auto st = wantType(Type::kNumber, "a number"); !st) return Fail(st.error());
  double v = 0;
  // A value beyond double's range, such as 1e400, is reported out of range and refused.
  auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  if (ec != std::errc() || p != text_.data() + text_.size()) return Fail(JsonWrongValue(*this, "a number"));
  return v;
}

Result<bool> JsonValue::GetBool() const {
  if (auto st = wantType(Type::kBool, "true or false"); !st) return Fail(st.error());
  return bool_;
}

Result<std::vector<JsonValue>> JsonValue::GetArray() const {
  if (auto st = wantType(Type::kArray, "a list"); !st) return Fail(st.error());
  return *items_;
}

Result<std::vector<JsonValue::Member>> JsonValue::GetMembers() const {
  if (auto st = wantType(Type::kObject, "an object"); !st) return Fail(st.error());
  return *members_;
}

std::string JsonValueError::Message() const {
  // Example: path "entries[2].attempts", want "a whole number" and found "\"abc\"" give
  // `"entries[2].attempts" must be a whole number, not "abc"`.
  std::string where = path.empty() ? "the document" : Quote(path);
  return where + " must be " + want + ", not " + found;
}

Error JsonWrongValue(const JsonValue& v, std::string want) {
  return valueError({.path = "", .want = std::move(want), .found = shown(v)});
}

Error JsonErrorAtMember(const Error& err, std::string_view key) { return placed(err, key); }

Error JsonErrorAtItem(const Error& err, size_t index) { return placed(err, "[" + std::to_string(index) + "]"); }

// Every member is scanned, and exact and folded matches are each overwritten, so the last of each
// kind wins and any exact match beats a folded one. With members "Name" then "name", both key
// "name" and key "NAME" give the second member.
const JsonValue* JsonValue::Find(std::string_view key) const {
  if (type_ != Type::kObject) return nullptr;
  const JsonValue* exact = nullptr;
  const JsonValue* folded = nullptr;
  for (const auto& [k, v] : *members_) {
    if (k == key) exact = &v;
    else if (JsonKeyEqualFold(k, key)) folded = &v;
  }
  return exact ? exact : folded;
}

bool JsonKeyEqualFold(std::string_view a, std::string_view b) { return EqualFold(a, b); }

Result<JsonValue> ParseJson(std::string_view text) {
  // Go reads invalid UTF-8 inside strings as U+FFFD; nlohmann refuses it.
  std::string valid;
  // valid is declared outside the if because text views it for the rest of the call.
  if (!ValidUTF8(text)) {
    valid = ToValidUTF8(text);
    text = valid;
  }
  TreeBuilder sax(text);
  try {
    // The final true makes the parser require that the input end after the value, apart from white
    // space. Catching here keeps library exceptions from leaving the function.
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
    // A failure that set no message of its own is reported as end of input.
    if (!ok) return Fail(sax.err_.value_or(Error("unexpected end of JSON input")));
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
  return std::move(sax.root_);
}

Outcome ReadJson(const JsonValue& v, std::string* out) {
  // Null returns success without touching *out, so the field keeps its earlier value.
  if (v.IsNull()) return {};
  auto r = v.GetString();
  if (!r) return Fail(r.error());
  *out = std::move(*r);
  return {};
}

Outcome ReadJson(const JsonValue& v, int64_t* out) {
  if (v.IsNull()) return {};
  auto r = v.GetInt();
  if (!r) return Fail(r.error());
  *out = *r;
  return {};
}

Outcome ReadJson(const JsonValue& v, int* out) {
  if (v.IsNull()) return {};
  auto r = v.GetInt();
  // A value that is not a number keeps GetInt's error. A number that is not a whole int64, or lies
  // outside int, is reported against int's range. With a 32-bit int, "3000000000" reads as an
  // int64 but exceeds the limit, giving "a whole number from -2147483648 to 2147483647", while
  // "1.5" gives "a whole number".
  if (!r && v.type() != JsonValue::Type::kNumber) return Fail(r.error());
  if (!r || *r < std::numeric_limits<int>::min() || *r > std::numeric_limits<int>::max())
    return Fail(JsonWrongValue(v, wholeWant<int>(v.NumberText(), kWantWhole)));
  *out = static_cast<int>(*r);
  return {};
}

Outcome ReadJson(const JsonValue& v, uint64_t* out) {
  if (v.IsNull()) return {};
  auto r = v.GetUint();
  if (!r) return Fail(r.error());
  *out = *r;
  return {};
}

Outcome ReadJson(const JsonValue& v, double* out) {
  if (v.IsNull()) return {};
  auto r = v.GetDouble();
  if (!r) return Fail(r.error());
  *out = *r;
  return {};
}

Outcome ReadJson(const JsonValue& v, bool* out) {
  if (v.IsNull()) return {};
  auto r = v.GetBool();
  if (!r) return Fail(r.error());
  *out = *r;
  return {};
}

Outcome ReadJson(const JsonValue& v, Time* out) {
  if (v.IsNull()) return {};
  // Checked before GetString, so a wrong kind names a time as wanted rather than text. A string
  // that does not parse gets the same wording.
  if (v.type() != JsonValue::Type::kString) return Fail(JsonWrongValue(v, kWantTime));
  auto t = ParseRFC3339(*v.GetString());
  if (!t) return Fail(JsonWrongValue(v, kWantTime));
  *out = *t;
  return {};
}

JsonObjectReader::JsonObjectReader(const JsonValue& v, bool strict) : v_(v), strict_(strict) {
  // Null is not an error: Find on it returns null, so no member is read and Finish succeeds.
  if (!v.IsNull() && v.type() != JsonValue::Type::kObject) err_ = JsonWrongValue(v, "an object");
}

const JsonValue* JsonObjectReader::Find(std::string_view key) {
  // The key counts as known even when absent, so strict mode never reports a key that some Read
  // asked for.
  known_.emplace_back(key);
  return v_.Find(key);
}

JsonObjectReader& JsonObjectReader::Read(std::string_view key, const std::function<Outcome(const JsonValue&)>& fn) {
  const JsonValue* v = Find(key);
  // A present null, like an absent member, leaves the field as it was.
  if (v && !v->IsNull()) keep(key, fn(*v));
  return *this;
}

void JsonObjectReader::keep(std::string_view key, Outcome st) {
  // Only the first failure is kept. Later failures and successes are dropped, while reading
  // continues.
  if (st || err_) return;
  err_ = JsonErrorAtMember(st.error(), key);
}

Outcome JsonObjectReader::Finish() const {
  if (err_) return Fail(*err_);
  // A kept error is reported ahead of any unknown key. Each member is checked against every asked
  // key, exactly or without regard to case, and the first unknown in document order is reported.
  if (strict_ && v_.type() == JsonValue::Type::kObject) {
    auto members = v_.GetMembers();
    for (const auto& [k, v] : *members) {
      bool known = false;
      for (const auto& name : known_) known = known || name == k || JsonKeyEqualFold(name, k);
      if (!known) return Fail("unknown key " + Quote(k));
    }
  }
  return {};
}

}  // namespace base
