// The notes the index knows as tasks: typed "task" (first value) or tagged "task" in any case.
#pragma once

#include <string>
#include <vector>

namespace norv::index {
class Index;
}

namespace norv::index::tasks {

// Vault paths in byte order, each once.
std::vector<std::string> task_paths(Index& ix);

}  // namespace norv::index::tasks
