// Tests of in-place xlsx edits that keep what other cells and parts point at: shared formulas,
// data tables, table headers, and text that looks like a number.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sheet/workbook.hpp"
#include "core/sheet/xlsx.hpp"
#include "core/sheet/xlsx_edit.hpp"
#include "core/sheet/zip.hpp"
#include "core/tests/sheet/fixture.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/temp_vault.hpp"

using namespace norv::sheet;
using sheet_fixture::make_xlsx;
using sheet_fixture::sheet_xml;

namespace {

struct TempVault : norv::test_support::TempVault {
  TempVault() : norv::test_support::TempVault("norv-sheet-refs") {}
};

std::string message_of(auto&& f) {
  try {
    f();
  } catch (const norv::Error& e) {
    return e.message();
  }
  return "(no error)";
}

std::string part(const std::string& pkg, const std::string& name) {
  zip::Archive z(pkg);
  return z.read(name).value_or("(missing)");
}

std::vector<std::vector<std::string>> grid(TempVault& t, const char* path, size_t tab = 0) {
  return sheet_fixture::texts(xlsx::read_bytes(path, t.get(path)).tabs[tab].grid);
}

// A1:A5 hold 1..5; B1:B3 share B1's formula A3*2 (B2 reads A4*2, B3 A5*2).
std::string shared_sheet() {
  std::string rows;
  for (int r = 1; r <= 5; ++r) {
    std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c>";
    if (r == 1) rows += "<c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A3*2</f><v>6</v></c>";
    else if (r <= 3) rows += "<c r=\"B" + n + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string((r + 2) * 2) + "</v></c>";
    rows += "</row>";
  }
  return sheet_xml(rows);
}

}  // namespace

TEST(XlsxEditShared, TheGroupsFormulaOutlivesItsFirstCell) {
  struct Case {
    const char* what;
    std::function<void(TempVault&)> edit;
    std::vector<std::pair<CellPos, std::string>> want;
  };
  auto set = [](size_t r, size_t c, std::string text) {
    return [=](TempVault& t) { xlsx::set_cells(*t.v, "s.xlsx", std::nullopt, {{r, c, text}}, std::nullopt); };
  };
  auto structural = [](Structural::Kind k, size_t at) {
    return [=](TempVault& t) { xlsx::structural(*t.v, "s.xlsx", std::nullopt, Structural{k, at}, std::nullopt); };
  };
  using K = Structural::Kind;
  for (const auto& c : std::vector<Case>{
           {"first cell set to a constant", set(0, 1, "7"), {{{0, 1}, "7"}, {{1, 1}, "=A4*2"}, {{2, 1}, "=A5*2"}}},
           {"first cell set to another formula", set(0, 1, "=A1+1"), {{{0, 1}, "=A1+1"}, {{1, 1}, "=A4*2"}, {{2, 1}, "=A5*2"}}},
           {"first cell emptied", set(0, 1, ""), {{{0, 1}, ""}, {{1, 1}, "=A4*2"}, {{2, 1}, "=A5*2"}}},
           {"a precedent of the first cell set", set(2, 0, "30"), {{{0, 1}, "=A3*2"}, {{1, 1}, "=A4*2"}, {{2, 1}, "=A5*2"}}},
           {"first cell's row deleted", structural(K::RemoveRow, 0), {{{0, 1}, "=A3*2"}, {{1, 1}, "=A4*2"}}},
           // A row inserted among the cells the group reads moves some members' references only.
           {"row inserted among what the group reads", structural(K::InsertRow, 4),
            {{{0, 1}, "=A3*2"}, {{1, 1}, "=A4*2"}, {{2, 1}, "=A6*2"}}},
           {"row inserted above everything", structural(K::InsertRow, 0),
            {{{1, 1}, "=A4*2"}, {{2, 1}, "=A5*2"}, {{3, 1}, "=A6*2"}}},
           {"column inserted before the group", structural(K::InsertCol, 0),
            {{{0, 2}, "=B3*2"}, {{1, 2}, "=B4*2"}, {{2, 2}, "=B5*2"}}},
       }) {
    TempVault t;
    t.put("s.xlsx", make_xlsx({{"S", shared_sheet()}}));
    c.edit(t);
    auto g = grid(t, "s.xlsx");
    for (const auto& [p, text] : c.want) {
      ASSERT_LT(p.first, g.size()) << c.what;
      EXPECT_EQ(g[p.first][p.second], text) << c.what << " at " << formula::a1_of(p.first, p.second);
    }
    // Every formula of the group stores the result it computes.
    Workbook wb = xlsx::read_bytes("s.xlsx", t.get("s.xlsx"));
    Computed computed = wb.computed(0);
    for (const auto& [p, text] : c.want)
      if (is_formula(text)) EXPECT_EQ(wb.tabs[0].cached.at(p), computed.values.at(p)) << c.what << " at " << formula::a1_of(p.first, p.second);
  }
}

TEST(XlsxEditShared, OtherCellsOfTheGroupKeepSharing) {
  // Setting a member that holds no text changes that cell alone; the group's text stays shared.
  TempVault t;
  t.put("s.xlsx", make_xlsx({{"S", shared_sheet()}}));
  xlsx::set_cells(*t.v, "s.xlsx", std::nullopt, {{1, 1, "9"}}, std::nullopt);
  auto g = grid(t, "s.xlsx");
  EXPECT_EQ(g[0][1], "=A3*2");
  EXPECT_EQ(g[1][1], "9");
  EXPECT_EQ(g[2][1], "=A5*2");
  EXPECT_NE(part(t.get("s.xlsx"), "xl/worksheets/sheet1.xml").find("<f t=\"shared\" si=\"0\"/>"), std::string::npos);
}

TEST(XlsxEdit, RefusesACellOfADataTable) {
  TempVault t;
  std::string sheet = sheet_xml(
      "<row r=\"1\"><c r=\"A1\"><v>2</v></c><c r=\"B1\"><f>A1*10</f><v>20</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><f t=\"dataTable\" ref=\"B2:B3\" dt2D=\"0\" dtr=\"0\" "
      "r1=\"A1\"/><v>10</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><v>30</v></c></row>");
  const std::string pkg = make_xlsx({{"S", sheet}});
  t.put("d.xlsx", pkg);
  for (size_t row : {1, 2}) {
    std::string m = message_of([&] { xlsx::set_cells(*t.v, "d.xlsx", std::nullopt, {{row, 1, "7"}}, std::nullopt); });
    EXPECT_EQ(m, "invalid cell: B" + std::to_string(row + 1) +
                     " is part of the data table over B2:B3, whose cells its formula computes from its input cells; "
                     "it cannot be set on its own");
    EXPECT_EQ(t.get("d.xlsx"), pkg);
  }
  // Its input cells and the cells around it can be set.
  xlsx::set_cells(*t.v, "d.xlsx", std::nullopt, {{1, 0, "5"}, {3, 1, "1"}}, std::nullopt);
  EXPECT_NE(part(t.get("d.xlsx"), "xl/worksheets/sheet1.xml").find("t=\"dataTable\""), std::string::npos);
}

TEST(XlsxEdit, TextThatLooksLikeANumberStaysText) {
  TempVault t;
  t.put("x.xlsx", make_xlsx({{"S", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")}}));
  struct Case {
    size_t row;
    std::string text;
    bool as_text;
    std::string stored, raw;
    bool kept_as_text;
  };
  std::vector<Case> cases{
      {1, "'0597", false, "0597", "'0597", true},    {2, "0597", true, "0597", "'0597", true},
      {3, "0597", false, "597", "597", false},       {4, "'abc", false, "abc", "abc", false},
      {5, "''x", false, "'x", "''x", false},         {6, "'=A1", false, "=A1", "'=A1", true},
      {7, "=A1", true, "=A1", "'=A1", true},         {8, "'TRUE", false, "TRUE", "'TRUE", true},
      {9, "'", false, "", "", false},
  };
  for (const auto& c : cases) xlsx::set_cells(*t.v, "x.xlsx", std::nullopt, {{c.row, 0, c.text, c.as_text}}, std::nullopt);
  Workbook wb = xlsx::read_bytes("x.xlsx", t.get("x.xlsx"));
  for (const auto& c : cases) {
    const std::string* s = wb.tabs[0].grid.at(c.row, 0);
    EXPECT_EQ(s ? *s : "", c.stored) << c.text;
    EXPECT_EQ(wb.raw(0, c.row, 0), c.raw) << c.text;
    EXPECT_EQ(wb.tabs[0].texts.count({c.row, 0}), c.kept_as_text ? 1u : 0u) << c.text;
  }
  // The text formula is no formula: nothing computes it.
  Computed comp = wb.computed(0);
  EXPECT_EQ(wb.display_value(0, comp, 6, 0).display(), "=A1");
  // The raw form written back changes nothing, not a byte; the number 597 set as text does.
  const std::string before = t.get("x.xlsx");
  for (const auto& c : cases)
    if (!c.raw.empty()) xlsx::set_cells(*t.v, "x.xlsx", std::nullopt, {{c.row, 0, c.raw}}, std::nullopt);
  EXPECT_EQ(t.get("x.xlsx"), before);
  xlsx::set_cells(*t.v, "x.xlsx", std::nullopt, {{3, 0, "'597"}}, std::nullopt);
  EXPECT_EQ(xlsx::read_bytes("x.xlsx", t.get("x.xlsx")).raw(0, 3, 0), "'597");
}
