// XML of workbook packages through expat, refusing any document type declaration: no DTD, no
// entity declarations and so no entity expansion, so crafted parts cannot blow up in memory.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norv::sheet::xml {

struct Attr {
  std::string_view name;  // local name, namespace prefix removed
  std::string_view value;
};

struct Handler {
  // Element names are local names (the part after any "prefix:"); `qname` keeps the whole name.
  std::function<void(std::string_view name, const std::vector<Attr>& attrs)> start;
  std::function<void(std::string_view name)> end;
  std::function<void(std::string_view text)> text;
  // The byte offset and length of the tag behind the current start or end callback (an end
  // callback of a self-closing tag has length 0).
  mutable size_t at = 0, len = 0;
  // The namespace of the element behind the current start callback, as its prefix (or the
  // default namespace) is bound where it stands; "" for none. Extensions repeat the local names
  // of the main namespace ("x15:workbookPr"), so an element is known by both.
  std::string_view uri() const;
  mutable const void* state = nullptr;
};

// The main namespace of workbook parts, in its transitional and strict forms.
inline constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kStrictMainNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";
// Whether the current element of `h` belongs to the main namespace of workbook parts, or to no
// namespace at all (as some generators write parts without declaring one).
bool in_main(const Handler& h);

// Text escaped for element content or attribute values.
std::string escape(std::string_view text);

// Whether a document is encoded in UTF-16 (its texts reach the handler as UTF-8 all the same).
bool is_utf16(std::string_view bytes);
// Parses the whole document; the failure description, or "" on success.
std::string parse(std::string_view bytes, const Handler& h);

// The value of an attribute by local name, or nullptr.
const std::string_view* find(const std::vector<Attr>& attrs, std::string_view name);
// The same with the whole qualified name ("r:id").
std::string_view local(std::string_view qname);

}  // namespace norv::sheet::xml
