// A host of the component module as a script engine is one: load the module by path, get
// the class object from DllGetClassObject, and drive objects by member name through
// IDispatch alone (GetIDsOfNames, then Invoke). Nothing is registered.
// Usage: script_host [path of zq_data.so]
#include <dlfcn.h>

#include <cstdio>
#include <initializer_list>

#include "platform/platform.h"
#include "server/zq_data_ids.h"

#ifndef ZQ_DATA_MODULE
#define ZQ_DATA_MODULE "zq_data.so"
#endif

namespace {

typedef HRESULT(STDAPICALLTYPE* get_class_object_fn)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* can_unload_fn)();

// A variant that clears itself.
struct Var : VARIANT {
    Var() { VariantInit(this); }
    explicit Var(const char16_t* text) : Var() {
        vt = VT_BSTR;
        bstrVal = SysAllocString(text);
    }
    explicit Var(LONG number) : Var() {
        vt = VT_I4;
        lVal = number;
    }
    explicit Var(IDispatch* object) : Var() {
        vt = VT_DISPATCH;
        pdispVal = object;
        object->AddRef();
    }
    ~Var() { VariantClear(this); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

// Calls obj's member name as a script would. args in the order a script writes them; for a
// property put the last one is the new value.
HRESULT Call(IDispatch* obj, const char16_t* name, WORD kind,
             std::initializer_list<const VARIANT*> args, VARIANT* result = nullptr) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    if (FAILED(hr)) return hr;
    VARIANTARG reversed[4]; // Invoke takes the arguments last first
    if (args.size() > 4) return E_INVALIDARG;
    UINT count = 0;
    for (const VARIANT* arg : args) reversed[args.size() - 1 - count++] = *arg;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {reversed, nullptr, count, 0};
    if (kind == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    EXCEPINFO info = {};
    UINT bad_arg = 0;
    return obj->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, &info,
                       &bad_arg);
}

// A new object from the class object, as its IDispatch (the default interface, IZqData).
IDispatch* Create(IClassFactory* factory) {
    IDispatch* obj = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&obj))))
        return nullptr;
    return obj;
}

// The IDispatch of the object's coding interface, IZqSelfCoding.
IDispatch* Coding(IDispatch* obj) {
    IDispatch* coding = nullptr;
    obj->QueryInterface(IID_IZqSelfCoding, reinterpret_cast<void**>(&coding));
    return coding;
}

bool Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) std::printf("%s failed: 0x%08x\n", what, unsigned(hr));
    return SUCCEEDED(hr);
}

// An [out] argument: a reference to the caller's variable.
struct OutArg : VARIANT {
    explicit OutArg(SAFEARRAY** array) {
        vt = VT_BYREF | VT_ARRAY | VT_UI1;
        pparray = array;
    }
    explicit OutArg(ULONG* number) {
        vt = VT_BYREF | VT_UI4;
        pulVal = number;
    }
};

// Builds a map by name, encodes it as JSON through IZqSelfCoding, decodes the bytes into a
// second object and compares the two.
bool Run(IClassFactory* factory) {
    IDispatch* obj = Create(factory);
    IDispatch* copy = Create(factory);
    IDispatch* obj_coding = obj ? Coding(obj) : nullptr;
    IDispatch* copy_coding = copy ? Coding(copy) : nullptr;
    bool ok = obj_coding && copy_coding;
    SAFEARRAY* bytes = nullptr;
    if (ok) {
        // obj.Map("name") = "abc": obj.Map("port") = 8080: obj.Format = 3 (JSON)
        Var name(u"name"), abc(u"abc"), port(u"port"), number(LONG(8080)), json(LONG(3));
        ok =
            Check(Call(obj, u"Map", DISPATCH_PROPERTYPUT, {&name, &abc}), "obj.Map(\"name\")") &&
            Check(Call(obj, u"Map", DISPATCH_PROPERTYPUT, {&port, &number}), "obj.Map(\"port\")") &&
            Check(Call(obj, u"Format", DISPATCH_PROPERTYPUT, {&json}), "obj.Format") &&
            Check(Call(copy, u"Format", DISPATCH_PROPERTYPUT, {&json}), "copy.Format");
    }
    if (ok) {
        Var size;
        ok = Check(Call(obj, u"Size", DISPATCH_PROPERTYGET, {}, &size), "obj.Size");
        if (ok) std::printf("obj.Size = %lu\n", static_cast<unsigned long>(size.ulVal));
    }
    if (ok) {
        // obj.Encode bytes
        OutArg out(&bytes);
        ok = Check(Call(obj_coding, u"Encode", DISPATCH_METHOD, {&out}), "obj.Encode");
    }
    if (ok) {
        void* data = nullptr;
        LONG upper = -1;
        SafeArrayGetUBound(bytes, 1, &upper);
        SafeArrayAccessData(bytes, &data);
        std::printf("obj.Encode bytes: %.*s\n", int(upper + 1), static_cast<const char*>(data));
        SafeArrayUnaccessData(bytes);
    }
    if (ok) {
        // copy.Decode2 bytes, used: copy.IsEqual(obj)
        VARIANT in; // the array stays ours
        VariantInit(&in);
        in.vt = VT_ARRAY | VT_UI1;
        in.parray = bytes;
        Var equal, other(obj);
        ULONG used = 0;
        OutArg used_out(&used);
        ok = Check(Call(copy_coding, u"Decode2", DISPATCH_METHOD, {&in, &used_out}),
                   "copy.Decode2") &&
             Check(Call(copy, u"IsEqual", DISPATCH_METHOD, {&other}, &equal), "copy.IsEqual");
        if (ok) {
            std::printf("copy.Decode2 used %lu bytes; copy.IsEqual(obj) = %s\n",
                        static_cast<unsigned long>(used),
                        equal.boolVal == VARIANT_TRUE ? "True" : "False");
            ok = equal.vt == VT_BOOL && equal.boolVal == VARIANT_TRUE;
        }
    }
    if (bytes) SafeArrayDestroy(bytes);
    for (IDispatch* p : {copy_coding, obj_coding, copy, obj})
        if (p) p->Release();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : ZQ_DATA_MODULE;
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::printf("cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    auto get_class_object =
        reinterpret_cast<get_class_object_fn>(dlsym(module, "DllGetClassObject"));
    auto can_unload = reinterpret_cast<can_unload_fn>(dlsym(module, "DllCanUnloadNow"));
    if (!get_class_object || !can_unload) {
        std::printf("%s is not a component module\n", path);
        return 1;
    }

    IClassFactory* factory = nullptr;
    bool ok =
        Check(get_class_object(CLSID_ZqData, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              "DllGetClassObject");
    if (ok) {
        ok = Run(factory);
        factory->Release();
    }
    HRESULT unload = can_unload();
    std::printf("DllCanUnloadNow = %s\n", unload == S_OK ? "S_OK" : "S_FALSE");
    ok = ok && unload == S_OK;
    dlclose(module);
    return ok ? 0 : 1;
}
