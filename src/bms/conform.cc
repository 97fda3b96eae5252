// The conformance pipeline: the fixed recodes, the removal of hollow blocks,
// two walks of repair rules, the claim rules and the estimator identifier,
// then the typed check against the schema order and the sort into its
// order. Every step changes the one tree in place.
#include "bms/conform.h"

#include <map>
#include <utility>

#include "bms/conform_internal.h"
#include "bms/rules.h"

namespace bms {

namespace {

using Recodes = std::map<std::pair<std::string_view, std::string_view>, std::string_view>;

const Recodes& recodes() {
  static const Recodes table = {
      {{"CommQualifier", "EA"}, "EM"},
      {{"ApplicationType", "Estimating System"}, "Estimating"},
      {{"DeductibleStatus", "Y"}, "D2"},
      {{"DeductibleStatus", "N"}, "ZZ"},
      {{"DeductibleStatus", "W"}, "DX"},
      {{"DeductibleStatus", "U"}, "FK"},
      {{"IDQualifierCode", "Federal Tax ID"}, "FI"},
      {{"IDQualifierCode", "BAR Number"}, "BAR"},
      {{"IDQualifierCode", "License Number"}, "State License Number"},
      {{"IDQualifierCode", "LicenseNumber"}, "State License Number"},
      {{"IDQualifierCode", "AgentLicenseNum"}, "State License Number"},
      {{"IDQualifierCode", "FileNumber"}, "Estimate ID"},
  };
  return table;
}

// A block of one of these names carries data only through one of the
// listed children.
bool hollow(const Node& c) {
  if (c.Name == "Communications") return !c.hasAny({"CommPhone", "CommEmail", "Address", "CommInstantMessaging"});
  if (c.Name == "IDInfo") return !c.hasAny({"IDNum"});
  // The mapping names each reference by a constant; without its number it says nothing.
  if (c.Name == "OtherReferenceInfo") return !c.hasAny({"OtherRefNum"});
  return false;
}

void firstRules(Node& e) {
  std::string_view n = e.Name;
  if (n == "Party") {
    conformParty(e);
  } else if (n == "PartInfo") {
    unitPrice(e);
  } else if (n == "RateInfo") {
    conformRate(e);
  } else if (n == "AdminInfo") {
    insuredFromPolicyHolder(e);
  } else if (n == "LaborInfo" || n == "RefinishLaborInfo") {
    flatten(e, "Paint");
  } else if (n == "VehicleDesc") {
    conformVehicle(e);
  } else if (n == "DamageLineInfo") {
    conformLine(e);
    conformLineCodes(e);
  } else if (n == "RepairFacility") {
    labelFacilityID(e);
  } else if (n == "RepairTotalsInfo") {
    unwrapSummaryTotals(e);
  } else if (n == "TotalsDetailInfo") {
    if (!e.lastChild("TotalType")) set(e, "TotalType", "TOT");
  }
  hoist(e, "Party", "OwnerInd");
}

void secondRules(Node& e) {
  std::string_view n = e.Name;
  if (n == "Owner" || n == "Claimant" || n == "PolicyHolder") {
    dropOwnerInd(e);
  } else if (n == "Party") {
    conformPartyChoice(e);
  } else if (n == "Communications") {
    conformComms(e);
  }
}

}  // namespace

void recode(Node& e) {
  if (e.Text.empty()) return;
  auto it = recodes().find({e.Name, e.Text});
  if (it != recodes().end()) e.Text = std::string(it->second);
}

void dropHollow(Node& e) {
  erase_if(e.Children, hollow);
}

NoteList conformWith(Node& root, const schemaOrder& schema, const FieldOf& fieldOf) {
  NoteList notes;
  conformWith(root, schema, fieldOf, notes);
  return notes;
}

void conformWith(Node& root, const schemaOrder& schema, const FieldOf& fieldOf, NoteList& notes) {
  walk(root, recode);
  root.Prune();
  walk(root, dropHollow);
  root.Prune();
  walk(root, firstRules);
  conformClaim(root);
  root.Prune();
  walk(root, secondRules);
  root.Prune();
  estimatorID(root);

  auto it = schema.Roots.find(root.Name.str());
  if (it == schema.Roots.end()) return;
  // The typed check leaves out whole blocks (three elements in four of an
  // estimate whose codes are not BMS codes) and moves what it keeps.
  RenewListRoom();
  conformTyped(root, schema, it->second, "", notes, TypedContext{fieldOf, ""});
  root.Prune();
  // The root is checked as every block is: a receiver refuses a document
  // without one of these.
  if (std::vector<std::string> missing = missingAll(root, schema, it->second); !missing.empty())
    notes.push_back({"warn", "/", "the estimate gives no value for the document's required " + joined(missing)});
  orderBy(root, schema, it->second);
}

NoteList conform(Node& root, const FieldOf& fieldOf) { return conformWith(root, embeddedSchemaOrder(), fieldOf); }

void conform(Node& root, const FieldOf& fieldOf, NoteList& notes) {
  conformWith(root, embeddedSchemaOrder(), fieldOf, notes);
}

}  // namespace bms
