// Small workbook packages built in the tests themselves.
#pragma once

#include <zip.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/sheet/tab.hpp"
#include "core/sheet/zip.hpp"
#include "tests/support/temp_dir.hpp"

namespace sheet_fixture {

// The message of the norv error f throws, or "(no error)".
inline std::string message_of(auto&& f) {
  try {
    f();
  } catch (const norv::Error& e) {
    return e.message();
  }
  return "(no error)";
}

// A part of a package as its bytes, or "(missing)".
inline std::string part(const std::string& pkg, const std::string& name) {
  norv::sheet::zip::Archive z(pkg);
  return z.read(name).value_or("(missing)");
}

// A grid as rows of `cols` texts each, empty cells included.
inline std::vector<std::vector<std::string>> texts(const norv::sheet::Grid& g) {
  std::vector<std::vector<std::string>> out;
  for (size_t r = 0; r < g.rows; ++r) out.push_back(g.row_texts(r));
  return out;
}

using Parts = std::vector<std::pair<std::string, std::string>>;

inline std::string make_zip(const Parts& parts) {
  norv::test_support::TempDir tmp("norv-zip-fixture");
  const std::string path = tmp.abs("package.zip");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, content] : parts) {
    zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z);
  return norv::test_support::read_file(path);
}

// A minimal ods package holding the given `table:table` elements.
inline std::string make_ods(const std::string& tables) {
  return make_zip(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"content.xml",
        "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\"><office:body>"
        "<office:spreadsheet>" + tables + "</office:spreadsheet></office:body></office:document-content>"}});
}

// Under a kilobyte zipped: `tabs` tabs, each declaring every cell of the largest sheet, 1,048,576
// rows of 16,384 numbers.
inline std::string full_tabs_ods(int tabs) {
  const std::string full = "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell "
                           "table:number-columns-repeated=\"16384\" office:value-type=\"float\" office:value=\"1\"/>"
                           "</table:table-row>";
  std::string tables;
  for (int i = 0; i < tabs; ++i) tables += "<table:table table:name=\"T" + std::to_string(i) + "\">" + full + "</table:table>";
  return make_ods(tables);
}

inline std::string sheet_xml(const std::string& rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
         rows + "</sheetData></worksheet>";
}

// A minimal xlsx package: the given sheets (name, worksheet XML), shared strings, styles and
// workbook properties (a workbookPr element).
inline std::string make_xlsx(const std::vector<std::pair<std::string, std::string>>& sheets,
                             const std::string& shared = "", const std::string& styles = "",
                             const std::string& workbook_pr = "") {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string wb = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + rel +
                   "\">" + workbook_pr + "<sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  Parts parts;
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string n = std::to_string(i + 1);
    wb += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", sheets[i].second);
  }
  if (!shared.empty()) {
    rels += "<Relationship Id=\"rS\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts.emplace_back("xl/sharedStrings.xml", shared);
  }
  if (!styles.empty()) {
    rels += "<Relationship Id=\"rT\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>";
    parts.emplace_back("xl/styles.xml", styles);
  }
  wb += "</sheets></workbook>";
  rels += "</Relationships>";
  parts.emplace_back("xl/workbook.xml", wb);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  parts.emplace_back("_rels/.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                     "Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  return make_zip(parts);
}

}  // namespace sheet_fixture
