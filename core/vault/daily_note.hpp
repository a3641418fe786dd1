// Daily notes: where a day's note lives under the vault's daily settings, whether it exists, and
// its creation from the daily template or a fixed skeleton; plus the context templates expand in.
#pragma once

#include <string>

namespace norv::vault {

struct DailyNote {
  std::string path;
  bool exists = false;
  bool created = false;
  bool operator==(const DailyNote&) const = default;
};

}  // namespace norv::vault
