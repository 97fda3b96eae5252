#include "platform/page_refusal.h"

namespace platform {

PageRefusal RefusedNavigation(const std::string& uri, const std::string& body) {
  // The reply's first line, which is the whole of the panel's error texts.
  std::string text = body.substr(0, body.find('\n'));
  if (text.size() > 300) text = text.substr(0, 300) + "...";
  // The reply's words are the system's: they go to the log, for support;
  // the person at the PC gets a sentence.
  return {"Nothing was downloaded",
          "The file could not be made on this PC. Try again in a minute; if it keeps happening, contact Pemberlin "
          "support.",
          "could not download " + uri + ": " + text};
}

}  // namespace platform
