#include "bms/xml_read.h"

#include <expat.h>

#include <climits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "dbf/cp1252.h"

namespace bms {

const base::Error ErrUnexpectedEOF = base::Error::Sentinel("unexpected EOF");

namespace {

// Separates a namespace URI from a local name in expat's element names.
// A control character cannot appear in a well-formed name or URI.
constexpr char kNSSep = '\x01';

struct readState {
  XML_Parser parser = nullptr;
  XMLHandler* handler = nullptr;
  std::string text;
  int depth = 0;
  bool sawElement = false;
  std::optional<base::Error> failure;  // ours or the handler's
  std::string unknownEncoding;          // a declared encoding no map reads
};

void stopWith(readState* st, base::Error err) {
  if (!st->failure) st->failure = std::move(err);
  XML_StopParser(st->parser, XML_FALSE);
}

base::Error syntaxError(readState* st, std::string_view what) {
  return base::Error(fmt::format("XML syntax error on line {}: {}", XML_GetCurrentLineNumber(st->parser), what));
}

void flushText(readState* st) {
  if (st->text.empty()) return;
  st->handler->Text(st->text);
  st->text.clear();
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** /*attrs*/) {
  auto* st = static_cast<readState*>(data);
  if (st->failure) return;
  flushText(st);
  std::string_view full(name);
  std::string_view uri, local = full;
  if (size_t sep = full.find(kNSSep); sep != std::string_view::npos) {
    uri = full.substr(0, sep);
    local = full.substr(sep + 1);
  }
  st->depth++;
  st->sawElement = true;
  if (auto s = st->handler->StartElement(uri, local); !s) stopWith(st, s.error());
}

void XMLCALL onEnd(void* data, const XML_Char* /*name*/) {
  auto* st = static_cast<readState*>(data);
  if (st->failure) return;
  flushText(st);
  st->depth--;
  st->handler->EndElement();
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
  auto* st = static_cast<readState*>(data);
  if (st->failure) return;
  st->text.append(s, static_cast<size_t>(len));
}

// The code point of one character's UTF-8 bytes.
int codePoint(std::string_view u) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(u[i]); };
  if (u.size() == 1) return b(0);
  if (u.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
}

// Windows-1252, which estimating systems write their text in, is the one
// encoding beyond expat's own (UTF-8, UTF-16, ISO-8859-1, US-ASCII) that a
// document may declare; expat reads it through a map of its bytes. The
// code page's undefined bytes are no characters.
int XMLCALL onUnknownEncoding(void* data, const XML_Char* name, XML_Encoding* info) {
  auto* st = static_cast<readState*>(data);
  std::string_view n(name);
  if (!base::EqualFold(n, "windows-1252") && !base::EqualFold(n, "cp1252") && !base::EqualFold(n, "x-cp1252")) {
    st->unknownEncoding = std::string(n);
    return XML_STATUS_ERROR;
  }
  for (int byte = 0; byte < 256; byte++) {
    std::string u = dbf::DecodeCP1252(std::string(1, static_cast<char>(byte)));
    info->map[byte] = u == "\xEF\xBF\xBD" ? -1 : codePoint(u);
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

void XMLCALL onDoctype(void* data, const XML_Char* /*name*/, const XML_Char* sysid, const XML_Char* pubid,
                       int /*hasInternalSubset*/) {
  auto* st = static_cast<readState*>(data);
  if (sysid || pubid) stopWith(st, syntaxError(st, "external DTD is not allowed"));
}

void XMLCALL onEntityDecl(void* data, const XML_Char* /*name*/, int /*isParam*/, const XML_Char* /*value*/,
                          int /*valueLen*/, const XML_Char* /*base*/, const XML_Char* /*sysid*/,
                          const XML_Char* /*pubid*/, const XML_Char* /*notation*/) {
  auto* st = static_cast<readState*>(data);
  stopWith(st, syntaxError(st, "entity declarations are not allowed"));
}

// An error on the closing call means the input ran out inside a tag or an
// element; anything else is a fault in what was read.
bool endsInside(XML_Error code, int depth) {
  return depth > 0 || code == XML_ERROR_UNCLOSED_TOKEN || code == XML_ERROR_PARTIAL_CHAR ||
         code == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

}  // namespace

base::Outcome ReadXML(std::string_view bytes, XMLHandler& handler) {
  // No protocol encoding: expat takes it from the byte order mark or the
  // declaration, and hands every text over as UTF-8.
  XML_Parser p = XML_ParserCreateNS(nullptr, kNSSep);
  if (!p) return base::Fail("XML reader: out of memory");
  readState st;
  st.parser = p;
  st.handler = &handler;
  XML_SetUserData(p, &st);
  XML_SetElementHandler(p, onStart, onEnd);
  XML_SetCharacterDataHandler(p, onText);
  XML_SetUnknownEncodingHandler(p, onUnknownEncoding, &st);
  XML_SetStartDoctypeDeclHandler(p, onDoctype);
  XML_SetEntityDeclHandler(p, onEntityDecl);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);

  std::optional<base::Error> err;
  bool ok = true;
  // expat takes an int length; feed large input in pieces.
  constexpr size_t kChunk = 1 << 30;
  for (size_t off = 0; ok && off < bytes.size(); off += kChunk) {
    size_t n = std::min(kChunk, bytes.size() - off);
    ok = XML_Parse(p, bytes.data() + off, static_cast<int>(n), XML_FALSE) == XML_STATUS_OK;
  }
  if (!ok && !st.failure && !st.unknownEncoding.empty()) {
    err = syntaxError(&st, fmt::format("encoding \"{}\" is not one this reader reads (UTF-8, UTF-16, ISO-8859-1, "
                                       "US-ASCII or windows-1252)",
                                       st.unknownEncoding));
  } else if (!ok) {
    err = st.failure ? *st.failure : syntaxError(&st, XML_ErrorString(XML_GetErrorCode(p)));
  } else if (XML_Parse(p, nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
    XML_Error code = XML_GetErrorCode(p);
    if (st.failure)
      err = *st.failure;
    else if (code == XML_ERROR_NO_ELEMENTS && !st.sawElement)
      ;  // nothing but a prologue: no element to report
    else if (endsInside(code, st.depth))
      err = base::Wrap(ErrUnexpectedEOF, fmt::format("XML syntax error on line {}", XML_GetCurrentLineNumber(p)));
    else
      err = syntaxError(&st, XML_ErrorString(code));
  } else {
    flushText(&st);
  }
  XML_ParserFree(p);
  if (err) return base::Fail(*err);
  return {};
}

}  // namespace bms
