#!/usr/bin/env python3
"""Writes data/schema_order.json, the BMS schema order we embed.

Authoring-time tool only: the build and the programs read the committed JSON,
never this script. Usage:

    scripts/gen_schema_order.py --facts FACTS [--out data/schema_order.json]

FACTS is the folder of the reference facts; its bms-element-order.md holds facts about BMS documents: child orders observed in real
BMS 5.2.22 estimates, and sequences and code lists of an older BMS 2.x schema.
Its closed code lists and the occurrences of its 2.x sequences are read from
it; the types are written out below.
"""

import collections
import json
import re

import datagen

# Codes the conversion itself writes where the facts hold no list.
ENUMS_WRITTEN = {}
# TotalType: the facts hold no list of its own. Every code below is a rate
# type of the 2.x RateTypeEnum, the vocabulary the subtotals share with the
# rates they are priced at; the other charges (MAHW hazardous waste, OT1-OT4,
# OTAC additional costs, OTST storage, OTTW towing) are also codes of the
# 2.x OtherChargesEnum, so each other charge of an estimate has a subtotal
# that a receiver adds up. TOT is the grand totals' type, observed in every
# SummaryTotalsInfo of the real 5.2.22 estimates.
total_codes = ["LA1","LA2","LA3","LA4","LAB","LAD","LAE","LAF","LAG","LAM","LAR","LAS","LAT","LAU","MAHW","MAPA",
               "MASH","MAT","OT1","OT2","OT3","OT4","OTAC","OTSL","OTST","OTTW","PA","PAA","PAC","PAE","PAG","PAL",
               "PAM","PAN","PAO","PAP","PAR","PASL","TOT"]
ENUMS_WRITTEN['TotalTypeCodes'] = total_codes
ENUMS_WRITTEN['IDQualifierCodes'] = ["BAR", "CompanyID", "Estimate ID", "FI", "Repair Facility ID", "State License Number"]

# Types: child lists in sequence order. "Name:Type" complex child, "Name=Enum"
# code-list leaf, trailing "!" required. Orders follow real BMS 5.2.22
# estimates where they show them, the BMS 2.x sequences elsewhere.
T = {}
def t(name, *children): T[name] = children
party_holder = ('Party:PartyType!',)
t('EstimateRqType', 'RqUID!', 'AsyncRqUID', 'PartnerKey', 'SvcProviderName', 'RefClaimNum', 'DocumentInfo:DocumentInfoType!',
  'ApplicationInfo:ApplicationInfoType', 'EventInfo:EventInfoType', 'AdminInfo:AdminInfoType', 'EstimatorIDs:EstimatorIDsType',
  'ClaimInfo:ClaimInfoType', 'VehicleInfo:VehicleInfoType', 'ProfileInfo:ProfileInfoType', 'DamageLineInfo:DamageLineInfoType',
  'NonNewOEMPartInd', 'StorageDuration', 'RepairTotalsInfo:RepairTotalsInfoType', 'RepairTotalsHistory:RepairTotalsHistoryType',
  'PaymentInfo:PaymentInfoType', 'EstimateMemo', 'AdministrativeMemo', 'Disclaimers', 'CustomMemo', 'OtherMemos:OtherMemosType')
t('DocumentInfoType', 'BMSVer!', 'DocumentType=DocumentTypeEnum!', 'DocumentID', 'VendorCode=VendorCodeEnum',
  'DocumentVer:DocumentVerType', 'DocumentStatus=DocumentStatusEnum', 'CreateDateTime!', 'TransmitDateTime',
  'ReferenceInfo:ReferenceInfoType', 'CountryCode=CountryCodeOpenEnum', 'CurrencyInfo:CurrencyInfoType')
t('DocumentVerType', 'DocumentVerCode=DocumentVersionEnum', 'DocumentVerNum')
t('ReferenceInfoType', 'PassThroughInfo', 'CompanyID', 'RepairOrderID', 'InsuranceCompanyPrimaryID', 'StockNum',
  'OtherReferenceInfo:OtherReferenceInfoType')
t('OtherReferenceInfoType', 'OtherReferenceName', 'OtherRefNum')
t('CurrencyInfoType', 'CurCode=CurrencyEnum', 'BaseCurCode=CurrencyEnum', 'CurRate', 'CurConvertRule=CurrencyConversionRuleEnum')
t('ApplicationInfoType', 'ApplicationType=ApplicationTypeEnum', 'ApplicationName', 'ApplicationVer', 'DatabaseVer', 'DatabaseDateTime')
t('EventInfoType', 'AssignmentEvent:AssignmentEventType', 'EstimateEvent:EstimateEventType', 'RepairEvent:RepairEventType',
  'OtherEvent:OtherEventType')
t('AssignmentEventType', 'CreateDateTime', 'SendDateTime', 'ReceiveDateTime', 'InspectionRequiredByDateTime',
  'InitialContactDateTime', 'AppointmentDateTime', 'InspectionDateTime', 'InspectionCompleteInd')
t('EstimateEventType', 'CreateDateTime', 'CommitDateTime', 'UploadDateTime', 'PrintDateTime', 'ReferralSourceType',
  'ReferralSourceName')
t('RepairEventType', 'TargetStartDate', 'ArrivalDateTime', 'ActualStartDate', 'ArrivalOdometerReading', 'RepairAuthorizedInd',
  'TargetCompletionDateTime', 'ActualCompletionDateTime', 'RequestedPickUpDateTime', 'ActualPickUpDateTime')
t('OtherEventType', 'OtherEventType!', 'OtherEventDateTime!', 'OtherEventMemo')
t('AdminInfoType', 'InsuranceCompany:InsuranceCompanyType', 'ClaimOffice:EstimatorType', 'InsuranceAgent:GenericPartyType',
  'PolicyHolder:PolicyHolderType', 'Insured:GenericPartyType', 'Owner:OwnerType', 'Claimant:ClaimantType',
  'Estimator:EstimatorType', 'InspectionSite:GenericPartyType', 'RepairFacility:GenericPartyType',
  'VehicleLocationSite:GenericPartyType', 'Adjuster:EstimatorType', 'Supplier:GenericPartyType', 'Sender:GenericPartyType',
  'OtherParty:OtherPartyType')
t('InsuranceCompanyType', *party_holder, 'ParentCompanyName', 'SubsidiaryCompanyName')
t('GenericPartyType', *party_holder)
t('EstimatorType', *party_holder, 'Affiliation')
t('PolicyHolderType', *party_holder, 'PolicyNum', 'OwnerInd')
t('OwnerType', *party_holder, 'OwnerInd')
t('ClaimantType', *party_holder, 'OwnerInd')
t('OtherPartyType', *party_holder, 'AdminType')
t('PartyType', 'OrgInfo:OrgInfoType', 'PersonInfo:PersonInfoType', 'ContactInfo:ContactInfoType', 'Memo')
t('OrgInfoType', 'CompanyName', 'IDInfo:IDInfoType', 'Communications:CommunicationsType')
t('PersonInfoType', 'PersonName:PersonNameType', 'IDInfo:IDInfoType', 'Communications:CommunicationsType', 'JobTitle', 'BirthDate')
t('PersonNameType', 'NamePrefix=NamePrefixEnum', 'FirstName', 'MiddleName', 'LastName', 'NameSuffix=NameSuffixEnum')
t('ContactInfoType', 'ContactJobTitle', 'Communications:CommunicationsType', 'ContactName:PersonNameType', 'IDInfo:IDInfoType')
t('IDInfoType', 'IDQualifierCode=IDQualifierCodes!', 'IDNum!')
t('CommunicationsType', 'CommQualifier=CommunicationsQualifierEnum!', 'Address:AddressType', 'CommPhone', 'CommEmail',
  'CommInstantMessaging:CommInstantMessagingType', 'PreferredInd')
t('CommInstantMessagingType', 'InstantMessagingAddress!', 'InstantMessagingType=InstantMessagingTypeEnum!')
t('AddressType', 'Address1', 'Address2', 'City', 'StateProvince=StateProvinceEnum', 'PostalCode', 'CountryCode=CountryCodeOpenEnum')
t('EstimatorIDsType', 'OriginalEstimatorID', 'CurrentEstimatorID')
t('ClaimInfoType', 'ClaimNum', 'PolicyInfo:PolicyInfoType', 'LossInfo:LossInfoType', 'ClaimMemo', 'CustomElement:CustomElementType')
t('CustomElementType', 'CustomElementID!', 'CustomElementInd', 'CustomElementDecimal', 'CustomElementText')
t('PolicyInfoType', 'PolicyNum', 'PolicyType=PolicyTypeEnum', 'CoverageInfo:CoverageInfoType')
t('CoverageInfoType', 'Coverage:CoverageType')
t('CoverageType', 'CoverageCategory=CoverageCategoryEnum', 'CoverageCode=CoverageEnum', 'DeductibleInfo:DeductibleInfoType')
t('DeductibleInfoType', 'DeductibleStatus=DeductibleStatusEnum', 'DeductibleAmt')
t('LossInfoType', 'Facts:FactsType', 'Inspection:InspectionType', 'TotalLossInd')
t('FactsType', 'AccidentDateTime', 'LossDateTime', 'ReportedDateTime', 'CauseOfLoss=CauseofLossEnum', 'LossDescCode=LossDescriptionEnum',
  'LossDesc', 'TheftInd', 'CatNum', 'PrimaryPOI:PointOfImpactType', 'SecondaryPOI:PointOfImpactType', 'DamageMemo', 'LossMemo')
t('PointOfImpactType', 'POICode', 'POIDesc=PointofImpactDescEnum')
t('InspectionType', 'InspectionCode=InspectionCodeEnum', 'InspectionSiteCode=InspectionSiteEnum', 'InspectionDesc')
t('VehicleInfoType', 'VINInfo:VINInfoType', 'License:LicenseType', 'VehicleDesc:VehicleDescType', 'Paint:PaintType',
  'Body:BodyType', 'Powertrain:PowertrainType', 'Condition:ConditionType', 'Valuation:ValuationType', 'VehicleMemo')
t('VINInfoType', 'VINAvailabilityCode=VINAvailabilityEnum', 'VIN:VINType')
t('VINType', 'VINNum')
t('LicenseType', 'LicensePlateNum', 'LicensePlateStateProvince=StateProvinceEnum', 'LicensePlateExpirationDate',
  'LicensePlateType=LicensePlateTypeEnum')
t('VehicleDescType', 'ProductionDate', 'ModelYear', 'MakeCode', 'MakeDesc', 'ModelNum', 'ModelName', 'SubModelDesc', 'VehicleType',
  'OdometerInfo:OdometerInfoType', 'VehicleOptions:VehicleOptionsType', 'DatabaseCode', 'DatabaseVehicleNum', 'VehicleDescMemo')
t('OdometerInfoType', 'OdometerInd', 'OdometerReading', 'OdometerReadingCode=OdometerReadingCodeEnum', 'OdometerReadingMeasure')
t('VehicleOptionsType', 'Option:OptionType')
t('OptionType', 'OptionCode!', 'OptionDesc')
t('PaintType', 'PaintStagesNum', 'PaintTonesNum', 'StageToneDesc', 'Exterior:ExteriorInteriorType', 'Interior:ExteriorInteriorType')
t('ExteriorInteriorType', 'Color:ColorType')
t('ColorType', 'ColorName', 'OEMColorCode', 'VendorColorCode', 'CustomColorCode')
t('BodyType', 'BodyStyleNum', 'BodyStyle', 'DoorQuantity', 'Trim:TrimType')
t('TrimType', 'TrimColor', 'TrimCode', 'MoldingCode')
t('PowertrainType', 'EngineNum', 'EngineDesc', 'EngineCode', 'TransmissionInfo:TransmissionInfoType', 'Configuration',
  'FuelType=FuelTypeEnum')
t('TransmissionInfoType', 'TransmissionCode', 'TransmissionDesc')
t('ConditionType', 'ConditionCode', 'DrivableInd', 'PriorDamageInd', 'PriorDamageMemo')
t('ValuationType', 'ValuationType', 'ValuationAmt', 'ValuationAmtJudgmentInd')
t('ProfileInfoType', 'ProfileName', 'ProfileUUID', 'RateInfo:RateInfoType', 'AlternatePartInfo:AlternatePartInfoType',
  'PartCertification:PartCertificationType', 'CostPlusBasisInd', 'PreTaxDiscountRate', 'CanadianTax:CanadianTaxType',
  'BlendCalcSettings:BlendCalcSettingsType')
t('RateInfoType', 'RateType=RateTypeEnum', 'RateDesc', 'RateTierInfo:TierInfoType', 'TaxableInd', 'TaxRate',
  'AdjustmentInfo:AdjustmentInfoType', 'TaxInfo:TaxInfoType', 'MaterialCalcSettings:MaterialCalcSettingsType')
t('TierInfoType', 'TierNum!', 'Rate', 'Percentage', 'ThresholdAmt', 'ThresholdHours', 'SurchargeAmt', 'CostPct')
t('AdjustmentInfoType', 'AdjustmentType=AdjustmentTypeEnum', 'AdjustmentPct')
t('TaxInfoType', 'TaxType=TaxTypeEnum!', 'TaxableInd!', 'TaxTierInfo:TierInfoType')
t('MaterialCalcSettingsType', 'CalcMethodCode=CalculationMethodEnum', 'CalcMaxHours', 'CalcMaxAmt')
t('AlternatePartInfoType', 'PartType=PartTypeEnum', 'SearchSourceCode', 'SearchCode=SearchCodeEnum', 'DisclosureStateProvince',
  'BeginSearchPostalCode')
t('PartCertificationType', 'CertificationType=CertificationTypeEnum', 'CertifiedOnlyInd', 'CertifiedPreferredInd')
t('CanadianTaxType', 'TaxableInd', 'GoodsServicesTaxRate', 'HarmonizedTaxRate')
t('BlendCalcSettingsType', 'TwoStagePct', 'ThreeStagePct')
t('DamageLineInfoType', 'LineNum', 'UniqueSequenceNum', 'ParentLineNum', 'SupplementNum', 'EstimateVerCode=DocumentVersionEnum',
  'ManualLineInd', 'AutomatedEntry', 'LineStatusCode=LineStatusEnum', 'VendorRefNum', 'LineDesc', 'DescJudgmentInd',
  'LineItemCategoryCode', 'LineHeaderDesc', 'SubletInfo:SubletInfoType', 'PartInfo:PartInfoType', 'LaborInfo:LaborInfoType',
  'RefinishLaborInfo:LaborInfoType', 'MaterialType=MaterialTypeEnum', 'OtherChargesInfo:OtherChargesInfoType',
  'AppliedAdjustment=AppliedAdjustmentEnum', 'LineAdjustment:LineAdjustmentType', 'WhoPays=WhoPaysEnum', 'LineMemo',
  'LineType=LineTypeEnum', 'CostEffectivePart:CostEffectivePartType')
t('SubletInfoType', 'PartSubletInd', 'LaborSubletInd', 'OtherChargesSubletInd')
# A line's part and its alternate part carry the part types of the one part
# type list of the 2.x fragments, PartTypeEnum, which their AlternatePartInfo
# names for the same vocabulary (the fragments give PartInfoType's and
# NonOEM's PartType no type of their own).
t('PartInfoType', 'PartSourceCode', 'PartType=PartTypeEnum', 'PartNum', 'OEMPartNum', 'NonOEM:NonOEMType', 'PartPrice', 'UnitPartPrice',
  'OEMPartPrice', 'PriceAdjustment:PriceAdjustmentType', 'TaxableInd', 'AfterMarketUsage=AftermarketUsageEnum', 'PriceJudgmentInd',
  'AlternatePartInd', 'GlassPartInd', 'PriceInclInd', 'Quantity', 'OrderByApplicationInd')
t('NonOEMType', 'PartType=PartTypeEnum', 'NonOEMPartNum', 'NonOEMPartPrice', 'NonOEMPartDesc', 'SupplierRefNum', 'PartSelectedInd')
t('PriceAdjustmentType', 'AdjustmentType=AdjustmentTypeEnum', 'AdjustmentPct', 'AdjustmentAmt')
t('LaborInfoType', 'LaborType=LaborTypeEnum', 'DatabaseLaborType', 'LaborOperation=LaborOperationEnum', 'LaborHours',
  'DatabaseLaborHours', 'LaborHoursCalc', 'LaborInclInd', 'LaborAmt', 'TaxableInd', 'LaborAmtJudgmentInd',
  'LaborHoursJudgmentInd', 'LaborOperationJudgmentInd', 'LaborTypeJudgmentInd', 'PaintStagesNum', 'PaintTonesNum',
  'BlendAsteriskInd')
t('OtherChargesInfoType', 'OtherChargesType=OtherChargesEnum!', 'Price', 'UnitPrice', 'TotalPrice', 'PriceJudgmentInd',
  'PriceProfileModifiedInd', 'TaxableInd', 'PriceInclInd')
t('LineAdjustmentType', 'AdjustmentType=AdjustmentTypeEnum', 'AdjustmentPct', 'AdjustmentAmt', 'TaxableInd')
t('CostEffectivePartType', 'PartSourceCode', 'NonOEM:NonOEMType', 'AddedDateTime')
t('RepairTotalsInfoType', 'LaborTotalsInfo:TotalsInfoType', 'PartsTotalsInfo:TotalsInfoType',
  'OtherChargesTotalsInfo:TotalsInfoType', 'NumOfDamageLines', 'SummaryTotalsInfo:TotalsInfoType')
t('TotalsInfoType', 'TotalType=TotalTypeCodes!', 'TotalSubType=TotalSubTypeEnum', 'TotalTypeDesc!', 'NonTaxableHours',
  'TaxableHours', 'TotalHours', 'TotalTaxInfo:TotalTaxInfoType', 'TotalAdjustmentInfo:TotalAdjustmentInfoType', 'NonTaxableAmt',
  'TaxableAmt', 'TaxTotalAmt', 'TotalAmt')
t('TotalTaxInfoType', 'TaxType=TaxTypeEnum', 'TierNum', 'TaxAmt')
t('TotalAdjustmentInfoType', 'AdjustmentType=AdjustmentTypeEnum', 'NonTaxAdjustmentAmt', 'TaxAdjustmentAmt', 'TotalAdjustmentAmt')
t('RepairTotalsHistoryType', 'TotalVerCode', 'TotalVerNum', 'HistoryTotalType', 'HistoryTotalsInfo:HistoryTotalsInfoType')
t('HistoryTotalsInfoType', 'SummaryTotalsInfo:TotalsInfoType')
t('PaymentInfoType', 'PayerType=PayerTypeEnum', 'PaymentType=PaymentTypeEnum', 'Payee', 'PaymentDateTime', 'PaymentAmt',
  'PaymentID', 'PaymentMemo')
t('OtherMemosType', 'OtherMemoRef', 'OtherMemo')


# Mandatory children. A child is required where the BMS 2.x sequence of the
# corresponding type (part (b) of the element-order facts) has it exactly
# once or one or more times, outside any choice or optional group; each such
# flag records that sequence as its provenance. A "!" above marks a child
# that is required on other grounds, with its reason here.
REQUIRED_OTHERWISE = {
    'EstimateRqType/RqUID': 'every request carries its identifier (MessageHeaderType, which declares it, is not in '
                            'the 2.x fragments); observed as the first child of every real 5.2.22 estimate',
}

# Our type names and the 2.x fragment types they correspond to; a type
# missing here has no 2.x sequence in the facts and no required child from
# them.
FRAGMENT_OF = {
    'EstimateRqType': 'EstimateType', 'OwnerType': 'GenericPartyType', 'EstimatorIDsType': 'EstimatorIDsTypeType',
    'CoverageType': 'CoverageInfoType/Coverage', 'VINType': 'VINInfoType/VIN',
    'OdometerInfoType': 'VehicleDescType/OdometerInfo', 'VehicleOptionsType': 'OptionsType',
    'ColorType': 'ExteriorInteriorType/Color', 'TrimType': 'BodyType/Trim',
    'TransmissionInfoType': 'PowertrainType/TransmissionInfo', 'ValuationType': 'ValuationTypeType',
    'AlternatePartInfoType': 'ProfileInfoType/AlternatePartInfoType', 'CanadianTaxType': 'ProfileInfoType/CanadianTax',
    'SubletInfoType': 'DamageLineInfoType/SubletInfoType', 'NonOEMType': 'PartInfoType/NonOEM',
    'LineAdjustmentType': 'DamageLineInfoType/LineAdjustmentType', 'TotalTaxInfoType': 'TotalsInfoType/TotalTaxInfo',
    'TotalAdjustmentInfoType': 'TotalsInfoType/TotalAdjustmentInfo',
}
NO_FRAGMENT = {'BlendCalcSettingsType', 'CostEffectivePartType', 'RepairTotalsHistoryType', 'HistoryTotalsInfoType'}


def sequences(order_text):
    """The 2.x sequences of part (b): type name -> its top-level items as
    written ("Name", "Name?", "(A | B)", ...)."""
    part = order_text.split('## (b)', 1)[1].split('## (c)', 1)[0]
    out = {}
    for m in re.finditer(r'^- ([\w/]+)(?: \([^)]*\))?: (.*)$', part, re.M):
        rest = re.sub(r'\s+\((used as|not used)[^)]*\)\s*$', '', m.group(2))
        rest = re.sub(r'^\[extends \w+\]\s*', '', rest)
        items, depth, cur = [], 0, ''
        for ch in rest:
            depth += (ch == '(') - (ch == ')')
            if ch == ',' and depth == 0:
                items.append(cur.strip())
                cur = ''
            else:
                cur += ch
        items.append(cur.strip())
        out[m.group(1)] = items
    return out


def mandatory(order_text):
    """(our type, child) -> provenance of its required flag."""
    seqs = sequences(order_text)
    out = {}
    for ours in T:
        if ours in NO_FRAGMENT:
            continue
        frag = FRAGMENT_OF.get(ours, ours)
        assert frag in seqs, (ours, frag)
        for item in seqs[frag]:
            m = re.fullmatch(r'(\w+)(\+?)', item)
            if not m:
                continue  # optional, repeated from zero, or inside a choice or group
            times = 'one or more times' if m.group(2) else 'exactly once'
            out[(ours, m.group(1))] = 'BMS 2.x schema fragments, %s: %s occurs %s' % (frag, m.group(1), times)
    for key, why in REQUIRED_OTHERWISE.items():
        out[tuple(key.split('/'))] = why
    return out


def build(order_text):
    enums = dict(datagen.closed_enums(order_text), **ENUMS_WRITTEN)
    required = mandatory(order_text)
    provenance = collections.OrderedDict()
    types = {}
    for name in sorted(T):
        out = []
        for spec in T[name]:
            marked = spec.endswith('!')
            spec = spec.rstrip('!')
            e = collections.OrderedDict()
            if ':' in spec:
                n, ty = spec.split(':'); e['n'] = n; e['t'] = ty
                assert ty in T, ty
            elif '=' in spec:
                n, en = spec.split('='); e['n'] = n
                if en in enums: e['e'] = enums[en]
            else:
                e['n'] = spec
            why = required.get((name, e['n']))
            assert not marked or why, (name, e['n'], 'marked required without a reason')
            if why:
                e['r'] = True
                provenance['%s/%s' % (name, e['n'])] = why
            assert all(c['n'] != e['n'] for c in out), (name, e['n'])
            out.append(e)
        types[name] = out
    doc = collections.OrderedDict([
        ("source", "authored for ostrel; child order from real BMS 5.2.22 estimates where they show it, otherwise from "
                   "BMS 2.x schema fragments; code lists from those fragments, except TotalType and IDQualifierCode, which "
                   "hold only the codes this conversion writes; a child is required where the 2.x sequence of its type "
                   "requires it, and required_provenance gives the ground of every required flag"),
        ("roots", {"VehicleDamageEstimateAddRq": "EstimateRqType"}),
        ("types", types),
        ("required_provenance", provenance),
    ])
    return json.dumps(doc, separators=(',', ':'), ensure_ascii=False) + '\n'


def main(argv=None):
    args = datagen.parse_args(__doc__.splitlines()[0], argv)
    datagen.emit(build(datagen.read_element_order(args.facts)), args.out)


if __name__ == '__main__':
    main()
