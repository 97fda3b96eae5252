/*
 * Writes JSON text into out_: compact when indent_ is empty, otherwise one item per line, indented
 * by depth. stack_ holds one entry per open object or array, with the count of items written in
 * it. beforeValue uses that count to place commas and line breaks, and after_key_ keeps the value
 * that follows Key on the key's line. Every value writer calls beforeValue first, and Raw sends
 * already-encoded JSON through the same open, close and beforeValue steps so it takes this
 * writer's layout.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace base {

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
      }
      // Controls, and the characters HTML would read as markup, so a
      // document pasted into a page cannot break out of its context.
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        continue;
      }
      out += static_cast<char>(c);
      continue;
    }
    auto [r, n] = DecodeRune(s.substr(i));
    if (r == kRuneError && n == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      // Line separators end a JavaScript string literal.
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string FormatJsonNumber(double v) {
  if (std::isnan(v) || std::isinf(v)) return "null";
  double a = std::fabs(v);
  // Zero, and magnitudes from 1e-6 up to just below 1e21, are written in fixed form; all others
  // are scientific. Both forms give the shortest text that reads back as v.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // Go writes a one-digit negative exponent without its leading zero: 1e-7.
  size_t n = s.size();
  // to_chars writes at least two exponent digits, so 1e-7 comes out as "1e-07". With n = 5, the
  // 'e', '-' and '0' sit at indexes 1, 2 and 3, and index 3 is erased to give "1e-7". "1e-10" and
  // positive exponents are left alone.
  if (exp && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  return s;
}

void JsonWriter::newline() {
  // Compact output has no line breaks. Otherwise the indent depth is the number of open
  // containers.
  if (indent_.empty()) return;
  out_ += '\n';
  for (size_t i = 0; i < stack_.size(); i++) out_ += indent_;
}

void JsonWriter::beforeValue() {
  // The value after a key shares the key's line, and it was already counted when the key was
  // written.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  // The count rises for every item, so the second and later items get a comma before their line
  // break.
  if (stack_.back().count++ > 0) out_ += ',';
  newline();
}

JsonWriter& JsonWriter::open(char c, bool object) {
  beforeValue();
  out_ += c;
  stack_.push_back({object, 0});
  return *this;
}

JsonWriter& JsonWriter::close(char c) {
  if (stack_.empty()) return *this;
  // A container with no items closes on the same line, giving {} or [].
  bool any = stack_.back().count > 0;
  stack_.pop_back();
  if (any) newline();
  out_ += c;
  return *this;
}

JsonWriter& JsonWriter::BeginObject() { return open('{', true); }
JsonWriter& JsonWriter::EndObject() { return close('}'); }
JsonWriter& JsonWriter::BeginArray() { return open('[', false); }
JsonWriter& JsonWriter::EndArray() { return close(']'); }

JsonWriter& JsonWriter::Key(std::string_view key) {
  // Cleared first, so a key written right after another key still gets its comma. The key itself
  // counts as the object's item.
  after_key_ = false;
  beforeValue();
  AppendJsonString(out_, key);
  out_ += indent_.empty() ? ":" : ": ";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  beforeValue();
  AppendJsonString(out_, s);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  beforeValue();
  // 24 bytes hold any int64 or uint64 in decimal, which takes at most 20 characters.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  beforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return *this;
}

JsonWriter& JsonWriter::Double(double v) {
  beforeValue();
  out_ += FormatJsonNumber(v);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

// Re-lays out encoded JSON token by token: white space outside strings is
// dropped and rewritten in this writer's layout, and strings are re-escaped.
JsonWriter& JsonWriter::Raw(std::string_view json) {
  for (size_t i = 0; i < json.size();) {
    char c = json[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      i++;
    } else if (c == '{' || c == '[') {
      open(c, c == '{');
      i++;
    } else if (c == '}' || c == ']') {
      close(c);
      i++;
    } else if (c == ',') {
      i++;  // the layout writes its own separators
    } else if (c == ':') {
      // A colon follows a string that beforeValue already counted as an item, so after_key_ keeps
      // the value on that line.
      out_ += indent_.empty() ? ":" : ": ";
      after_key_ = true;
      i++;
    } else if (c == '"') {
      size_t end = i + 1;
      while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, json.size());
      beforeValue();
      appendEncodedString(json.substr(i, end - i));
      i = end;
    } else {
      size_t end = i;
      while (end < json.size() && std::string_view(",:]} \t\n\r").find(json[end]) == std::string_view::npos) end++;
      beforeValue();
      out_.append(json.substr(i, end - i));
      i = std::max(end, i + 1);
    }
  }
  return *this;
}

// Copies an encoded string, escaping what Go escapes in its output.
void JsonWriter::appendEncodedString(std::string_view s) {
  // Escape pairs are copied as they stand, so an escaped quote or backslash stays escaped. '<',
  // '>', '&' and non-ASCII runes are treated as in AppendJsonString.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && i + 1 < s.size()) {
      out_.append(s.substr(i, 2));
      i += 2;
    } else if (c == '<' || c == '>' || c == '&') {
      out_ += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
      i++;
    } else if (c >= 0x80) {
      auto [r, n] = DecodeRune(s.substr(i));
      if (r == kRuneError && n == 1)
        out_ += "\\ufffd";
      else if (r == 0x2028 || r == 0x2029)
        out_ += r == 0x2028 ? "\\u2028" : "\\u2029";
      else
        out_.append(s.substr(i, n));
      i += n;
    } else {
      out_ += static_cast<char>(c);
      i++;
    }
  }
}

}  // namespace base
