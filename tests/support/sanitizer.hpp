// Whether this program is built with a sanitizer, which runs it many times slower: the few
// tests that bound a wall-clock wait (a stand-in's patience, a latency a soak checks) allow it
// more there. Nothing else may depend on it.
#pragma once

namespace norv::test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

}  // namespace norv::test_support
