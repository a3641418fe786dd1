// Linked into the programs tests start (norv and the stand-in servers) in a sanitizer build. The
// tests start them with an environment of their own, without ASAN_OPTIONS, so these defaults
// send the reports where scripts/nets collects them, whatever the test made of the exit status.
// Options in the environment still come after these.
__attribute__((used, visibility("default"))) const char* __asan_default_options(void) {
  return "log_path=" NORV_SANITIZER_REPORTS "/report:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0";
}
__attribute__((used, visibility("default"))) const char* __ubsan_default_options(void) {
  return "log_path=" NORV_SANITIZER_REPORTS "/report:print_stacktrace=1:halt_on_error=1";
}
__attribute__((used, visibility("default"))) const char* __tsan_default_options(void) {
  return "log_path=" NORV_SANITIZER_REPORTS "/report:halt_on_error=0:second_deadlock_stack=1:suppressions=" NORV_TSAN_SUPPRESSIONS;
}
