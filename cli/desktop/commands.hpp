// The three commands that need no vault and only ask the desktop app: open, shot, bootstrap.
#pragma once

#include <string>

#include "cli/app/cli.hpp"
#include "core/json/write.hpp"

namespace norv::cli::desktop {

// The working directory as text (bytes that are not UTF-8 shown as U+FFFD); Io(".") otherwise.
std::string cwd_text();

// Request parameters, as sent (also used by tests to pin the keys).
json::Value open_params(const app::Cli& cli, const app::OpenArgs& a);
json::Value shot_params(const app::Cli& cli, const app::ShotArgs& a);
json::Value bootstrap_params(const app::Cli& cli, const app::BootstrapArgs& a);

// Sends "open" and returns the reply object; failures as the app's refusal rules say.
json::Value app_open(const app::Cli& cli, const app::OpenArgs& a, bool json);

// Each throws norv::Error, or ends the process with 3 when the app is unreachable.
void run_open(const app::Cli& cli, const app::OpenArgs& a, bool json);
void run_shot(const app::Cli& cli, const app::ShotArgs& a, bool json);
void run_bootstrap(const app::Cli& cli, const app::BootstrapArgs& a, bool json);

}  // namespace norv::cli::desktop
