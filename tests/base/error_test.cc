/*
 * Checks Error: a sentinel matches by identity, Wrap prefixes messages and keeps Is, and WrapAs
 * keeps a typed payload readable through As. SysFail builds errno messages that IsNotExist
 * recognizes, and Result carries either a value or an error.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace base {
namespace {

const Error kFull = Error::Sentinel("spool is full");

struct Status422 {
  int status;
};

TEST(Error, WrapKeepsIdentityAndDetail) {
  // Typed attaches a Status422 payload that As<Status422> returns.
  Error typed = Error::Typed(Status422{422}, "rejected");
  Error e = Wrap(Wrap(kFull, "put abc"), "deliver");
  EXPECT_EQ(e.Message(), "deliver: put abc: spool is full");
  EXPECT_TRUE(e.Is(kFull));
  EXPECT_FALSE(e.Is(Error::Sentinel("spool is full")));  // identity, not text
  EXPECT_EQ(e.As<Status422>(), nullptr);

  Error w = WrapAs(typed, "config x: rejected (held)");
  ASSERT_NE(w.As<Status422>(), nullptr);
  EXPECT_EQ(w.As<Status422>()->status, 422);
  EXPECT_TRUE(w.Is(typed));
  // Is looks only inward: the wrapper matches what it wraps, but the wrapped error does not match
  // the wrapper.
  EXPECT_FALSE(typed.Is(w));
}

TEST(Error, SystemFailuresReadLikeGo) {
  // SysFail formats the operation, the path and the errno text. IsNotExist sees through Wrap,
  // holds for ENOENT and does not hold for EACCES.
  Error e = SysFail("open", "/x/y", ENOENT);
  EXPECT_EQ(e.Message(), "open /x/y: no such file or directory");
  EXPECT_TRUE(IsNotExist(Wrap(e, "config")));
  EXPECT_FALSE(IsNotExist(SysFail("open", "/x", EACCES)));
}

TEST(Error, ResultCarriesError) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail(kFull);
    return 7;
  };
  EXPECT_EQ(*f(true), 7);
  EXPECT_TRUE(f(false).error().Is(kFull));
}

}  // namespace
}  // namespace base
