#include "foundation/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace tavro {

void NameCurrentThread(const char* name) noexcept {
  char kept[16] = {};
  std::strncpy(kept, name, sizeof kept - 1);
  (void)pthread_setname_np(pthread_self(), kept);
}

}  // namespace tavro
