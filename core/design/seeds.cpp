// The files a new design system starts from: a stylesheet whose custom properties fall back to
// the renderer's, an empty script, and guidelines headings for authors to fill in.
#include <string>
#include <string_view>

#include "core/design/design.hpp"

namespace norv::design {

namespace {

// Builds the starting texts of a new design system from constant templates. The stylesheet and the
// guidelines are run through a small substitution that puts the system's name in place of each
// {name}, while the script has no placeholder and is handed out as it is. The templates refer to
// one another by file name, so those names have to agree with the ones design.cpp writes and looks
// for.
std::string fill(std::string_view tmpl, std::string_view name) {
  std::string out;
  for (size_t i = 0; i < tmpl.size();) {
    // Near the end substr gives fewer than six characters, which simply do not match. Only the
    // exact placeholder counts, so the braces of CSS rules pass through.
    if (tmpl.substr(i, 6) == "{name}") {
      out += name;
      // Skips the placeholder in the template; the inserted name is not scanned again, so a name
      // that itself contains {name} cannot loop.
      i += 6;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

// The placeholder is part of the custom property names, where they are defined and where they are
// used: for "acme", :root sets --acme-ink and body reads var(--acme-ink). Rename a property in
// both places, or the rule loses its value.
constexpr std::string_view kCss =
    "/* {name} \u2014 the brand's stylesheet.\n"
    "   Linked by every page that belongs to this design system. Keep values here\n"
    "   and reference them; a page that restates a colour is a page that drifts.\n"
    "   Every var() carries a fallback, so this file is correct opened straight\n"
    "   from the filesystem with no app running. */\n"
    "\n"
    ":root {\n"
    "  --{name}-ink: var(--norv-fg, #1a1a1a);\n"
    "  --{name}-paper: var(--norv-bg, #ffffff);\n"
    "  --{name}-accent: var(--norv-accent, #3b6ea5);\n"
    "  --{name}-measure: 68ch;\n"
    "  --{name}-space: 1.5rem;\n"
    "}\n"
    "\n"
    "body {\n"
    "  margin: 0 auto;\n"
    "  padding: var(--{name}-space);\n"
    "  max-width: var(--{name}-measure);\n"
    "  color: var(--{name}-ink);\n"
    "  background: var(--{name}-paper);\n"
    "  font: 16px/1.6 system-ui, sans-serif;\n"
    "}\n"
    "\n"
    "a {\n"
    "  color: var(--{name}-accent);\n"
    "}\n";

constexpr std::string_view kJs =
    "// Behaviour for this design system: web components, progressive enhancement.\n"
    "// Empty on purpose \u2014 a page must be readable with this file absent, because a\n"
    "// published page is served with `script-src 'none'` and renders anyway.\n";

// The name appears only in the heading. The text points authors to system.css and assets/, the
// same names load_system looks for.
constexpr std::string_view kGuidelines =
    "# {name}\n"
    "\n"
    "What this design system is for, in one sentence.\n"
    "\n"
    "## Using it\n"
    "\n"
    "Link `system.css` from the page's `<head>` and use its custom properties. Do not\n"
    "restate a value this file defines \u2014 a page that hard-codes the accent colour is a\n"
    "page that will be wrong after the next change here.\n"
    "\n"
    "## Voice\n"
    "\n"
    "How copy in this system reads: sentence case or title case, first person or third,\n"
    "what it never says.\n"
    "\n"
    "## Colour\n"
    "\n"
    "The role of each custom property in `system.css`, and which pairs are allowed.\n"
    "State the contrast floor.\n"
    "\n"
    "## Type\n"
    "\n"
    "The family, the scale, the measure, and what a heading level means.\n"
    "\n"
    "## Layout\n"
    "\n"
    "The spacing unit, the page's maximum measure, and how a page starts.\n"
    "\n"
    "## Assets\n"
    "\n"
    "Logos, fonts and images belong in `assets/` beside this file, referenced\n"
    "relatively so the page works over `file://`.\n";

}  // namespace

std::string seed_css(std::string_view name) { return fill(kCss, name); }
// A view of a constant with static storage, so it stays valid for the whole run and needs no copy.
std::string_view seed_js() { return kJs; }
std::string seed_guidelines(std::string_view name) { return fill(kGuidelines, name); }

}  // namespace norv::design
