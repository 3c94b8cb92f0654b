#include "foundation/thread_name.h"

namespace tavro {

void NameCurrentThread(const char*) noexcept {}

}  // namespace tavro
