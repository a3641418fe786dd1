// Reading the members of a buffered object as a record's fields: a member that is not a field
// and a field given twice are refused, the first offending member deciding the message; then
// the first required field that is missing, in declared order.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"

namespace norv::json {

class Fields {
 public:
  explicit Fields(std::vector<std::string_view> declared) : names_(std::move(declared)), given_(names_.size(), false) {}

  // Calls `on` with the field's index for each member in text order. Throws ReadError
  // ("unknown field `x`, expected ...", "duplicate field `x`") or whatever `on` throws.
  void read(const Content& object, const std::function<void(size_t index, const Content& value)>& on);
  bool given(size_t index) const { return given_.at(index); }
  // Throws "missing field `x`" for the first field of `required` (declared order) not given.
  void require(const std::vector<size_t>& required) const;

 private:
  std::vector<std::string_view> names_;
  std::vector<bool> given_;
};

}  // namespace norv::json
