// Automation types of the platform stand-in: BSTR, SAFEARRAY, VARIANT and their functions.
#pragma once

#include <cstddef>

#include "platform/types.h"

struct IUnknown;
struct IDispatch;
struct IRecordInfo;

typedef char16_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// A literal of OLECHARs.
#define OLESTR(str) u##str

// A length-prefixed, NUL-terminated UTF-16 string: the 32-bit byte length sits just before
// the first unit. A null BSTR is the empty string.
typedef OLECHAR* BSTR;

typedef int16_t VARIANT_BOOL;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

typedef double DATE;

// A currency amount: a 64-bit integer scaled by 10000.
union CY {
    struct {
        ULONG Lo;
        LONG Hi;
    } s;
    LONGLONG int64;
};

// A 96-bit integer with a decimal scale and a sign.
struct DECIMAL {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;
    ULONG Hi32;
    ULONGLONG Lo64;
};

// Variant type codes.
typedef uint16_t VARTYPE;
enum VARENUM : uint16_t {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_INT_PTR = 37,
    VT_UINT_PTR = 38,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_STREAM = 66,
    VT_STORAGE = 67,
    VT_STREAMED_OBJECT = 68,
    VT_STORED_OBJECT = 69,
    VT_BLOB_OBJECT = 70,
    VT_CF = 71,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_ILLEGAL = 0xFFFF,
    VT_ILLEGALMASKED = 0x0FFF,
    VT_TYPEMASK = 0x0FFF,
};

// One dimension of an array: its element count and lowest index.
struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};
typedef SAFEARRAYBOUND* LPSAFEARRAYBOUND;

// Array feature flags (fFeatures).
#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

// An array descriptor; pvData is valid while the array is locked (cLocks > 0).
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
};
typedef SAFEARRAY* LPSAFEARRAY;

// A typed value: vt says which member of the union is live; a VT_DECIMAL's decVal covers the
// whole variant, its first word being vt.
struct VARIANT {
    union {
        struct {
            VARTYPE vt;
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                LONGLONG llVal;
                LONG lVal;
                BYTE bVal;
                SHORT iVal;
                FLOAT fltVal;
                DOUBLE dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                IUnknown* punkVal;
                IDispatch* pdispVal;
                SAFEARRAY* parray;
                BYTE* pbVal;
                SHORT* piVal;
                LONG* plVal;
                LONGLONG* pllVal;
                FLOAT* pfltVal;
                DOUBLE* pdblVal;
                VARIANT_BOOL* pboolVal;
                SCODE* pscode;
                CY* pcyVal;
                DATE* pdate;
                BSTR* pbstrVal;
                IUnknown** ppunkVal;
                IDispatch** ppdispVal;
                SAFEARRAY** pparray;
                VARIANT* pvarVal;
                PVOID byref;
                CHAR cVal;
                USHORT uiVal;
                ULONG ulVal;
                ULONGLONG ullVal;
                INT intVal;
                UINT uintVal;
                DECIMAL* pdecVal;
                CHAR* pcVal;
                USHORT* puiVal;
                ULONG* pulVal;
                ULONGLONG* pullVal;
                INT* pintVal;
                UINT* puintVal;
                struct {
                    PVOID pvRecord;
                    IRecordInfo* pRecInfo;
                };
            };
        };
        DECIMAL decVal;
    };
};
typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;
typedef VARIANT* LPVARIANTARG;

// Accessors of a variant's type and payload, given a VARIANT*.
#define V_VT(X) ((X)->vt)
#define V_ISBYREF(X) (V_VT(X) & VT_BYREF)
#define V_ISARRAY(X) (V_VT(X) & VT_ARRAY)
#define V_ISVECTOR(X) (V_VT(X) & VT_VECTOR)
#define V_NONE(X) V_I2(X)
#define V_UI1(X) ((X)->bVal)
#define V_UI1REF(X) ((X)->pbVal)
#define V_I1(X) ((X)->cVal)
#define V_I1REF(X) ((X)->pcVal)
#define V_I2(X) ((X)->iVal)
#define V_I2REF(X) ((X)->piVal)
#define V_UI2(X) ((X)->uiVal)
#define V_UI2REF(X) ((X)->puiVal)
#define V_I4(X) ((X)->lVal)
#define V_I4REF(X) ((X)->plVal)
#define V_UI4(X) ((X)->ulVal)
#define V_UI4REF(X) ((X)->pulVal)
#define V_I8(X) ((X)->llVal)
#define V_I8REF(X) ((X)->pllVal)
#define V_UI8(X) ((X)->ullVal)
#define V_UI8REF(X) ((X)->pullVal)
#define V_INT(X) ((X)->intVal)
#define V_INTREF(X) ((X)->pintVal)
#define V_UINT(X) ((X)->uintVal)
#define V_UINTREF(X) ((X)->puintVal)
#define V_R4(X) ((X)->fltVal)
#define V_R4REF(X) ((X)->pfltVal)
#define V_R8(X) ((X)->dblVal)
#define V_R8REF(X) ((X)->pdblVal)
#define V_CY(X) ((X)->cyVal)
#define V_CYREF(X) ((X)->pcyVal)
#define V_DATE(X) ((X)->date)
#define V_DATEREF(X) ((X)->pdate)
#define V_BSTR(X) ((X)->bstrVal)
#define V_BSTRREF(X) ((X)->pbstrVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_DISPATCHREF(X) ((X)->ppdispVal)
#define V_ERROR(X) ((X)->scode)
#define V_ERRORREF(X) ((X)->pscode)
#define V_BOOL(X) ((X)->boolVal)
#define V_BOOLREF(X) ((X)->pboolVal)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_UNKNOWNREF(X) ((X)->ppunkVal)
#define V_VARIANTREF(X) ((X)->pvarVal)
#define V_ARRAY(X) ((X)->parray)
#define V_ARRAYREF(X) ((X)->pparray)
#define V_BYREF(X) ((X)->byref)
#define V_DECIMAL(X) ((X)->decVal)
#define V_DECIMALREF(X) ((X)->pdecVal)
#define V_RECORD(X) ((X)->pvRecord)
#define V_RECORDINFO(X) ((X)->pRecInfo)

static_assert(sizeof(OLECHAR) == 2 && sizeof(VARIANT_BOOL) == 2 && sizeof(VARTYPE) == 2,
              "automation scalar widths");
static_assert(sizeof(CY) == 8 && sizeof(DECIMAL) == 16, "automation scalar widths");
static_assert(sizeof(SAFEARRAYBOUND) == 8, "a bound is two 32-bit fields");
static_assert(sizeof(SAFEARRAY) == 16 + 2 * sizeof(void*),
              "a one-dimensional descriptor is 24 (32-bit) or 32 bytes");
static_assert(offsetof(VARIANT, llVal) == 8, "the payload follows four 16-bit words");
static_assert(offsetof(VARIANT, decVal) == 0 && sizeof(DECIMAL) <= sizeof(VARIANT),
              "a decimal covers the variant");
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "a variant is 16 (32-bit) or 24 bytes");

extern "C" {

// A new BSTR copying psz up to its NUL; null for a null psz or exhausted memory.
ZQ_PLATFORM_API BSTR WINAPI SysAllocString(const OLECHAR* psz);
// A new BSTR of ui units copied from strIn (zeroed when strIn is null), embedded NULs kept;
// null on exhausted memory or a length whose byte count does not fit 32 bits.
ZQ_PLATFORM_API BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// A new BSTR holding len bytes copied from psz (zeroed when psz is null), two NUL bytes after.
ZQ_PLATFORM_API BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replaces *pbstr by a new BSTR copied from psz up to its NUL; FALSE (and *pbstr kept) on failure.
ZQ_PLATFORM_API INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
// Replaces *pbstr by a new BSTR of len units copied from psz; FALSE (and *pbstr kept) on failure.
ZQ_PLATFORM_API INT WINAPI SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
// The length in units, embedded NULs counted; 0 for a null BSTR.
ZQ_PLATFORM_API UINT WINAPI SysStringLen(BSTR pbstr);
// The length in bytes; 0 for a null BSTR.
ZQ_PLATFORM_API UINT WINAPI SysStringByteLen(BSTR bstr);
// Frees a BSTR; a null BSTR is ignored.
ZQ_PLATFORM_API void WINAPI SysFreeString(BSTR bstrString);

// A new one-dimensional array of cElements zeroed elements of vt, indexed from lLbound; null for
// an element type other than a fixed-size scalar (VT_I1 to VT_UI8, VT_INT, VT_UINT, VT_R4,
// VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR) or when the data cannot be allocated.
ZQ_PLATFORM_API SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees an unlocked array; E_INVALIDARG for null, DISP_E_ARRAYISLOCKED while locked.
ZQ_PLATFORM_API HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa);
// Locks the array and gives its data; E_INVALIDARG for a null argument, E_UNEXPECTED when the
// lock count is at its limit.
ZQ_PLATFORM_API HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
// Undoes one SafeArrayAccessData; E_UNEXPECTED when the array is not locked.
ZQ_PLATFORM_API HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa);
// Adds one to the lock count; as SafeArrayAccessData.
ZQ_PLATFORM_API HRESULT WINAPI SafeArrayLock(SAFEARRAY* psa);
// Takes one from the lock count; as SafeArrayUnaccessData.
ZQ_PLATFORM_API HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* psa);
// The number of dimensions; 0 for null.
ZQ_PLATFORM_API UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa);
// The size of one element in bytes; 0 for null.
ZQ_PLATFORM_API UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* psa);
// The lowest index of dimension nDim (from 1); DISP_E_BADINDEX for a dimension it lacks.
ZQ_PLATFORM_API HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
// The highest index of dimension nDim (lowest - 1 when empty); as SafeArrayGetLBound.
ZQ_PLATFORM_API HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
// The element type the array was created with; E_INVALIDARG for a null argument.
ZQ_PLATFORM_API HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// A new array with the same type, bounds and data; E_INVALIDARG, E_OUTOFMEMORY.
ZQ_PLATFORM_API HRESULT WINAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

// Makes a variant VT_EMPTY without freeing anything it held.
ZQ_PLATFORM_API void WINAPI VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (a BSTR, an array, an interface reference; nothing behind
// VT_BYREF) and makes it VT_EMPTY. E_INVALIDARG for null, DISP_E_BADVARTYPE for a type code no
// variant holds, DISP_E_ARRAYISLOCKED for a locked array (the variant is then kept).
ZQ_PLATFORM_API HRESULT WINAPI VariantClear(VARIANTARG* pvarg);
// Clears pvargDest and makes it an independent copy of pvargSrc: strings and arrays are
// duplicated, interfaces gain a reference, by-reference pointers are copied as they are.
// E_INVALIDARG, DISP_E_BADVARTYPE, DISP_E_ARRAYISLOCKED, E_OUTOFMEMORY: the destination is
// then unchanged.
ZQ_PLATFORM_API HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

// Flags of VariantChangeType.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

// Clears pvarDest and makes it a copy of pvargSrc with one level of VT_BYREF resolved
// (VT_BYREF | VT_VARIANT: the variant referred to, itself resolved once more). Results as
// VariantCopy; E_INVALIDARG for a null reference.
ZQ_PLATFORM_API HRESULT WINAPI VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Converts pvarSrc (by-reference forms read through) to vt and stores the result in pvargDest,
// which it clears first and which may be pvarSrc itself. Numbers convert among the integer
// types, VT_R4, VT_R8 and VT_BOOL (non-zero is VARIANT_TRUE, VARIANT_TRUE is -1), floating
// values rounding half to even; text parses as a decimal number (white space around it, a
// sign, a fraction and an exponent allowed, &H for hexadecimal), or "True"/"False" for
// VT_BOOL; numbers become decimal text, VT_BOOL "-1"/"0" ("True"/"False" with
// VARIANT_ALPHABOOL); VT_EMPTY converts to 0, FALSE or the empty text; an object converts
// through its default member (DISPID_VALUE) unless VARIANT_NOVALUEPROP, and to VT_UNKNOWN or
// VT_DISPATCH by query. DISP_E_OVERFLOW for a number the type cannot hold, DISP_E_TYPEMISMATCH
// for a conversion that does not exist, DISP_E_BADVARTYPE for a type code no variant holds,
// E_OUTOFMEMORY. On failure pvargDest is unchanged.
ZQ_PLATFORM_API HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                                 USHORT wFlags, VARTYPE vt);
// VariantChangeType for a locale; every locale converts as U.S. English here.
ZQ_PLATFORM_API HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                                   LCID lcid, USHORT wFlags, VARTYPE vt);

} // extern "C"
