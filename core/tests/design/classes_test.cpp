// The table of rendered classes: well-formed, distinct names, each styled in the built-in sheet its row
// names and in no other, and every class those sheets style has a row.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/design/classes.hpp"
#include "core/design/embedded.hpp"

using namespace norv::design;

namespace {

constexpr std::string_view kSheets[] = {"tokens.css", "components.css"};

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Every norv- class a sheet's selectors name (".norv-x", "text.norv-x"), comments left out; a
// custom property (--norv-x) or an attribute (data-norv-x) is not a class.
std::set<std::string> classes_named(std::string_view css) {
  std::string text;
  for (size_t i = 0; i < css.size();) {
    if (css.compare(i, 2, "/*") == 0) {
      size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
      text += ' ';
    } else {
      text += css[i++];
    }
  }
  std::set<std::string> out;
  for (size_t i = text.find(".norv-"); i != std::string::npos; i = text.find(".norv-", i + 1)) {
    size_t end = i + 1;
    while (end < text.size() && name_char(text[end])) ++end;
    out.insert(text.substr(i + 1, end - i - 1));
  }
  return out;
}

}  // namespace

TEST(RenderedClasses, ScannerReadsWholeClassNames) {
  EXPECT_EQ(classes_named(".norv-chart-plot svg, .norv-label--caps{x:1}"),
            (std::set<std::string>{"norv-chart-plot", "norv-label--caps"}));
  EXPECT_EQ(classes_named("/* .norv-gone */ a { --norv-x: 1; } [data-norv-y] b.norv-z{}"),
            (std::set<std::string>{"norv-z"}));
}

TEST(RenderedClasses, RowsAreWellFormedAndDistinct) {
  std::set<std::string_view> seen;
  for (const RenderedClass& c : kClasses) {
    EXPECT_TRUE(c.name.starts_with("norv-")) << c.name;
    for (char ch : c.name) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-') << c.name;
    EXPECT_TRUE(seen.insert(c.name).second) << "twice: " << c.name;
    if (!c.stylesheet.empty()) EXPECT_TRUE(design_file(c.stylesheet).has_value()) << c.name << " in " << c.stylesheet;
  }
}

// Each class is styled in the sheet its row names and in no other built-in one, a row without a
// sheet is styled by none, and every class a built-in sheet styles has a row: a class renamed in
// a sheet or in the table alone, or a rule added for an unlisted class, fails here.
TEST(RenderedClasses, TableAndSheetsAgree) {
  std::map<std::string, std::set<std::string_view>> styled_in;
  for (std::string_view sheet : kSheets) {
    std::optional<std::string_view> css = design_file(sheet);
    ASSERT_TRUE(css.has_value()) << sheet;
    for (const std::string& name : classes_named(*css)) styled_in[name].insert(sheet);
  }
  std::set<std::string_view> rows;
  for (const RenderedClass& c : kClasses) {
    rows.insert(c.name);
    auto it = styled_in.find(std::string(c.name));
    std::set<std::string_view> sheets = it == styled_in.end() ? std::set<std::string_view>{} : it->second;
    std::set<std::string_view> want;
    if (!c.stylesheet.empty()) want.insert(c.stylesheet);
    EXPECT_EQ(sheets, want) << c.name;
  }
  for (const auto& [name, sheets] : styled_in) EXPECT_TRUE(rows.contains(name)) << name << " is styled but has no row";
}
