// Note templates: {{date}}, {{time}}, {{title}}, {{tomorrow}} and {{yesterday}}, with date patterns
// after a colon; everything else is copied through unchanged. Expansion never fails.
#pragma once

#include <string>
#include <string_view>

#include "core/time/civil.hpp"

namespace norv::templates {

struct TemplateCtx {
  std::string title;
  std::string date_format;  // the vault's daily_format
  norv::time::Date date;
  norv::time::TimeOfDay time;
};

std::string expand(std::string_view tmpl, const TemplateCtx& ctx);

}  // namespace norv::templates
