// Where tests find the source tree, the build folder and the built programs. The paths live in
// one source generated per build folder, not in compile definitions, so a test object is the
// same in every checkout and the compiler cache can share it between them.
#pragma once

namespace norv::test_paths {
extern const char* const source_dir;
extern const char* const binary_dir;
extern const char* const norv_bin;
extern const char* const fake_sync_bin;
extern const char* const fake_service_bin;
}  // namespace norv::test_paths

#define NORV_SOURCE_DIR (::norv::test_paths::source_dir)
#define NORV_BINARY_DIR (::norv::test_paths::binary_dir)
#define NORV_BIN (::norv::test_paths::norv_bin)
