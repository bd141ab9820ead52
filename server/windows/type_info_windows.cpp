// The module's type information on Windows: the type library embedded in the module file as
// resource 1 of type TYPELIB, loaded through the platform.
#include <string>

#include "server/zq_data_module.h"

namespace {

HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// The full path of the module, however long: the buffer grows until the name fits. The
// platform's type library loader takes no path of MAX_PATH or more, so a longer one is given
// in its short form where the file system has one. Empty when the platform cannot say.
std::wstring ModuleFile(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD got = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
        if (got == 0) return {};
        if (got < path.size()) {
            path.resize(got);
            break;
        }
        if (path.size() >= 32768) return {}; // longer than any path the platform takes
        path.resize(path.size() * 2);
    }
    if (path.size() >= MAX_PATH) {
        std::wstring shorter(path.size() + 1, L'\0');
        DWORD got = GetShortPathNameW(path.c_str(), shorter.data(), DWORD(shorter.size()));
        if (got > 0 && got < shorter.size()) {
            shorter.resize(got);
            path = shorter;
        }
    }
    return path;
}

} // namespace

HRESULT ZqLoadTypeInfo(REFIID riid, ITypeInfo** ppTInfo) {
    *ppTInfo = nullptr;
    HMODULE module = ThisModule();
    if (!module) return E_FAIL;
    ITypeLib* lib = nullptr;
    HRESULT hr;
    if (FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB")) {
        std::wstring path = ModuleFile(module);
        if (path.empty()) return E_FAIL;
        hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
    } else {
        // This code linked into a program of its own, without the module's resources.
        hr = LoadRegTypeLib(LIBID_zq_dataLib, 1, 0, 0x409, &lib);
    }
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(riid, ppTInfo);
    lib->Release();
    return hr;
}
