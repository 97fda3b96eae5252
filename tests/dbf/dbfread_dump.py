#!/usr/bin/python3
"""Reads the tables a differential test wrote with Debian's dbfread
(python3-dbfread) and prints what it read, one line per field list and per
live record, in the form tests/dbf/differential_linux_test.cc prints our own
reader's readings.

Usage: dbfread_dump.py MANIFEST OUT

MANIFEST holds one table a line: the path, a tab, and the encoding to use
when the table's language driver byte names none (dbfread would take ASCII).
A table dbfread refuses is printed as "!" and the error.
"""
import sys

from dbfread import DBF


def esc(s):
    return s.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def show(field, v):
    if v is None:
        return "-"
    t = field.type
    if t in "NFIOY":
        return "n:%.15g" % (float(v) or 0.0)  # -0 is 0
    if t == "D":
        return "d:" + v.isoformat()
    if t == "L":
        return "b:1" if v else "b:0"
    if t == "M":
        return "m:" + esc(v.rstrip(" \0\r\n"))
    return "s:" + esc(v)


def dump(path, encoding, out):
    out.write("== " + path + "\n")
    try:
        with open(path, "rb") as f:
            driver = f.read(32)[29]
        table = DBF(path, encoding=encoding if driver == 0 else None, load=False)
    except Exception as e:  # a table dbfread cannot open is a finding of its own
        out.write("! %s: %s\n" % (type(e).__name__, esc(str(e))))
        return
    # A name padded with blanks rather than zero bytes is the name without
    # them; dbfread keeps the blanks.
    # A blank name is "#" and the descriptor's place, as our reader names it.
    names = [f.name.rstrip(" ") or "#%d" % (i + 1) for i, f in enumerate(table.fields)]
    out.write("fields " + " ".join("%s:%s:%d:%d" % (names[i], f.type, f.length, f.decimal_count)
                                   for i, f in enumerate(table.fields)) + "\n")
    # The records read before one dbfread cannot take (a record cut short)
    # are printed, then the error.
    try:
        for rec in table.records:
            out.write("r " + "\t".join(show(f, rec[f.name]) for f in table.fields) + "\n")
    except Exception as e:
        out.write("! %s: %s\n" % (type(e).__name__, esc(str(e))))


def main():
    manifest, out_path = sys.argv[1], sys.argv[2]
    with open(manifest, encoding="utf-8") as m, open(out_path, "w", encoding="utf-8") as out:
        for line in m:
            path, encoding = line.rstrip("\n").split("\t")
            dump(path, encoding, out)


main()
