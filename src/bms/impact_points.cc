// Points of impact. EMS holds the primary point as one code and the
// secondary points as one list ("12,11"); BMS has one SecondaryPOI block
// per code. An EMS 2.0x export numbers a few points differently from BMS.
#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/text.h"
#include "bms/conform.h"
#include "bms/format.h"
#include "bms/rules.h"

namespace bms {

namespace {

std::vector<std::string> splitCodes(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",; ", start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view c = base::TrimSpace(list.substr(start, end - start));
    if (!c.empty()) out.emplace_back(c);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<Note> impactPoints(Node& root, const ems::Transaction& tx) {
  std::vector<Note> notes;
  Node* facts = find(root, {"ClaimInfo", "LossInfo", "Facts"});
  if (!facts) return notes;
  std::string version(base::TrimSpace(tx.Envelope.EMSVersion));
  bool old = PointOfImpactNeedsTranslation(version);
  Nodes rebuilt;
  for (Node& c : facts->Children) {
    const Node* poi = c.lastChild("POICode");
    if ((c.Name != "PrimaryPOI" && c.Name != "SecondaryPOI") || !poi) {
      rebuilt.push_back(std::move(c));
      continue;
    }
    std::string path = "/ClaimInfo/LossInfo/Facts/" + c.Name + "/POICode";
    for (const std::string& code : splitCodes(poi->Text)) {
      std::string bms = old ? TranslatePointOfImpact(code) : code;
      if (bms.empty()) {
        notes.push_back({"warn", path,
                         fmt::format("point of impact {} of EMS {} has no BMS equivalent; left out", base::Quote(code),
                                     version)});
        continue;
      }
      if (bms != code)
        notes.push_back({"info", path, fmt::format("point of impact {} of EMS {} written as BMS {}",
                                                   base::Quote(code), version, bms)});
      rebuilt.push_back(Node{c.Name, "", {Node{"POICode", bms, {}}}});
    }
  }
  facts->Children = std::move(rebuilt);
  return notes;
}

}  // namespace bms
