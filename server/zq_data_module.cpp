// The module object, its object map with the class ZqData, the cached class object and the
// module lock count.
#include "server/zq_data_module.h"

#include <new>
#include <vector>

#include "automation/conversions.h"
#include "automation/zq_data_object.h"
#include "server/zq_data_resources.h"

namespace {

// ---- the class object ----

// A new CZqData, aggregated in pUnkOuter when given.
HRESULT CreateZqDataInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return pUnkOuter ? CZqData::CreateAggregated(pUnkOuter, riid, ppv)
                     : CZqData::CreateInstance(riid, ppv);
}

// The class object of ZqData, cached in its map entry. Its reference count is guarded by a
// critical section, as several apartments share it; the entry's own reference does not lock
// the module, every further one does.
class CZqDataClassFactory final : public IClassFactory {
public:
    CZqDataClassFactory() { InitializeCriticalSection(&m_csCached); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        EnterCriticalSection(&m_csCached);
        LONG count = InterlockedIncrement(&m_dwRef);
        if (count == 2) g_zqModule.Lock();
        LeaveCriticalSection(&m_csCached);
        return ULONG(count);
    }

    ULONG STDMETHODCALLTYPE Release() override {
        EnterCriticalSection(&m_csCached);
        LONG count = InterlockedDecrement(&m_dwRef);
        if (count == 1) g_zqModule.Unlock();
        LeaveCriticalSection(&m_csCached);
        if (count == 0) delete this;
        return ULONG(count);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return CreateZqDataInstance(pUnkOuter, riid, ppvObject);
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        if (fLock)
            g_zqModule.Lock();
        else
            g_zqModule.Unlock();
        return S_OK;
    }

private:
    ~CZqDataClassFactory() { DeleteCriticalSection(&m_csCached); }

    LONG volatile m_dwRef = 1; // the map entry's reference
    CRITICAL_SECTION m_csCached;
};

HRESULT CreateZqDataClassObject(IUnknown** ppUnk) {
    *ppUnk = new (std::nothrow) CZqDataClassFactory();
    return *ppUnk ? S_OK : E_OUTOFMEMORY;
}

void ZqDataObjectMain(bool) {}

// ---- the object map ----

ZqObjectMapEntry g_objectMap[] = {
    {&CLSID_ZqData,
     102,
     &CreateZqDataClassObject,
     &CreateZqDataInstance,
     {nullptr},
     &ZqDataObjectMain},
};

// The interfaces whose type information the module keeps, in the order of m_typeInfo.
const IID* const g_typeInfoIids[] = {&IID_IZqData, &IID_IZqSelfCoding};

// The handle of this module.
HMODULE ThisModule() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
#else
    return reinterpret_cast<HMODULE>(&ThisModule); // any address inside the module names it
#endif
}

// The full path of this module as UTF-8, however long.
bool ModulePath(std::string& path) {
    std::vector<WCHAR> buf(512);
    for (;;) {
        DWORD n = GetModuleFileNameW(ThisModule(), buf.data(), DWORD(buf.size()));
        if (n == 0) return false;
        if (n < buf.size()) {
            wide_to_utf8(buf.data(), n, path);
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace

Czq_dataModule g_zqModule;

Czq_dataModule::Czq_dataModule() {
    InitializeCriticalSection(&m_csStaticDataInit);
    for (ZqObjectMapEntry& e : g_objectMap) e.objectMain(true);
}

Czq_dataModule::~Czq_dataModule() {
    for (ZqObjectMapEntry& e : g_objectMap) {
        e.objectMain(false);
        if (IUnknown* cf = e.cachedClassObject.exchange(nullptr)) cf->Release();
    }
    for (auto& ti : m_typeInfo)
        if (ITypeInfo* p = ti.exchange(nullptr)) p->Release();
    DeleteCriticalSection(&m_csStaticDataInit);
}

HRESULT Czq_dataModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (ZqObjectMapEntry& e : g_objectMap) {
        if (*e.pclsid != rclsid) continue;
        IUnknown* cf = e.cachedClassObject.load(std::memory_order_acquire);
        if (!cf) {
            EnterCriticalSection(&m_csStaticDataInit);
            cf = e.cachedClassObject.load(std::memory_order_relaxed);
            HRESULT hr = S_OK;
            if (!cf) {
                hr = e.createClassObject(&cf);
                if (SUCCEEDED(hr)) e.cachedClassObject.store(cf, std::memory_order_release);
            }
            LeaveCriticalSection(&m_csStaticDataInit);
            if (FAILED(hr)) return hr;
        }
        return cf->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT Czq_dataModule::GetTypeInfo(REFIID riid, ITypeInfo** ppTInfo) {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    for (size_t i = 0; i < std::size(g_typeInfoIids); ++i) {
        if (*g_typeInfoIids[i] != riid) continue;
        ITypeInfo* ti = m_typeInfo[i].load(std::memory_order_acquire);
        if (!ti) {
            EnterCriticalSection(&m_csStaticDataInit);
            ti = m_typeInfo[i].load(std::memory_order_relaxed);
            HRESULT hr = S_OK;
            if (!ti) {
                hr = ZqLoadTypeInfo(riid, &ti);
                if (SUCCEEDED(hr)) m_typeInfo[i].store(ti, std::memory_order_release);
            }
            LeaveCriticalSection(&m_csStaticDataInit);
            if (FAILED(hr)) return hr;
        }
        ti->AddRef();
        *ppTInfo = ti;
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT Czq_dataModule::GetRegistryScript(UINT id, std::string& script) const {
    const ZqResource* r = ZqFindResource(id, "REGISTRY");
    if (!r) return E_INVALIDARG;
    return ZqGuardedCall([&]() -> HRESULT {
        std::string module;
        if (!ModulePath(module)) return E_FAIL;
        const std::string text(r->data, r->size);
        script.clear();
        // %NAME% is replaced; %% stands for one %.
        for (size_t i = 0; i < text.size(); ++i) {
            size_t end = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
            if (end == std::string::npos) {
                script += text[i];
                continue;
            }
            std::string name = text.substr(i + 1, end - i - 1);
            if (name == "MODULE")
                script += module;
            else if (name == "APPID")
                script += m_szAppId;
            else if (name.empty())
                script += '%';
            else
                script += text.substr(i, end - i + 1);
            i = end;
        }
        return S_OK;
    });
}

// ---- what the automation object asks of its module ----

void ZqModuleLock() { g_zqModule.Lock(); }
void ZqModuleUnlock() { g_zqModule.Unlock(); }
LONG ZqModuleLockCount() { return g_zqModule.GetLockCount(); }

HRESULT ZqGetTypeInfo(REFIID riid, ITypeInfo** ppTInfo) {
    return g_zqModule.GetTypeInfo(riid, ppTInfo);
}
