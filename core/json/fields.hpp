// Reading the members of a buffered object as a record's fields: a field given twice is
// refused, and so is a member that is not a field unless the reader is made to skip those (the
// records other versions of this program read and write, which may carry fields this one does
// not know); the first offending member decides the message. Then the first required field that
// is missing, in declared order. Whether the value is an object at all is the caller's test: its
// message names the record.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"

namespace norv::json {

class Fields {
 public:
  enum class Unknown : uint8_t { Refuse, Skip };

  explicit Fields(std::vector<std::string_view> declared, Unknown unknown = Unknown::Refuse)
      : names_(std::move(declared)), given_(names_.size(), false), unknown_(unknown) {}

  // Calls `on` with the field's index for each field in text order. Throws JsonReadError
  // ("unknown field `x`, expected ...", "duplicate field `x`") or whatever `on` throws. A
  // skipped member is never a duplicate, however often it stands.
  void read(const Content& object, const std::function<void(size_t index, const Content& value)>& on);
  bool given(size_t index) const { return given_.at(index); }
  // Throws "missing field `x`" for the first field of `required` (declared order) not given.
  void require(const std::vector<size_t>& required) const;

 private:
  std::vector<std::string_view> names_;
  std::vector<bool> given_;
  Unknown unknown_;
};

}  // namespace norv::json
