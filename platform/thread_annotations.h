// Clang thread-safety annotations. They expand to nothing on other compilers,
// so a clang build with -Wthread-safety checks what each lock guards.
#pragma once

#if defined(__clang__)
#define ZV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZV_THREAD_ANNOTATION(x)
#endif

#define ZV_CAPABILITY(x) ZV_THREAD_ANNOTATION(capability(x))
#define ZV_SCOPED_CAPABILITY ZV_THREAD_ANNOTATION(scoped_lockable)
#define ZV_GUARDED_BY(x) ZV_THREAD_ANNOTATION(guarded_by(x))
#define ZV_PT_GUARDED_BY(x) ZV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ZV_ACQUIRE(...) ZV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZV_RELEASE(...) ZV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZV_REQUIRES(...) ZV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZV_EXCLUDES(...) ZV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZV_NO_THREAD_SAFETY_ANALYSIS ZV_THREAD_ANNOTATION(no_thread_safety_analysis)
