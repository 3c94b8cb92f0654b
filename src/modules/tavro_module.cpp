/*
 * Defines the virtual destructor through which a module is deleted by its base pointer.
 */
#include "modules/tavro_module.h"

namespace tavro {

TavroModule::~TavroModule() = default;

}  // namespace tavro
