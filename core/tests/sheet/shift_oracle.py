#!/usr/bin/python3
"""Another reader's check of workbooks after a row insert, for the structural corpus test.

    shift_oracle.py MANIFEST

Each line of MANIFEST is ORIGINAL<TAB>COPY<TAB>TAB NAME<TAB>ROW: COPY is ORIGINAL with a row
inserted before ROW (1-based) of the tab. openpyxl must open COPY and find every constant of
every sheet where the insert moved it (one row down on the tab, from ROW on) and as many
formulas as before. Files over 256 kB are left out, openpyxl taking minutes over them, and so
is a reading cut short by its time bound. Prints each difference; exits 1 when there is one.
"""
import os
import resource
import signal
import sys
import warnings

import openpyxl


def cells(path, tab, row):
    wb = openpyxl.load_workbook(path, data_only=False)
    consts, formulas = {}, {}
    for ws in wb.worksheets:
        for r in ws.iter_rows():
            for c in r:
                v = c.value
                if v is None:
                    continue
                at = (ws.title, c.row + (1 if row and ws.title == tab and c.row >= row else 0), c.column)
                if isinstance(v, str) and v.startswith("="):
                    formulas[ws.title] = formulas.get(ws.title, 0) + 1
                else:
                    consts[at] = v
    return consts, formulas


def too_slow(signum, frame):
    raise TimeoutError()


def main():
    warnings.simplefilter("ignore")
    signal.signal(signal.SIGALRM, too_slow)
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    bad = 0
    for line in open(sys.argv[1], encoding="utf-8"):
        original, copy, tab, row = line.rstrip("\n").split("\t")
        if os.path.getsize(original) > 1 << 18:
            continue
        signal.alarm(20)
        try:
            before = cells(original, tab, int(row))
            after = cells(copy, tab, 0)
        except TimeoutError:
            continue
        except Exception as e:  # the original's own troubles are no fault of the edit
            try:
                cells(original, tab, 0)
            except Exception:
                continue
            print(f"{original}: openpyxl cannot read the edited copy: {e!r}")
            bad += 1
            continue
        finally:
            signal.alarm(0)
        if before[0] != after[0]:
            diff = sorted(set(before[0].items()) ^ set(after[0].items()), key=str)[:3]
            print(f"{original}: constants moved elsewhere: {diff}")
            bad += 1
        if before[1] != after[1]:
            print(f"{original}: formulas per sheet {before[1]} became {after[1]}")
            bad += 1
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
