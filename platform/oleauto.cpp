// Automation services: BSTR allocation, one-dimensional arrays and variants.
#include "platform/oleauto.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/unknwn.h"

namespace {

// ---- Strings ----

// A BSTR's block: the 32-bit byte length, the units, then a NUL unit.
constexpr size_t bstr_prefix = sizeof(uint32_t);
// Largest byte length a BSTR's prefix and block can hold.
constexpr uint64_t bstr_max_bytes = UINT32_MAX - bstr_prefix - sizeof(OLECHAR);

BSTR alloc_bytes(const void* src, uint64_t bytes) {
    if (bytes > bstr_max_bytes) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(bstr_prefix + size_t(bytes) + 2));
    if (block == nullptr) return nullptr;
    uint32_t len = uint32_t(bytes);
    std::memcpy(block, &len, sizeof len);
    if (src != nullptr)
        std::memcpy(block + bstr_prefix, src, size_t(bytes));
    else
        std::memset(block + bstr_prefix, 0, size_t(bytes));
    block[bstr_prefix + bytes] = 0;
    block[bstr_prefix + bytes + 1] = 0;
    return reinterpret_cast<BSTR>(block + bstr_prefix);
}

uint32_t byte_length(BSTR b) {
    uint32_t len;
    std::memcpy(&len, reinterpret_cast<const unsigned char*>(b) - bstr_prefix, sizeof len);
    return len;
}

size_t units_to_nul(const OLECHAR* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// ---- Arrays ----

// An array we allocate: a header whose last four bytes hold the element type (where the
// platform keeps it, just before the descriptor), the descriptor, then the data.
struct array_block {
    uint32_t pad[3];
    uint32_t vt;
    SAFEARRAY sa;
};
constexpr size_t array_data_offset = (sizeof(array_block) + 15) / 16 * 16;
constexpr ULONG max_locks = 65535;

// Bytes per element of the element types arrays are made of; 0 for the others.
ULONG element_size(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
        return 8;
    default:
        return 0;
    }
}

// ---- Variants ----

bool is_value_type(VARTYPE base) {
    switch (base) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

// True for the type codes a variant can hold.
bool is_variant_type(VARTYPE vt) {
    VARTYPE base = vt & VT_TYPEMASK;
    VARTYPE mods = vt & ~VT_TYPEMASK;
    if ((mods & ~(VT_ARRAY | VT_BYREF)) != 0) return false;
    if (mods == 0) return base == VT_EMPTY || base == VT_NULL || is_value_type(base);
    return base == VT_VARIANT || is_value_type(base);
}

} // namespace

extern "C" {

// ---- Strings ----

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) return nullptr;
    return alloc_bytes(psz, uint64_t(units_to_nul(psz)) * sizeof(OLECHAR));
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return alloc_bytes(strIn, uint64_t(ui) * sizeof(OLECHAR));
}

BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) { return alloc_bytes(psz, len); }

INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (pbstr == nullptr) return FALSE;
    return SysReAllocStringLen(pbstr, psz, psz != nullptr ? UINT(units_to_nul(psz)) : 0);
}

INT WINAPI SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (pbstr == nullptr) return FALSE;
    // psz may point into the old string: copy before freeing.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (fresh == nullptr) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

UINT WINAPI SysStringLen(BSTR pbstr) {
    return pbstr == nullptr ? 0 : byte_length(pbstr) / sizeof(OLECHAR);
}

UINT WINAPI SysStringByteLen(BSTR bstr) { return bstr == nullptr ? 0 : byte_length(bstr); }

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr)
        std::free(reinterpret_cast<unsigned char*>(bstrString) - bstr_prefix);
}

// ---- Arrays ----

SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    ULONG size = element_size(vt);
    if (size == 0) return nullptr;
    uint64_t data_bytes = uint64_t(cElements) * size;
    if (data_bytes > SIZE_MAX - array_data_offset) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::calloc(1, array_data_offset + size_t(data_bytes)));
    if (raw == nullptr) return nullptr;
    auto* block = reinterpret_cast<array_block*>(raw);
    block->vt = vt;
    SAFEARRAY* psa = &block->sa;
    psa->cDims = 1;
    psa->fFeatures = FADF_HAVEVARTYPE;
    psa->cbElements = size;
    psa->cLocks = 0;
    psa->pvData = raw + array_data_offset;
    psa->rgsabound[0].cElements = cElements;
    psa->rgsabound[0].lLbound = lLbound;
    return psa;
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    // A descriptor the caller placed on the stack or in its own memory is not ours to free.
    if (psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) return S_OK;
    std::free(reinterpret_cast<unsigned char*>(psa) - offsetof(array_block, sa));
    return S_OK;
}

HRESULT WINAPI SafeArrayLock(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks >= max_locks) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* psa) {
    if (psa == nullptr) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cDims; }

UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cbElements; }

HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // The descriptor keeps the bounds of the last dimension first.
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
    *plUbound = LONG(uint32_t(b.lLbound) + b.cElements - 1u);
    return S_OK;
}

HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        uint32_t vt;
        std::memcpy(&vt, reinterpret_cast<unsigned char*>(psa) - sizeof vt, sizeof vt);
        *pvt = VARTYPE(vt);
    } else if (psa->fFeatures & FADF_BSTR) {
        *pvt = VT_BSTR;
    } else if (psa->fFeatures & FADF_UNKNOWN) {
        *pvt = VT_UNKNOWN;
    } else if (psa->fFeatures & FADF_DISPATCH) {
        *pvt = VT_DISPATCH;
    } else if (psa->fFeatures & FADF_VARIANT) {
        *pvt = VT_VARIANT;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT WINAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (ppsaOut == nullptr) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (psa == nullptr) return E_INVALIDARG;
    VARTYPE vt;
    if (psa->cDims != 1 || FAILED(SafeArrayGetVartype(psa, &vt)) ||
        element_size(vt) != psa->cbElements)
        return E_INVALIDARG;
    const SAFEARRAYBOUND& b = psa->rgsabound[0];
    if (b.cElements > 0 && psa->pvData == nullptr) return E_INVALIDARG;
    SAFEARRAY* copy = SafeArrayCreateVector(vt, b.lLbound, b.cElements);
    if (copy == nullptr) return E_OUTOFMEMORY;
    if (b.cElements > 0)
        std::memcpy(copy->pvData, psa->pvData, size_t(b.cElements) * psa->cbElements);
    *ppsaOut = copy;
    return S_OK;
}

// ---- Variants ----

void WINAPI VariantInit(VARIANTARG* pvarg) { std::memset(pvarg, 0, sizeof *pvarg); }

HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
    if (pvarg == nullptr) return E_INVALIDARG;
    if (!is_variant_type(pvarg->vt)) return DISP_E_BADVARTYPE;
    if ((pvarg->vt & VT_BYREF) == 0) {
        if (pvarg->vt & VT_ARRAY) {
            if (pvarg->parray != nullptr) {
                HRESULT hr = SafeArrayDestroy(pvarg->parray);
                if (FAILED(hr)) return hr;
            }
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
            // pdispVal and punkVal share their storage.
            if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    if (!is_variant_type(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    if (pvargDest == pvargSrc) return S_OK;
    VARIANT copy = *pvargSrc;
    VARTYPE vt = pvargSrc->vt;
    if ((vt & VT_BYREF) == 0) {
        if (vt & VT_ARRAY) {
            if (pvargSrc->parray != nullptr) {
                HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
                if (FAILED(hr)) return hr;
            }
        } else if (vt == VT_BSTR) {
            if (pvargSrc->bstrVal != nullptr) {
                copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                                     SysStringByteLen(pvargSrc->bstrVal));
                if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
            }
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (copy.punkVal != nullptr) copy.punkVal->AddRef();
        }
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

} // extern "C"

// ---- Variant conversion ----

namespace {

// A number on its way between two variant types: exact integers stay exact.
struct number {
    enum kind_t { signed_int, unsigned_int, floating } kind;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

number of_signed(int64_t v) { return {number::signed_int, v, 0, 0}; }
number of_unsigned(uint64_t v) { return {number::unsigned_int, 0, v, 0}; }
number of_double(double v) { return {number::floating, 0, 0, v}; }

bool is_space(OLECHAR c) { return c == ' ' || (c >= 9 && c <= 13); }

OLECHAR lower(OLECHAR c) { return c >= 'A' && c <= 'Z' ? OLECHAR(c + 32) : c; }

bool equals_ignoring_case(const OLECHAR* s, size_t n, const char* word) {
    size_t i = 0;
    for (; i < n && word[i] != 0; ++i)
        if (lower(s[i]) != OLECHAR(word[i])) return false;
    return i == n && word[i] == 0;
}

// Text as a number: white space around it, a sign, digits with a fraction and an exponent,
// or &H followed by hexadecimal digits.
HRESULT parse_number(BSTR text, number& out) {
    size_t n = SysStringLen(text);
    size_t b = 0, e = n;
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    if (b == e) return DISP_E_TYPEMISMATCH;
    if (e - b > 2 && text[b] == '&' && lower(text[b + 1]) == 'h') {
        uint64_t v = 0;
        for (size_t i = b + 2; i < e; ++i) {
            OLECHAR c = lower(text[i]);
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return DISP_E_TYPEMISMATCH;
            if (v >> 60) return DISP_E_OVERFLOW;
            v = v << 4 | uint64_t(digit);
        }
        out = of_unsigned(v);
        return S_OK;
    }
    std::string ascii;
    size_t i = b;
    if (text[i] == '+' || text[i] == '-') ascii += char(text[i++]);
    size_t digits = 0;
    bool fraction = false;
    for (; i < e; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            ascii += char(text[i]);
            ++digits;
        } else if (text[i] == '.' && !fraction) {
            ascii += '.';
            fraction = true;
        } else {
            break;
        }
    }
    if (digits == 0) return DISP_E_TYPEMISMATCH;
    bool exponent = false;
    if (i < e && lower(text[i]) == 'e') {
        ascii += 'e';
        ++i;
        if (i < e && (text[i] == '+' || text[i] == '-')) ascii += char(text[i++]);
        size_t exp_digits = 0;
        for (; i < e && text[i] >= '0' && text[i] <= '9'; ++i, ++exp_digits) ascii += char(text[i]);
        if (exp_digits == 0) return DISP_E_TYPEMISMATCH;
        exponent = true;
    }
    if (i != e) return DISP_E_TYPEMISMATCH;
    errno = 0;
    if (!fraction && !exponent) {
        if (ascii[0] == '-') {
            long long v = std::strtoll(ascii.c_str(), nullptr, 10);
            if (errno == ERANGE) return DISP_E_OVERFLOW;
            out = of_signed(v);
        } else {
            unsigned long long v = std::strtoull(ascii.c_str(), nullptr, 10);
            if (errno == ERANGE) return DISP_E_OVERFLOW;
            out = of_unsigned(v);
        }
        return S_OK;
    }
    double v = std::strtod(ascii.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(v)) return DISP_E_OVERFLOW;
    out = of_double(v);
    return S_OK;
}

// The decimal's value as a double.
double decimal_value(const DECIMAL& d) {
    double v = double(d.Hi32) * 18446744073709551616.0 + double(d.Lo64);
    for (int s = 0; s < d.scale; ++s) v /= 10;
    return (d.sign & 0x80) ? -v : v;
}

HRESULT to_number(const VARIANT& v, number& out) {
    switch (v.vt) {
    case VT_EMPTY:
        out = of_signed(0);
        return S_OK;
    case VT_I1:
        out = of_signed(v.cVal);
        return S_OK;
    case VT_I2:
        out = of_signed(v.iVal);
        return S_OK;
    case VT_BOOL:
        out = of_signed(v.boolVal);
        return S_OK;
    case VT_I4:
        out = of_signed(v.lVal);
        return S_OK;
    case VT_INT:
        out = of_signed(v.intVal);
        return S_OK;
    case VT_I8:
        out = of_signed(v.llVal);
        return S_OK;
    case VT_UI1:
        out = of_unsigned(v.bVal);
        return S_OK;
    case VT_UI2:
        out = of_unsigned(v.uiVal);
        return S_OK;
    case VT_UI4:
        out = of_unsigned(v.ulVal);
        return S_OK;
    case VT_UINT:
        out = of_unsigned(v.uintVal);
        return S_OK;
    case VT_UI8:
        out = of_unsigned(v.ullVal);
        return S_OK;
    case VT_R4:
        out = of_double(v.fltVal);
        return S_OK;
    case VT_R8:
    case VT_DATE:
        out = of_double(v.dblVal);
        return S_OK;
    case VT_CY:
        out = of_double(double(v.cyVal.int64) / 10000.0);
        return S_OK;
    case VT_DECIMAL:
        out = of_double(decimal_value(v.decVal));
        return S_OK;
    case VT_BSTR:
        return parse_number(v.bstrVal, out);
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// The number as an integer of [lo, hi] (as signed) or [0, uhi] (as unsigned); floating values
// round half to even. signed_target chooses which range applies.
HRESULT to_integer(const number& n, bool signed_target, int64_t lo, int64_t hi, uint64_t uhi,
                   uint64_t& bits) {
    switch (n.kind) {
    case number::signed_int:
        if (signed_target ? (n.i < lo || n.i > hi) : (n.i < 0 || uint64_t(n.i) > uhi))
            return DISP_E_OVERFLOW;
        bits = uint64_t(n.i);
        return S_OK;
    case number::unsigned_int:
        if (signed_target ? n.u > uint64_t(hi) : n.u > uhi) return DISP_E_OVERFLOW;
        bits = n.u;
        return S_OK;
    case number::floating: {
        double r = std::nearbyint(n.d); // the default rounding mode: half to even
        if (std::isnan(r)) return DISP_E_OVERFLOW;
        if (signed_target) {
            if (r < double(lo) || r >= -double(lo)) return DISP_E_OVERFLOW;
            if (r > double(hi) && hi != INT64_MAX) return DISP_E_OVERFLOW;
            bits = uint64_t(int64_t(r));
        } else {
            if (r < 0 || r >= double(uhi) + 1.0) return DISP_E_OVERFLOW;
            if (uhi != UINT64_MAX && r > double(uhi)) return DISP_E_OVERFLOW;
            bits = uint64_t(r);
        }
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

double as_double(const number& n) {
    return n.kind == number::signed_int     ? double(n.i)
           : n.kind == number::unsigned_int ? double(n.u)
                                            : n.d;
}

HRESULT store_number(const number& n, VARTYPE vt, VARIANT& out) {
    uint64_t bits = 0;
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_I1:
        hr = to_integer(n, true, INT8_MIN, INT8_MAX, 0, bits);
        out.cVal = CHAR(bits);
        break;
    case VT_I2:
        hr = to_integer(n, true, INT16_MIN, INT16_MAX, 0, bits);
        out.iVal = SHORT(bits);
        break;
    case VT_I4:
    case VT_INT:
        hr = to_integer(n, true, INT32_MIN, INT32_MAX, 0, bits);
        out.lVal = LONG(bits);
        break;
    case VT_I8:
        hr = to_integer(n, true, INT64_MIN, INT64_MAX, 0, bits);
        out.llVal = LONGLONG(bits);
        break;
    case VT_UI1:
        hr = to_integer(n, false, 0, 0, UINT8_MAX, bits);
        out.bVal = BYTE(bits);
        break;
    case VT_UI2:
        hr = to_integer(n, false, 0, 0, UINT16_MAX, bits);
        out.uiVal = USHORT(bits);
        break;
    case VT_UI4:
    case VT_UINT:
        hr = to_integer(n, false, 0, 0, UINT32_MAX, bits);
        out.ulVal = ULONG(bits);
        break;
    case VT_UI8:
        hr = to_integer(n, false, 0, 0, UINT64_MAX, bits);
        out.ullVal = bits;
        break;
    case VT_R4: {
        double d = as_double(n);
        if (std::isfinite(d) && std::fabs(d) > 3.402823466e38) return DISP_E_OVERFLOW;
        out.fltVal = FLOAT(d);
        break;
    }
    case VT_R8:
        out.dblVal = as_double(n);
        break;
    case VT_BOOL:
        out.boolVal = as_double(n) != 0 || (n.kind != number::floating && (n.i != 0 || n.u != 0))
                          ? VARIANT_TRUE
                          : VARIANT_FALSE;
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr)) return hr;
    out.vt = vt;
    return S_OK;
}

// A VARIANT_BOOL seen by an unsigned type keeps its bit pattern, as the platform's own
// conversions do.
number bool_number(VARIANT_BOOL b, VARTYPE vt) {
    bool unsigned_target = vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT;
    if (!unsigned_target || b >= 0) return of_signed(b);
    uint64_t mask = vt == VT_UI1 ? 0xFF : vt == VT_UI2 ? 0xFFFF : 0xFFFFFFFFu;
    return of_unsigned(uint64_t(int64_t(b)) & mask);
}

HRESULT make_text(const std::string& ascii, VARIANT& out) {
    std::u16string wide(ascii.begin(), ascii.end());
    BSTR b = SysAllocStringLen(wide.data(), UINT(wide.size()));
    if (b == nullptr) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    out.bstrVal = b;
    return S_OK;
}

HRESULT number_text(const VARIANT& v, USHORT flags, VARIANT& out) {
    char buf[64];
    switch (v.vt) {
    case VT_EMPTY:
        return make_text("", out);
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL) return make_text(v.boolVal ? "True" : "False", out);
        return make_text(v.boolVal ? "-1" : "0", out);
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
    case VT_DECIMAL: {
        number n;
        to_number(v, n);
        std::snprintf(buf, sizeof buf, v.vt == VT_R4 ? "%.7G" : "%.15G", n.d);
        return make_text(buf, out);
    }
    default: {
        number n;
        if (FAILED(to_number(v, n))) return DISP_E_TYPEMISMATCH;
        if (n.kind == number::signed_int)
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n.i));
        else
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n.u));
        return make_text(buf, out);
    }
    }
}

// Converts a variant that holds no reference; out is fresh (VT_EMPTY) and is written only on
// success.
HRESULT convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out) {
    if (src.vt == vt) return VariantCopy(&out, &src);
    if (src.vt == VT_NULL) return vt == VT_EMPTY ? S_OK : DISP_E_TYPEMISMATCH;
    if (vt == VT_EMPTY) return S_OK;
    if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) {
        if (src.punkVal == nullptr) return DISP_E_TYPEMISMATCH;
        if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
            void* p = nullptr;
            if (FAILED(src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                                   &p)))
                return DISP_E_TYPEMISMATCH;
            out.vt = vt;
            out.punkVal = static_cast<IUnknown*>(p);
            return S_OK;
        }
        if (src.vt != VT_DISPATCH || (flags & VARIANT_NOVALUEPROP)) return DISP_E_TYPEMISMATCH;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = src.pdispVal->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                                          DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
        if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
            VariantClear(&value);
            return DISP_E_TYPEMISMATCH;
        }
        hr = convert(value, flags, vt, out);
        VariantClear(&value);
        return hr;
    }
    if (vt == VT_BSTR) return number_text(src, flags, out);
    if (src.vt == VT_BSTR && vt == VT_BOOL) {
        UINT n = SysStringLen(src.bstrVal);
        if (equals_ignoring_case(src.bstrVal, n, "true")) {
            out.vt = VT_BOOL;
            out.boolVal = VARIANT_TRUE;
            return S_OK;
        }
        if (equals_ignoring_case(src.bstrVal, n, "false")) {
            out.vt = VT_BOOL;
            out.boolVal = VARIANT_FALSE;
            return S_OK;
        }
    }
    number n;
    HRESULT hr = src.vt == VT_BOOL ? (n = bool_number(src.boolVal, vt), S_OK) : to_number(src, n);
    if (FAILED(hr)) return hr;
    return store_number(n, vt, out);
}

} // namespace

extern "C" {

HRESULT WINAPI VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (pvarDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
    if (!is_variant_type(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    if ((pvargSrc->vt & VT_BYREF) == 0) return VariantCopy(pvarDest, pvargSrc);
    if (pvargSrc->byref == nullptr) return E_INVALIDARG;
    VARTYPE base = pvargSrc->vt & ~VT_BYREF;
    VARIANT value;
    VariantInit(&value);
    if (base == VT_VARIANT) {
        const VARIANT* inner = pvargSrc->pvarVal;
        // A reference to a reference is read once more, and no further.
        if (inner->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
        HRESULT hr = VariantCopyInd(&value, inner);
        if (FAILED(hr)) return hr;
    } else {
        VARIANT shallow;
        VariantInit(&shallow);
        shallow.vt = base;
        if (base & VT_ARRAY)
            shallow.parray = *pvargSrc->pparray;
        else if (base == VT_DECIMAL)
            shallow.decVal = *pvargSrc->pdecVal, shallow.vt = VT_DECIMAL;
        else {
            ULONG size = base == VT_BSTR || base == VT_DISPATCH || base == VT_UNKNOWN
                             ? ULONG(sizeof(void*))
                             : element_size(base);
            if (size == 0) return DISP_E_BADVARTYPE;
            std::memcpy(&shallow.llVal, pvargSrc->byref, size);
        }
        HRESULT hr = VariantCopy(&value, &shallow);
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = VariantClear(pvarDest);
    if (FAILED(hr)) {
        VariantClear(&value);
        return hr;
    }
    *pvarDest = value;
    return S_OK;
}

HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID,
                                   USHORT wFlags, VARTYPE vt) {
    if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
    if (!is_variant_type(pvarSrc->vt) || !is_variant_type(vt) || (vt & VT_BYREF))
        return DISP_E_BADVARTYPE;
    VARIANT plain;
    VariantInit(&plain);
    HRESULT hr = VariantCopyInd(&plain, pvarSrc);
    if (FAILED(hr)) return hr;
    VARIANT out;
    VariantInit(&out);
    hr = (vt & VT_ARRAY) && plain.vt != vt ? DISP_E_TYPEMISMATCH : convert(plain, wFlags, vt, out);
    VariantClear(&plain);
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    *pvargDest = out;
    return S_OK;
}

HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                 VARTYPE vt) {
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

} // extern "C"
