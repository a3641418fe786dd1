// Expanding the {{date}}, {{time}}, {{title}} and day-link placeholders of note templates.
#include "core/template/template.hpp"

#include "core/text/trim.hpp"
#include "core/time/pattern.hpp"

namespace norv::templates {

namespace {

// The daily note's file name for a day: the formatted pattern after its last "/".
std::string day_link_name(const time::Date& d, std::string_view format) {
  // The slash is looked for in the formatted text, so "2024/03-05" gives "03-05".
  std::string s = time::format(d, std::nullopt, format);
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

// cur marks the first character not yet copied; each round copies the text before a placeholder,
// then moves past its "}}".
std::string expand(std::string_view t, const TemplateCtx& ctx) {
  std::string out;
  out.reserve(t.size());
  size_t cur = 0;
  while (true) {
    size_t open = t.find("{{", cur);
    if (open == std::string_view::npos) {
      out.append(t.substr(cur));
      return out;
    }
    // The first "}}" closes, so "{{a {{date}}" is one unknown placeholder and is copied whole.
    size_t close = t.find("}}", open + 2);
    if (close == std::string_view::npos) {
      out.append(t.substr(cur));
      return out;
    }
    out.append(t.substr(cur, open - cur));
    std::string_view inner_raw = t.substr(open + 2, close - open - 2);
    std::string_view inner = text::trim_unicode_ws(inner_raw);
    std::string_view name = inner;
    std::optional<std::string_view> arg;
    // Only the first colon splits: "time:HH:mm" has the pattern "HH:mm". The pattern is not
    // trimmed after the colon, and "date:" passes an empty pattern instead of the default.
    if (auto colon = inner.find(':'); colon != std::string_view::npos) {
      name = text::trim_unicode_ws(inner.substr(0, colon));
      arg = inner.substr(colon + 1);
    }
    bool done = true;
    if (name == "date") {
      out += time::format(ctx.date, ctx.time, arg ? *arg : "YYYY-MM-DD");
    } else if (name == "time") {
      out += time::format(ctx.date, ctx.time, arg ? *arg : "HH:mm");
    } else if (name == "title" && !arg) {
      out += ctx.title;
    } else if ((name == "tomorrow" || name == "yesterday") && !arg) {
      auto day = time::add_days(ctx.date, name == "tomorrow" ? 1 : -1);
      // When add_days yields no day, the placeholder stays in the text.
      if (day) out += "[[" + day_link_name(*day, ctx.date_format) + "]]";
      else done = false;
    } else {
      done = false;
    }
    if (!done) {
      // The untrimmed text goes back, so the spaces in "{{ foo }}" survive.
      out += "{{";
      out.append(inner_raw);
      out += "}}";
    }
    cur = close + 2;
  }
}

}  // namespace norv::templates
