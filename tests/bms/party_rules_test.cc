/*
 * Tests the party rules one at a time and in the two walks conformance runs, by parsing a tree
 * from the notation Name{children} and Name=text, applying a rule, and comparing the tree printed
 * back in the same notation. runCases first checks that the input prints back as written, so a
 * fixture the notation does not round-trip is reported as such rather than as a failure of the
 * rule. A null want means the rule must leave the tree unchanged. The rules move person, contact
 * and organisation blocks within a Party, qualify communications, keep or drop owner indicators,
 * copy the policy holder's party to an insured and derive CurrentEstimatorID.
 */
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "bms/rules.h"
#include "bms/tree_text.h"

namespace bms {
namespace {

using treetext::textOf;

// Short names for the notation's parser and printer.
Node tree(std::string_view s) { return treetext::treeOf(s); }
std::string show(const Node& n) { return textOf(n); }

struct Case {
  const char* name;
  const char* in;
  const char* want;  // null: the rule leaves the tree as it is
};

// Each case parses its own tree, so a change made by the rule never carries into the next case.
void runCases(const std::function<void(Node&)>& rule, std::span<const Case> cases) {
  for (const Case& c : cases) {
    Node n = tree(c.in);
    // A notation that does not print back as written would make the later comparison meaningless,
    // so it stops the test here.
    ASSERT_EQ(show(n), c.in) << "fixture notation: " << c.name;
    rule(n);
    EXPECT_EQ(show(n), c.want ? c.want : c.in) << c.name;
  }
}

// An organisation with a name or an identifier stays, and the person moves into its ContactInfo as
// ContactName, losing BirthDate. An organisation with neither is removed: its address is dropped
// when it repeats one of the person's, goes to the person or a named contact, or opens a new
// contact, and without communications it opens nothing. An unqualified communications block that
// repeats another's content goes, so the phone 5 block and one of the two phone 6 blocks vanish
// while every qualified block stays.
TEST(PartyRules, ConformPartySettlesOrganisationOrPerson) {
  const Case cases[] = {
      {"named organisation takes the person as its contact, dropping what a contact cannot hold",
       "Party{OrgInfo{CompanyName=Acme} PersonInfo{PersonName{FirstName=Ann} BirthDate=1970 "
       "Communications{Address{City=Oslo}} IDInfo{IDNum=7}}}",
       "Party{OrgInfo{CompanyName=Acme} ContactInfo{ContactName{FirstName=Ann} "
       "Communications{Address{City=Oslo}} IDInfo{IDNum=7}}}"},
      {"an identifier names the organisation; the person joins the existing contact",
       "Party{OrgInfo{IDInfo{IDNum=1}} ContactInfo{Communications{CommQualifier=WP CommPhone=5}} "
       "PersonInfo{PersonName{LastName=Lee}}}",
       "Party{OrgInfo{IDInfo{IDNum=1}} ContactInfo{Communications{CommQualifier=WP CommPhone=5} "
       "ContactName{LastName=Lee}}}"},
      {"named organisation without a person is left alone",
       "Party{OrgInfo{CompanyName=Acme Communications{Address{City=Oslo}}} ContactInfo{Communications{CommPhone=5}}}",
       nullptr},
      {"unnamed organisation's address repeats the person's qualified one",
       "Party{OrgInfo{Communications{Address{City=Oslo}}} "
       "PersonInfo{PersonName{LastName=Lee} Communications{CommQualifier=HA Address{City=Oslo}}}}",
       "Party{PersonInfo{PersonName{LastName=Lee} Communications{CommQualifier=HA Address{City=Oslo}}}}"},
      {"the mapping's person: address twice, phones under a nameless contact",
       "Party{OrgInfo{Communications{Address{City=Oslo}}} PersonInfo{PersonName{LastName=Lee} "
       "Communications{Address{City=Oslo}}} ContactInfo{ContactJobTitle=Boss "
       "Communications{CommQualifier=HP CommPhone=5}}}",
       "Party{PersonInfo{PersonName{LastName=Lee} Communications{Address{City=Oslo}} "
       "Communications{CommQualifier=HP CommPhone=5}}}"},
      {"unnamed organisation without a person gives its address to the named contact",
       "Party{OrgInfo{Communications{Address{City=Oslo}}} "
       "ContactInfo{ContactName{LastName=Lee} Communications{CommQualifier=WP CommPhone=5}}}",
       "Party{ContactInfo{ContactName{LastName=Lee} Communications{CommQualifier=WP CommPhone=5} "
       "Communications{Address{City=Oslo}}}}"},
      {"unnamed organisation without a person or contact opens a contact",
       "Party{OrgInfo{Communications{CommPhone=5}} Memo=m}", "Party{Memo=m ContactInfo{Communications{CommPhone=5}}}"},
      {"unnamed organisation without communications opens no contact", "Party{OrgInfo{Other=x} Memo=m}",
       "Party{Memo=m}"},
      {"a person's contact with a name stays",
       "Party{PersonInfo{PersonName{LastName=Lee}} ContactInfo{ContactName{LastName=Kim} Communications{CommPhone=5}}}",
       nullptr},
      {"only unqualified repeats go; qualified blocks all stay",
       "Party{PersonInfo{PersonName{LastName=Lee} Communications{CommPhone=5} Communications{CommPhone=6} "
       "Communications{CommPhone=6} Communications{CommQualifier=HP CommPhone=5} "
       "Communications{CommQualifier=WP CommPhone=5}}}",
       "Party{PersonInfo{PersonName{LastName=Lee} Communications{CommPhone=6} "
       "Communications{CommQualifier=HP CommPhone=5} Communications{CommQualifier=WP CommPhone=5}}}"},
      {"a party with neither organisation, person nor contact is unchanged", "Party{Memo=m}", nullptr},
  };
  runCases(conformParty, cases);
}

// Acts only on a PersonInfo with no OrgInfo: each ContactInfo without a ContactName is removed,
// its Communications blocks are appended in order to the last PersonInfo, and its other children,
// like IDInfo, are dropped.
TEST(PartyRules, PersonContactsNeedsAPersonWithoutOrganisation) {
  const Case cases[] = {
      {"organisation present",
       "Party{OrgInfo{CompanyName=A} PersonInfo{PersonName{LastName=Lee}} ContactInfo{Communications{CommPhone=5}}}",
       nullptr},
      {"no person", "Party{ContactInfo{Communications{CommPhone=5}}}", nullptr},
      {"every nameless contact gives its blocks, in order, to the last person",
       "Party{PersonInfo{PersonName{LastName=A}} ContactInfo{Communications{CommPhone=1}} "
       "PersonInfo{PersonName{LastName=B}} ContactInfo{IDInfo{IDNum=9} Communications{CommEmail=e}}}",
       "Party{PersonInfo{PersonName{LastName=A}} PersonInfo{PersonName{LastName=B} "
       "Communications{CommPhone=1} Communications{CommEmail=e}}}"},
  };
  runCases(personContacts, cases);
}

// The last ContactInfo becomes a PersonInfo only when it has a ContactName and the party has
// neither person nor organisation; the name becomes PersonName, communications follow, the job
// title and IDInfo go, and the new block comes after the party's other children, so Memo stays
// first.
TEST(PartyRules, ConformPartyChoiceMakesAPersonOfTheContact) {
  const Case cases[] = {
      {"named contact becomes the person, with its communications",
       "Party{ContactInfo{ContactJobTitle=Boss ContactName{FirstName=Ann LastName=Lee} "
       "Communications{CommPhone=5} IDInfo{IDNum=1} Communications{CommEmail=e}} Memo=m}",
       "Party{Memo=m PersonInfo{PersonName{FirstName=Ann LastName=Lee} Communications{CommPhone=5} "
       "Communications{CommEmail=e}}}"},
      // A party known only by its phone or e-mail keeps them in its contact
      // block: the party type allows one without an organisation or person.
      {"nameless contact keeps its communications", "Party{ContactInfo{Communications{CommPhone=5}} Memo=m}",
       nullptr},
      {"the last contact decides",
       "Party{ContactInfo{ContactName{LastName=Lee}} ContactInfo{Communications{CommPhone=5}}}", nullptr},
      {"a person is already there",
       "Party{PersonInfo{PersonName{LastName=Lee}} ContactInfo{Communications{CommPhone=5}}}", nullptr},
      {"an organisation is already there", "Party{OrgInfo{CompanyName=A} ContactInfo{Communications{CommPhone=5}}}",
       nullptr},
      {"no contact", "Party{Memo=m}", nullptr},
  };
  runCases(conformPartyChoice, cases);
}

// A missing CommQualifier is added at the end, chosen by content: AL when there is an Address,
// else EM for an e-mail, else TE for a phone; instant messaging alone gets none and an existing
// qualifier is kept.
TEST(PartyRules, ConformCommsQualifiesByContent) {
  const Case cases[] = {
      {"address before phone", "Communications{CommPhone=5 Address{City=Oslo}}",
       "Communications{CommPhone=5 Address{City=Oslo} CommQualifier=AL}"},
      {"e-mail before phone", "Communications{CommPhone=5 CommEmail=e}",
       "Communications{CommPhone=5 CommEmail=e CommQualifier=EM}"},
      {"phone", "Communications{CommPhone=5}", "Communications{CommPhone=5 CommQualifier=TE}"},
      {"instant messaging gets none", "Communications{CommInstantMessaging=x}", nullptr},
      {"a qualifier is kept", "Communications{CommQualifier=HP CommPhone=5}", nullptr},
  };
  runCases(conformComms, cases);
}

// OwnerInd stays only when a Party is beside it and the last OwnerInd reads true or false in lower
// case; that last one decides for every OwnerInd of the element, so Y before a final false is
// kept, while TRUE removes them all.
TEST(PartyRules, DropOwnerIndKeepsOnlyABooleanBesideAParty) {
  const Case cases[] = {
      {"Y is not a boolean", "PolicyHolder{Party{Memo=m} OwnerInd=Y}", "PolicyHolder{Party{Memo=m}}"},
      {"true beside a party", "Owner{Party{Memo=m} OwnerInd=true}", nullptr},
      {"no party", "Claimant{OwnerInd=true PolicyNum=1}", "Claimant{PolicyNum=1}"},
      {"the last one decides for all, keeping", "Owner{OwnerInd=Y Party{Memo=m} OwnerInd=false}", nullptr},
      {"the last one decides for all, dropping", "Owner{OwnerInd=true Party{Memo=m} OwnerInd=TRUE}",
       "Owner{Party{Memo=m}}"},
      {"no indicator", "Owner{Party{Memo=m}}", nullptr},
  };
  runCases(dropOwnerInd, cases);
}

// An Insured holding a copy of the last PolicyHolder's Party is appended only when no Insured
// exists and that holder has a Party; the holder's PolicyNum is not copied.
TEST(PartyRules, InsuredCopiesThePolicyHoldersParty) {
  const Case cases[] = {
      {"copy of the last holder's party",
       "AdminInfo{PolicyHolder{Party{Memo=a}} PolicyHolder{Party{Memo=b} PolicyNum=1}}",
       "AdminInfo{PolicyHolder{Party{Memo=a}} PolicyHolder{Party{Memo=b} PolicyNum=1} Insured{Party{Memo=b}}}"},
      {"an insured is already there", "AdminInfo{Insured{Party{Memo=x}} PolicyHolder{Party{Memo=b}}}", nullptr},
      {"the last holder has no party", "AdminInfo{PolicyHolder{Party{Memo=a}} PolicyHolder{PolicyNum=1}}", nullptr},
      {"no holder", "AdminInfo{Owner{Party{Memo=a}}}", nullptr},
  };
  runCases(insuredFromPolicyHolder, cases);
}

TEST(PartyRules, InsuredCopyIsConformedOnItsOwn) {
  // The first rule walk: the rule by name, then the owner indicator hoisted
  // out of every party. The copy is walked after the holder it came from.
  Node root = tree("R{AdminInfo{PolicyHolder{Party{OwnerInd=true PersonInfo{PersonName{LastName=Lee}}}}}}");
  // The expected tree shows OwnerInd moved out of the Party under both PolicyHolder and Insured,
  // to sit beside the Party in the element that holds it.
  walk(root, [](Node& e) {
    if (e.Name == "AdminInfo") insuredFromPolicyHolder(e);
    if (e.Name == "Party") conformParty(e);
    hoist(e, "Party", "OwnerInd");
  });
  EXPECT_EQ(show(root),
            "R{AdminInfo{PolicyHolder{Party{PersonInfo{PersonName{LastName=Lee}}} OwnerInd=true} "
            "Insured{Party{PersonInfo{PersonName{LastName=Lee}}} OwnerInd=true}}}");
}

// In each IDInfo anywhere below the facility whose last IDQualifierCode is exactly CompanyID, that
// code becomes "Repair Facility ID"; an IDInfo ending in another code is left whole, and a
// CompanyID outside IDInfo or in another case is untouched.
TEST(PartyRules, LabelFacilityIDRelabelsOnlyTheCompanyID) {
  const Case cases[] = {
      {"every identifier below the facility, by its last qualifier",
       "RepairFacility{Party{OrgInfo{IDInfo{IDQualifierCode=CompanyID IDNum=1} IDInfo{IDQualifierCode=FI IDNum=2} "
       "IDInfo{IDQualifierCode=CompanyID IDQualifierCode=BAR IDNum=3}} "
       "ContactInfo{IDInfo{IDQualifierCode=CompanyID}}}}",
       "RepairFacility{Party{OrgInfo{IDInfo{IDQualifierCode=\"Repair Facility ID\" IDNum=1} IDInfo{IDQualifierCode=FI "
       "IDNum=2} "
       "IDInfo{IDQualifierCode=CompanyID IDQualifierCode=BAR IDNum=3}} "
       "ContactInfo{IDInfo{IDQualifierCode=\"Repair Facility ID\"}}}}"},
      {"exact text only", "RepairFacility{IDInfo{IDQualifierCode=companyid} IDQualifierCode=CompanyID}", nullptr},
  };
  runCases(labelFacilityID, cases);
}

// The party rules in the order conformance runs them, with the pruning
// between the walks.
void partyWalks(Node& root) {
  // First walk: rules that copy, settle and move whole blocks; the Prune after it removes blocks
  // they left empty before the second walk reads the tree.
  walk(root, [](Node& e) {
    if (e.Name == "AdminInfo") insuredFromPolicyHolder(e);
    if (e.Name == "Party") conformParty(e);
    if (e.Name == "RepairFacility") labelFacilityID(e);
    hoist(e, "Party", "OwnerInd");
  });
  root.Prune();
  // Second walk: owner indicators, the contact-to-person choice and communications qualifiers,
  // applied to the pruned tree.
  walk(root, [](Node& e) {
    if (e.Name == "Owner" || e.Name == "Claimant" || e.Name == "PolicyHolder") dropOwnerInd(e);
    if (e.Name == "Party") conformPartyChoice(e);
    if (e.Name == "Communications") conformComms(e);
  });
  root.Prune();
  // estimatorID runs once on the whole tree after both walks; the expected trees show EstimatorIDs
  // added at the end of the root.
  estimatorID(root);
}

// In the first case the unnamed organisation's address goes to the named contact, the second walk
// turns that contact into the person, and conformComms then gives the address block AL; with no
// estimator the ID is UNKNOWN.
TEST(PartyRules, MappedPartiesThroughBothWalks) {
  const Case cases[] = {
      {"a site known by its contact becomes that person, with the site's address",
       "R{AdminInfo{InspectionSite{Party{OrgInfo{Communications{Address{City=Oslo}}} "
       "ContactInfo{ContactName{LastName=Lee} Communications{CommQualifier=WP CommPhone=5}}}}}}",
       "R{AdminInfo{InspectionSite{Party{PersonInfo{PersonName{LastName=Lee} Communications{CommQualifier=WP "
       "CommPhone=5} Communications{Address{City=Oslo} CommQualifier=AL}}}}} "
       "EstimatorIDs{CurrentEstimatorID=UNKNOWN}}"},
      {"an owner known by nothing but a phone and an address keeps them in its contact block",
       "R{AdminInfo{Owner{Party{OrgInfo{Communications{Address{City=Oslo}}} "
       "ContactInfo{Communications{CommQualifier=HP CommPhone=5}} OwnerInd=true}}}}",
       "R{AdminInfo{Owner{Party{ContactInfo{Communications{CommQualifier=HP CommPhone=5} "
       "Communications{Address{City=Oslo} CommQualifier=AL}}} OwnerInd=true}} "
       "EstimatorIDs{CurrentEstimatorID=UNKNOWN}}"},
      {"the estimator of a named organisation is its contact and names the identifier",
       "R{AdminInfo{Estimator{Party{OrgInfo{CompanyName=Acme IDInfo{IDQualifierCode=CompanyID IDNum=1}} "
       "PersonInfo{PersonName{FirstName=Ann LastName=Lee} IDInfo{IDQualifierCode=X IDNum=2}} "
       "ContactInfo{Communications{CommQualifier=WP CommPhone=5}}}}}}",
       "R{AdminInfo{Estimator{Party{OrgInfo{CompanyName=Acme IDInfo{IDQualifierCode=CompanyID IDNum=1}} "
       "ContactInfo{Communications{CommQualifier=WP CommPhone=5} ContactName{FirstName=Ann LastName=Lee} "
       "IDInfo{IDQualifierCode=X IDNum=2}}}}} EstimatorIDs{CurrentEstimatorID=\"Ann Lee\"}}"},
  };
  runCases(partyWalks, cases);
}

// Places a party as the estimator's, under AdminInfo, below a root named R.
Node estimator(std::string_view party) { return tree("R{AdminInfo{Estimator{" + std::string(party) + "}}}"); }

// The ID is, in order, the person's e-mail, the contact's e-mail, then first and last name joined
// by a blank, reading only the last Communications block of each; with none of these it is
// UNKNOWN.
TEST(PartyRules, EstimatorIDTakesTheFirstKnownValue) {
  struct {
    const char* name;
    const char* party;
    const char* want;
  } cases[] = {
      {"nothing known", "Party{Memo=m}", "UNKNOWN"},
      {"the person's e-mail first",
       "Party{PersonInfo{PersonName{FirstName=Ann} Communications{CommEmail=p@x}} "
       "ContactInfo{Communications{CommEmail=c@x}}}",
       "p@x"},
      {"then the contact's e-mail",
       "Party{PersonInfo{PersonName{FirstName=Ann}} ContactInfo{Communications{CommEmail=c@x}}}", "c@x"},
      {"only the last communications block is read",
       "Party{PersonInfo{PersonName{FirstName=Ann} Communications{CommEmail=p@x} Communications{CommPhone=5}}}", "Ann"},
      {"first name only, no trailing blank", "Party{PersonInfo{PersonName{FirstName=Ann}}}", "Ann"},
      {"both names", "Party{PersonInfo{PersonName{FirstName=Ann LastName=Lee}}}", "Ann Lee"},
      {"an organisation's estimator is its contact",
       "Party{OrgInfo{CompanyName=Acme} ContactInfo{Communications{CommPhone=5} ContactName{LastName=Lee}}}", "Lee"},
  };
  for (const auto& c : cases) {
    Node root = estimator(c.party);
    estimatorID(root);
    std::string got;
    // Get's result is not checked: got stays empty when the element is missing, and that fails the
    // comparison.
    root.Get({"EstimatorIDs", "CurrentEstimatorID"}, &got);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A CurrentEstimatorID that has text is kept as it is; an empty one is filled in place, keeping
// its siblings.
TEST(PartyRules, EstimatorIDKeepsOrFillsTheExistingElement) {
  Node kept =
      tree("R{EstimatorIDs{CurrentEstimatorID=E1} AdminInfo{Estimator{Party{PersonInfo{PersonName{FirstName=Ann}}}}}}");
  estimatorID(kept);
  EXPECT_EQ(
      show(kept),
      "R{EstimatorIDs{CurrentEstimatorID=E1} AdminInfo{Estimator{Party{PersonInfo{PersonName{FirstName=Ann}}}}}}");

  Node filled = tree("R{EstimatorIDs{CurrentEstimatorID OriginalEstimatorID=E0}}");
  estimatorID(filled);
  EXPECT_EQ(show(filled), "R{EstimatorIDs{CurrentEstimatorID=UNKNOWN OriginalEstimatorID=E0}}");
}

// The value is trimmed, then cut to at most 40 bytes without splitting a UTF-8 sequence, a byte
// that starts no valid sequence counting as one character. E.g. 39 letters plus a two-byte letter
// would take 41 bytes, so only the 39 letters stay.
TEST(PartyRules, EstimatorIDIsCutToFortyBytesOnACharacterBoundary) {
  const std::string a39(39, 'a');
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(40, 'a')},
      {a39 + "\xC3\xA9", a39},               // é would end at byte 41
      {a39 + "\xFF" + "b", a39 + "\xFF"},    // an invalid byte is one character
      {"  " + a39 + "\xE2\x82\xAC  ", a39},  // trimmed first, then cut
  };
  for (const auto& c : cases) {
    // Set builds the estimator's whole path down to FirstName on an otherwise empty root.
    Node root = tree("R");
    root.Set({"AdminInfo", "Estimator", "Party", "PersonInfo", "PersonName", "FirstName"}, c.in);
    estimatorID(root);
    std::string got;
    root.Get({"EstimatorIDs", "CurrentEstimatorID"}, &got);
    EXPECT_EQ(got, c.want) << c.in;
  }
}

}  // namespace
}  // namespace bms
