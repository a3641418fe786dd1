// Command errors.
#include "cli/runtime/errors.hpp"

#include "cli/runtime/internal.hpp"

namespace norv::cli::runtime {

// Small constructors that turn a handler's situation into an Error of the io, invalid or other
// kind; io_error_at also renders the errno as "<text> (os error <n>)".
Error io_error_at(std::string_view path, int os_error) { return Error::io(path, os_error_text(os_error)); }
Error invalid_error(std::string_view what, std::string_view detail) { return Error::invalid(what, detail); }
Error patch_target_not_found(std::string what) { return Error::invalid(what, "patch target not found in this note"); }
Error refusal_error(std::string_view refusal, std::string_view message) { return Error::other(refusal, message); }

}  // namespace norv::cli::runtime
