/*
 * Implements the lock on a recursive pthread mutex that lives inside the object's own storage_
 * bytes, so a thread that already holds it can enter again and must leave as many times.
 */
#include <pthread.h>

#include "foundation/critical_section.h"
#include "foundation/exceptions.h"

namespace tavro {

static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 8);

namespace {
pthread_mutex_t* Native(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }
}  // namespace

CriticalSection::CriticalSection() {
  pthread_mutexattr_t attributes;
  int rc = pthread_mutexattr_init(&attributes);
  if (rc == 0) {
    rc = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(Native(storage_), &attributes);
    // The mutex does not depend on the attributes once it is initialised, so they are released
    // whether or not that succeeded.
    pthread_mutexattr_destroy(&attributes);
  }
  // The pthread calls return their error instead of setting errno. Throwing here also keeps the
  // destructor from running on a mutex that was never made.
  if (rc != 0) throw LastError(static_cast<std::uint32_t>(rc), "InitializeCriticalSectionAndSpinCount");
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(Native(storage_)); }

void CriticalSection::Enter() { pthread_mutex_lock(Native(storage_)); }

void CriticalSection::Leave() { pthread_mutex_unlock(Native(storage_)); }

}  // namespace tavro
