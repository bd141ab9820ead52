// The module's type information on Windows: the type library embedded in the module file as
// resource 1, loaded through the platform.
#include <string>

#include "server/zq_data_module.h"

namespace {

// The full path of the module that holds this code, however long: the buffer grows until
// the name fits. Empty when the platform cannot say.
std::wstring ModuleFile() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFile), &module))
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

} // namespace

HRESULT ZqLoadTypeInfo(REFIID riid, ITypeInfo** ppTInfo) {
    *ppTInfo = nullptr;
    std::wstring path = ModuleFile();
    if (path.empty()) return E_FAIL;
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
    if (FAILED(hr)) {
        // This code linked into a program rather than the module: the registered library.
        hr = LoadRegTypeLib(LIBID_zq_dataLib, 1, 0, 0x409, &lib);
        if (FAILED(hr)) return hr;
    }
    hr = lib->GetTypeInfoOfGuid(riid, ppTInfo);
    lib->Release();
    return hr;
}
