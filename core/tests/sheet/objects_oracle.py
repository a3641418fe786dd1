#!/usr/bin/python3
"""Another reader's check of the objects a row or column edit moves, for the structural edit test.

    objects_oracle.py MANIFEST

Each line of MANIFEST is FILE<TAB>EDIT, FILE being the test's workbook after EDIT ("insert row
3", ...). openpyxl must find each object of the tab Data where the edit moved it. Prints each
difference; exits 1 when there is one.
"""
import sys
import warnings

import openpyxl

EXPECTED = {
    "insert row 3": {
        "merged": ["D2:E4"], "cf": ["B2:B5"], "dv": [("C7:C9", "$A$2:$A$5")], "links": {"A7": "Data!C4"},
        "names": {"Vals": "Data!$B$2:$B$5"}, "print": "$A$1:$C$6", "table": "J1:K4", "comments": ["B4"],
        "chart": ["Data!$A$2:$A$5", "Data!$B$2:$B$5"],
        "other": {"A1": "=Data!B4", "A2": "=SUM(Data!B2:B5)", "A3": "='Data'!C4*2", "A4": "=B3+1"},
    },
    "delete row 3": {
        "merged": ["D2:E2"], "cf": ["B2:B3"], "dv": [("C5:C7", "$A$2:$A$3")], "links": {"A5": "#REF!"},
        "names": {"Vals": "Data!$B$2:$B$3"}, "print": "$A$1:$C$4", "table": "J1:K2", "comments": [],
        "chart": ["Data!$A$2:$A$3", "Data!$B$2:$B$3"],
        "other": {"A1": "=#REF!", "A2": "=SUM(Data!B2:B3)", "A3": "=#REF!*2", "A4": "=B3+1"},
    },
    "insert column B": {
        "merged": ["E2:F3"], "cf": ["C2:C4"], "dv": [("D6:D8", "$A$2:$A$4")], "links": {"A6": "Data!D3"},
        "names": {"Vals": "Data!$C$2:$C$4"}, "print": "$A$1:$D$5", "table": "K1:L3", "comments": ["C3"],
        "chart": ["Data!$A$2:$A$4", "Data!$C$2:$C$4"],
        "other": {"A1": "=Data!C3", "A2": "=SUM(Data!C2:C4)", "A3": "='Data'!D3*2", "A4": "=B3+1"},
    },
    "delete column B": {
        "merged": ["C2:D3"], "cf": [], "dv": [("B6:B8", "$A$2:$A$4")], "links": {"A6": "Data!B3"},
        "names": {"Vals": "#REF!"}, "print": "$A$1:$B$5", "table": "I1:J3", "comments": [],
        "chart": ["Data!$A$2:$A$4", "#REF!"],
        "other": {"A1": "=#REF!", "A2": "=SUM(#REF!)", "A3": "='Data'!B3*2", "A4": "=B3+1"},
    },
}


def found(path):
    wb = openpyxl.load_workbook(path)
    ws, other = wb["Data"], wb["Other"]
    names = {}
    for d in wb.defined_names.definedName:
        names[d.name] = d.attr_text
    charts = []
    for ch in ws._charts:
        for s in ch.series:
            charts += [s.cat.numRef.f, s.val.numRef.f]
    return {
        "merged": sorted(str(r) for r in ws.merged_cells.ranges),
        "cf": sorted(str(cf.sqref) for cf in ws.conditional_formatting),
        "dv": [(str(dv.sqref), dv.formula1) for dv in ws.data_validations.dataValidation],
        "links": {c.coordinate: c.hyperlink.location for row in ws.iter_rows() for c in row
                  if c.hyperlink is not None and c.hyperlink.location},
        "names": {k: v for k, v in names.items() if not k.startswith("_xlnm")},
        "print": str(ws.print_area),
        "table": ws.tables["T"].ref,
        "comments": sorted(c.coordinate for row in ws.iter_rows() for c in row if c.comment is not None),
        "chart": charts,
        "other": {k: other[k].value for k in ("A1", "A2", "A3", "A4")},
    }


def main():
    warnings.simplefilter("ignore")
    bad = 0
    for line in open(sys.argv[1], encoding="utf-8"):
        path, edit = line.rstrip("\n").split("\t")
        want, got = EXPECTED[edit], found(path)
        for key, value in want.items():
            # The print area reads back with its tab's name, as openpyxl writes it.
            ok = value in got[key] if key == "print" else got[key] == value
            if not ok:
                print(f"{edit}: {key}: want {value!r}, openpyxl reads {got[key]!r}")
                bad += 1
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
