// New boards made of vault files: a note with the files it links to and the files linking to
// it, one or two hops out, as a tree growing right from the note; or every indexed file a glob
// matches, as a grid in path order. Each file is a 400 x 400 card; links between cards become
// edges. Reads the index only; writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/canvas/document/json.hpp"

namespace norv {
class Vault;
}

namespace norv::canvas::build {

struct CanvasSource {
  std::optional<std::string> from_note;  // a vault path
  std::optional<uint64_t> depth;
  std::optional<std::string> from_glob;
};

inline constexpr size_t kBoardLimit = 300;

CJson from_notes(Vault& vault, const CanvasSource& source);

}  // namespace norv::canvas::build
