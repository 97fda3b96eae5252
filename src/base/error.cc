/*
 * Error values share an immutable node holding the message, an optional cause, an identity and an
 * optional typed detail. Each constructed Error takes its own node's address as its identity, so
 * copies match each other under Is, while separately built errors with equal text do not. Wrapping
 * makes a new node that points at the cause.
 */
#include "base/error.h"

#include <cerrno>
#include <system_error>

namespace base {

Error::Error(std::string message) : node_(std::make_shared<Node>()) {
  node_->message = std::move(message);
  node_->identity = node_.get();
}

Error Error::Sentinel(std::string message) { return Error(std::move(message)); }

bool Error::Is(const Error& target) const {
  const void* want = target.node_->identity;
  // Walks the cause chain starting at this error; a wrapper has its own identity and matches its
  // cause's identity only through this walk.
  for (const Node* n = node_.get(); n; n = n->cause ? n->cause->node_.get() : nullptr) {
    if (n->identity == want) return true;
  }
  return false;
}

Error Wrap(const Error& cause, std::string_view context) {
  return WrapAs(cause, std::string(context) + ": " + cause.Message());
}

Error WrapAs(const Error& cause, std::string message) {
  Error e(std::move(message));
  e.node_->cause = std::make_shared<const Error>(cause);
  return e;
}

std::string ErrnoText(int errnum) {
  // Go spells these in lower case; the C library capitalises the first
  // letter. The standard library's category asks the C library in a
  // thread-safe way on every system we build for.
  std::string s = std::generic_category().message(errnum);
  if (s.empty()) s = "unknown error";
  // The first letter is lowered only when the second is not upper case, so a message starting with
  // an all-capital word keeps its case.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error SysFail(std::string_view op, std::string_view path, int errnum) {
  std::string msg(op);
  // Without a path the text reads "op: reason".
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": ";
  msg += ErrnoText(errnum);
  return Error::Typed(SysError{errnum}, std::move(msg));
}

bool IsNotExist(const Error& err) {
  const SysError* s = err.As<SysError>();
  return s && (s->code == ENOENT || s->code == ENOTDIR);
}

bool IsPermission(const Error& err) {
  const SysError* s = err.As<SysError>();
  return s && (s->code == EACCES || s->code == EPERM);
}

}  // namespace base
