#include "bms/xml_read.h"

#include <expat.h>

#include <climits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/text.h"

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

void XMLCALL onXMLDecl(void* data, const XML_Char* /*version*/, const XML_Char* encoding, int /*standalone*/) {
  auto* st = static_cast<readState*>(data);
  if (encoding && !base::EqualFold(encoding, "UTF-8"))
    stopWith(st, syntaxError(st, fmt::format("encoding \"{}\" is not supported; only UTF-8 is read", encoding)));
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
  // The protocol encoding makes expat read every byte as UTF-8 whatever a
  // byte order mark says, so UTF-16 input fails instead of being converted.
  XML_Parser p = XML_ParserCreateNS("UTF-8", kNSSep);
  if (!p) return base::Fail("XML reader: out of memory");
  readState st;
  st.parser = p;
  st.handler = &handler;
  XML_SetUserData(p, &st);
  XML_SetElementHandler(p, onStart, onEnd);
  XML_SetCharacterDataHandler(p, onText);
  XML_SetXmlDeclHandler(p, onXMLDecl);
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
  if (!ok) {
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
