// The secret store tests' fixture: a store in a fresh configuration folder
// on its own "machine". On Linux a machine is a key path that does not
// exist yet, so the first seal creates it; Windows seals with the system's
// own machine key and ignores the variable.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "secret/store.h"
#include "storetest/env.h"
#include "storetest/temp_dir.h"

namespace secrettest {

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { useMachine("machine-a"); }
  void useMachine(const std::string& name) {
    storetest::SetEnv("OSTREL_MACHINE_KEY", keys_ / (name + "/machine.key"));
  }
  secret::Store store() {
    auto s = secret::New(dir_ / "config");
    EXPECT_TRUE(s.has_value());
    return *s;
  }
  storetest::TempDir keys_;
  storetest::TempDir dir_;
};

}  // namespace secrettest
