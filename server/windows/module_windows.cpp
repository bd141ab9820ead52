// The module's entry points on Windows: the class object of ZqData and the lock count.
#include "automation/zq_data_object.h"

void ZqReleaseTypeInfo();

namespace {

// {4323B040-50E2-4F19-A4F5-BFB7653C8B95}
const CLSID CLSID_ZqData = {
    0x4323b040, 0x50e2, 0x4f19, {0xa4, 0xf5, 0xbf, 0xb7, 0x65, 0x3c, 0x8b, 0x95}};

// The one class object, cached for the module's lifetime. It keeps the module locked while
// somebody outside holds a reference to it.
class CZqDataFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        LONG n = InterlockedIncrement(&m_refs);
        if (n == 2) ZqModuleLock();
        return ULONG(n);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 1) ZqModuleUnlock();
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        return CZqData::CreateInstance(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        if (fLock)
            ZqModuleLock();
        else
            ZqModuleUnlock();
        return S_OK;
    }

private:
    LONG m_refs = 1; // the module's own reference
};

CZqDataFactory g_factory;

} // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_ZqData)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return ZqModuleLockCount() == 0 ? S_OK : S_FALSE; }

// The module never writes the registry: an installer applies the registry scripts.
HRESULT STDAPICALLTYPE DllRegisterServer() { return E_NOTIMPL; }
HRESULT STDAPICALLTYPE DllUnregisterServer() { return E_NOTIMPL; }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // Unloaded by FreeLibrary (not at process exit): drop the cached type information.
    if (reason == DLL_PROCESS_DETACH && !reserved) ZqReleaseTypeInfo();
    return TRUE;
}

} // extern "C"
