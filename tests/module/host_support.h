// A host of the component module as a foreign program sees it: the module loaded by path, its
// entry points, and the calls a script host makes by name. Links nothing of the component.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "server/zq_data_ids.h"

namespace zq::host {

// The module, loaded with dlopen and closed at the end of the scope.
class Module {
public:
    explicit Module(const std::string& path)
        : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!m_handle) return;
        GetClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(m_handle, "DllGetClassObject"));
        CanUnloadNow = reinterpret_cast<PlainFn>(dlsym(m_handle, "DllCanUnloadNow"));
        RegisterServer = reinterpret_cast<PlainFn>(dlsym(m_handle, "DllRegisterServer"));
        UnregisterServer = reinterpret_cast<PlainFn>(dlsym(m_handle, "DllUnregisterServer"));
    }
    ~Module() {
        if (m_handle) dlclose(m_handle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool Loaded() const { return m_handle && GetClassObject && CanUnloadNow; }
    void* Symbol(const char* name) const { return dlsym(m_handle, name); }

    // The class factory of ZqData, held once.
    IClassFactory* Factory() const {
        void* p = nullptr;
        EXPECT_EQ(GetClassObject(CLSID_ZqData, IID_IClassFactory, &p), S_OK);
        return static_cast<IClassFactory*>(p);
    }

    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    using PlainFn = HRESULT (*)();
    GetClassObjectFn GetClassObject = nullptr;
    PlainFn CanUnloadNow = nullptr;
    PlainFn RegisterServer = nullptr;
    PlainFn UnregisterServer = nullptr;

private:
    void* m_handle;
};

// The built module's path.
inline std::string ModulePath() { return ZQ_MODULE_PATH; }

// Holds one reference to an interface.
template <class T> class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : m_p(p) {}
    Ref(Ref&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    void** put() {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }
    T** put_typed() {
        Reset();
        return &m_p;
    }

private:
    T* m_p = nullptr;
};

// A variant cleared at the end of its scope.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(&v); }
};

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
    v.bstrVal = SysAllocString(s);
    return v;
}

inline VARIANT Of(VARTYPE vt, void* ref) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.byref = ref;
    return v;
}

inline std::u16string Wide(BSTR b) { return std::u16string(b, SysStringLen(b)); }

// The DISPID of a member name; DISPID_UNKNOWN when unknown.
inline DISPID IdOf(IDispatch* d, const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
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
    EXPECT_EQ(cf->CreateInstance(nullptr, riid, obj.put()), S_OK);
    return obj;
}

} // namespace zq::host
