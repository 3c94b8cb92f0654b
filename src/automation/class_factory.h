#pragma once
// The class factory of one creatable class. A factory is made on the first request for its
// class and kept for the module's life; while a client holds a reference to it, it counts
// towards the module's lock count.
#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace tavro {

class ClassFactory final : public IClassFactory {
 public:
  // Makes an unbound object of the class and queries it for `riid`.
  using Creator = HRESULT (*)(REFIID riid, void** object) noexcept;

  explicit ClassFactory(Creator create) : create_(create) {}
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  Creator create_;
  std::atomic<ULONG> clientReferences_{0};
};

}  // namespace tavro
