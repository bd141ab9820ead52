// The late-bound half of IZqData and IZqSelfCoding on Windows: served from the type library
// embedded in the module file, through the platform's ITypeInfo.
#include <mutex>
#include <string>

#include "automation/zq_data_object.h"

namespace {

// {DD8C87C4-B681-4D5C-9EC3-ACB13124C6FB}: zq_dataLib 1.0.
const GUID LIBID_zq_dataLib = {
    0xdd8c87c4, 0xb681, 0x4d5c, {0x9e, 0xc3, 0xac, 0xb1, 0x31, 0x24, 0xc6, 0xfb}};

std::mutex g_typeInfoLock;
ITypeInfo* g_typeInfo[2] = {nullptr, nullptr}; // IZqData, IZqSelfCoding

// The full path of the module that holds this code, however long: the buffer grows until
// the name fits. Empty when the platform cannot say.
std::wstring ModulePath() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModulePath), &module))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD got = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
        if (got == 0) return {};
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        if (path.size() >= 32768) return {}; // longer than any path the platform takes
        path.resize(path.size() * 2);
    }
}

// The type information of one interface, loaded from the module's own type library on first
// use and kept until the module unloads.
HRESULT TypeInfoFor(int which, REFIID iid, ITypeInfo** out) {
    std::lock_guard<std::mutex> hold(g_typeInfoLock);
    if (!g_typeInfo[which]) {
        std::wstring path = ModulePath();
        if (path.empty()) return E_FAIL;
        ITypeLib* lib = nullptr;
        HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
        if (FAILED(hr)) {
            // Not in this file (a program that links the object in): the registered library.
            hr = LoadRegTypeLib(LIBID_zq_dataLib, 1, 0, 0x409, &lib);
            if (FAILED(hr)) return hr;
        }
        hr = lib->GetTypeInfoOfGuid(iid, &g_typeInfo[which]);
        lib->Release();
        if (FAILED(hr)) return hr;
    }
    *out = g_typeInfo[which];
    return S_OK;
}

template <class Itf> struct Which;
template <> struct Which<IZqData> {
    static constexpr int index = 0;
    static const IID& iid() { return IID_IZqData; }
};
template <> struct Which<IZqSelfCoding> {
    static constexpr int index = 1;
    static const IID& iid() { return IID_IZqSelfCoding; }
};

} // namespace

// Releases the cached type information; the module calls it when it is unloaded.
void ZqReleaseTypeInfo() {
    std::lock_guard<std::mutex> hold(g_typeInfoLock);
    for (ITypeInfo*& info : g_typeInfo) {
        if (info) info->Release();
        info = nullptr;
    }
}

template <class Itf> HRESULT CZqDualPart<Itf>::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

template <class Itf> HRESULT CZqDualPart<Itf>::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    ITypeInfo* info = nullptr;
    HRESULT hr = TypeInfoFor(Which<Itf>::index, Which<Itf>::iid(), &info);
    if (FAILED(hr)) return hr;
    info->AddRef();
    *ppTInfo = info;
    return S_OK;
}

template <class Itf>
HRESULT CZqDualPart<Itf>::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                        DISPID* rgDispId) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = TypeInfoFor(Which<Itf>::index, Which<Itf>::iid(), &info);
    if (FAILED(hr)) return hr;
    return info->GetIDsOfNames(rgszNames, cNames, rgDispId);
}

template <class Itf>
HRESULT CZqDualPart<Itf>::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                 DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                 EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = TypeInfoFor(Which<Itf>::index, Which<Itf>::iid(), &info);
    if (FAILED(hr)) return hr;
    return info->Invoke(static_cast<Itf*>(this), dispIdMember, wFlags, pDispParams, pVarResult,
                        pExcepInfo, puArgErr);
}

template class CZqDualPart<IZqData>;
template class CZqDualPart<IZqSelfCoding>;
