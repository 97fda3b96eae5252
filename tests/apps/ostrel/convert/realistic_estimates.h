// The repository's realistic estimates, each with its writer: the sets that
// the reach and re-add checks of the conversion measure, and the documents
// a receiver gets for them. Besides the converted ones, one estimate comes
// as the estimating system's own BMS document in every encoding the agent
// reads, found by the service's scan and sent as it is.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/ostrel/convert/converted.h"
#include "apps/ostrel/convert/credit_set.h"
#include "apps/ostrel/convert/fidelity_set.h"
#include "apps/ostrel/convert/front_end_set.h"
#include "apps/ostrel/convert/native_forms.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "bms/native.h"

namespace convtest {

struct RealisticEstimate {
  std::string name;
  std::function<bool(const std::string&)> write;  // writes the set into a folder
  // Empty: the set is converted. Otherwise its document, written in this
  // encoding, is the estimating system's own in the export folder.
  std::string native;
};

inline const std::vector<RealisticEstimate>& realisticEstimates() {
  static const std::vector<RealisticEstimate> all = [] {
    auto credits = [](const std::string& d) { return writeCreditSet(d, "CRED1"); };
    std::vector<RealisticEstimate> v = {
        {"realistic, 3 lines", [](const std::string& d) { return writeRealisticSet(d, "REAL3", 3); }, ""},
        {"realistic, 30 lines", [](const std::string& d) { return writeRealisticSet(d, "REAL30", 30); }, ""},
        {"Quebec with supplements", [](const std::string& d) { return writeFidelitySet(d, "QC88120"); }, ""},
        {"front end with other charges", [](const std::string& d) { return writeFrontEnd(d, kFrontEndLines); }, ""},
        {"credits", credits, ""},
    };
    for (const char* encoding : kNativeEncodings)
      v.push_back({std::string("credits, the vendor's own in ") + encoding, credits, encoding});
    return v;
  }();
  return all;
}

// What a receiver has of an estimate: the conversion (of the set, or of
// the set whose document the vendor wrote) and the document it reads.
struct Received {
  std::unique_ptr<Converted> set;
  bms::Node root;
};

// Null, with the reason as a test failure, when a step fails: the set does
// not convert, or its native form is not found by the scan, is refused, is
// not read as it was written or not sent byte for byte.
inline std::unique_ptr<Received> receive(const RealisticEstimate& e, const std::string& name) {
  auto out = std::make_unique<Received>();
  out->set = convertSet(name, e.write);
  if (!out->set) return nullptr;
  if (e.native.empty()) {
    out->root = readBack(out->set->doc);
    return out;
  }
  std::ostringstream xml;
  if (!out->set->doc.Root.WriteXML(xml).has_value()) {
    ADD_FAILURE() << e.name << ": the document does not write";
    return nullptr;
  }
  const std::string bytes = encodeAs(xml.str(), e.native);
  const std::string dir = emstest::freshDir(name + "_native");
  std::ofstream(dir + "/" + out->set->tx.Stem + ".xml", std::ios::binary) << bytes;
  std::vector<std::string> changed;
  std::vector<bms::Refusal> refused;
  auto found = bms::ScanInbound(dir, &changed, &refused);
  if (!found.has_value() || found->size() != 1 || !refused.empty()) {
    ADD_FAILURE() << e.name << ": the scan does not take the document"
                  << (refused.empty() ? "" : ": " + refused.front().Reason);
    return nullptr;
  }
  const bms::Inbound& doc = found->front();
  EXPECT_EQ(doc.Bytes, bytes) << e.name << ": the document is not sent as it was written";
  TreeBuilder b;
  base::Outcome read = bms::ReadXML(doc.Bytes, b);
  if (!read.has_value()) {
    ADD_FAILURE() << e.name << ": " << read.error().Message();
    return nullptr;
  }
  out->root = std::move(b.root);
  EXPECT_EQ(out->root.signature(), readBack(out->set->doc).signature()) << e.name << ": read otherwise than written";
  std::string id;
  out->set->doc.Root.Get({"DocumentInfo", "DocumentID"}, &id);
  EXPECT_EQ(doc.DocumentID, id) << e.name;
  return out;
}

}  // namespace convtest
