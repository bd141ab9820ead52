// Interfaces of the platform stand-in: IUnknown, IDispatch and IClassFactory with their IIDs.
#pragma once

#include "platform/oleauto.h"
#include "platform/types.h"

// Type information of an interface; only passed through by pointer here.
struct ITypeInfo;
inline constexpr IID IID_ITypeInfo = {
    0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A type library; only passed through by pointer here.
struct ITypeLib;
inline constexpr IID IID_ITypeLib = {
    0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Identity and lifetime of every object. Slots: 0 QueryInterface, 1 AddRef, 2 Release.
// No virtual destructor: an object is destroyed by its own Release, never through the interface.
struct IUnknown {
    // Gives the interface riid of the object with one reference taken; E_NOINTERFACE
    // (and *ppvObject null) when the object lacks it, E_POINTER for a null ppvObject.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    // Adds a reference; returns the new count (for diagnostics only).
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    // Drops a reference, destroying the object at 0; returns the new count.
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Member identifiers of late-bound calls.
typedef LONG DISPID;
typedef DISPID MEMBERID;
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)
#define DISPID_CONSTRUCTOR (-6)
#define DISPID_DESTRUCTOR (-7)
#define DISPID_COLLECT (-8)

// Kinds of a late-bound call (Invoke's wFlags).
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

// Locales.
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_NEUTRAL 0x0000u

// Arguments of a late-bound call, last argument first in rgvarg.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// What a late-bound call reports when it returns DISP_E_EXCEPTION.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};
typedef EXCEPINFO* LPEXCEPINFO;

// Late-bound access. Slots after IUnknown's: 3 GetTypeInfoCount, 4 GetTypeInfo,
// 5 GetIDsOfNames, 6 Invoke.
struct IDispatch : public IUnknown {
    // 1 when the object gives type information, else 0.
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    // The object's type information (iTInfo 0) with one reference taken.
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    // Maps a member name and its parameter names to DISPIDs.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                    LCID lcid, DISPID* rgDispId) = 0;
    // Calls member dispIdMember with the given arguments.
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid,
                                             WORD wFlags, DISPPARAMS* pDispParams,
                                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                             UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;
inline constexpr IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The class object that makes instances. Slots after IUnknown's: 3 CreateInstance,
// 4 LockServer.
struct IClassFactory : public IUnknown {
    // A new instance queried for riid; pUnkOuter is the controlling object when aggregated.
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                     void** ppvObject) = 0;
    // TRUE keeps the module loaded until a matching FALSE.
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
typedef IClassFactory* LPCLASSFACTORY;
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

static_assert(sizeof(DISPID) == 4 && sizeof(LCID) == 4, "dispatch scalar widths");
static_assert(sizeof(IUnknown) == sizeof(void*), "an interface is one slot-table pointer");
static_assert(sizeof(IDispatch) == sizeof(void*) && sizeof(IClassFactory) == sizeof(void*),
              "an interface is one slot-table pointer");
