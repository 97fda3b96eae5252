/*
 * Tests the embedded schema order. The order maps root messages to types, and each type to an
 * ordered list of child entries carrying Name, Req, Type and Enum. The tests cover JSON parse
 * errors, the internal consistency of the embedded copy, every path and constant of the estimate
 * mapping, the codes the conversion writes, and child orders recorded from real estimates.
 * entriesNamed and childOf search the order; conformed rewrites a mapping path the way the
 * conformance rules do, and resolve walks that path from the root type.
 */
#include "bms/schema_order.h"

#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "bms/mapping.h"

namespace bms {
namespace {

// entriesNamed and childOf return pointers into this object, so they rely on it living for the
// whole test.
const schemaOrder& order() { return embeddedSchemaOrder(); }

const std::string kRootType = "EstimateRqType";

// Every entry named `name`, over all types.
std::vector<const schemaChild*> entriesNamed(std::string_view name) {
  std::vector<const schemaChild*> out;
  // Every type is scanned, so a name declared under several types yields one entry per type.
  for (const auto& [type, children] : order().Types)
    for (const schemaChild& c : children)
      if (c.Name == name) out.push_back(&c);
  return out;
}

const schemaChild* childOf(std::string_view type, std::string_view name) {
  // Only the first entry with the name is returned, and nullptr means the type has no such child.
  for (const schemaChild& c : order().Children(type))
    if (c.Name == name) return &c;
  return nullptr;
}

TEST(SchemaOrderTest, ParseErrors) {
  // The error message is prefixed with the package and the file name.
  EXPECT_EQ(parseSchemaOrder("{").error().Message(), "bms: schema_order.json: unexpected end of JSON input");
  // A child whose "n" is not a string is rejected.
  EXPECT_FALSE(parseSchemaOrder(R"({"types":{"T":[{"n":1}]}})").has_value());
  // "n" gives the Name, "r" gives Req and "t" gives Type.
  auto s = parseSchemaOrder(R"({"roots":{"R":"T"},"types":{"T":[{"n":"A","r":true,"e":["X"]},{"n":"B","t":"U"}]}})");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  ASSERT_EQ(s->Children("T").size(), 2u);
  EXPECT_TRUE(s->Children("T")[0].Req);
  EXPECT_EQ(s->Children("T")[1].Type, "U");
  // An unknown type gives an empty list, not an error.
  EXPECT_TRUE(s->Children("missing").empty());
}

TEST(SchemaOrderTest, EmbeddedCopyIsConsistent) {
  ASSERT_EQ(order().Roots.size(), 1u);
  EXPECT_EQ(order().Roots.at("VehicleDamageEstimateAddRq"), kRootType);
  for (const auto& [type, children] : order().Types) {
    EXPECT_FALSE(children.empty()) << type;
    std::set<std::string> names;
    for (const schemaChild& c : children) {
      EXPECT_TRUE(names.insert(c.Name).second) << type << " lists " << c.Name << " twice";
      // An entry is either a block (Type) or a leaf that may have a code list (Enum), never both.
      EXPECT_FALSE(!c.Type.empty() && !c.Enum.empty()) << type << "/" << c.Name;
      // Each referenced type must itself be defined, so a walk from the root never reaches an
      // unknown type.
      if (!c.Type.empty()) EXPECT_TRUE(order().Types.count(c.Type)) << type << "/" << c.Name << ": " << c.Type;
    }
  }
}

// The rules of the conformance steps rewrite some of the mapping's own
// vocabulary before the typed check sees it; a path is checked in the form
// it takes afterwards.
std::vector<std::string> conformed(std::vector<std::string> path) {
  std::vector<std::string> out;
  for (size_t i = 0; i < path.size(); i++) {
    const std::string& s = path[i];
    // The check looks at the original path, so Paint under LaborInfo or RefinishLaborInfo is
    // skipped. For example, {LaborInfo, Paint, X} becomes {LaborInfo, X}.
    bool labour = i > 0 && (path[i - 1] == "LaborInfo" || path[i - 1] == "RefinishLaborInfo");
    if (labour && s == "Paint") continue;                                  // flattened into the labour block
    if (s == "TotalsDetailInfo" && !out.empty() && out.back() == "SummaryTotalsInfo") continue;  // unwrapped
    // {…, Party, OwnerInd} becomes {…, OwnerInd}, matching hoist's move of the indicator to the
    // holder.
    if (s == "OwnerInd" && !out.empty() && out.back() == "Party") out.pop_back();  // hoisted to the holder
    out.push_back(s);
  }
  // This matches the LossFacts rule, which moves LossCategory to the coverage's CoverageCategory.
  if (out == std::vector<std::string>{"ClaimInfo", "LossInfo", "Facts", "LossCategory"})
    return {"ClaimInfo", "PolicyInfo", "CoverageInfo", "Coverage", "CoverageCategory"};
  return out;
}

// The entry a path ends at, walking the types from the root type; null when
// a step is not declared or is a leaf with children below it.
const schemaChild* resolve(const std::vector<std::string>& path, std::string* failed) {
  std::string type = kRootType;
  const schemaChild* entry = nullptr;
  for (const std::string& name : path) {
    // A step fails when the previous entry was a leaf (its Type is empty) or when the type has no
    // such child. The failing name goes into *failed. An empty path returns nullptr without
    // setting it.
    if (type.empty() || !(entry = childOf(type, name))) {
      *failed = name;
      return nullptr;
    }
    type = entry->Type;
  }
  return entry;
}

TEST(SchemaOrderTest, EveryMappingPathIsDeclared) {
  auto mapping = EstimateMapping();
  ASSERT_TRUE(mapping.has_value()) << mapping.error().Message();
  for (const Group& g : GroupRules(mapping->Rules)) {
    std::string failed;
    // The mapping path is compared in the form it has after conformance.
    const schemaChild* leaf = resolve(conformed(g.Segments()), &failed);
    ASSERT_NE(leaf, nullptr) << g.XPath << ": " << failed << " is not declared there";
    // Each mapping path must end at a leaf, not a block.
    EXPECT_TRUE(leaf->Type.empty()) << g.XPath << " ends at a block";
    // A constant written into a code-list element must be one of its codes.
    for (const Rule& r : g.Rules) {
      std::string c = r.ConstantValue();
      // An empty constant, or a leaf with no code list, leaves nothing to compare.
      if (c.empty() || leaf->Enum.empty()) continue;
      EXPECT_NE(std::find(leaf->Enum.begin(), leaf->Enum.end(), c), leaf->Enum.end()) << g.XPath << ": " << c;
    }
  }
}

TEST(SchemaOrderTest, CodesTheConversionWritesAreListed) {
  struct Case {
    const char* element;
    std::vector<std::string> codes;
  } cases[] = {
      {"OtherChargesType", {"OTSL", "OT1"}},
      {"TaxType", {"DL", "MA", "PG"}},
      {"AdjustmentType", {"Discount", "Markup"}},
      {"CommQualifier", {"AL", "EM", "TE"}},
      {"EstimateVerCode", {"EM", "SV"}},
      {"DocumentVerCode", {"EM", "SV"}},
      {"DocumentStatus", {"C", "I"}},
      {"CauseOfLoss", {"CLS"}},
      {"CoverageCategory", {"U", "C"}},
      {"AfterMarketUsage", {"OV"}},
      {"DeductibleStatus", {"D2", "ZZ", "DX"}},
      {"ApplicationType", {"Estimating"}},
      {"IDQualifierCode", {"Repair Facility ID", "State License Number", "FI", "BAR", "Estimate ID"}},
      {"TotalType", {"TOT", "LA1", "LA2", "LA3", "LA4", "LAB", "LAD", "LAE", "LAF", "LAG", "LAM", "LAR", "LAS", "LAT",
                     "LAU", "MAPA", "MASH", "MAT", "OTSL", "PA", "PAA", "PAC", "PAE", "PAG", "PAL", "PAM", "PAN", "PAO",
                     "PAP", "PAR", "PASL"}},
  };
  for (const Case& c : cases) {
    auto entries = entriesNamed(c.element);
    ASSERT_FALSE(entries.empty()) << c.element;
    for (const schemaChild* e : entries) {
      // Only entries with a code list are checked, and each such entry must hold every listed
      // code. The assertion above makes sure the name is declared somewhere.
      if (e->Enum.empty()) continue;
      for (const std::string& code : c.codes)
        EXPECT_NE(std::find(e->Enum.begin(), e->Enum.end(), code), e->Enum.end()) << c.element << ": " << code;
    }
  }
}

// Child orders observed in three real BMS 5.2.22 estimates written by an
// estimating system: "Parent: children in document order | pairs that never
// occurred together (their order is not shown)".
constexpr std::string_view kObserved = R"(
VehicleDamageEstimateAddRq: RqUID RefClaimNum DocumentInfo ApplicationInfo EventInfo AdminInfo EstimatorIDs ClaimInfo VehicleInfo ProfileInfo DamageLineInfo RepairTotalsInfo RepairTotalsHistory CustomMemo OtherMemos
DocumentInfo: BMSVer DocumentType DocumentID VendorCode DocumentVer DocumentStatus CreateDateTime TransmitDateTime ReferenceInfo CurrencyInfo
DocumentVer: DocumentVerCode DocumentVerNum
ReferenceInfo: PassThroughInfo OtherReferenceInfo
OtherReferenceInfo: OtherReferenceName OtherRefNum
CurrencyInfo: CurCode BaseCurCode CurRate CurConvertRule
ApplicationInfo: ApplicationType ApplicationName ApplicationVer DatabaseVer DatabaseDateTime
EventInfo: AssignmentEvent EstimateEvent OtherEvent
AssignmentEvent: CreateDateTime InspectionDateTime
EstimateEvent: CommitDateTime UploadDateTime PrintDateTime
OtherEvent: OtherEventType OtherEventDateTime OtherEventMemo
AdminInfo: InsuranceCompany PolicyHolder Owner Estimator InspectionSite RepairFacility Adjuster Supplier Sender OtherParty
InsuranceCompany: Party
Party: OrgInfo PersonInfo ContactInfo | OrgInfo/PersonInfo
OrgInfo: CompanyName IDInfo Communications
IDInfo: IDQualifierCode IDNum
Communications: CommQualifier Address CommPhone CommEmail | Address/CommPhone; CommPhone/CommEmail
Address: Address1 City StateProvince PostalCode
PersonInfo: PersonName Communications
PersonName: FirstName LastName
ContactInfo: Communications
PolicyHolder: Party
Owner: Party
Estimator: Party Affiliation
InspectionSite: Party
RepairFacility: Party
Adjuster: Party
Supplier: Party
Sender: Party
OtherParty: Party AdminType
EstimatorIDs: OriginalEstimatorID CurrentEstimatorID
ClaimInfo: ClaimNum PolicyInfo LossInfo CustomElement
PolicyInfo: PolicyNum CoverageInfo
CoverageInfo: Coverage
Coverage: CoverageCategory DeductibleInfo AccessoryCoverageInfo
DeductibleInfo: DeductibleStatus DeductibleAmt
AccessoryCoverageInfo: AccessoryCoverageInd
LossInfo: Facts Inspection TotalLossInd
Facts: LossDateTime ReportedDateTime PrimaryPOI SecondaryPOI DamageMemo LossMemo
PrimaryPOI: POICode
SecondaryPOI: POICode
Inspection: InspectionSiteCode
CustomElement: CustomElementID CustomElementInd CustomElementDecimal CustomElementText | CustomElementInd/CustomElementDecimal; CustomElementDecimal/CustomElementText
VehicleInfo: VINInfo License VehicleDesc Paint Body Powertrain Condition Valuation
VINInfo: VIN
VIN: VINNum
License: LicensePlateNum LicensePlateStateProvince
VehicleDesc: ProductionDate ModelYear MakeCode MakeDesc ModelNum ModelName SubModelDesc VehicleType OdometerInfo VehicleOptions DatabaseCode DatabaseVehicleNum VehicleDescMemo
OdometerInfo: OdometerInd OdometerReading OdometerReadingMeasure
VehicleOptions: Option
Option: OptionCode OptionDesc
Paint: Exterior Interior
Exterior: Color
Color: ColorName
Interior: Color
Body: BodyStyle
Powertrain: EngineDesc EngineCode TransmissionInfo Configuration FuelType
TransmissionInfo: TransmissionCode TransmissionDesc
Condition: ConditionCode DrivableInd PriorDamageInd PriorDamageMemo
Valuation: ValuationType ValuationAmt ValuationAmtJudgmentInd
ProfileInfo: ProfileName ProfileUUID RateInfo AlternatePartInfo PartCertification CostPlusBasisInd PreTaxDiscountRate CanadianTax BlendCalcSettings
RateInfo: RateType RateDesc RateTierInfo TaxableInd TaxInfo MaterialCalcSettings
RateTierInfo: TierNum Rate Percentage ThresholdHours | Rate/Percentage; Percentage/ThresholdHours
TaxInfo: TaxType TaxableInd TaxTierInfo
TaxTierInfo: TierNum Percentage
MaterialCalcSettings: CalcMethodCode CalcMaxHours CalcMaxAmt | CalcMaxHours/CalcMaxAmt
AlternatePartInfo: PartType SearchSourceCode SearchCode DisclosureStateProvince BeginSearchPostalCode OnlinePartProfileID OnlinePartProfileName OnlinePartProfileVersion OnlinePartProfileDateTime
PartCertification: CertificationType CertifiedOnlyInd CertifiedPreferredInd
CanadianTax: TaxableInd GoodsServicesTaxRate
BlendCalcSettings: TwoStagePct ThreeStagePct
DamageLineInfo: LineNum UniqueSequenceNum ParentLineNum ManualLineInd AutomatedEntry LineStatusCode VendorRefNum LineDesc DescJudgmentInd LineItemCategoryCode LineHeaderDesc SubletInfo PartInfo LaborInfo MaterialType OtherChargesInfo AppliedAdjustment LineMemo LineType CostEffectivePart
SubletInfo: PartSubletInd LaborSubletInd
PartInfo: PartSourceCode PartType PartNum OEMPartNum NonOEM PartPrice OEMPartPrice TaxableInd AfterMarketUsage PriceJudgmentInd GlassPartInd PriceInclInd Quantity OrderByApplicationInd
NonOEM: PartType NonOEMPartNum NonOEMPartPrice SupplierRefNum PartSelectedInd
LaborInfo: LaborType LaborOperation LaborHours DatabaseLaborHours LaborHoursCalc LaborInclInd TaxableInd LaborHoursJudgmentInd LaborOperationJudgmentInd LaborTypeJudgmentInd PaintStagesNum BlendAsteriskInd
OtherChargesInfo: OtherChargesType Price PriceJudgmentInd PriceProfileModifiedInd TaxableInd PriceInclInd
CostEffectivePart: PartSourceCode NonOEM AddedDateTime
RepairTotalsInfo: LaborTotalsInfo PartsTotalsInfo OtherChargesTotalsInfo SummaryTotalsInfo
LaborTotalsInfo: TotalType TotalTypeDesc TotalHours TotalTaxInfo TaxableAmt TaxTotalAmt TotalAmt
TotalTaxInfo: TaxType TierNum TaxAmt
PartsTotalsInfo: TotalType TotalTypeDesc TotalTaxInfo TaxableAmt TaxTotalAmt TotalAmt
OtherChargesTotalsInfo: TotalType TotalTypeDesc TotalTaxInfo TaxableAmt TaxTotalAmt TotalAmt
SummaryTotalsInfo: TotalType TotalSubType TotalTypeDesc TotalAdjustmentInfo TotalAmt
TotalAdjustmentInfo: AdjustmentType TotalAdjustmentAmt
RepairTotalsHistory: TotalVerCode TotalVerNum HistoryTotalType HistoryTotalsInfo
HistoryTotalsInfo: SummaryTotalsInfo
OtherMemos: OtherMemoRef OtherMemo
)";

TEST(SchemaOrderTest, AgreesWithTheOrderOfRealEstimates) {
  // The types an element name is declared with, anywhere.
  std::map<std::string, std::set<std::string>> typesOf;
  // The root message is not a child of any type, so its type is seeded here.
  typesOf["VehicleDamageEstimateAddRq"].insert(kRootType);
  // Only block entries are recorded, because only blocks can be parents in the observed lines.
  for (const auto& [type, children] : order().Types)
    for (const schemaChild& c : children)
      if (!c.Type.empty()) typesOf[c.Name].insert(c.Type);

  std::istringstream lines{std::string(kObserved)};
  std::string line;
  int compared = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // Each line is a parent name before the colon, the children in document order, and optionally
    // a "|" followed by ";"-separated "A/B" pairs.
    std::string parent = line.substr(0, line.find(':'));
    std::string rest = line.substr(line.find(':') + 1);
    std::set<std::pair<std::string, std::string>> apart;
    if (auto bar = rest.find('|'); bar != std::string::npos) {
      std::istringstream pairs(rest.substr(bar + 1));
      std::string p;
      while (std::getline(pairs, p, ';')) {
        std::istringstream ab(p);
        std::string a, b;
        // Leading spaces are skipped, then a is read up to the slash and b by the stream, which
        // trims it.
        std::getline(ab >> std::ws, a, '/');
        ab >> b;
        apart.insert({a, b});
        // Both orders are stored, so the lookup below works whichever child came first.
        apart.insert({b, a});
      }
      rest = rest.substr(0, bar);
    }
    std::vector<std::string> seen;
    std::istringstream names(rest);
    for (std::string n; names >> n;) seen.push_back(n);
    // A parent declared with several types is checked against each of them. An undeclared parent
    // yields an empty set and no comparisons.
    for (const std::string& type : typesOf[parent]) {
      std::map<std::string, size_t> pos;
      const auto& children = order().Children(type);
      for (size_t i = 0; i < children.size(); i++) pos[children[i].Name] = i;
      for (size_t i = 0; i < seen.size(); i++) {
        for (size_t j = i + 1; j < seen.size(); j++) {
          // Only pairs declared in this type and not marked apart are compared. For example,
          // "Party: OrgInfo PersonInfo ContactInfo | OrgInfo/PersonInfo" compares OrgInfo with
          // ContactInfo and PersonInfo with ContactInfo, but not OrgInfo with PersonInfo.
          if (!pos.count(seen[i]) || !pos.count(seen[j]) || apart.count({seen[i], seen[j]})) continue;
          compared++;
          EXPECT_LT(pos[seen[i]], pos[seen[j]]) << parent << " (" << type << "): " << seen[i] << " before " << seen[j];
        }
      }
    }
  }
  // This guards against a parse that finds nothing to compare, which would otherwise pass
  // silently.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace bms
