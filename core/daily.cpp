/*
 * Parses a day in strict ISO form after trimming whitespace; a failure becomes an error quoting
 * the untrimmed text.
 */
#include "core/daily.hpp"

#include <string>

#include "core/error.hpp"
#include "core/text/trim.hpp"

namespace norv::daily {

datefmt::Date parse_iso(std::string_view text, std::string_view label) {
  if (auto d = datefmt::parse(text::trim_unicode_ws(text), "YYYY-MM-DD")) return *d;
  throw Error::invalid(label, std::string(text) + " is not a YYYY-MM-DD date");
}

}  // namespace norv::daily
