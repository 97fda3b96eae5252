#!/usr/bin/env python3
"""Writes data/ems26_dictionary.json, the EMS 2.6 field dictionary we embed.

Authoring-time tool only: the build and the programs read the committed JSON,
never this script's input. Usage:

    scripts/gen_ems26_dictionary.py --facts FACTS [--out data/ems26_dictionary.json]

FACTS is the folder of the reference facts; its ems-fields.tsv has one row
per field (kind, position, name, type letter, width, decimals, sources) as
an estimating system writes the fourteen tables. The
document keeps those layouts, converts them to the dictionary's own form
(type names, 8 for dates, 1 for Booleans, 0 for memo fields) and applies the
few overrides below where the standard declares a field otherwise than that
system writes it; each override carries its reason.
"""

import json
import sys

import datagen

KINDS = ["ENV", "AD1", "AD2", "VEH", "LIN", "PFH", "PFL", "PFP", "PFM",
         "PFT", "PFO", "STL", "TTL", "VEN"]

SECTIONS = {
    # kind: (title, group, suffix letter, cardinality)
    "ENV": ("Envelope", "envelope", "", "one"),
    "AD1": ("Administrative Information 1", "admin", "A", "one"),
    "AD2": ("Administrative Information 2", "admin", "B", "one"),
    "VEH": ("Vehicle", "vehicle", "V", "one"),
    "LIN": ("Estimate Lines", "detail", "", "many"),
    "PFH": ("Profile Header", "profile", "", "one"),
    "PFL": ("Profile Labor Rates", "profile", "", "many"),
    "PFP": ("Profile Part Adjustments", "profile", "", "many"),
    "PFM": ("Profile Materials", "profile", "", "many"),
    "PFT": ("Profile Taxes", "profile", "", "one"),
    "PFO": ("Profile Other Charges", "profile", "", "one"),
    "STL": ("Subtotals", "totals", "", "many"),
    "TTL": ("Totals", "totals", "", "one"),
    "VEN": ("Vendors", "supplier", "", "many"),
}

TYPE_NAMES = {"C": "Character", "N": "Numeric", "L": "Boolean",
              "D": "Date", "M": "Memo"}

MEMO_REASON = ("the capturing system writes this memo field as C(10), the width of "
               "a memo block pointer; the standard declares it a memo field")

# (kind, name) -> (type letter, width, reason)
OVERRIDES = {
    ("AD1", "INS_MEMO"): ("M", 0, MEMO_REASON),
    ("AD1", "PAY_MEMO"): ("M", 0, MEMO_REASON),
    ("AD1", "LOSS_MEMO"): ("M", 0, MEMO_REASON),
    ("AD2", "RO_AUTH"): ("M", 0, "the repair authorisation is a memo field in the "
                         "standard; the capturing system writes it as C(10)"),
    ("VEH", "V_OPTIONS"): ("C", 10, "the standard declares the options list as a "
                           "character field holding delimited option codes, not a "
                           "memo; the capturing system writes M(10) and the second "
                           "writer C(10), so the width is kept at 10. Only DMG_MEMO "
                           "and V_MEMO are memo fields in this table"),
}

# Descriptive names. Party fields are named by rule (prefix + suffix); the
# others are listed. A field we cannot name with confidence stays empty.
PARTIES = {
    "INS": "Insurance Company", "AGT": "Agent", "INSD": "Insured",
    "OWNR": "Owner", "CLMT": "Claimant", "EST": "Estimator",
    "INSP": "Inspection Site", "RF": "Repair Facility",
    "LOC": "Vehicle Location", "VND": "Vendor", "CLM": "Claim Office",
}
PARTY_SUFFIXES = {
    "LN": "Last Name", "FN": "First Name", "TITLE": "Title",
    "CO_NM": "Company Name", "CO_ID": "Company ID", "ADDR1": "Address 1",
    "ADDR2": "Address 2", "CITY": "City", "ST": "State/Province",
    "STATE": "State/Province", "ZIP": "Postal Code", "CTRY": "Country",
    "PH1": "Phone 1", "PH1X": "Phone 1 Extension", "PH2": "Phone 2",
    "PH2X": "Phone 2 Extension", "FAX": "Fax", "FAXX": "Fax Extension",
    "PH": "Phone", "PHX": "Phone Extension",
    "CT_LN": "Contact Last Name", "CT_FN": "Contact First Name",
    "CT_TIT": "Contact Title", "CT_PH": "Contact Phone",
    "CT_PHX": "Contact Phone Extension", "EA": "E-mail Address",
    "LIC_NO": "License Number", "TAX_ID": "Tax ID",
    "BAR_NO": "Bureau of Automotive Repair Number",
}

NAMES = {
    "ENV": {
        "EST_SYSTEM": "Estimating System", "SW_VERSION": "Software Version",
        "DB_VERSION": "Database Version", "DB_DATE": "Database Date",
        "UNQFILE_ID": "Unique File Identifier", "RO_ID": "Repair Order Number",
        "ESTFILE_ID": "Estimate File Identifier", "SUPP_NO": "Supplement Number",
        "EST_CTRY": "Estimate Country", "TOP_SECRET": "Top Secret",
        "H_TRANS_ID": "Transaction ID", "H_CTRL_NO": "Control Number",
        "TRANS_TYPE": "Transaction Type", "STATUS": "Status",
        "CREATE_DT": "Creation Date", "CREATE_TM": "Creation Time",
        "TRANSMT_DT": "Transmit Date", "TRANSMT_TM": "Transmit Time",
        "INCL_ADMIN": "Includes Administrative Information",
        "INCL_VEH": "Includes Vehicle Information",
        "INCL_EST": "Includes Estimate Lines",
        "INCL_PROFL": "Includes Profile Information",
        "INCL_TOTAL": "Includes Totals", "INCL_VENDR": "Includes Vendors",
        "EMS_VER": "EMS Version",
    },
    "AD1": {
        "INS_MEMO": "Insurance Company Memo", "POLICY_NO": "Policy Number",
        "DED_AMT": "Deductible Amount", "DED_STATUS": "Deductible Status",
        "ASGN_NO": "Assignment Number", "ASGN_DATE": "Assignment Date",
        "ASGN_TYPE": "Assignment Type", "CLM_NO": "Claim Number",
        "CLM_OFC_ID": "Claim Office ID", "CLM_OFC_NM": "Claim Office Name",
        "PAYEE_NMS": "Payee Names", "PAY_TYPE": "Payment Type",
        "PAY_DATE": "Payment Date", "PAY_CHKNM": "Payment Check Number",
        "PAY_AMT": "Payment Amount", "PAY_MEMO": "Payment Memo",
        "LOSS_DATE": "Loss Date", "LOSS_CAT": "Loss Category",
        "LOSS_TYPE": "Loss Type", "LOSS_DESC": "Loss Description",
        "THEFT_IND": "Theft Indicator", "CAT_NO": "Catastrophe Number",
        "TLOS_IND": "Total Loss Indicator", "LOSS_MEMO": "Loss Memo",
    },
    "AD2": {
        "EST_FILENO": "Estimator File Number",
        "INSP_CODE": "Inspection Type Code", "INSP_DESC": "Inspection Type Description",
        "INSP_DATE": "Inspection Date", "INSP_TIME": "Inspection Time",
        "RO_IN_DATE": "Repair Order In Date", "RO_IN_TIME": "Repair Order In Time",
        "RO_AUTH": "Repair Authorization", "TAR_DATE": "Target Completion Date",
        "TAR_TIME": "Target Completion Time", "RO_CMPDATE": "Repair Completion Date",
        "RO_CMPTIME": "Repair Completion Time", "DATE_OUT": "Date Out",
        "TIME_OUT": "Time Out", "RF_ESTIMTR": "Repair Facility Estimator",
        "MKTG_TYPE": "Marketing Type", "MKTG_SRC": "Marketing Source",
    },
    "VEH": {
        "IMPACT_1": "Primary Point of Impact", "IMPACT_2": "Secondary Points of Impact",
        "DMG_MEMO": "Damage Memo", "DB_V_CODE": "Database Vehicle Code",
        "PLATE_NO": "License Plate Number", "PLATE_ST": "License Plate State",
        "V_VIN": "VIN", "V_COND": "Vehicle Condition",
        "V_PROD_DT": "Production Date", "V_MODEL_YR": "Model Year",
        "V_MAKECODE": "Make Code", "V_MAKEDESC": "Make Description",
        "V_MODEL": "Model", "V_TYPE": "Vehicle Type", "V_BSTYLE": "Body Style",
        "V_TRIMCODE": "Trim Code", "TRIM_COLOR": "Trim Color",
        "V_MLDGCODE": "Molding Code", "V_ENGINE": "Engine",
        "V_MILEAGE": "Mileage", "V_OPTIONS": "Vehicle Options",
        "V_COLOR": "Color", "V_TONE": "Paint Tone", "V_STAGE": "Paint Stage",
        "PAINT_CD1": "Paint Code 1", "PAINT_CD2": "Paint Code 2",
        "PAINT_CD3": "Paint Code 3", "V_MEMO": "Vehicle Memo",
    },
    "LIN": {
        "LINE_NO": "Line Number", "LINE_IND": "Line Indicator",
        "LINE_REF": "Line Reference", "TRAN_CODE": "Transaction Code",
        "DB_REF": "Database Reference", "UNQ_SEQ": "Unique Sequence Number",
        "WHO_PAYS": "Who Pays", "LINE_DESC": "Line Description",
        "PART_TYPE": "Part Type", "GLASS_FLAG": "Glass Flag",
        "OEM_PARTNO": "OEM Part Number", "PRICE_INC": "Price Included",
        "ALT_PART_I": "Alternate Part Indicator", "TAX_PART": "Part Taxable",
        "DB_PRICE": "Database Price", "ACT_PRICE": "Actual Price",
        "PRICE_J": "Price Judgment", "CERT_PART": "Certified Part",
        "PART_QTY": "Part Quantity", "ALT_PARTNO": "Alternate Part Number",
        "DB_HRS": "Database Hours", "MOD_LBR_TY": "Modified Labor Type",
        "MOD_LB_HRS": "Modified Labor Hours", "LBR_INC": "Labor Included",
        "LBR_OP": "Labor Operation", "LBR_HRS_J": "Labor Hours Judgment",
        "LBR_TYP_J": "Labor Type Judgment", "LBR_OP_J": "Labor Operation Judgment",
        "PAINT_STG": "Paint Stages", "PAINT_TONE": "Paint Tones",
        "LBR_TAX": "Labor Taxable", "LBR_AMT": "Labor Amount",
        "MISC_AMT": "Miscellaneous Amount", "MISC_SUBLT": "Miscellaneous Sublet",
        "MISC_TAX": "Miscellaneous Taxable", "BETT_TYPE": "Betterment Type",
        "BETT_PCTG": "Betterment Percentage", "BETT_AMT": "Betterment Amount",
        "BETT_TAX": "Betterment Taxable",
    },
    "PFH": {"ID_PRO_NAM": "Profile Name"},
    "PFL": {"LBR_TYPE": "Labor Type", "LBR_DESC": "Labor Description",
            "LBR_RATE": "Labor Rate"},
    "PFP": {"PRT_TYPE": "Part Type"},
    "PFM": {"MATL_TYPE": "Material Type"},
    "PFT": {f"TAX_TYPE{i}": f"Tax Type {i}" for i in range(1, 7)},
    "PFO": {"TX_TOW_TY": "Towing Tax Type", "TX_STOR_TY": "Storage Tax Type"},
    "STL": {
        "TTL_TYPE": "Total Type", "TTL_TYPECD": "Total Type Code",
        "TAX_AMT": "Tax Amount", "TTL_TYPAMT": "Total Type Amount",
        "TTL_HRS": "Total Hours", "TTL_AMT": "Total Amount",
    },
    "TTL": {
        "G_TTL_AMT": "Gross Total Amount", "G_BETT_AMT": "Gross Betterment Amount",
        "G_DED_AMT": "Gross Deductible Amount", "G_CUST_AMT": "Gross Customer Amount",
        "N_TTL_AMT": "Net Total Amount", "PREV_NET": "Previous Net Amount",
        "SUPP_AMT": "Supplement Amount", "G_TTL_DISC": "Gross Total Discount",
        "G_TAX": "Gross Tax", "GST_AMT": "GST Amount",
    },
    "VEN": {},
}


def descriptive_name(kind, name):
    listed = NAMES.get(kind, {}).get(name)
    if listed is not None:
        return listed
    if kind in ("AD1", "AD2", "VEN"):
        prefix, _, rest = name.partition("_")
        if prefix in PARTIES and rest in PARTY_SUFFIXES:
            return PARTIES[prefix] + " " + PARTY_SUFFIXES[rest]
    return ""


def read_layouts(facts):
    rows = {kind: [] for kind in KINDS}
    for r in datagen.read_fields(facts):
        rows[r['kind']].append((r['position'], r['name'], r['type'], r['width'], r['decimals']))
    for kind in KINDS:
        rows[kind].sort()
        positions = [r[0] for r in rows[kind]]
        if positions != list(range(1, len(positions) + 1)):
            sys.exit("%s: positions are not 1..n" % kind)
    return rows


def field(kind, name, letter, width, dec):
    entry = {
        "item": None,
        "since": "",
        "name": descriptive_name(kind, name),
        "group": "",
        "subgroup": "",
        "cieca": name,
        "type": "",
        "size": 0,
        "dec": 0,
        "codelist": None,
        "desc": "",
        "source": "capture",
    }
    override = OVERRIDES.get((kind, name))
    if override:
        letter, width, reason = override
        entry["source"] = "override"
        entry["reason"] = reason
    entry["type"] = TYPE_NAMES[letter]
    entry["size"] = {"D": 8, "L": 1, "M": 0}.get(letter, width)
    entry["dec"] = dec if letter == "N" else 0
    return entry


def main(argv=None):
    args = datagen.parse_args(__doc__.splitlines()[0], argv)
    rows = read_layouts(args.facts)
    files = {}
    for kind in KINDS:
        title, group, suffix, cardinality = SECTIONS[kind]
        fields = [field(kind, n, t, w, d) for _, n, t, w, d in rows[kind]]
        has_memo = any(f["type"] == "Memo" for f in fields)
        files[kind] = {
            "ext": kind,
            "title": title,
            "group": group,
            "suffix": suffix,
            "memo": "DBT" if has_memo else None,
            "cardinality": cardinality,
            "fields": fields,
        }
    used = {key for key in OVERRIDES}
    for kind, name in used:
        if not any(f["cieca"] == name for f in files[kind]["fields"]):
            sys.exit("override for unknown field %s.%s" % (kind, name))
    doc = {
        "source": "EMS 2.01 export field layouts of one estimating system, "
                  "with memo types corrected to the CIECA EMS 2.6 declarations",
        "standard": "CIECA EMS 2.6",
        "provenance": {
            "layouts": "field names, order, type letters, widths and decimals "
                       "as one estimating system writes all fourteen tables; a "
                       "second EMS writer agrees for ENV, AD1, AD2 and VEH except "
                       "for the VEH memo fields",
            "overrides": "fields whose \"source\" is \"override\" differ from "
                         "those layouts; \"reason\" says why",
            "since": "the EMS version that introduced each field is not "
                     "recorded here and is left empty",
            "names": "descriptive names read from the field names where their "
                     "meaning is plain; titles, groups, items, code lists and "
                     "descriptions are informative and mostly empty",
            "generator": "scripts/gen_ems26_dictionary.py",
        },
        "files": files,
        "gaps": [],
    }
    datagen.emit(json.dumps(doc, indent=1, ensure_ascii=False) + "\n", args.out)


if __name__ == "__main__":
    main()
