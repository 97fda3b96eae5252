// A strict, hardened XML token reader for files that come from outside (a
// BMS file an estimating system dropped into the export folder). It resolves
// namespaces, requires well-formedness and never reaches beyond the bytes it
// is given: no external DTD or entity is loaded, any entity declaration is
// refused (so no expansion bomb can be built). It reads the encodings expat
// reads (UTF-8, UTF-16 with its byte order mark or declaration, ISO-8859-1,
// US-ASCII) and windows-1252; a document declaring any other fails, saying
// which. The handler gets every text as UTF-8.
//
// Input that ends inside an element or a tag fails with an error that
// Is(ErrUnexpectedEOF), so a caller can tell a file still being written from
// a malformed one. Input without any element ends without error and without
// a single StartElement call.
#pragma once

#include <string_view>

#include "base/error.h"

namespace bms {

extern const base::Error ErrUnexpectedEOF;

class XMLHandler {
 public:
  virtual ~XMLHandler() = default;
  // An element opens; uri is empty for an element in no namespace. An error
  // stops the reading and is returned unchanged by ReadXML.
  virtual base::Outcome StartElement(std::string_view uri, std::string_view local) = 0;
  virtual void EndElement() = 0;
  // One run of character data between two tags (entities and CDATA already
  // resolved). Runs of white space between elements are reported too.
  virtual void Text(std::string_view text) = 0;
};

// Reads the whole of bytes, calling handler in document order. Fails with
// the handler's error, or "XML syntax error on line N: ..." for the rest.
base::Outcome ReadXML(std::string_view bytes, XMLHandler& handler);

}  // namespace bms
