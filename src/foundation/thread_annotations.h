#pragma once
// The lock rules, stated so that Clang's thread-safety analysis (-Wthread-safety) checks them:
// which lock guards a member (GUARDED_BY), which functions expect the caller to hold a lock
// (REQUIRES), and the order in which locks are taken (ACQUIRED_AFTER). Other compilers see
// nothing. The component's locks are critical sections (critical_section.h), entered only
// through their scoped guard.
//
// The order, outermost first: the open-device registry lock, the network thread creation lock,
// a session lock, the network thread's queue lock; nothing is taken while the queue lock is held.
#if defined(__clang__)
#define TAVRO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAVRO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TAVRO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TAVRO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TAVRO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TAVRO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) TAVRO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) TAVRO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) TAVRO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TAVRO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TAVRO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) TAVRO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TAVRO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) TAVRO_THREAD_ANNOTATION(lock_returned(x))
// For the few places whose locking the analysis cannot follow; each says why.
#define NO_THREAD_SAFETY_ANALYSIS TAVRO_THREAD_ANNOTATION(no_thread_safety_analysis)
