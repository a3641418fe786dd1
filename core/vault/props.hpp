// Vault-wide operations on one frontmatter property, driven by the index's props rows: renaming
// its key in every note that carries it, and surveying its distinct values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norv::vault {

struct SkippedNote {
  std::string path;
  std::string reason;  // the message of the error that stopped the note
  bool operator==(const SkippedNote&) const = default;
};

struct PropRenameReport {
  std::vector<std::string> changed;   // ascending path order
  std::vector<SkippedNote> skipped;   // ascending path order
  bool operator==(const PropRenameReport&) const = default;
};

struct PropertyValue {
  std::string value;  // the value's text form
  uint64_t count = 0;
  std::vector<std::string> samples;  // smallest paths first
  bool operator==(const PropertyValue&) const = default;
};

struct PropertySurvey {
  std::string key;
  std::vector<PropertyValue> values;  // larger count first, then by value
  uint64_t total = 0;                 // distinct notes with a value that has a text form
  bool operator==(const PropertySurvey&) const = default;
};

}  // namespace norv::vault
