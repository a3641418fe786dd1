// `norv publish domain`: host names of the customer's own on the enrolled site. The publish
// handler hands its `domain` branch here; the texts tell, for each state of a name, what it
// serves and what the customer has to do next.
#pragma once

#include <string>

#include "cli/app/service.hpp"
#include "core/json/write.hpp"
#include "service/config.hpp"
#include "service/domains.hpp"

namespace norv::cli::commands::publish {

// Runs one subcommand on the vault at `root`; `json` is the global --json flag.
void run_domain(const std::string& root, const app::DomainCommand& cmd, bool json);

std::string dns_records_text(const service::domains::Domain& d);
std::string domain_text(const service::domains::Domain& d, const service::config::Config& config);
std::string canonical_advice_text(const service::domains::Domain& d, const service::config::Config& config, bool live);
json::Value domain_to_value(const service::domains::Domain& d);

}  // namespace norv::cli::commands::publish
