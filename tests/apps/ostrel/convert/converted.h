// A set written by one of the set writers into a fresh folder, found by a
// settled scan, read and converted with the embedded mapping: the fixture
// of the tests that look at one whole document.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ems/ems_sets.h"
#include "bms/writer.h"
#include "ems/scanner.h"
#include "ems/transaction.h"

namespace convtest {

struct Converted {
  ems::Transaction tx;
  bms::Document doc;  // its Source points at tx
};

// Null, with the reason as a test failure, when any step fails.
inline std::unique_ptr<Converted> convertSet(const std::string& name,
                                             const std::function<bool(const std::string& dir)>& write) {
  std::string dir = emstest::freshDir(name);
  if (!write(dir)) {
    ADD_FAILURE() << "cannot write the set into " << dir;
    return nullptr;
  }
  ems::Scanner s = ems::NewScanner(dir);
  s.Quiet = std::chrono::seconds(0);
  (void)s.Scan();
  auto sets = s.Scan();
  if (!sets.has_value() || sets->size() != 1) {
    ADD_FAILURE() << "the scan does not find one set in " << dir;
    return nullptr;
  }
  auto tx = ems::Read(sets->at(0), false);
  if (!tx.has_value()) {
    ADD_FAILURE() << tx.error().Message();
    return nullptr;
  }
  auto w = bms::NewWriter();
  if (!w.has_value()) {
    ADD_FAILURE() << w.error().Message();
    return nullptr;
  }
  auto out = std::make_unique<Converted>();
  out->tx = std::move(*tx);
  out->doc = std::move(*w->Write(out->tx));
  return out;
}

}  // namespace convtest
