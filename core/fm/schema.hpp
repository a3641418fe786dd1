// The property schema of `.norv/properties.yaml`: declared property types, options, scopes and
// the inference settings; loading (with the seed text), lookups, inference, validation, the
// JSON form, and declaring a property by splicing the file.
#pragma once

#include <string_view>

namespace norv::fm::schema {

// The text written when `.norv/properties.yaml` is missing.
extern const std::string_view kDefaultText;

}  // namespace norv::fm::schema
