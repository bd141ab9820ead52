// Base types of the platform stand-in: integer widths, HRESULT and its codes, GUIDs.
#pragma once

#include <cstdint>
#include <cstring>

// Marks a function exported from the platform library.
#if defined(ZQ_PLATFORM_BUILDING)
#define ZQ_PLATFORM_API __attribute__((visibility("default")))
#else
#define ZQ_PLATFORM_API
#endif

// The platform's calling convention for interface methods and API functions (the default here).
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI

// Declaring and defining interface methods.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t BOOL;
typedef int8_t CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef float FLOAT;
typedef double DOUBLE;
typedef void* PVOID;
typedef void* LPVOID;
typedef BOOL* LPBOOL;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef char16_t WCHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const char* LPCCH;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* LPCWCH;
typedef DWORD LCID;

#define TRUE 1
#define FALSE 0

// HRESULT: bit 31 severity, bits 16-26 facility, bits 0-15 code.
typedef int32_t HRESULT;
typedef int32_t SCODE;

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) (static_cast<HRESULT>(hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) ((static_cast<HRESULT>(hr) >> 16) & 0x1FFF)
#define HRESULT_SEVERITY(hr) ((static_cast<HRESULT>(hr) >> 31) & 0x1)
#define FACILITY_WIN32 7
// An HRESULT for a last-error value (0 stays S_OK).
#define HRESULT_FROM_WIN32(x)                                                                      \
    (static_cast<HRESULT>(x) <= 0                                                                  \
         ? static_cast<HRESULT>(x)                                                                 \
         : static_cast<HRESULT>((static_cast<uint32_t>(x) & 0x0000FFFFu) |                         \
                                (FACILITY_WIN32 << 16) | 0x80000000u))

#define ZQ_HR(x) static_cast<HRESULT>(x##u)

#define S_OK ZQ_HR(0x00000000)
#define NOERROR S_OK
#define S_FALSE ZQ_HR(0x00000001)
#define E_NOTIMPL ZQ_HR(0x80004001)
#define E_NOINTERFACE ZQ_HR(0x80004002)
#define E_POINTER ZQ_HR(0x80004003)
#define E_ABORT ZQ_HR(0x80004004)
#define E_FAIL ZQ_HR(0x80004005)
#define E_UNEXPECTED ZQ_HR(0x8000FFFF)
#define E_ACCESSDENIED ZQ_HR(0x80070005)
#define E_HANDLE ZQ_HR(0x80070006)
#define E_OUTOFMEMORY ZQ_HR(0x8007000E)
#define E_INVALIDARG ZQ_HR(0x80070057)

#define CLASS_E_NOAGGREGATION ZQ_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ZQ_HR(0x80040111)
#define REGDB_E_CLASSNOTREG ZQ_HR(0x80040154)
#define SELFREG_E_TYPELIB ZQ_HR(0x80040200)
#define SELFREG_E_CLASS ZQ_HR(0x80040201)

#define DISP_E_UNKNOWNINTERFACE ZQ_HR(0x80020001)
#define DISP_E_MEMBERNOTFOUND ZQ_HR(0x80020003)
#define DISP_E_PARAMNOTFOUND ZQ_HR(0x80020004)
#define DISP_E_TYPEMISMATCH ZQ_HR(0x80020005)
#define DISP_E_UNKNOWNNAME ZQ_HR(0x80020006)
#define DISP_E_NONAMEDARGS ZQ_HR(0x80020007)
#define DISP_E_BADVARTYPE ZQ_HR(0x80020008)
#define DISP_E_EXCEPTION ZQ_HR(0x80020009)
#define DISP_E_OVERFLOW ZQ_HR(0x8002000A)
#define DISP_E_BADINDEX ZQ_HR(0x8002000B)
#define DISP_E_UNKNOWNLCID ZQ_HR(0x8002000C)
#define DISP_E_ARRAYISLOCKED ZQ_HR(0x8002000D)
#define DISP_E_BADPARAMCOUNT ZQ_HR(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL ZQ_HR(0x8002000F)
#define DISP_E_BADCALLEE ZQ_HR(0x80020010)
#define DISP_E_NOTACOLLECTION ZQ_HR(0x80020011)
#define DISP_E_DIVBYZERO ZQ_HR(0x80020012)
#define DISP_E_BUFFERTOOSMALL ZQ_HR(0x80020013)

#define TYPE_E_WRONGTYPEKIND ZQ_HR(0x8002802A)
#define TYPE_E_ELEMENTNOTFOUND ZQ_HR(0x8002802B)
#define TYPE_E_BADMODULEKIND ZQ_HR(0x800288BD)
#define TYPE_E_LIBNOTREGISTERED ZQ_HR(0x8002801D)
#define TYPE_E_CANTLOADLIBRARY ZQ_HR(0x80029C4A)

// Last-error values.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_ARITHMETIC_OVERFLOW 534u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

// A 128-bit identifier; IID and CLSID are GUIDs.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

// True when both identifiers hold the same 16 bytes.
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

// The all-zero identifier.
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4, "integer widths");
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(ULONGLONG) == 8, "integer widths");
static_assert(sizeof(WCHAR) == 2 && sizeof(BOOL) == 4 && sizeof(HRESULT) == 4, "integer widths");
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");
