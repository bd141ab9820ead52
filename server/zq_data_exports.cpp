// The module's entry points, with C linkage: the only symbols the module exports.
#include "server/zq_data_module.h"

#if defined(_WIN32)
#define ZQ_DLL_EXPORT extern "C" // the module definition file names the exports
#else
#define ZQ_DLL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ZQ_DLL_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return g_zqModule.GetClassObject(rclsid, riid, ppv);
}

ZQ_DLL_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_zqModule.DllCanUnloadNow(); }

// Registration is the installer's: the module writes no registry. One function serves both.
ZQ_DLL_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() { return E_NOTIMPL; }
#if defined(_WIN32)
ZQ_DLL_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() { return DllRegisterServer(); }
#else
ZQ_DLL_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer()
    __attribute__((alias("DllRegisterServer")));
#endif
