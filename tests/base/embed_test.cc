/*
 * Checks that the embedded file's bytes come back whole, trailing line feed included.
 */
#include <gtest/gtest.h>

#include "embedded/embed_sample.h"

TEST(Embed, FileBytesArriveWhole) { EXPECT_EQ(embedded::embed_sample(), "embedded sample\n"); }
