// A pulled version that cannot take its file's place is written beside it as a sidecar note (or
// board) marked with what it conflicts with, when, by whom and from which agreed version.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace norv {
class Vault;
}

namespace norv::sync::reconcile {

// Returns the vault path of the sidecar written; throws the core error.
std::string write_conflict_sidecar(Vault& vault, std::string_view path, std::string_view incoming,
                                   std::string_view base_hash, std::string_view by);

// The scalar a conflict block value is written as: plain where YAML reads it back as that text,
// else between double quotes.
std::string sidecar_scalar(std::string_view value);

}  // namespace norv::sync::reconcile
