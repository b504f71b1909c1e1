// Whether the tests are built with the sanitizers (FLASH_MIGRATION_SANITIZE): their runtime
// reserves terabytes of address space, holds much memory and some descriptors of its own, and
// links the C++ runtime as a shared library, so a test that limits these or looks at them says
// what it expects of such a build through this. tests/CMakeLists.txt defines SANITIZED_BUILD for
// every test target of such a build; the thread sanitizer, which the compiler announces itself,
// is told apart from the others by kThreadSanitized.
//
// Thread-safety: any thread.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_SANITIZED_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_SANITIZED_H_

namespace flash_migration::testing {

#ifdef SANITIZED_BUILD
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The thread sanitizer's runtime also starts a thread of its own in a child that starts threads.
#if defined(__SANITIZE_THREAD__)  // GCC
inline constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)  // Clang
inline constexpr bool kThreadSanitized = __has_feature(thread_sanitizer);
#else
inline constexpr bool kThreadSanitized = false;
#endif

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_SANITIZED_H_
