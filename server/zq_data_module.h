// The module object Czq_dataModule: the lock count, the object map with its cached class
// object, the cached type information and the registry scripts.
#pragma once

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "server/zq_data_ids.h"

// One entry of the object map: a creatable class.
struct ZqObjectMapEntry {
    const CLSID* pclsid;
    UINT registryScript; // resource id of the class registration
    // A new class object with one reference, the one the entry keeps.
    HRESULT (*createClassObject)(IUnknown** ppUnk);
    // A new instance, aggregated when pUnkOuter is given.
    HRESULT (*createInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppv);
    // The class object made on first request and kept for the module's lifetime.
    std::atomic<IUnknown*> cachedClassObject;
    // Start (true) and shutdown (false) notification.
    void (*objectMain)(bool starting);
};

class Czq_dataModule {
public:
    // The AppID string, in braces.
    static constexpr const char* m_szAppId = "{E1D56DDF-05D6-437E-B3B2-988B03840E8D}";
    // The module's type library.
    static constexpr const GUID& m_libid = LIBID_zq_dataLib;

    Czq_dataModule();
    // Module termination: the cached class objects and type information are released.
    ~Czq_dataModule();
    Czq_dataModule(const Czq_dataModule&) = delete;
    Czq_dataModule& operator=(const Czq_dataModule&) = delete;

    // The lock count: live objects, unmatched LockServer(TRUE), class objects held outside.
    LONG Lock() { return InterlockedIncrement(&m_nLockCnt); }
    LONG Unlock() { return InterlockedDecrement(&m_nLockCnt); }
    LONG GetLockCount() const { return InterlockedCompareExchange(&m_nLockCnt, 0, 0); }

    // The class object of rclsid, created and cached on first request, queried for riid.
    // CLASS_E_CLASSNOTAVAILABLE for a class the map lacks.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
    // S_OK when the lock count is 0, else S_FALSE.
    HRESULT DllCanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }
    // The type information of one of the library's interfaces (one reference), loaded on
    // first use and kept until the module unloads.
    HRESULT GetTypeInfo(REFIID riid, ITypeInfo** ppTInfo);
    // A registry script (101 the AppID, 102 the class) with %MODULE% and %APPID% replaced.
    // E_INVALIDARG for another id, E_FAIL when the module's path cannot be read.
    HRESULT GetRegistryScript(UINT id, std::string& script) const;

private:
    mutable LONG volatile m_nLockCnt = 0; // read with an interlocked operation too
    CRITICAL_SECTION m_csStaticDataInit;  // guards the lazy creation of shared data
    std::atomic<ITypeInfo*> m_typeInfo[2] = {};
};

// The module of this library.
extern Czq_dataModule g_zqModule;

// The platform's loader of the module's type information (one reference).
HRESULT ZqLoadTypeInfo(REFIID riid, ITypeInfo** ppTInfo);
