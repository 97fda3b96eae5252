#!/usr/bin/env python3
"""Writes data/estimate_mapping.json, the EMS-to-BMS estimate mapping we embed.

Authoring-time tool only: the build and the programs read the committed JSON,
never this script. Usage:

    scripts/gen_estimate_mapping.py --facts FACTS [--out data/estimate_mapping.json]

FACTS is the folder of the reference facts; its ems-fields.tsv has one row
per EMS field (kind, position, name, type letter, width, decimals, sources)
as an estimating system writes the fourteen tables and gives each row's EMS
type. The rows themselves are written out below, one
call per BMS element, in the order the document writer applies them.
"""

import collections
import json

import datagen


def build(layout):
    rows = []
    num = [0]
    def nextnum():
        num[0] += 1
        return str(num[0])

    def ems_type(kind, field):
        r = layout[(kind, field)]
        t, w, d = r['type'], r['width'], r['decimals']
        if t == 'C': return 'CHAR (%d)' % w, {"base": "CHAR", "raw": 'CHAR (%d)' % w, "size": w}
        if t == 'D': return 'CHAR (8)', {"base": "CHAR", "raw": "CHAR (8)", "size": 8}
        if t == 'L': return 'BOOLEAN', {"base": "BOOLEAN", "raw": "BOOLEAN"}
        if t == 'M': return 'MEMO', {"base": "MEMO", "raw": "MEMO"}
        if t == 'N':
            if d: return 'DEC (%d,%d)' % (w, d), {"base": "NUM", "raw": 'DEC (%d,%d)' % (w, d), "size": w, "dec": d}
            return 'NUM (%d)' % w, {"base": "NUM", "raw": 'NUM (%d)' % w, "size": w}
        raise Exception(t)

    def row(path, src=None, desc='', const='', required=False, code_list='', fmt='', notes='', unresolved=False,
            anomalies=(), num=None, field=None):
        segs = path.strip('/').split('/')
        kind, fld = (src.split('.') if src else ('', ''))
        et, etp = ('', {})
        if src:
            et, etp = ems_type(kind, fld)
            if not fmt and layout[(kind, fld)]['type'] == 'D': fmt = 'CCYYMMDD'
        rows.append(collections.OrderedDict([
            ("bms_num", num or nextnum()),
            ("field", field or segs[-1]),
            ("required", required),
            ("aggregate", segs[-2] if len(segs) > 1 else "VehicleDamageEstimateAddRq"),
            ("xpath", path),
            ("qualifier", ""),
            ("code_list", code_list),
            ("enum", ""),
            ("code_value", const.strip('"') if const else ""),
            ("ems_item", ""),
            ("ems_desc", desc),
            ("ems_file", kind),
            ("ems_field", fld),
            ("ems_type", et),
            ("ems_format", fmt),
            ("ems_codelist", ""),
            ("notes", notes),
            ("xpath_raw", path),
            ("ems_type_parsed", etp),
            ("has_ems_source", bool(src)),
            ("constant", const),
            ("unresolved", unresolved),
            ("anomalies", list(anomalies)),
        ]))
        return rows[-1]['bms_num']

    def pair(path, a, b, desc, **kw):
        n = row(path, a, desc, **kw)
        row(path, b, desc, num=n, **{k: v for k, v in kw.items() if k not in ('fmt',)})

    def datetime(path, d, t, desc, tfmt):
        n = row(path, d, desc + ' (date)', fmt='YYYYMMDD')
        row(path, t, desc + ' (time)', fmt=tfmt, num=n)

    def q(v): return '"%s"' % v

    # --- message header and document information --------------------------------
    row('/RqUID', None, 'request identifier, derived from the content of the export', required=True)
    row('/PartnerKey', None, 'partner key given to the writer')
    row('/SvcProviderName', None, 'service provider name given to the writer')
    row('/RefClaimNum', 'AD1.CLM_NO', 'claim number')
    row('/DocumentInfo/BMSVer', 'ENV.EMS_VER', 'EMS version of the export', required=True,
        notes='EMS_VER is the EMS version; the BMS version written is the one the writer declares')
    row('/DocumentInfo/DocumentType', None, 'document type', required=True, notes='Use "E" (estimate)')
    row('/DocumentInfo/DocumentID', 'ENV.UNQFILE_ID', 'unique file identifier of the export')
    row('/DocumentInfo/VendorCode', 'ENV.EST_SYSTEM', 'estimating system code', code_list='Vendor Code')
    row('/DocumentInfo/DocumentVer/DocumentVerCode', None, 'EM for the first estimate, SV for a supplement')
    row('/DocumentInfo/DocumentVer/DocumentVerNum', 'ENV.SUPP_NO', 'supplement number')
    row('/DocumentInfo/DocumentStatus', 'ENV.STATUS', 'committed flag of the export')
    datetime('/DocumentInfo/CreateDateTime', 'ENV.CREATE_DT', 'ENV.CREATE_TM', 'creation of the export', 'HHMMSS')
    rows[-1]['required'] = rows[-2]['required'] = True
    datetime('/DocumentInfo/TransmitDateTime', 'ENV.TRANSMT_DT', 'ENV.TRANSMT_TM', 'transmission of the export', 'HHMMSS')
    row('/DocumentInfo/ReferenceInfo/RepairOrderID', 'ENV.RO_ID', 'repair order number')
    # References BMS has no element of its own for: named, with their numbers.
    for fld, name, desc in [('ENV.ESTFILE_ID', 'Estimate File ID', 'estimate file identifier'),
                            ('AD1.ASGN_NO', 'Assignment Number', 'assignment number')]:
        R0 = '/DocumentInfo/ReferenceInfo/OtherReferenceInfo/'
        row(R0 + 'OtherReferenceName', None, desc + ' reference name', const=q(name))
        row(R0 + 'OtherRefNum', fld, desc)
    row('/DocumentInfo/CountryCode', 'ENV.EST_CTRY', 'country of the estimate', code_list='Country Code')
    row('/ApplicationInfo/ApplicationType', None, 'kind of application that wrote the data', const=q('Estimating'))
    row('/ApplicationInfo/ApplicationName', None, 'name of the estimating system', unresolved=True,
        notes='EMS carries only the one-letter system code (EST_SYSTEM); no name field')
    row('/ApplicationInfo/ApplicationVer', 'ENV.SW_VERSION', 'estimating software version')
    row('/ApplicationInfo/DatabaseVer', 'ENV.DB_VERSION', 'estimating database version')
    row('/ApplicationInfo/DatabaseDateTime', 'ENV.DB_DATE', 'estimating database date')

    # --- events -------------------------------------------------------------------
    row('/EventInfo/AssignmentEvent/CreateDateTime', 'AD1.ASGN_DATE', 'assignment date')
    datetime('/EventInfo/AssignmentEvent/InspectionDateTime', 'AD2.INSP_DATE', 'AD2.INSP_TIME', 'inspection', 'HHMM')
    row('/EventInfo/EstimateEvent/ReferralSourceType', 'AD2.MKTG_TYPE', 'marketing type')
    row('/EventInfo/EstimateEvent/ReferralSourceName', 'AD2.MKTG_SRC', 'marketing source')
    datetime('/EventInfo/RepairEvent/ArrivalDateTime', 'AD2.RO_IN_DATE', 'AD2.RO_IN_TIME', 'vehicle in', 'HHMM')
    datetime('/EventInfo/RepairEvent/TargetCompletionDateTime', 'AD2.TAR_DATE', 'AD2.TAR_TIME', 'target completion', 'HHMM')
    datetime('/EventInfo/RepairEvent/ActualCompletionDateTime', 'AD2.RO_CMPDATE', 'AD2.RO_CMPTIME', 'repair completion', 'HHMM')
    datetime('/EventInfo/RepairEvent/ActualPickUpDateTime', 'AD2.DATE_OUT', 'AD2.TIME_OUT', 'vehicle out', 'HHMM')

    # --- parties --------------------------------------------------------------------
    def ids(base, kind, items):
        for qual, fld, desc in items:
            row(base + '/IDInfo/IDQualifierCode', None, desc + ' qualifier', const=q(qual))
            row(base + '/IDInfo/IDNum', kind + '.' + fld, desc)

    def address(base, kind, p, who, st='ST'):
        a = base + '/Communications/Address/'
        row(a + 'Address1', '%s.%s_ADDR1' % (kind, p), who + ' address line 1')
        row(a + 'Address2', '%s.%s_ADDR2' % (kind, p), who + ' address line 2')
        row(a + 'City', '%s.%s_CITY' % (kind, p), who + ' city')
        row(a + 'StateProvince', '%s.%s_%s' % (kind, p, st), who + ' state or province', code_list='State Province')
        row(a + 'PostalCode', '%s.%s_ZIP' % (kind, p), who + ' postal code')
        row(a + 'CountryCode', '%s.%s_CTRY' % (kind, p), who + ' country', code_list='Country Code')

    def phone(base, kind, num, ext, qual, desc):
        c = base + '/Communications/'
        row(c + 'CommQualifier', None, desc + ' qualifier', const=q(qual))
        pair(c + 'CommPhone', kind + '.' + num, kind + '.' + ext, desc)

    def email(base, kind, fld, desc):
        c = base + '/Communications/'
        row(c + 'CommQualifier', None, desc + ' qualifier', const=q('EM'))
        row(c + 'CommEmail', kind + '.' + fld, desc)

    def org_party(holder, kind, p, who, co_id=None, co_nm=None, extra_ids=(), contact=True, title=None,
                  ct_phone=None, email_fld=None, st='ST', phones=('PH1', 'PH2')):
        party = holder + '/Party'
        org = party + '/OrgInfo'
        if co_nm: row(org + '/CompanyName', kind + '.' + co_nm, who + ' name')
        id_items = ([('CompanyID', co_id, who + ' company id')] if co_id else []) + list(extra_ids)
        ids(org, kind, id_items)
        address(org, kind, p, who, st)
        ci = party + '/ContactInfo'
        if contact:
            row(ci + '/ContactName/FirstName', '%s.%s_CT_FN' % (kind, p), who + ' contact first name')
            row(ci + '/ContactName/LastName', '%s.%s_CT_LN' % (kind, p), who + ' contact last name')
        if title: row(ci + '/ContactJobTitle', kind + '.' + title, who + ' contact title')
        for i, ph in enumerate(phones):
            phone(ci, kind, '%s_%s' % (p, ph), '%s_%sX' % (p, ph), 'WP', who + ' phone %d' % (i + 1))
        phone(ci, kind, p + '_FAX', p + '_FAXX', 'FX', who + ' fax')
        if ct_phone: phone(ci, kind, ct_phone, ct_phone + 'X', 'WP', who + ' contact phone')
        email(ci, kind, email_fld or p + '_EA', who + ' e-mail')

    def mixed_party(holder, kind, p, who, prefix_fld=None):
        # EMS does not say whether these parties are people or firms: the name
        # goes to both forms and the conversion keeps the one that is filled.
        party = holder + '/Party'
        row(party + '/OrgInfo/CompanyName', '%s.%s_CO_NM' % (kind, p), who + ' company name')
        address(party + '/OrgInfo', kind, p, who)
        pn = party + '/PersonInfo/PersonName/'
        if prefix_fld: row(pn + 'NamePrefix', '%s.%s' % (kind, prefix_fld), who + ' title')
        row(pn + 'FirstName', '%s.%s_FN' % (kind, p), who + ' first name')
        row(pn + 'LastName', '%s.%s_LN' % (kind, p), who + ' last name')
        address(party + '/PersonInfo', kind, p, who)
        ci = party + '/ContactInfo'
        phone(ci, kind, p + '_PH1', p + '_PH1X', 'WP', who + ' day phone')
        phone(ci, kind, p + '_PH2', p + '_PH2X', 'HP', who + ' evening phone')
        phone(ci, kind, p + '_FAX', p + '_FAXX', 'FX', who + ' fax')
        email(ci, kind, p + '_EA', who + ' e-mail')

    A = '/AdminInfo'
    org_party(A + '/InsuranceCompany', 'AD1', 'INS', 'insurance company', co_id='INS_CO_ID', co_nm='INS_CO_NM',
              title='INS_TITLE', ct_phone='INS_CT_PH')
    mixed_party(A + '/PolicyHolder', 'AD1', 'INSD', 'insured', prefix_fld='INSD_TITLE')
    mixed_party(A + '/Owner', 'AD1', 'OWNR', 'owner', prefix_fld='OWNR_TITLE')
    mixed_party(A + '/Claimant', 'AD2', 'CLMT', 'claimant', prefix_fld='CLMT_TITLE')
    row(A + '/Claimant/Party/OwnerInd', None, 'claimant is the owner', unresolved=True,
        notes='no EMS field says whether the claimant owns the vehicle')
    org_party(A + '/ClaimOffice', 'AD1', 'CLM', 'claim office', co_id='CLM_OFC_ID', co_nm='CLM_OFC_NM',
              title='CLM_TITLE', ct_phone='CLM_CT_PH')
    org_party(A + '/InsuranceAgent', 'AD1', 'AGT', 'insurance agent', co_id='AGT_CO_ID', co_nm='AGT_CO_NM',
              extra_ids=[('State License Number', 'AGT_LIC_NO', 'agent licence number')], ct_phone='AGT_CT_PH')

    # Estimator: the appraiser's firm, the appraiser in person.
    E = A + '/Estimator/Party'
    row(E + '/OrgInfo/CompanyName', 'AD2.EST_CO_NM', 'appraisal company name')
    ids(E + '/OrgInfo', 'AD2', [('CompanyID', 'EST_CO_ID', 'appraisal company id'),
                                ('Estimate ID', 'EST_FILENO', 'appraiser file number')])
    address(E + '/OrgInfo', 'AD2', 'EST', 'estimator')
    row(E + '/PersonInfo/PersonName/FirstName', 'AD2.EST_CT_FN', 'estimator first name')
    row(E + '/PersonInfo/PersonName/LastName', 'AD2.EST_CT_LN', 'estimator last name')
    ids(E + '/PersonInfo', 'AD2', [('State License Number', 'EST_LIC_NO', 'estimator licence number')])
    ci = E + '/ContactInfo'
    phone(ci, 'AD2', 'EST_PH1', 'EST_PH1X', 'WP', 'estimator phone 1')
    phone(ci, 'AD2', 'EST_PH2', 'EST_PH2X', 'WP', 'estimator phone 2')
    phone(ci, 'AD2', 'EST_FAX', 'EST_FAXX', 'FX', 'estimator fax')
    email(ci, 'AD2', 'EST_EA', 'estimator e-mail')
    # The repair facility's estimator comes as one full name, which no part
    # of a person name can hold without guessing where it splits; BMS keeps
    # the estimator as one text in the estimator identifiers.
    row('/EstimatorIDs/CurrentEstimatorID', 'AD2.RF_ESTIMTR', 'repair facility estimator, full name',
        notes='the full name as EMS gives it; it is not split into first and last name')

    # Inspection site: the place only has a contact and an address in EMS.
    I = A + '/InspectionSite/Party'
    address(I + '/OrgInfo', 'AD2', 'INSP', 'inspection site')
    row(I + '/ContactInfo/ContactName/FirstName', 'AD2.INSP_CT_FN', 'inspection contact first name')
    row(I + '/ContactInfo/ContactName/LastName', 'AD2.INSP_CT_LN', 'inspection contact last name')
    phone(I + '/ContactInfo', 'AD2', 'INSP_PH1', 'INSP_PH1X', 'WP', 'inspection site phone 1')
    phone(I + '/ContactInfo', 'AD2', 'INSP_PH2', 'INSP_PH2X', 'WP', 'inspection site phone 2')
    phone(I + '/ContactInfo', 'AD2', 'INSP_FAX', 'INSP_FAXX', 'FX', 'inspection site fax')
    email(I + '/ContactInfo', 'AD2', 'INSP_EA', 'inspection site e-mail')

    org_party(A + '/RepairFacility', 'AD2', 'RF', 'repair facility', co_id='RF_CO_ID', co_nm='RF_CO_NM',
              extra_ids=[('FI', 'RF_TAX_ID', 'repair facility federal tax id'),
                         ('State License Number', 'RF_LIC_NO', 'repair facility licence number'),
                         ('BAR', 'RF_BAR_NO', 'repair facility BAR number')])
    org_party(A + '/VehicleLocationSite', 'AD2', 'LOC', 'vehicle location', co_nm='LOC_NM', title='LOC_TITLE',
              ct_phone='LOC_PH', phones=('PH1', 'PH2'))
    org_party(A + '/Supplier', 'VEN', 'VND', 'supplier', co_id='VND_CO_ID', co_nm='VND_CO_NM',
              extra_ids=[('FI', 'VND_TAX_ID', 'supplier federal tax id')], title='VND_CT_TIT',
              ct_phone='VND_CT_PH', st='STATE')

    # --- claim -----------------------------------------------------------------------
    C = '/ClaimInfo'
    row(C + '/ClaimNum', 'AD1.CLM_NO', 'claim number')
    row(C + '/PolicyInfo/PolicyNum', 'AD1.POLICY_NO', 'policy number')
    row(C + '/PolicyInfo/CoverageInfo/Coverage/DeductibleInfo/DeductibleStatus', 'AD1.DED_STATUS', 'deductible status',
        code_list='Deductible')
    row(C + '/PolicyInfo/CoverageInfo/Coverage/DeductibleInfo/DeductibleAmt', 'AD1.DED_AMT', 'deductible amount')
    F = C + '/LossInfo/Facts/'
    row(F + 'LossDateTime', 'AD1.LOSS_DATE', 'date of loss')
    row(F + 'CauseOfLoss', 'AD1.LOSS_TYPE', 'type of loss', code_list='Cause of Loss')
    row(F + 'LossDesc', 'AD1.LOSS_DESC', 'description of the loss')
    row(F + 'LossCategory', 'AD1.LOSS_CAT', 'loss category (coverage category)')
    row(F + 'TheftInd', 'AD1.THEFT_IND', 'theft indicator')
    row(F + 'CatNum', 'AD1.CAT_NO', 'catastrophe number')
    row(F + 'PrimaryPOI/POICode', 'VEH.IMPACT_1', 'primary point of impact', code_list='Point of Impact')
    row(F + 'SecondaryPOI/POICode', 'VEH.IMPACT_2', 'secondary point of impact', code_list='Point of Impact')
    row(F + 'DamageMemo', 'VEH.DMG_MEMO', 'damage memo')
    row(F + 'LossMemo', 'AD1.LOSS_MEMO', 'loss memo')
    row(C + '/LossInfo/Inspection/InspectionSiteCode', 'AD2.INSP_CODE', 'inspection site code')
    row(C + '/LossInfo/Inspection/InspectionDesc', 'AD2.INSP_DESC', 'inspection site description')
    row(C + '/LossInfo/TotalLossInd', 'AD1.TLOS_IND', 'total loss indicator')

    # --- vehicle ----------------------------------------------------------------------
    V = '/VehicleInfo'
    row(V + '/VINInfo/VIN/VINNum', 'VEH.V_VIN', 'vehicle identification number')
    row(V + '/License/LicensePlateNum', 'VEH.PLATE_NO', 'licence plate')
    row(V + '/License/LicensePlateStateProvince', 'VEH.PLATE_ST', 'licence plate state', code_list='State Province')
    D = V + '/VehicleDesc/'
    row(D + 'ProductionDate', 'VEH.V_PROD_DT', 'production date (month and year)')
    row(D + 'ModelYear', 'VEH.V_MODEL_YR', 'model year (two digits)')
    row(D + 'MakeCode', 'VEH.V_MAKECODE', 'make code')
    row(D + 'MakeDesc', 'VEH.V_MAKEDESC', 'make')
    row(D + 'ModelName', 'VEH.V_MODEL', 'model')
    row(D + 'VehicleType', 'VEH.V_TYPE', 'vehicle type')
    row(D + 'OdometerInfo/OdometerReading', 'VEH.V_MILEAGE', 'mileage')
    row(D + 'VehicleOptions/Option/OptionCode', 'VEH.V_OPTIONS', 'options, one per line')
    row(D + 'DatabaseCode', 'VEH.DB_V_CODE', 'estimating database vehicle code')
    row(V + '/Paint/PaintStagesNum', 'VEH.V_STAGE', 'paint stages')
    row(V + '/Paint/PaintTonesNum', 'VEH.V_TONE', 'paint tones')
    row(V + '/Paint/Exterior/Color/ColorName', 'VEH.V_COLOR', 'exterior colour')
    row(V + '/Paint/Exterior/Color/OEMColorCode', 'VEH.PAINT_CD1', 'paint code 1')
    row(V + '/Paint/Exterior/Color/OEMColorCode', 'VEH.PAINT_CD2', 'paint code 2')
    row(V + '/Paint/Exterior/Color/OEMColorCode', 'VEH.PAINT_CD3', 'paint code 3')
    row(V + '/Body/BodyStyle', 'VEH.V_BSTYLE', 'body style')
    row(V + '/Body/Trim/TrimCode', 'VEH.V_TRIMCODE', 'trim code')
    row(V + '/Body/Trim/TrimColor', 'VEH.TRIM_COLOR', 'trim colour')
    row(V + '/Body/Trim/MoldingCode', 'VEH.V_MLDGCODE', 'moulding code')
    row(V + '/Powertrain/EngineDesc', 'VEH.V_ENGINE', 'engine')
    row(V + '/Condition/ConditionCode', 'VEH.V_COND', 'vehicle condition')
    row(V + '/VehicleMemo', 'VEH.V_MEMO', 'vehicle memo')

    # --- profile: rates ------------------------------------------------------------------
    P = '/ProfileInfo'
    row(P + '/ProfileName', 'PFH.ID_PRO_NAM', 'profile name')
    row(P + '/PreTaxDiscountRate', 'PFH.TAX_PREDIS', 'pre-tax discount rate')
    row(P + '/CanadianTax/TaxableInd', 'PFH.TAX_GST_IN', 'GST applies')
    row(P + '/CanadianTax/GoodsServicesTaxRate', 'PFH.TAX_GST_RT', 'GST rate')
    R = P + '/RateInfo/'
    # One rate block per PFP, PFM and PFL record, each opened by its rate type.
    # The writer adds what rows cannot place: each rate's tax blocks (its tax
    # type fields joined with that type's tiers in PFT), the part rates'
    # markup and discount, and the towing, storage and sublet rates of PFO and
    # PFH.
    row(R + 'RateType', 'PFP.PRT_TYPE', 'part rate type', code_list='Rate Type')
    row(R + 'TaxableInd', 'PFP.PRT_TAX_IN', 'parts taxable')
    row(R + 'TaxRate', 'PFP.PRT_TAX_RT', 'parts tax rate')
    row(R + 'RateType', 'PFM.MATL_TYPE', 'material rate type', code_list='Rate Type')
    row(R + 'RateDesc', 'PFM.CAL_DESC', 'material calculation description')
    row(R + 'RateTierInfo/Rate', 'PFM.CAL_LBRRTE', 'material rate per labour hour')
    row(R + 'TaxableInd', 'PFM.TAX_IND', 'materials taxable')
    row(R + 'TaxRate', 'PFM.MAT_TAXP', 'materials tax rate')
    # No constant adjustment types: a constant would open an adjustment block in
    # every rate; the conformance rules supply the type from the sign.
    row(R + 'AdjustmentInfo/AdjustmentPct', 'PFM.MAT_ADJP', 'materials adjustment percentage')
    row(R + 'MaterialCalcSettings/CalcMethodCode', 'PFM.CAL_CODE', 'material calculation method')
    row(R + 'MaterialCalcSettings/CalcMaxAmt', 'PFM.CAL_MAXDLR', 'material maximum amount')
    row(R + 'MaterialCalcSettings/CalcMaxHours', 'PFM.CAL_LBRMAX', 'material maximum labour hours')
    row(R + 'RateType', 'PFL.LBR_TYPE', 'labour rate type', code_list='Rate Type', required=True)
    row(R + 'RateDesc', 'PFL.LBR_DESC', 'labour rate description')
    row(R + 'RateTierInfo/Rate', 'PFL.LBR_RATE', 'labour rate')
    row(R + 'TaxableInd', 'PFL.LBR_TAX_IN', 'labour taxable')
    row(R + 'TaxRate', 'PFL.LBR_TAXP', 'labour tax rate')
    row(R + 'AdjustmentInfo/AdjustmentPct', 'PFL.LBR_ADJP', 'labour adjustment percentage')

    # --- damage lines: one block per LIN record --------------------------------------------
    L = '/DamageLineInfo/'
    row(L + 'LineNum', 'LIN.LINE_NO', 'line number', required=True)
    row(L + 'UniqueSequenceNum', 'LIN.UNQ_SEQ', 'unique sequence number')
    row(L + 'ParentLineNum', 'LIN.LINE_REF', 'line this line refers to')
    row(L + 'SupplementNum', 'LIN.LINE_IND', 'line indicator (E, or S and the supplement number)')
    row(L + 'LineStatusCode', 'LIN.TRAN_CODE', 'transaction code of the line')
    row(L + 'VendorRefNum', 'LIN.DB_REF', 'estimating database reference')
    row(L + 'LineDesc', 'LIN.LINE_DESC', 'line description')
    row(L + 'WhoPays', 'LIN.WHO_PAYS', 'who pays for the line')
    row(L + 'DescJudgmentInd', 'LIN.PART_DES_J', 'description judgement')
    row(L + 'PartInfo/PartType', 'LIN.PART_TYPE', 'part type', code_list='Part Type')
    row(L + 'PartInfo/PartNum', 'LIN.OEM_PARTNO', 'OEM part number')
    row(L + 'PartInfo/NonOEM/PartType', 'LIN.PART_TYPE', 'part type of the alternate part', code_list='Part Type')
    row(L + 'PartInfo/NonOEM/NonOEMPartNum', 'LIN.ALT_PARTNO', 'alternate part number')
    row(L + 'PartInfo/NonOEM/NonOEMPartPrice', 'LIN.ACT_PRICE', 'alternate part price')
    row(L + 'PartInfo/NonOEM/NonOEMPartDesc', 'LIN.ALT_PARTM', 'alternate part manufacturer')
    row(L + 'PartInfo/NonOEM/SupplierRefNum', 'LIN.ALT_CO_ID', 'alternate part supplier')
    row(L + 'PartInfo/PartPrice', 'LIN.ACT_PRICE', 'actual part price')
    row(L + 'PartInfo/OEMPartPrice', 'LIN.DB_PRICE', 'database part price')
    row(L + 'PartInfo/PriceAdjustment/AdjustmentPct', 'LIN.PRT_DSMK_P', 'part discount or markup percentage')
    row(L + 'PartInfo/PriceAdjustment/AdjustmentAmt', 'LIN.PRT_DSMK_M', 'part discount or markup amount')
    row(L + 'PartInfo/TaxableInd', 'LIN.TAX_PART', 'part taxable')
    row(L + 'PartInfo/AfterMarketUsage', 'LIN.ALT_OVERRD', 'alternate part override (BMS OV)')
    row(L + 'PartInfo/PriceJudgmentInd', 'LIN.PRICE_J', 'price judgement')
    row(L + 'PartInfo/AlternatePartInd', 'LIN.ALT_PART_I', 'alternate part used')
    row(L + 'PartInfo/GlassPartInd', 'LIN.GLASS_FLAG', 'glass part')
    row(L + 'PartInfo/PriceInclInd', 'LIN.PRICE_INC', 'price included')
    row(L + 'PartInfo/Quantity', 'LIN.PART_QTY', 'part quantity')
    for block in ('LaborInfo', 'RefinishLaborInfo'):
        B = L + block + '/'
        row(B + 'LaborType', 'LIN.MOD_LBR_TY', 'labour type', code_list='Labor Type')
        row(B + 'LaborOperation', 'LIN.LBR_OP', 'labour operation')
        row(B + 'LaborHours', 'LIN.MOD_LB_HRS', 'labour hours')
        row(B + 'DatabaseLaborHours', 'LIN.DB_HRS', 'database labour hours')
        row(B + 'LaborInclInd', 'LIN.LBR_INC', 'labour included')
        row(B + 'LaborAmt', 'LIN.LBR_AMT', 'labour amount')
        row(B + 'TaxableInd', 'LIN.LBR_TAX', 'labour taxable')
        row(B + 'LaborHoursJudgmentInd', 'LIN.LBR_HRS_J', 'labour hours judgement')
        row(B + 'LaborOperationJudgmentInd', 'LIN.LBR_OP_J', 'labour operation judgement')
        row(B + 'LaborTypeJudgmentInd', 'LIN.LBR_TYP_J', 'labour type judgement')
        row(B + 'Paint/PaintStagesNum', 'LIN.PAINT_STG', 'paint stages')
        row(B + 'Paint/PaintTonesNum', 'LIN.PAINT_TONE', 'paint tones')
    row(L + 'OtherChargesInfo/OtherChargesType', 'LIN.MISC_SUBLT', 'miscellaneous amount is sublet')
    row(L + 'OtherChargesInfo/Price', 'LIN.MISC_AMT', 'miscellaneous amount')
    row(L + 'OtherChargesInfo/TaxableInd', 'LIN.MISC_TAX', 'miscellaneous amount taxable')
    adj = ['the BMS 2.x schema names this block LineAdjustmentType; the later name LineAdjustment is used']
    row(L + 'LineAdjustment/AdjustmentType', 'LIN.BETT_TYPE', 'betterment type', anomalies=adj)
    row(L + 'LineAdjustment/AdjustmentPct', 'LIN.BETT_PCTG', 'betterment percentage', anomalies=adj)
    row(L + 'LineAdjustment/AdjustmentAmt', 'LIN.BETT_AMT', 'betterment amount', anomalies=adj)
    row(L + 'LineAdjustment/TaxableInd', 'LIN.BETT_TAX', 'betterment taxable', anomalies=adj)

    # --- payment ---------------------------------------------------------------------------------
    Y = '/PaymentInfo/'
    row(Y + 'PaymentType', 'AD1.PAY_TYPE', 'payment type')
    row(Y + 'Payee', 'AD1.PAYEE_NMS', 'payee names')
    row(Y + 'PaymentDateTime', 'AD1.PAY_DATE', 'payment date')
    row(Y + 'PaymentAmt', 'AD1.PAY_AMT', 'payment amount')
    row(Y + 'PaymentID', 'AD1.PAY_CHKNM', 'cheque number')
    row(Y + 'PaymentMemo', 'AD1.PAY_MEMO', 'payment memo')

    # --- grand totals ---------------------------------------------------------------------------
    # Each total is told apart by its sub-type, a code of the BMS TotalSubType
    # list, where the facts say which code a total takes; the reason is
    # recorded with each. A total whose code the facts do not establish has
    # no sub-type: a wrong code would misstate it.
    observed = 'observed in real BMS 5.2.22 estimates: TotalSubType %s with TotalTypeDesc "%s"'
    importer = 'a public BMS importer\'s TotalSubType code table: %s "%s"'
    S = '/RepairTotalsInfo/SummaryTotalsInfo/TotalsDetailInfo/'
    for fld, desc, sub, why in [
            ('G_TTL_AMT', 'Gross Total', 'CE', observed % ('CE', 'Gross Total')),
            ('G_BETT_AMT', 'Betterment', 'BTR', importer % ('BTR', 'Betterment')),
            ('G_RPD_AMT', 'Related Prior Damage', '', ''),
            ('G_DED_AMT', 'Deductible', 'D2', observed % ('D2', 'Deductible')),
            ('G_CUST_AMT', 'Customer Responsibility', '', ''),
            ('G_AA_AMT', 'Appearance Allowance', '', ''),
            ('N_TTL_AMT', 'Net Total', 'TT', observed % ('TT', 'Net Total')),
            ('PREV_NET', 'Previous Net Total', '', ''),
            ('SUPP_AMT', 'Supplement Amount', '', ''),
            ('N_SUPP_ANT', 'Net Supplement Amount', '', ''),
            ('G_UPD_AMT', 'Unrelated Prior Damage', '', ''),
            ('G_TTL_DISC', 'Total Discount', 'D8', importer % ('D8', 'Discount Amount')),
            ('G_TAX', 'Total Tax', 'T', importer % ('T', 'Tax')),
            ('GST_AMT', 'Goods and Services Tax', '', '')]:
        row(S + 'TotalTypeDesc', None, desc.lower() + ' description', const=q(desc))
        if sub:
            row(S + 'TotalSubType', None, desc.lower() + ' total sub-type', const=q(sub), notes='sub-type from ' + why)
        row(S + 'TotalAmt', 'TTL.' + fld, desc.lower())

    doc = collections.OrderedDict([
        ("message", "VehicleDamageEstimateAddRq"),
        ("description", "Vehicle Estimate"),
        ("message_name_confident", True),
        ("source_workbook", "none: authored for ostrel from the EMS table layouts of real exports and the BMS element "
                            "order of real estimates; this is not CIECA's mapping workbook, and element numbers are our own"),
        ("row_count", len(rows)),
        ("rows", rows),
    ])
    return json.dumps(doc, indent=1, ensure_ascii=False) + '\n'


def main(argv=None):
    args = datagen.parse_args(__doc__.splitlines()[0], argv)
    layout = {(r['kind'], r['name']): r for r in datagen.read_fields(args.facts)}
    datagen.emit(build(layout), args.out)


if __name__ == '__main__':
    main()
