// Note templates: {{date}}, {{time}}, {{title}}, {{tomorrow}} and {{yesterday}}, with date patterns
// after a colon; everything else is copied through unchanged. Expansion never fails.
#pragma once

#include <string>
#include <string_view>

#include "core/datefmt.hpp"

namespace norv::templates {

struct TemplateCtx {
  std::string title;
  std::string date_format;  // the vault's daily_format
  datefmt::Date date;
  datefmt::TimeOfDay time;
};

std::string expand(std::string_view tmpl, const TemplateCtx& ctx);

}  // namespace norv::templates
