#include "bms/line_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/text.h"
#include "bms/conform_internal.h"
#include "bms/rules.h"

namespace bms {

namespace {

// Beyond this many steps the search gives up and no line is typed by it:
// an estimate with so many untyped lines of equal amounts has no one
// answer anyway.
constexpr long kSearchSteps = 200000;

enum Portion { kTaxable, kNonTaxable, kWhole };

// What is left of one subtotal's amount (its taxable or non-taxable part,
// or the whole where it does not split it) for the lines not yet typed.
struct Pool {
  std::string type;
  bool charge;  // an other-charges subtotal, not a parts one
  Portion portion;
  int64_t left;
};

// A line whose type is to be found: its charge, or its part without a type.
struct Item {
  Node* line;
  bool charge;
  bool anyKind;  // a charge EMS says nothing of, sublet or not
  int taxable;   // 1, 0, or -1 where the line does not say
  int64_t cents;
  std::vector<size_t> pools;
};

std::string textOf(const Node& e, std::string_view name) {
  const Node* c = e.lastChild(name);
  return c ? c->Text.str() : std::string();
}

std::optional<int64_t> centsOf(const std::optional<base::Decimal>& d) {
  if (!d) return std::nullopt;
  std::string t = d->Rounded(2).String();
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return std::llround(v * 100);
}

std::string money(int64_t cents) {
  return base::Decimal::Parse(fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", std::llabs(cents) / 100,
                                          std::llabs(cents) % 100))
      ->String();
}

int taxability(const Node& block) {
  const Node* t = block.lastChild("TaxableInd");
  if (!t || t->Text.empty()) return -1;
  return t->Text == "true" ? 1 : 0;
}

// The amount of a charge block: its price, else its total price.
std::optional<int64_t> chargeCents(const Node& charge) {
  return centsOf(zero(charge, "Price") ? exact(charge, "TotalPrice") : exact(charge, "Price"));
}

bool fits(const Pool& p, int taxable) {
  return p.portion == kWhole || taxable < 0 || (taxable == 1) == (p.portion == kTaxable);
}

std::vector<Pool> poolsOf(const Node& root) {
  std::vector<Pool> pools;
  const Node* totals = root.lastChild("RepairTotalsInfo");
  if (!totals) return pools;
  for (const Node& b : totals->Children) {
    bool charge = b.Name == "OtherChargesTotalsInfo";
    if (!charge && b.Name != "PartsTotalsInfo") continue;
    std::string type = textOf(b, "TotalType");
    if (!inEnum(charge ? "OtherChargesType" : "PartType", type)) continue;
    auto t = centsOf(exact(b, "TaxableAmt")), nt = centsOf(exact(b, "NonTaxableAmt"));
    auto whole = centsOf(exact(b, "TotalAmt"));
    if (!t || !nt || !whole) continue;
    if (*t == 0 && *nt == 0) {
      pools.push_back({type, charge, kWhole, *whole});
    } else {
      pools.push_back({type, charge, kTaxable, *t});
      pools.push_back({type, charge, kNonTaxable, *nt});
    }
  }
  return pools;
}

// Takes a line of a known type off its subtotal, so that what is left is
// what the untyped lines may fill.
void takeOff(std::vector<Pool>& pools, const std::string& type, bool charge, int taxable, int64_t cents) {
  for (Portion want : {kTaxable, kNonTaxable, kWhole})
    for (Pool& p : pools)
      if (p.type == type && p.charge == charge && p.portion == want && fits(p, taxable)) {
        p.left -= cents;
        return;
      }
}

class Search {
 public:
  Search(std::vector<Item>& items, std::vector<Pool>& pools) : items_(items), pools_(pools) {
    seen_.resize(items.size());
    // The last index of an item that may still fill each pool, for the
    // bounds that prune the search.
    reach_.assign(items.size() + 1, std::vector<std::pair<int64_t, int64_t>>(pools.size(), {0, 0}));
    for (size_t i = items.size(); i-- > 0;) {
      reach_[i] = reach_[i + 1];
      for (size_t p : items[i].pools) {
        if (items[i].cents > 0) reach_[i][p].second += items[i].cents;
        if (items[i].cents < 0) reach_[i][p].first += items[i].cents;
      }
    }
  }

  // The subtotal each item gets in every assignment that leaves the fewest
  // items without one, as "c" (an other charge) or "p" (a part) and its
  // type; empty for an item that gets none or several.
  std::vector<std::string> run() {
    std::vector<std::string> out(items_.size());
    for (size_t unassigned = 0; unassigned <= items_.size(); unassigned++) {
      touched_.assign(pools_.size(), false);
      dfs(0, unassigned);
      if (steps_ > kSearchSteps) return out;
      if (found_) break;
    }
    for (size_t i = 0; i < items_.size(); i++)
      if (seen_[i].size() == 1) out[i] = *seen_[i].begin();
    return out;
  }

 private:
  bool settled() const {
    for (const auto& s : seen_)
      if (s.size() < 2) return false;
    return true;
  }

  bool feasible(size_t next) const {
    for (size_t p = 0; p < pools_.size(); p++) {
      if (!touched_[p]) continue;
      auto [low, high] = reach_[next][p];
      if (pools_[p].left < low || pools_[p].left > high) return false;
    }
    return true;
  }

  void dfs(size_t i, size_t unassigned) {
    if (++steps_ > kSearchSteps || (found_ && settled())) return;
    if (i == items_.size()) {
      for (size_t p = 0; p < pools_.size(); p++)
        if (touched_[p] && pools_[p].left != 0) return;
      found_ = true;
      for (size_t k = 0; k < items_.size(); k++) seen_[k].insert(choice_[k]);
      return;
    }
    choice_.resize(items_.size());
    for (size_t p : items_[i].pools) {
      Pool& pool = pools_[p];
      bool was = touched_[p];
      pool.left -= items_[i].cents;
      touched_[p] = true;
      choice_[i] = (pool.charge ? "c" : "p") + pool.type;
      if (feasible(i + 1)) dfs(i + 1, unassigned);
      pool.left += items_[i].cents;
      touched_[p] = was;
    }
    if (unassigned > 0) {
      choice_[i] = "";
      if (feasible(i + 1)) dfs(i + 1, unassigned - 1);
    }
  }

  std::vector<Item>& items_;
  std::vector<Pool>& pools_;
  std::vector<std::vector<std::pair<int64_t, int64_t>>> reach_;  // lowest and highest sum still to come
  std::vector<bool> touched_;
  std::vector<std::string> choice_;
  std::vector<std::set<std::string>> seen_;
  long steps_ = 0;
  bool found_ = false;
};

std::string lineOf(const Node& line) {
  std::string no = textOf(line, "LineNum");
  return no.empty() ? "" : "line " + no + ": ";
}

// The values of a block that leaves the document, as the typed check names
// what goes with a block.
std::string goWith(const Node& block, const std::string& path, const FieldOf& fieldOf) {
  std::vector<std::string> held;
  heldValues(block, "", path, TypedContext{fieldOf, ""}, held);
  return held.empty() ? "" : "; with it go " + joined(held);
}

void typeCharge(Item& it, const std::string& type, std::vector<Note>& notes, const FieldOf& fieldOf) {
  Node& line = *it.line;
  Node* charge = line.lastChild("OtherChargesInfo");
  std::string where = lineOf(line), amount = money(it.cents);
  std::string said = it.anyKind ? "EMS does not say what the charge of " + amount + " is"
                                : "EMS says only that the charge of " + amount + " is not sublet";
  if (type.empty()) {
    charge->remove("OtherChargesType");  // the sublet flag, no type
    notes.push_back({"warn", "/DamageLineInfo/OtherChargesInfo",
                     fmt::format("{}{}, and no one charge subtotal of the estimate takes it by its taxability and "
                                 "amount, so its charge type is not known; the charge is left out{}",
                                 where, said, goWith(*charge, "/DamageLineInfo/OtherChargesInfo", fieldOf))});
    line.remove("OtherChargesInfo");
    return;
  }
  charge->remove("OtherChargesType");
  charge->Set({"OtherChargesType"}, type);
  notes.push_back({"info", "/DamageLineInfo/OtherChargesInfo/OtherChargesType",
                   fmt::format("{}{}; by its taxability and amount it belongs to the estimate's {} subtotal, so it "
                               "is typed {}",
                               where, said, type, type)});
}

void typePart(Item& it, const std::string& type, bool charge, std::vector<Note>& notes, const FieldOf& fieldOf) {
  Node& line = *it.line;
  Node* part = line.lastChild("PartInfo");
  std::string where = lineOf(line), amount = money(it.cents);
  if (type.empty() || charge) {
    // The mapping's copy of the part's own type and price is no value.
    erase_if(part->Children, [](const Node& c) { return c.Name == "NonOEM" && !namesAlternate(c); });
  }
  if (type.empty() || (charge && line.lastChild("OtherChargesInfo"))) {
    notes.push_back({"warn", "/DamageLineInfo/PartInfo",
                     fmt::format("{}LIN.PART_TYPE is blank and no one subtotal of the estimate takes the part of {} "
                                 "by its taxability and amount, so its part type is not known; the part is left "
                                 "out{}",
                                 where, amount, goWith(*part, "/DamageLineInfo/PartInfo", fieldOf))});
    line.remove("PartInfo");
    return;
  }
  if (!charge) {
    part->Set({"PartType"}, type);
    if (Node* alternate = part->lastChild("NonOEM"); alternate && textOf(*alternate, "PartType").empty())
      alternate->Set({"PartType"}, type);
    notes.push_back({"info", "/DamageLineInfo/PartInfo/PartType",
                     fmt::format("{}LIN.PART_TYPE is blank; by its taxability and amount the part of {} belongs to "
                                 "the estimate's {} subtotal, so it is typed {}",
                                 where, amount, type, type)});
    return;
  }
  // The estimate carries the amount as an other charge (hazardous waste
  // priced on a part line): the line does too.
  Node moved{"OtherChargesInfo", "", {}};
  set(moved, "OtherChargesType", type);
  set(moved, "Price", money(it.cents));
  set(moved, "TaxableInd", textOf(*part, "TaxableInd"));
  part->remove("PartPrice");
  part->remove("TaxableInd");
  std::string rest = goWith(*part, "/DamageLineInfo/PartInfo", fieldOf);
  notes.push_back({"warn", "/DamageLineInfo/PartInfo",
                   fmt::format("{}LIN.PART_TYPE is blank, and by its taxability and amount the part of {} belongs to "
                               "the estimate's {} subtotal, an other charge: the line carries it as that charge{}",
                               where, amount, type, rest.empty() ? "" : "; the part block is left out" + rest)});
  line.remove("PartInfo");
  line.Children.push_back(std::move(moved));
}

}  // namespace

std::vector<Note> lineTypes(Node& root, const FieldOf& fieldOf) {
  std::vector<Note> notes;
  std::vector<Pool> pools = poolsOf(root);
  std::vector<Item> items;
  for (Node& line : root.Children) {
    if (line.Name != "DamageLineInfo") continue;
    // A price that is not a number types nothing; the typed check names it.
    Node* charge = line.lastChild("OtherChargesInfo");
    if (auto cents = charge && !hollowCharge(*charge) ? chargeCents(*charge) : std::nullopt) {
      // A blank flag says nothing of the kind; "false" says not sublet.
      std::string flag = textOf(*charge, "OtherChargesType");
      if (*cents == 0) {
        // No amount tells a subtotal (a price of "-0"): nothing to type.
      } else if (flag == "false" || flag.empty())
        items.push_back({&line, true, flag.empty(), taxability(*charge), *cents, {}});
      else
        takeOff(pools, flag == "true" ? "OTSL" : flag, true, taxability(*charge), *cents);
    }
    Node* part = line.lastChild("PartInfo");
    if (auto cents = part && !hollowPart(*part) ? centsOf(extendedPrice(*part)) : std::nullopt) {
      std::string type = base::ToUpper(textOf(*part, "PartType"));
      // A part without a price (only its number, or an alternate part's)
      // is left to the typed check, which names what goes with it.
      if (*cents == 0) {
      } else if (type.empty())
        items.push_back({&line, false, false, taxability(*part), *cents, {}});
      else
        takeOff(pools, type, false, taxability(*part), *cents);
    }
  }
  if (items.empty()) return notes;

  for (Item& it : items) {
    for (size_t p = 0; p < pools.size(); p++) {
      const Pool& pool = pools[p];
      if (!fits(pool, it.taxable)) continue;
      if (it.charge && (!pool.charge || (pool.type == "OTSL" && !it.anyKind))) continue;
      it.pools.push_back(p);
    }
  }
  // Large amounts first: they bound the search soonest.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return std::llabs(a.cents) > std::llabs(b.cents); });
  std::vector<std::string> found = Search(items, pools).run();
  for (size_t i = 0; i < items.size(); i++) {
    std::string type = found[i].empty() ? "" : found[i].substr(1);
    if (items[i].charge)
      typeCharge(items[i], type, notes, fieldOf);
    else
      typePart(items[i], type, found[i].starts_with("c"), notes, fieldOf);
  }
  return notes;
}

}  // namespace bms
