// DPAPI in machine scope, for real: what is sealed opens again, an empty
// value stays empty, and a changed or cut blob is refused.
#include <gtest/gtest.h>

#include "platform/seal.h"

namespace platform {
namespace {

TEST(SealWindows, OpensWhatItSealedAndRefusesAChangedBlob) {
  for (std::string value : {std::string("signing secret \x01\x02\xff", 18), std::string()}) {
    auto sealed = Seal(value);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    if (!value.empty()) EXPECT_EQ(sealed->find(value), std::string::npos) << "kept in the clear";
    auto opened = Unseal(*sealed);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, value);

    // The end of the blob holds its seal over the rest.
    std::string changed = *sealed;
    changed[changed.size() - 3] ^= 0x20;
    auto refused = Unseal(changed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message().rfind("CryptUnprotectData: ", 0), 0u) << refused.error().Message();
    EXPECT_FALSE(Unseal(sealed->substr(0, sealed->size() - 8)));
  }
}

TEST(SealWindows, SaysItIsDpapi) {
  EXPECT_EQ(SecretProtection(), "Windows DPAPI, machine scope (a copied file is useless on another machine)");
}

}  // namespace
}  // namespace platform
