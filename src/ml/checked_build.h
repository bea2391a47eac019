#pragma once
// Whether this is a build checked by AddressSanitizer or ThreadSanitizer. GCC and newer clang say so
// by a macro, older clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KADRELLO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KADRELLO_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KADRELLO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KADRELLO_THREAD_SANITIZER 1
#endif
#endif

namespace kadrello {

#if defined(KADRELLO_ADDRESS_SANITIZER) || defined(KADRELLO_THREAD_SANITIZER)
inline constexpr bool kCheckedBuild = true;
#else
inline constexpr bool kCheckedBuild = false;
#endif

}  // namespace kadrello
