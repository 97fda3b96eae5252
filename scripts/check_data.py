#!/usr/bin/env python3
"""Checks that each committed data document is what its generator makes
from the reference facts.

    scripts/check_data.py --facts FACTS

Exits 0 when all three match, 1 naming each one that differs, and 77 (the
test's skip status) when FACTS does not hold the facts, as on a machine
without them.
"""

import argparse
import os
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import datagen  # noqa: E402
import gen_ems26_dictionary  # noqa: E402
import gen_estimate_mapping  # noqa: E402
import gen_schema_order  # noqa: E402

DOCUMENTS = [
    (gen_ems26_dictionary, 'ems26_dictionary.json'),
    (gen_estimate_mapping, 'estimate_mapping.json'),
    (gen_schema_order, 'schema_order.json'),
]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('--facts', required=True)
    args = p.parse_args()
    for name in (datagen.FIELDS, datagen.ELEMENT_ORDER):
        if not os.path.isfile(os.path.join(args.facts, name)):
            print('no %s in %s: skipped' % (name, args.facts))
            return 77
    failed = False
    data = os.path.join(os.path.dirname(HERE), 'data')
    with tempfile.TemporaryDirectory() as tmp:
        for module, name in DOCUMENTS:
            out = os.path.join(tmp, name)
            module.main(['--facts', args.facts, '--out', out])
            with open(out, 'rb') as a, open(os.path.join(data, name), 'rb') as b:
                if a.read() != b.read():
                    print('data/%s differs from what %s makes; rerun it' % (name, module.__name__ + '.py'))
                    failed = True
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
