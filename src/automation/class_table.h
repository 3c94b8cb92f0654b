#pragma once
// The component's class table, in the order registration, unregistration and class lookup walk
// it: each class with its CLSID, the number of its registry script and, for the classes clients
// may create, the creator its class factory uses.
#include <windows.h>

#include <span>

#include "automation/class_factory.h"

namespace tavro {

struct ClassEntry {
  const CLSID* clsid;
  UINT registryScript;
  ClassFactory::Creator create;  // null: registered, but no class factory
};

std::span<const ClassEntry> ClassTable() noexcept;

// The class object of DllGetClassObject: the factory of the class, made on first request.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) noexcept;

// Drops the class factories; called when the module is unloaded.
void ReleaseClassFactories() noexcept;

}  // namespace tavro
