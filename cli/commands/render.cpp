// The render command: one vault file to HTML, a fragment or a whole document, printed or
// written to a file inside or outside the vault.
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands/common.hpp"
#include "cli/commands/handlers.hpp"
#include "cli/commands/note_common.hpp"
#include "cli/output/print.hpp"
#include "cli/runtime/errors.hpp"
#include "core/error.hpp"
#include "core/page/page.hpp"
#include "core/write.hpp"

namespace norv::cli::commands {

namespace fs = std::filesystem;

namespace {

// The vault path `out` names, or nullopt when it lies outside the vault. A path whose text is
// outside may still lead in through a link to a folder of the vault; it counts as inside then.
std::optional<std::string> in_vault(const Vault& vault, const std::string& out) {
  try {
    return runtime::vault_relative_path(vault.root(), out);
  } catch (const Error& e) {
    if (e.kind() != error::Kind::NotInVault) throw;
  }
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(out), ec);
  if (ec) return std::nullopt;
  // The deepest folder of the path that exists, resolved; what follows it cannot hold a link.
  fs::path rest;
  fs::path dir = abs.parent_path();
  while (!dir.empty() && !fs::exists(dir, ec)) {
    rest = dir.filename() / rest;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  fs::path real = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  fs::path landing = real / rest / abs.filename();
  try {
    return runtime::vault_relative_path(vault.root(), landing.lexically_normal().string());
  } catch (const Error& e) {
    if (e.kind() != error::Kind::NotInVault) throw;
    return std::nullopt;
  }
}

}  // namespace

void run_render(const app::Cli& cli, const app::RenderArgs& a, const std::string& root) {
  auto vault = open_vault(root);
  open_index(*vault, cli.json);
  std::string path = runtime::vault_relative_path(vault->root(), a.path);
  render::page::Output r = render::page::render_file(*vault, path, {a.document, a.no_style});

  std::optional<std::string> written;
  if (a.out) {
    std::optional<std::string> inside = in_vault(*vault, *a.out);
    if (inside) {
      // Inside the vault the page is written as `note write` writes: machine-local files and
      // folders that lead out of the vault are refused, never written around.
      const std::string out = note::writable_path(*vault, *inside);
      vault->write(out, r.html, std::nullopt);
      written = out;
    } else {
      write::write_atomic(*a.out, r.html);
      written = *a.out;
    }
  }
  if (cli.json) {
    return output::print_record([&](json::PrettyWriter& w) {
      w.begin_object();
      w.field_str("path", r.path);
      w.field_str("title", r.title);
      w.field_str("shape", r.shape);
      w.field_u64("size", r.html.size());
      if (written) w.field_str("written", *written);
      else w.field_str("html", r.html);
      w.end_object();
    });
  }
  if (written)
    return output::print_line("wrote " + *written + " (" + std::to_string(r.html.size()) + " bytes, " + r.shape + ")");
  if (r.html.empty() || r.html.back() != '\n') r.html += '\n';
  output::write_stdout_exact(r.html);
}

}  // namespace norv::cli::commands
