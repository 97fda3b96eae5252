/*
 * Tests for the mapping rows that tie EMS fields to BMS paths. These cover the Rule helpers that
 * read a row's constant, notes, path and number, and GroupRules, which joins adjacent rows of one
 * number and path into a Group. Each Group's Kind decides how several sources combine, as a phone
 * and extension, a date and time, or alternatives. Further tests cover ParseMapping's JSON reading
 * and errors. The fixture loads the embedded estimate mapping before every test and checks its
 * invariants, some against the embedded EMS dictionary.
 */
#include "bms/mapping.h"

#include <set>

#include <gtest/gtest.h>

#include "bms/node.h"
#include "emsdict/load.h"

namespace bms {
namespace {

// Builds a row read from an EMS file and field, with HasSource set; Field is only a nonempty
// placeholder.
Rule sourced(std::string num, std::string path, std::string file, std::string field, std::string format = "") {
  Rule r;
  r.Num = std::move(num);
  r.XPath = std::move(path);
  r.Field = "x";
  r.EMSFile = std::move(file);
  r.EMSField = std::move(field);
  r.EMSFormat = std::move(format);
  r.HasSource = true;
  return r;
}

TEST(RuleTest, ConstantValue) {
  struct Case {
    const char* constant;
    const char* want;
  } cases[] = {
      {"\"EM\"", "EM"},         {"  \"EM\"  ", "EM"},   {"\"\"", ""},
      {"ab\"c", "ab\"c"},       {"  plain  ", "plain"}, {"See Code List", ""},
      {"SEE CODE LIST", ""},    {"", ""},               {"x \"a \"b\" c\" y", "a \"b\" c"},
  };
  // ConstantValue takes the trimmed text between its first and last double quote, so an inner
  // quoted part survives. Text with fewer than two quotes is returned trimmed. "See Code List", in
  // any letter case, gives empty text.
  for (const auto& c : cases) {
    Rule r;
    r.Constant = c.constant;
    EXPECT_EQ(r.ConstantValue(), c.want) << c.constant;
  }
}

TEST(RuleTest, DescriptionHint) {
  struct Case {
    const char* notes;
    const char* want;
  } cases[] = {
      {"Use \"M\" for miles", "M"},
      {"  use \"Mi\"", "Mi"},
      {"use the code list", ""},
      {"Always \"M\"", ""},
      {"Used \"M\"", ""},
      {"use \"M", ""},
  };
  // A hint is found only when the trimmed note starts with "use", in any letter case, followed by
  // a text closed in quotes. "Used", "Always" or an unclosed quote give empty text.
  for (const auto& c : cases) {
    Rule r;
    r.Notes = c.notes;
    EXPECT_EQ(r.DescriptionHint(), c.want) << c.notes;
  }
}

TEST(RuleTest, SegmentsAndSortKey) {
  Rule r;
  // Segments drops the empty pieces from a leading or trailing slash but keeps the one between a
  // double slash.
  r.XPath = "/A/B/";
  EXPECT_EQ(r.Segments(), (std::vector<std::string>{"A", "B"}));
  r.XPath = "/A//B";
  EXPECT_EQ(r.Segments(), (std::vector<std::string>{"A", "", "B"}));
  // SortKey reads the trimmed number; trailing letters or empty text give 0, and decimals are
  // kept.
  for (auto [num, want] : {std::pair{" 47 ", 47.0}, {"47a", 0.0}, {"", 0.0}, {"2.5", 2.5}}) {
    r.Num = num;
    EXPECT_EQ(r.SortKey(), want) << num;
  }
}

TEST(GroupTest, KindOfCombinedRows) {
  auto kind = [](std::vector<Rule> rules) { return Group{"1", "/P", std::move(rules)}.Kind(); };
  // One row is Single. A field paired with the same field plus a trailing X is Phone, and date and
  // time formats make DateTime. Two numbers without an extension, or unrelated fields, are
  // Alternatives.
  EXPECT_EQ(kind({sourced("1", "/P", "AD1", "INS_PH1")}), Combination::Single);
  EXPECT_EQ(kind({sourced("1", "/P", "AD1", "INS_PH1"), sourced("1", "/P", "AD1", "INS_PH1X")}), Combination::Phone);
  EXPECT_EQ(kind({sourced("1", "/P", "AD1", "INS_FAX"), sourced("1", "/P", "AD1", "INS_FAXX")}), Combination::Phone);
  EXPECT_EQ(kind({sourced("1", "/P", "ENV", "CREATE_DT", "YYYYMMDD"), sourced("1", "/P", "ENV", "CREATE_TM", " hhmmss")}),
            Combination::DateTime);
  EXPECT_EQ(kind({sourced("1", "/P", "AD2", "EST_CT_LN"), sourced("1", "/P", "AD2", "RF_ESTIMTR")}),
            Combination::Alternatives);
  // Two numbers and no extension are alternatives, not a pair.
  EXPECT_EQ(kind({sourced("1", "/P", "AD1", "INS_PH1"), sourced("1", "/P", "AD1", "INS_PH2")}),
            Combination::Alternatives);

  Group fax{"1", "/P", {sourced("1", "/P", "AD1", "INS_FAX"), sourced("1", "/P", "AD1", "INS_FAXX")}};
  const Rule *number, *ext;
  // phoneRules points number and ext at the group's own rows, so they live only as long as fax.
  ASSERT_TRUE(fax.phoneRules(&number, &ext));
  EXPECT_EQ(number->EMSField, "INS_FAX");
  EXPECT_EQ(ext->EMSField, "INS_FAXX");
}

TEST(GroupTest, GroupingAndSourceKind) {
  Rule constant;
  constant.Num = "1";
  constant.XPath = "/P";
  constant.Field = "P";
  constant.Constant = "\"X\"";
  std::vector<Rule> rows = {sourced("1", "/P", "AD2", "A"), constant, sourced("2", "/Q", "AD1", "B"),
                            sourced("1", "/P", "AD2", "C")};
  // Only adjacent rows join: the constant joins the first /P row, while the last /P row starts a
  // third group after /Q.
  auto groups = GroupRules(rows);
  ASSERT_EQ(groups.size(), 3u);  // the last /P row is separated from the first by /Q
  EXPECT_EQ(groups[0].Rules.size(), 2u);
  // EMSFile is the file shared by the group's sourced rows; a constant row does not change it.
  // Mixed files, or no sourced row, give empty text.
  EXPECT_EQ(groups[0].EMSFile(), "AD2");
  EXPECT_EQ(groups[2].Rules.size(), 1u);

  Group mixed{"1", "/P", {sourced("1", "/P", "AD1", "A"), sourced("1", "/P", "AD2", "B")}};
  EXPECT_EQ(mixed.EMSFile(), "");
  EXPECT_EQ((Group{"1", "/P", {constant}}).EMSFile(), "");
}

TEST(ParseMappingTest, Errors) {
  // Parse errors carry the "embedded mapping:" prefix. Rows missing xpath or field are dropped,
  // and dropping all of them is its own error.
  EXPECT_EQ(ParseMapping("{").error().Message(), "embedded mapping: unexpected end of JSON input");
  EXPECT_EQ(ParseMapping(R"({"rows":[{"xpath":"/A"},{"field":"B"}]})").error().Message(),
            "embedded mapping has no usable rows");
  // A key of the wrong JSON type fails the whole parse instead of dropping the row.
  EXPECT_FALSE(ParseMapping(R"({"rows":[{"xpath":1,"field":"B"}]})").has_value());
}

TEST(ParseMappingTest, KeysWithoutRegardToCaseAndUnusableRowsDropped) {
  // Keys match in any letter case, and a row with an empty xpath is dropped without failing the
  // parse.
  auto m = ParseMapping(R"({"MESSAGE":"M","rows":[
    {"XPath":"/A","Field":"A","Constant":"\"k\"","ems_type_parsed":{"base":"CHAR"}},
    {"xpath":"","field":"B"}]})");
  ASSERT_TRUE(m.has_value()) << m.error().Message();
  EXPECT_EQ(m->Message, "M");
  ASSERT_EQ(m->Rules.size(), 1u);
  EXPECT_EQ(m->Rules[0].ConstantValue(), "k");
}

// Invariants of the embedded document: what the writer and the conformance
// rules rely on finding in it.
class EmbeddedMappingTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp skips the test body, so no test runs on an unloaded mapping.
  void SetUp() override {
    auto m = EstimateMapping();
    ASSERT_TRUE(m.has_value()) << m.error().Message();
    mapping_ = std::move(*m);
    groups_ = GroupRules(mapping_.Rules);
  }
  // The first group with exactly this path, or null.
  const Group* group(std::string_view path) const {
    for (const Group& g : groups_)
      if (g.XPath == path) return &g;
    return nullptr;
  }
  Mapping mapping_;
  std::vector<Group> groups_;
};

TEST_F(EmbeddedMappingTest, EverySourceIsADeclaredEMSField) {
  auto dict = emsdict::Embedded();
  ASSERT_TRUE(dict.has_value()) << dict.error().Message();
  // Unsourced rows must name no EMS field. Sourced rows must name a file and field the dictionary
  // declares, and the test stops at the first unknown file.
  for (const Rule& r : mapping_.Rules) {
    if (!r.HasSource) {
      EXPECT_TRUE(r.EMSField.empty()) << r.XPath;
      continue;
    }
    const emsdict::File* f = dict->File(r.EMSFile);
    ASSERT_NE(f, nullptr) << r.EMSFile;
    EXPECT_NE(f->Field(r.EMSField), nullptr) << r.EMSFile << "." << r.EMSField << " at " << r.XPath;
  }
}

TEST_F(EmbeddedMappingTest, PathsAreLegalAndGroupsAreWellFormed) {
  EXPECT_EQ(mapping_.Message, "VehicleDamageEstimateAddRq");
  for (const Group& g : groups_) {
    for (const std::string& s : g.Segments()) EXPECT_TRUE(validName(s)) << g.XPath;
    for (const Rule& r : g.Rules) {
      // A sourced row that also carries a constant would hide the constant.
      EXPECT_FALSE(r.HasSource && !r.ConstantValue().empty()) << r.XPath;
      // A sourced row must never be left unresolved.
      EXPECT_FALSE(r.HasSource && r.Unresolved) << r.XPath;
    }
    // A group of several rows must say how they combine, and a DateTime group must expose both its
    // date and its time row.
    if (g.Rules.size() > 1) EXPECT_NE(g.Kind(), Combination::Single) << g.XPath;
    if (g.Kind() == Combination::DateTime) {
      EXPECT_NE(g.dateRule(), nullptr);
      EXPECT_NE(g.timeRule(), nullptr);
    }
  }
}

TEST_F(EmbeddedMappingTest, HoldsTheRowsTheWriterNeeds) {
  for (const char* path : {"/RqUID", "/PartnerKey", "/SvcProviderName", "/DocumentInfo/DocumentStatus",
                           "/DocumentInfo/DocumentVer/DocumentVerCode", "/DocumentInfo/DocumentID"})
    EXPECT_NE(group(path), nullptr) << path;

  // The BMS version comes from ENV.EMS_VER.
  const Group* ver = group("/DocumentInfo/BMSVer");
  ASSERT_NE(ver, nullptr);
  EXPECT_EQ(ver->EMSFile(), "ENV");
  EXPECT_EQ(ver->Rules[0].EMSField, "EMS_VER");

  const Group* facility = group("/AdminInfo/RepairFacility/Party/OrgInfo/IDInfo/IDNum");
  ASSERT_NE(facility, nullptr);
  EXPECT_EQ(facility->Rules[0].EMSFile, "AD2");
  EXPECT_EQ(facility->Rules[0].EMSField, "RF_CO_ID");

  const Group* created = group("/DocumentInfo/CreateDateTime");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Kind(), Combination::DateTime);
  // Exactly one TransmitDateTime is built from a date and a time. At least one phone pair is a fax
  // and at least one is not. No group is left as Alternatives, so every multi-row group combines
  // its sources.
  int transmit = 0, phones = 0, faxes = 0, alternatives = 0;
  std::set<std::string> lists;
  for (const Group& g : groups_) {
    if (g.Kind() == Combination::DateTime && g.XPath.ends_with("/TransmitDateTime")) transmit++;
    const Rule *number, *ext;
    if (g.Kind() == Combination::Phone && g.phoneRules(&number, &ext)) {
      phones++;
      if (number->EMSField.ends_with("_FAX")) faxes++;
    }
    if (g.Kind() == Combination::Alternatives) alternatives++;
    // A full name is never read as a last name: the repair facility's
    // estimator, one text in EMS, is the estimator identifier.
    for (const Rule& r : g.Rules)
      if (r.EMSField == "RF_ESTIMTR") EXPECT_EQ(g.XPath, "/EstimatorIDs/CurrentEstimatorID");
    if (g.XPath == "/AdminInfo/Estimator/Party/PersonInfo/PersonName/LastName") {
      ASSERT_EQ(g.Rules.size(), 1u);
      EXPECT_EQ(g.Rules[0].EMSField, "EST_CT_LN");
    }
    for (const Rule& r : g.Rules)
      if (!r.CodeList.empty()) lists.insert(r.CodeList);
  }
  EXPECT_EQ(transmit, 1);
  EXPECT_GT(phones, faxes);
  EXPECT_GT(faxes, 0);
  EXPECT_EQ(alternatives, 0);
  // The named code lists, and one whose name holds "Point", must each be used by some row.
  for (const char* list : {"Country Code", "State Province", "Deductible"}) EXPECT_TRUE(lists.count(list)) << list;
  EXPECT_TRUE(std::any_of(lists.begin(), lists.end(), [](const std::string& l) { return l.find("Point") != l.npos; }));
}

TEST_F(EmbeddedMappingTest, PerRecordBlocksReadOnlyTheirOwnKind) {
  struct Block {
    const char* kind;
    const char* path;
  } blocks[] = {{"LIN", "/DamageLineInfo/"},
                {"PFL", "/ProfileInfo/RateInfo/"},
                {"PFM", "/ProfileInfo/RateInfo/"},
                {"PFP", "/ProfileInfo/RateInfo/"},
                {"VEN", "/AdminInfo/Supplier/"}};
  // Each per-record kind must feed at least one group, and every group it feeds must sit under
  // that kind's path.
  for (const Block& b : blocks) {
    int n = 0;
    for (const Group& g : groups_) {
      if (g.EMSFile() != b.kind) continue;
      EXPECT_TRUE(g.XPath.starts_with(b.path)) << g.XPath;
      n++;
    }
    EXPECT_GT(n, 0) << b.kind;
  }
  // Every line row lives in the line block, so no line value lands once.
  for (const Group& g : groups_)
    if (g.XPath.starts_with("/DamageLineInfo/")) EXPECT_EQ(g.EMSFile(), "LIN") << g.XPath;
}

// A grand total's sub-type is written only where the facts give it, and its
// row says which fact: real estimates or a reader's code table.
TEST_F(EmbeddedMappingTest, EveryTotalSubTypeSaysWhereItComesFrom) {
  // Each TotalSubType row's constant is collected, and its notes must mention real estimates or an
  // importer. CE, TT and D2 must be present and N absent.
  std::set<std::string> codes;
  for (const Group& g : groups_)
    for (const Rule& r : g.Rules) {
      if (!r.XPath.ends_with("/TotalSubType")) continue;
      codes.insert(r.ConstantValue());
      bool sourced = r.Notes.find("observed in real") != std::string::npos ||
                     r.Notes.find("importer") != std::string::npos;
      EXPECT_TRUE(sourced) << r.ConstantValue() << ": " << r.Notes;
    }
  EXPECT_TRUE(codes.count("CE") && codes.count("TT") && codes.count("D2"));
  EXPECT_FALSE(codes.count("N"));
}

}  // namespace
}  // namespace bms
