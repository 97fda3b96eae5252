// The share of the data-bearing values of the realistic estimates that
// reach their document or a note naming them: all of them, none silent,
// in a converted document and in the estimating system's own in every
// encoding the agent reads.
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "apps/ostrel/convert/converted.h"
#include "apps/ostrel/convert/fidelity_set.h"
#include "apps/ostrel/convert/front_end_set.h"
#include "apps/ostrel/convert/reach.h"
#include "apps/ostrel/convert/realistic_estimates.h"
#include "apps/ostrel/convert/realistic_set.h"

namespace bms {
namespace {

TEST(Reach, EveryValueOfTheRealisticEstimatesIsInTheDocumentOrANote) {
  int values = 0, reached = 0, k = 0;
  for (const convtest::RealisticEstimate& f : convtest::realisticEstimates()) {
    auto got = convtest::receive(f, "reach_" + std::to_string(k++));
    if (!got) continue;  // the failure is said
    convtest::Reach r = convtest::reach(got->set->tx, got->root, got->set->doc.Notes);
    EXPECT_EQ(r.silent, std::vector<std::string>{}) << f.name;
    values += r.values;
    reached += r.reached;
    std::printf("%s: %d of %d data-bearing values in the document or a note (%.3f)\n", f.name.c_str(), r.reached, r.values,
                r.share());
  }
  std::printf("all: %d of %d (%.3f)\n", reached, values, values ? double(reached) / values : 1.0);
  EXPECT_EQ(reached, values);
}

}  // namespace
}  // namespace bms
