"""What the generators of the three embedded data documents share.

The documents (data/ems26_dictionary.json, data/estimate_mapping.json,
data/schema_order.json) are authored from two files of facts that stay
outside the project: ems-fields.tsv, one row per field of the fourteen EMS
tables, and bms-element-order.md, facts about the order, types and code
lists of BMS elements. Each generator takes the folder that holds them
(--facts) and writes its document to standard output or to --out; this
module reads the facts the same way for all of them.
"""

import argparse
import os
import re
import sys

FIELDS = 'ems-fields.tsv'
ELEMENT_ORDER = 'bms-element-order.md'
FIELD_COLUMNS = ['kind', 'position', 'name', 'type', 'width', 'decimals', 'sources']


def parse_args(description, argv=None):
    p = argparse.ArgumentParser(description=description)
    p.add_argument('--facts', required=True, help='folder holding %s and %s' % (FIELDS, ELEMENT_ORDER))
    p.add_argument('--out', help='file to write; standard output when absent')
    return p.parse_args(argv)


def read_fields(facts):
    """The EMS field rows in file order, as dicts with whole-number position,
    width and decimals."""
    rows = []
    with open(os.path.join(facts, FIELDS), encoding='utf-8', newline='') as f:
        header = f.readline().rstrip('\r\n').split('\t')
        if header[:len(FIELD_COLUMNS)] != FIELD_COLUMNS:
            raise SystemExit('%s: unexpected header %r' % (FIELDS, header))
        for line in f:
            cols = line.rstrip('\r\n').split('\t')
            if len(cols) < len(FIELD_COLUMNS) - 1:
                continue
            r = dict(zip(FIELD_COLUMNS, cols))
            for k in ('position', 'width', 'decimals'):
                r[k] = int(r[k])
            rows.append(r)
    return rows


def read_element_order(facts):
    with open(os.path.join(facts, ELEMENT_ORDER), encoding='utf-8') as f:
        return f.read()


def closed_enums(order_text):
    """The closed code lists of the element-order facts, by list name, each
    in its order with repeats dropped."""
    enums = {}
    for m in re.finditer(r'^- (\w+) \((\w+), [^)]*\): (.*)$', order_text, re.M):
        if m.group(2) != 'ClosedEnum':
            continue
        vals = [v.strip() for v in m.group(3).split(' | ')]
        vals = [v[1:-1] if v.startswith('"') and v.endswith('"') else v for v in vals]
        seen = []
        for v in vals:
            if v not in seen:
                seen.append(v)
        enums[m.group(1)] = seen
    return enums


def emit(text, out):
    if out:
        with open(out, 'w', encoding='utf-8', newline='\n') as f:
            f.write(text)
    else:
        sys.stdout.write(text)
