#!/usr/bin/python3
"""Another reader's check of edited workbooks, for the corpus edit test.

    edit_oracle.py MANIFEST

Each line of MANIFEST is ORIGINAL<TAB>COPY<TAB>TAB NAME<TAB>CELL: COPY is ORIGINAL with CELL of
the tab set to 918273.5. openpyxl must read that number there and every other cell of every
sheet (constants and formulas) as in ORIGINAL. Prints each difference; exits 1 when there is one.
"""
import resource
import signal
import sys
import warnings

import openpyxl
from openpyxl.utils.datetime import to_excel


def cells(path):
    wb = openpyxl.load_workbook(path, data_only=False)
    out = {}
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                v = c.value
                if v is not None:
                    # A date cell as its serial in the workbook's own date system.
                    out[(ws.title, c.coordinate)] = to_excel(v, wb.epoch) if hasattr(v, "year") else v
    return out


def timed_out(*_):
    raise TimeoutError("the reader took over a minute")


def main():
    warnings.simplefilter("ignore")
    # A file the reader cannot cope with fails alone, within time and memory.
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
    signal.signal(signal.SIGALRM, timed_out)
    bad = 0
    checked = 0
    for line in open(sys.argv[1], encoding="utf-8"):
        original, copy, tab, cell = line.rstrip("\n").split("\t")
        signal.alarm(120)
        try:
            before, after = cells(original), cells(copy)
        except Exception as e:  # the reader fails on the original too: nothing to compare
            try:
                signal.alarm(120)
                cells(original)
            except Exception:
                continue
            finally:
                signal.alarm(0)
            print("%s: the edited copy does not read: %s" % (original, e))
            bad += 1
            continue
        signal.alarm(0)
        checked += 1
        key = (tab, cell)
        got = after.get(key)
        if got != 918273.5:
            print("%s: %s!%s reads %r, not the value set" % (original, tab, cell, after.get(key)))
            bad += 1
        for k in set(before) | set(after):
            if k != key and before.get(k) != after.get(k):
                print("%s: %s!%s was %r, is %r" % (original, k[0], k[1], before.get(k), after.get(k)))
                bad += 1
                break
    print("%d edited files read by openpyxl, %d differences" % (checked, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
