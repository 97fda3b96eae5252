#include "platform/page_refusal.h"

namespace platform {

PageRefusal RefusedNavigation(const std::string& uri, const std::string& body) {
  // The reply's first line, which is the whole of the panel's error texts.
  std::string text = body.substr(0, body.find('\n'));
  if (text.size() > 300) text = text.substr(0, 300) + "...";
  return {"Nothing was downloaded", "The file could not be made: " + text, "could not download " + uri + ": " + text};
}

}  // namespace platform
