// Which sanitizer a build runs under. GCC names them with macros, clang only
// through __has_feature; code that must know asks here, so that both
// compilers give the same answer.
#ifndef QUORVANE_PLATFORM_SANITIZER_BUILD_H_
#define QUORVANE_PLATFORM_SANITIZER_BUILD_H_

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QUORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVANE_THREAD_SANITIZER 1
#endif
#endif

#endif  // QUORVANE_PLATFORM_SANITIZER_BUILD_H_
