// The render command: one vault file to HTML, a fragment or a whole document, printed or
// written to a file inside or outside the vault.
#include <optional>
#include <string>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/output/print.hpp"
#include "core/error.hpp"
#include "core/vault/out.hpp"
#include "core/vault/path.hpp"
#include "core/vault/prop_edit.hpp"
#include "core/vault_render/page.hpp"

namespace norv::cli::commands {

void run_render(const app::Cli& cli, const app::RenderArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  open_index(*vault, cli.json);
  std::string path = vault::readable_path(*vault, a.path);
  render::page::Output r = render::page::render_file(*vault, path, {a.document, a.no_style});

  std::optional<std::string> written;
  // The file gets the HTML exactly as rendered; the line feed added further down is for standard
  // output alone. Writing comes before the report, which names the path that write_out returned.
  if (a.out) written = vault::write_out(*vault, *a.out, r.html).path;
  if (cli.json) {
    return output::print_record([&](json::PrettyWriter& w) {
      w.begin_object();
      w.field_str("path", r.path);
      w.field_str("title", r.title);
      w.field_str("shape", r.shape);
      w.field_u64("size", r.html.size());
      // The record carries either the path written to or the HTML itself, not both; `size` counts
      // the bytes of the HTML in both cases.
      if (written) w.field_str("written", *written);
      else w.field_str("html", r.html);
      w.end_object();
    });
  }
  if (written)
    return output::print_line("wrote " + *written + " (" + std::to_string(r.html.size()) + " bytes, " + r.shape + ")");
  // The empty test has to come first, because back() must not be called on an empty string.
  if (r.html.empty() || r.html.back() != '\n') r.html += '\n';
  output::write_stdout_exact(r.html);
}

}  // namespace norv::cli::commands
