// Errors are values. An Error carries a message, an optional cause it wraps,
// an optional identity (for fixed errors callers test with Is) and an optional
// typed detail (for failures callers inspect with As). Copying is cheap: the
// chain is shared and immutable.
//
//   static const Error kSpoolFull = Error::Sentinel("spool is full");
//   Result<int> f() { return Fail(kSpoolFull); }
//   Error e = Wrap(f().error(), "put " + key);   // "put K: spool is full"
//   e.Is(kSpoolFull) == true
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class Error {
 public:
  // A plain error with its whole message.
  explicit Error(std::string message);

  // A fixed error recognised by identity. Keep one instance (a static) and
  // compare against it with Is; two sentinels with equal text differ.
  static Error Sentinel(std::string message);

  // A typed failure: the detail is found again with As<T>().
  template <class T>
  static Error Typed(T detail, std::string message) {
    Error e(std::move(message));
    e.node_->detail = std::make_shared<std::any>(std::move(detail));
    return e;
  }

  // A typed failure that keeps its cause: As<T>() finds the detail, and the
  // cause stays recognisable through Is and its own As.
  template <class T>
  static Error TypedWrap(const Error& cause, T detail, std::string message);

  // The whole message, causes included.
  const std::string& Message() const { return node_->message; }

  // The wrapped cause, or null at the end of the chain.
  const Error* Cause() const { return node_->cause.get(); }

  // True when this error or any of its causes is `target` (a sentinel, or
  // any error compared by its identity).
  bool Is(const Error& target) const;

  // The first typed detail of type T along the chain, or null.
  template <class T>
  const T* As() const {
    for (const Node* n = node_.get(); n; n = n->cause ? n->cause->node_.get() : nullptr) {
      if (n->detail)
        if (const T* p = std::any_cast<T>(n->detail.get())) return p;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
    const void* identity = nullptr;
    std::shared_ptr<const std::any> detail;
  };
  friend Error Wrap(const Error& cause, std::string_view context);
  friend Error WrapAs(const Error& cause, std::string message);
  std::shared_ptr<Node> node_;
};

// "context: cause" with the cause kept for Is and As.
Error Wrap(const Error& cause, std::string_view context);
// A new message (usually built around the cause's own) with the cause kept,
// for formats such as "config %s: %w" where the cause is not at the end.
Error WrapAs(const Error& cause, std::string message);

template <class T>
Error Error::TypedWrap(const Error& cause, T detail, std::string message) {
  Error e = WrapAs(cause, std::move(message));
  e.node_->detail = std::make_shared<std::any>(std::move(detail));
  return e;
}

template <class T = void>
using Result = std::expected<T, Error>;
// What a call that gives back no value returns: success, or why it failed.
using Outcome = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// An operating-system failure in Go's wording: "open PATH: no such file or
// directory". The errno value is kept as a typed detail (SysError).
struct SysError {
  int code = 0;
};
Error SysFail(std::string_view op, std::string_view path, int errnum);
// The lower-case system text for errnum ("no such file or directory").
std::string ErrnoText(int errnum);
// True when err carries ENOENT (or ENOTDIR) from the system.
bool IsNotExist(const Error& err);
// True when err carries EACCES or EPERM from the system: this account may
// not do what was asked.
bool IsPermission(const Error& err);

}  // namespace base
