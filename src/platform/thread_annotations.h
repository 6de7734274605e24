// Clang's thread-safety annotations, so that the compiler checks which lock
// guards what and that a lock is held where an operation needs it (build
// with -Wthread-safety). Other compilers see empty macros.
#ifndef PSREADER_PLATFORM_THREAD_ANNOTATIONS_H
#define PSREADER_PLATFORM_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define PSREADER_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PSREADER_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks (capabilities).
#define CAPABILITY(name) PSREADER_THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY PSREADER_THREAD_ANNOTATION(scoped_lockable)
// A field that may be read or written only with the lock held.
#define GUARDED_BY(x) PSREADER_THREAD_ANNOTATION(guarded_by(x))
// A pointer field whose target may be used only with the lock held.
#define PT_GUARDED_BY(x) PSREADER_THREAD_ANNOTATION(pt_guarded_by(x))
// Lock order: this lock is taken only after (or before) the ones named.
#define ACQUIRED_AFTER(...) PSREADER_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) PSREADER_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// An operation that must be called with the locks held, and one that must
// be called without them (it takes them itself).
#define REQUIRES(...) PSREADER_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) PSREADER_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// An operation that takes, or gives up, the locks named (or the object's own
// lock when none is named).
#define ACQUIRE(...) PSREADER_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PSREADER_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PSREADER_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// An operation that answers a reference to the lock named.
#define RETURN_CAPABILITY(x) PSREADER_THREAD_ANNOTATION(lock_returned(x))
// Turns the analysis off for one function; its comment says why that is
// sound.
#define NO_THREAD_SAFETY_ANALYSIS PSREADER_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
