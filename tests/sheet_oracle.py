#!/usr/bin/python3
"""Independent readings of workbooks, for the corpus test: the constants and stored formula
results of every sheet as openpyxl (xlsx, xlsm) or xlrd (xls) reads them.

    sheet_oracle.py FILE...

Writes one JSON object a line, per file in the order given:
    {"file": NAME, "reader": "openpyxl" | "xlrd", "error": TEXT | null,
     "sheets": [{"name": NAME, "cells": [[ROW, COL, TYPE, VALUE], ...]}]}
ROW and COL count from 0; TYPE is "n" (number), "s" (text), "b" (Boolean), "e" (error, VALUE its
text such as "#N/A") or "d" (a date, VALUE [serial, "YYYY-MM-DD HH:MM:SS"], the serial counted
in days from 1899-12-30 whatever the workbook's date system). A number JSON has no form for is
its text ("NaN", "inf", "-inf"). Empty cells are left
out. Each file is read in a child process of its own, bounded in time and memory, so that a file
the reader cannot cope with gives an error line instead of ending the run. Exits 2 when neither
reader is installed.
"""
import datetime
import json
import math
import os
import resource
import signal
import sys

try:
    import openpyxl
    from openpyxl.utils.datetime import to_excel
except ImportError:
    openpyxl = None
try:
    import xlrd
except ImportError:
    xlrd = None


def number(v):
    """A number, or the text of one JSON has no form for."""
    if isinstance(v, float) and not math.isfinite(v):
        return "NaN" if math.isnan(v) else ("inf" if v > 0 else "-inf")
    return v


def date_text(d):
    if isinstance(d, datetime.datetime):
        return d.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(d, datetime.date):
        return d.strftime("%Y-%m-%d 00:00:00")
    if isinstance(d, datetime.time):
        return "1899-12-30 " + d.strftime("%H:%M:%S")
    return None


def read_openpyxl(path):
    import warnings
    warnings.simplefilter("ignore")
    wb = openpyxl.load_workbook(path, data_only=True, read_only=False)
    sheets = []
    for name in wb.sheetnames:
        ws = wb[name]
        cells = []
        if hasattr(ws, "iter_rows"):
            for row in ws.iter_rows():
                for c in row:
                    v = c.value
                    if v is None or v == "":
                        continue
                    r, col = c.row - 1, c.column - 1
                    if isinstance(v, bool):
                        cells.append([r, col, "b", v])
                    elif isinstance(v, (int, float)):
                        cells.append([r, col, "n", number(v)])
                    elif isinstance(v, (datetime.datetime, datetime.date, datetime.time)):
                        try:
                            serial = to_excel(v, wb.epoch)
                            if wb.epoch.year == 1904:
                                serial += 1462
                        except Exception:
                            serial = None
                        cells.append([r, col, "d", [serial, date_text(v)]])
                    elif isinstance(v, datetime.timedelta):
                        cells.append([r, col, "n", v.total_seconds() / 86400])
                    elif c.data_type == "e":
                        cells.append([r, col, "e", str(v)])
                    else:
                        cells.append([r, col, "s", str(v)])
        sheets.append({"name": name, "cells": cells})
    return "openpyxl", sheets


def read_xlrd(path):
    book = xlrd.open_workbook(path, on_demand=True, logfile=open(os.devnull, "w"))
    sheets = []
    for i in range(book.nsheets):
        sh = book.sheet_by_index(i)
        cells = []
        for r in range(sh.nrows):
            for col in range(sh.ncols):
                c = sh.cell(r, col)
                t, v = c.ctype, c.value
                if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK) or (t == xlrd.XL_CELL_TEXT and v == ""):
                    continue
                if t == xlrd.XL_CELL_TEXT:
                    cells.append([r, col, "s", v])
                elif t == xlrd.XL_CELL_NUMBER:
                    cells.append([r, col, "n", number(v)])
                elif t == xlrd.XL_CELL_BOOLEAN:
                    cells.append([r, col, "b", bool(v)])
                elif t == xlrd.XL_CELL_ERROR:
                    cells.append([r, col, "e", xlrd.error_text_from_code.get(v, "#?")])
                elif t == xlrd.XL_CELL_DATE:
                    try:
                        text = date_text(xlrd.xldate.xldate_as_datetime(v, book.datemode))
                    except Exception:
                        text = None
                    cells.append([r, col, "d", [v + (1462 if book.datemode else 0), text]])
        sheets.append({"name": sh.name, "cells": cells})
        book.unload_sheet(i)
    return "xlrd", sheets


def read(path):
    ext = path.rsplit(".", 1)[-1].lower()
    if ext in ("xlsx", "xlsm") and openpyxl:
        return read_openpyxl(path)
    if ext == "xls" and xlrd:
        return read_xlrd(path)
    return None, None


def one(path):
    """The line for one file, read in a bounded child."""
    rfd, wfd = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(rfd)
        # The readers' own warnings go to standard output; only the result goes to the pipe.
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
        signal.alarm(120)
        try:
            reader, sheets = read(path)
            out = {"reader": reader, "error": None, "sheets": sheets}
        except BaseException as e:  # the reader's own failure is a result too
            out = {"reader": None, "error": "%s: %s" % (type(e).__name__, e), "sheets": []}
        with os.fdopen(wfd, "w") as w:
            w.write(json.dumps(out, default=str))
        os._exit(0)
    os.close(wfd)
    with os.fdopen(rfd) as r:
        data = r.read()
    _, status = os.waitpid(pid, 0)
    try:
        out = json.loads(data)
    except ValueError:
        out = {"reader": None, "error": "the reader ended with status %d" % status, "sheets": []}
    out["file"] = os.path.basename(path)
    return out


def main():
    if not openpyxl and not xlrd:
        print("neither openpyxl nor xlrd is installed", file=sys.stderr)
        return 2
    for path in sys.argv[1:]:
        sys.stdout.write(json.dumps(one(path), sort_keys=True) + "\n")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
