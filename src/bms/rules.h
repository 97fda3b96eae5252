// The fixed repair rules that conform runs over a mapped estimate, and the
// small element helpers they share. Every rule takes one element, changes
// it in place and returns nothing; problems are left for the typed check,
// which turns them into notes. Paths take the last child of each name at
// every step, as Node::lastChild does.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "bms/node.h"

namespace bms {

// ---- Shared helpers.

// Calls f on e, then walks each of e's children as the list stands after
// the call, so a rule may restructure the children it is given.
void walk(Node& e, const std::function<void(Node&)>& f);
// Moves the children named name out of every child named wrapper up into e;
// only the first one found stays when e had none, the rest are dropped.
void hoist(Node& e, std::string_view wrapper, std::string_view name);
// The element at a path of names below root; null when a step is missing.
Node* find(Node& root, std::initializer_list<std::string_view> names);
// True when e has no child of that name, its text is empty, or the text,
// trimmed, holds only "0" and "." characters ("0.00", "."); "-0" is not zero.
bool zero(const Node& e, std::string_view name);
// The trimmed text of the child read as a number; 0 when missing or not one.
double number(const Node& e, std::string_view name);
// An amount in whole cents, a half away from zero, in 64 bits: a long has
// 32 on Windows, where amounts from 21,474,836.48 up would not fit.
int64_t cents(double v);
// Whole cents with two decimals: "-12.50".
std::string centsText(int64_t cents);
// The same read exactly, for sums and products that are written: zero when
// the child is missing or empty, none when its text is not a number.
std::optional<base::Decimal> exact(const Node& e, std::string_view name);
// Drops the minus sign of each named child: an adjustment's type says
// whether it is a discount or a markup, its amounts are sizes, as EMS
// writes a part rate's discount and markup and as the totals carry them.
void unsign(Node& e, std::initializer_list<std::string_view> names);
// The characters 0-9 of text, in order.
std::string digits(std::string_view text);
// Whether text is a code of some schema entry of that name that carries a
// code list (searched over all types of the embedded schema order).
bool inEnum(std::string_view name, std::string_view text);

// ---- Parties and contacts.
void conformParty(Node& party);
void personContacts(Node& party);
void conformPartyChoice(Node& party);
void conformComms(Node& comms);
void dropOwnerInd(Node& holder);
void insuredFromPolicyHolder(Node& adminInfo);
void labelFacilityID(Node& repairFacility);
void estimatorID(Node& root);

// ---- Damage lines.
// The supplement a marker names, as a whole number in decimal: an E-line
// ("E", "E01") belongs to the original estimate ("0"), an S-line ("S01")
// to the supplement of its digits ("1").
std::string markerSupplement(std::string_view marker);
void conformLine(Node& line);
void conformLineCodes(Node& line);
void unitPrice(Node& part);
// The line's price of a part: PartPrice times Quantity, exact and rounded
// once to the cent, a half away from zero; PartPrice itself for a part
// without a quantity, of quantity 0 or 1, or with a unit price already;
// none when a value is not a number.
std::optional<base::Decimal> extendedPrice(const Node& part);
// Whether the line's block carries nothing that makes it a part (no type,
// number, price or alternate part), labour (no type, hours, amount or
// operation) or a charge (no amount): the rules remove such a block, so
// its other values are of nothing.
bool hollowPart(const Node& part);
bool hollowLabour(const Node& labour);
bool hollowCharge(const Node& charge);
// Whether a NonOEM block names an alternate part rather than repeat the
// part's own type and price, as the mapping's fill does.
bool namesAlternate(const Node& nonOEM);
// Replaces each child of that name by its own children, at its place.
void flatten(Node& e, std::string_view name);

// ---- Rates, vehicle and claim.
void conformRate(Node& rate);
void conformVehicle(Node& vehicle);
void conformClaim(Node& root);
// A two-digit model year made four digits around currentYear; any other
// text comes back trimmed.
std::string fourDigitYear(std::string_view text, int currentYear);
// "DL" for a labour rate type, "MA" for materials, "PG" otherwise.
std::string defaultTaxType(std::string_view rateType);

// ---- Totals.
// True when every text, trimmed, holds only "0", "." and "-" (empty is zero).
bool allZero(const std::vector<std::string>& texts);
void unwrapSummaryTotals(Node& repairTotals);

}  // namespace bms
