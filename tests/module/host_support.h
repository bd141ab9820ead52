// A host of the component module as a foreign program sees it: the module loaded by path, its
// entry points, and the calls a script host makes by name. Links nothing of the component.
#pragma once

#if defined(_WIN32)
#include <direct.h>
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server/zq_data_ids.h"
#include "tests/com_ref.h"

// Skips a test that spells out how the platform stand-in dispatches and describes types;
// on Windows the platform's own type library services answer, by rules of their own.
#if defined(_WIN32)
#define ZQ_STAND_IN_DISPATCH_ONLY()                                                                \
    GTEST_SKIP() << "spells out the stand-in's dispatch; here the platform's own answers"
#else
#define ZQ_STAND_IN_DISPATCH_ONLY() (void)0
#endif

// What a late-bound caller gets back for a member's own result: the stand-in passes it on; the
// platform's own Invoke reports a failure as DISP_E_EXCEPTION (the HRESULT goes into the
// EXCEPINFO) and any success as S_OK.
inline HRESULT ThroughDispatch(HRESULT member) {
#if defined(_WIN32)
    return FAILED(member) ? DISP_E_EXCEPTION : S_OK;
#else
    return member;
#endif
}

#if defined(_WIN32)
// What the tests ask of the loader and the file system, in Windows' terms.
inline const char* dlerror() { return "LoadLibrary failed"; }
inline int mkdir(const char* path, int) { return _mkdir(path); }
#endif

namespace zq::host {

// Wide text is written as char16_t literals; OLECHAR is wchar_t on Windows, of the same width.
inline LPOLESTR Name(const char16_t* s) {
    return const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(s));
}

// The module, loaded by path (dlopen, or LoadLibrary on Windows) and unloaded at the end of
// the scope.
class Module {
public:
    explicit Module(const std::string& path) : m_handle(Open(path)) {
        if (!m_handle) return;
        GetClassObject = reinterpret_cast<GetClassObjectFn>(Symbol("DllGetClassObject"));
        CanUnloadNow = reinterpret_cast<PlainFn>(Symbol("DllCanUnloadNow"));
        RegisterServer = reinterpret_cast<PlainFn>(Symbol("DllRegisterServer"));
        UnregisterServer = reinterpret_cast<PlainFn>(Symbol("DllUnregisterServer"));
    }
    ~Module() {
#if defined(_WIN32)
        if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
#else
        if (m_handle) dlclose(m_handle);
#endif
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool Loaded() const { return m_handle && GetClassObject && CanUnloadNow; }
    void* Symbol(const char* name) const {
#if defined(_WIN32)
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
#else
        return dlsym(m_handle, name);
#endif
    }

    // The class factory of ZqData, held once.
    IClassFactory* Factory() const {
        void* p = nullptr;
        EXPECT_EQ(GetClassObject(CLSID_ZqData, IID_IClassFactory, &p), S_OK);
        return static_cast<IClassFactory*>(p);
    }

    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using PlainFn = HRESULT(STDAPICALLTYPE*)();
    GetClassObjectFn GetClassObject = nullptr;
    PlainFn CanUnloadNow = nullptr;
    PlainFn RegisterServer = nullptr;
    PlainFn UnregisterServer = nullptr;

private:
    static void* Open(const std::string& path) {
#if defined(_WIN32)
        return LoadLibraryA(path.c_str());
#else
        return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }

    void* m_handle;
};

// The built module's path.
inline std::string ModulePath() { return ZQ_MODULE_PATH; }

inline VARIANT I4(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

inline VARIANT Text(const char16_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(s));
    return v;
}

inline VARIANT Of(VARTYPE vt, void* ref) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.byref = ref;
    return v;
}

inline std::u16string Wide(BSTR b) {
    return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b))
             : std::u16string();
}

// The DISPID of a member name; DISPID_UNKNOWN when unknown.
inline DISPID IdOf(IDispatch* d, const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name))};
    d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// One late-bound call as a script host makes it: the member by name, the arguments in their
// natural order (given over to the call and cleared after it), reversed into DISPPARAMS, and
// the value of a put named DISPID_PROPERTYPUT.
struct Call {
    HRESULT hr = E_FAIL;
    UINT argErr = UINT(-1);
    EXCEPINFO excep = {};
    Var result;
};

inline void Invoke(Call& call, IDispatch* d, const char16_t* name, WORD flags,
                   std::initializer_list<VARIANT> args) {
    std::vector<VARIANT> rev(args.begin(), args.end());
    std::reverse(rev.begin(), rev.end());
    DISPID put = DISPID_PROPERTYPUT;
    bool is_put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS dp = {rev.data(), is_put ? &put : nullptr, UINT(rev.size()), is_put ? 1u : 0u};
    call.hr = d->Invoke(IdOf(d, name), IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, &call.result.v,
                        &call.excep, &call.argErr);
    for (VARIANT& v : rev)
        if (!(v.vt & VT_BYREF)) VariantClear(&v);
}

// Property get or method call by name; the result or a failure's HRESULT.
inline HRESULT Get(IDispatch* d, const char16_t* name, std::initializer_list<VARIANT> args,
                   VARIANT* result = nullptr) {
    Call c;
    Invoke(c, d, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args);
    if (result && SUCCEEDED(c.hr)) {
        *result = c.result.v;
        VariantInit(&c.result.v);
    }
    return c.hr;
}

inline HRESULT Put(IDispatch* d, const char16_t* name, std::initializer_list<VARIANT> args) {
    Call c;
    Invoke(c, d, name, DISPATCH_PROPERTYPUT, args);
    return c.hr;
}

// An outer object that aggregates one inner object and counts its own references.
struct Outer : IUnknown {
    ULONG refs = 1;
    IUnknown* inner = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// A new object from the class object, as an interface of riid.
template <class T> Ref<T> NewObject(IClassFactory* cf, REFIID riid) {
    Ref<T> obj;
    EXPECT_EQ(cf->CreateInstance(nullptr, riid, obj.put_void()), S_OK);
    return obj;
}

} // namespace zq::host
