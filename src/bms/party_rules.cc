// Party and contact rules. The mapping cannot tell an organisation from a
// person, so it writes a party's address into both OrgInfo and PersonInfo
// and its phones under ContactInfo; these rules settle one choice per party
// and move the contact data to where BMS wants it.
//
// A pointer into a child list is held only until that list changes:
// children that move are taken out first, and a block is looked up again
// after its parent's list changed.
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "bms/rules.h"

namespace bms {
namespace {

// The estimator identifier holds at most 40 bytes.
constexpr size_t kEstimatorIDBytes = 40;

bool nameIn(const Node& e, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (e.Name == n) return true;
  return false;
}

// Takes the children of e that bear one of the names out of e, in order;
// the others stay in e in their order.
Nodes takeChildren(Node& e, std::initializer_list<std::string_view> names) {
  Nodes taken;
  Nodes kept;
  for (Node& c : e.Children) {
    if (nameIn(c, names)) {
      taken.push_back(std::move(c));
    } else {
      kept.push_back(std::move(c));
    }
  }
  e.Children = std::move(kept);
  return taken;
}

void append(Node& e, Nodes&& nodes) {
  for (Node& n : nodes) e.Children.push_back(std::move(n));
}

// The last ContactInfo of the party, or a new one at its end.
Node& contactInfo(Node& party) {
  if (Node* c = party.lastChild("ContactInfo")) return *c;
  return party.addChild("ContactInfo");
}

// An unqualified communications block that repeats the data of a
// qualified one, or of an earlier unqualified one, carries nothing new.
void dropRepeatedComms(Node& person) {
  std::unordered_set<std::string> seen;
  for (const Node& c : person.Children)
    if (c.Name == "Communications" && c.lastChild("CommQualifier")) seen.insert(c.signature());
  Nodes kept;
  kept.reserve(person.Children.size());
  for (Node& c : person.Children) {
    bool unqualified = c.Name == "Communications" && !c.lastChild("CommQualifier");
    if (unqualified && !seen.insert(c.signature()).second) continue;
    kept.push_back(std::move(c));
  }
  person.Children = std::move(kept);
}

std::string textAt(const Node& root, const std::vector<std::string>& path) {
  std::string t;
  root.Get(path, &t);
  return t;
}

// "First Last" of a name block of the estimator's party, trimmed.
std::string estimatorName(const Node& root, const std::string& block, const std::string& name) {
  std::vector<std::string> path = {"AdminInfo", "Estimator", "Party", block, name, "FirstName"};
  std::string first = textAt(root, path);
  path.back() = "LastName";
  std::string last = textAt(root, path);
  return std::string(base::TrimSpace(first + " " + last));
}

// The longest prefix of s within max bytes that ends on a character
// boundary; an invalid byte counts as a character of its own.
std::string_view prefixWithinBytes(std::string_view s, size_t max) {
  size_t end = 0;
  while (end < s.size()) {
    size_t width = base::DecodeRune(s.substr(end)).second;
    if (end + width > max) break;
    end += width;
  }
  return s.substr(0, end);
}

}  // namespace

void conformParty(Node& party) {
  if (Node* org = party.lastChild("OrgInfo")) {
    bool isNamed = org->hasAny({"CompanyName", "IDInfo"});
    bool hasPerson = party.lastChild("PersonInfo") != nullptr;
    if (isNamed && hasPerson) {
      // A named organisation keeps its person as the contact.
      Nodes moved =
          takeChildren(*party.lastChild("PersonInfo"), {"PersonName", "Communications", "IDInfo"});
      for (Node& n : moved)
        if (n.Name == "PersonName") n.Name = "ContactName";
      party.remove("PersonInfo");
      append(contactInfo(party), std::move(moved));
    } else if (!isNamed) {
      // An organisation with neither name nor identifier is only the
      // address the mapping wrote twice: its data goes to the person, or
      // to the contact when there is no person.
      Nodes moved = hasPerson ? takeChildren(*org, {"Communications", "IDInfo"})
                                          : takeChildren(*org, {"Communications"});
      party.remove("OrgInfo");
      if (hasPerson) {
        append(*party.lastChild("PersonInfo"), std::move(moved));
      } else if (!moved.empty()) {
        append(contactInfo(party), std::move(moved));
      }
    }
  }
  personContacts(party);
}

void personContacts(Node& party) {
  if (!party.lastChild("PersonInfo") || party.lastChild("OrgInfo")) return;
  // A contact without a name holds the person's own phones and e-mail.
  Nodes comms;
  Nodes kept;
  kept.reserve(party.Children.size());
  for (Node& c : party.Children) {
    if (c.Name == "ContactInfo" && !c.lastChild("ContactName")) {
      for (Node& m : takeChildren(c, {"Communications"})) comms.push_back(std::move(m));
      continue;  // the contact goes, with what else it held
    }
    kept.push_back(std::move(c));
  }
  party.Children = std::move(kept);
  Node& person = *party.lastChild("PersonInfo");
  append(person, std::move(comms));
  dropRepeatedComms(person);
}

void conformPartyChoice(Node& party) {
  if (party.hasAny({"OrgInfo", "PersonInfo"})) return;
  Node* contact = party.lastChild("ContactInfo");
  if (!contact) return;
  Node* name = contact->lastChild("ContactName");
  // Without a name the party is neither an organisation nor a person; its
  // contact block keeps its phones and e-mail where the party type allows
  // them, rather than the party going with them.
  if (!name) return;
  Node person{"PersonInfo", "", {}};
  person.Children.push_back(Node{"PersonName", std::move(name->Text), std::move(name->Children)});
  for (Node& c : contact->Children)
    if (c.Name == "Communications") person.Children.push_back(std::move(c));
  party.remove("ContactInfo");
  party.Children.push_back(std::move(person));
}

void conformComms(Node& comms) {
  if (comms.lastChild("CommQualifier")) return;
  const char* qualifier = nullptr;
  if (comms.lastChild("Address")) {
    qualifier = "AL";
  } else if (comms.lastChild("CommEmail")) {
    qualifier = "EM";
  } else if (comms.lastChild("CommPhone")) {
    qualifier = "TE";
  }
  if (qualifier) comms.Set({"CommQualifier"}, qualifier);
}

void dropOwnerInd(Node& holder) {
  const Node* ind = holder.lastChild("OwnerInd");
  if (!ind) return;
  if ((ind->Text == "true" || ind->Text == "false") && holder.lastChild("Party")) return;
  holder.remove("OwnerInd");
}

void insuredFromPolicyHolder(Node& adminInfo) {
  const Node* holder = adminInfo.lastChild("PolicyHolder");
  if (!holder || adminInfo.lastChild("Insured")) return;
  const Node* party = holder->lastChild("Party");
  if (!party) return;
  Node insured{"Insured", "", {party->clone()}};  // copied before the append moves holder
  adminInfo.Children.push_back(std::move(insured));
}

void labelFacilityID(Node& repairFacility) {
  walk(repairFacility, [](Node& e) {
    if (e.Name != "IDInfo") return;
    Node* code = e.lastChild("IDQualifierCode");
    if (code && code->Text == "CompanyID") code->Text = "Repair Facility ID";
  });
}

void estimatorID(Node& root) {
  const std::vector<std::string> path = {"EstimatorIDs", "CurrentEstimatorID"};
  if (!textAt(root, path).empty()) return;
  std::string value = textAt(root, {"AdminInfo", "Estimator", "Party", "PersonInfo", "Communications", "CommEmail"});
  if (value.empty())
    value = textAt(root, {"AdminInfo", "Estimator", "Party", "ContactInfo", "Communications", "CommEmail"});
  if (value.empty()) value = estimatorName(root, "PersonInfo", "PersonName");
  // An estimator of a named organisation has become its contact, so the
  // name is there.
  if (value.empty()) value = estimatorName(root, "ContactInfo", "ContactName");
  if (value.empty()) value = "UNKNOWN";
  root.Set(path, std::string(prefixWithinBytes(value, kEstimatorIDBytes)));
}

}  // namespace bms
