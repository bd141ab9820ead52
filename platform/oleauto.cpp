// Automation services: BSTR allocation, one-dimensional arrays and variants.
#include "platform/oleauto.h"

#include <cstdlib>
#include <cstring>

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
