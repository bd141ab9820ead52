// CZqData: identity and lifetime, the variant conversions, the object core members and the map
// and list members.
#include "automation/zq_data_object.h"

#include <atomic>
#include <cstring>
#include <string>

#include "automation/conversions.h"

using zq::encoding::list_type;
using zq::encoding::ordered_map;
using zq::encoding::zq_data;

namespace {

// The slot table of a CZqData's IZqData, taken from the first object made. An interface whose
// slot table differs belongs to another class, which may carry no run-time type information
// (a host's own object built from a table of function pointers), so it is never cast.
// Objects of several apartments may be made at once, hence the atomic.
std::atomic<const void*> g_zqDataSlotTable{nullptr};

const void* SlotTableOf(const void* itf) {
    const void* table = nullptr;
    std::memcpy(&table, itf, sizeof table);
    return table;
}

// Calls into a foreign object go through its slot table only; it need not be a C++ object.
#if defined(__has_attribute)
#if __has_attribute(no_sanitize)
#define ZQ_FOREIGN_CALLS __attribute__((no_sanitize("vptr")))
#endif
#endif
#ifndef ZQ_FOREIGN_CALLS
#define ZQ_FOREIGN_CALLS
#endif

// Releases an interface pointer at the end of a scope.
template <class T> class CReleaseOnExit {
public:
    explicit CReleaseOnExit(T* p) : m_p(p) {}
    ~CReleaseOnExit() {
        if (m_p) m_p->Release();
    }
    CReleaseOnExit(const CReleaseOnExit&) = delete;
    CReleaseOnExit& operator=(const CReleaseOnExit&) = delete;

private:
    T* m_p;
};

// Holds a byte array's data-access lock for a scope.
class CArrayAccess {
public:
    explicit CArrayAccess(SAFEARRAY* psa) : m_psa(psa) {
        if (FAILED(SafeArrayAccessData(psa, &m_data))) {
            m_psa = nullptr;
            m_data = nullptr;
        }
    }
    ~CArrayAccess() {
        if (m_psa) SafeArrayUnaccessData(m_psa);
    }
    CArrayAccess(const CArrayAccess&) = delete;
    CArrayAccess& operator=(const CArrayAccess&) = delete;

    bool Ok() const { return m_psa != nullptr; }
    const char* Bytes() const { return static_cast<const char*>(m_data); }

private:
    SAFEARRAY* m_psa;
    void* m_data = nullptr;
};

// The element count of a byte array's first bound.
ULONG ArrayCount(const SAFEARRAY* psa) { return psa->rgsabound[0].cElements; }

// The interface pointer of an object variant, read through the reference for by-reference
// forms; nullptr for any other variant or a null pointer anywhere.
IUnknown* ObjectOf(const VARIANT& v) {
    switch (v.vt) {
    case VT_DISPATCH:
        return v.pdispVal;
    case VT_UNKNOWN:
        return v.punkVal;
    case VT_BYREF | VT_DISPATCH:
        return v.ppdispVal ? *v.ppdispVal : nullptr;
    case VT_BYREF | VT_UNKNOWN:
        return v.ppunkVal ? *v.ppunkVal : nullptr;
    default:
        return nullptr;
    }
}

bool IsObjectType(VARTYPE vt) {
    return vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == (VT_BYREF | VT_DISPATCH) ||
           vt == (VT_BYREF | VT_UNKNOWN);
}

// A BSTR key as the map holds it, in the ANSI code page. False for an empty or null BSTR.
bool KeyFromBstr(BSTR bstrKey, std::string& key) {
    UINT length = SysStringLen(bstrKey);
    if (length == 0) return false;
    wide_to_ansi(bstrKey, length, key);
    return true;
}

// The map key at ulIndex as a new BSTR: E_INVALIDARG past the end, E_FAIL when its wide form
// is empty, E_OUTOFMEMORY (null) when the string cannot be made.
HRESULT KeyBstrAt(const zq_data& value, ULONG ulIndex, std::string& key, BSTR& bstr) {
    bstr = nullptr;
    if (!value.key_at(ulIndex, key)) return E_INVALIDARG;
    ole_string wide;
    ansi_to_wide(key.data(), key.size(), wide);
    if (wide.empty()) return E_FAIL;
    bstr = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return bstr ? S_OK : E_OUTOFMEMORY;
}

// The map entry handle for key, created as NONE at the end of the key order if missing.
CZqData::value_ref& EntryFor(ordered_map& map, const std::string& key) {
    if (CZqData::value_ref* h = map.find(key)) return *h;
    map.get_or_create(key);
    return *map.find(key);
}

// The list element handle at ulIndex, growing the list to ulIndex + 1; false (nothing
// changed) for an index the list can never reach.
bool ElementAt(list_type& list, ULONG ulIndex, CZqData::value_ref*& handle) {
    if (ulIndex >= list_type::max_elements) return false;
    list.item_at(ulIndex);
    handle = &list[ulIndex];
    return true;
}

} // namespace

// ---- late-bound half: served from the module's type information ----

namespace {
template <class Itf> const IID& IidOf();
template <> const IID& IidOf<IZqData>() { return IID_IZqData; }
template <> const IID& IidOf<IZqSelfCoding>() { return IID_IZqSelfCoding; }
} // namespace

template <class Itf> HRESULT CZqDualPart<Itf>::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

template <class Itf> HRESULT CZqDualPart<Itf>::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) {
    if (iTInfo != 0) return DISP_E_BADINDEX;
    if (!ppTInfo) return E_POINTER;
    return ZqGetTypeInfo(IidOf<Itf>(), ppTInfo);
}

template <class Itf>
HRESULT CZqDualPart<Itf>::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                        DISPID* rgDispId) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* ti = nullptr;
    HRESULT hr = ZqGetTypeInfo(IidOf<Itf>(), &ti);
    if (FAILED(hr)) return hr;
    hr = ti->GetIDsOfNames(rgszNames, cNames, rgDispId);
    ti->Release();
    return hr;
}

template <class Itf>
HRESULT CZqDualPart<Itf>::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                 DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                 EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* ti = nullptr;
    HRESULT hr = ZqGetTypeInfo(IidOf<Itf>(), &ti);
    if (FAILED(hr)) return hr;
    hr = ti->Invoke(static_cast<Itf*>(this), dispIdMember, wFlags, pDispParams, pVarResult,
                    pExcepInfo, puArgErr);
    ti->Release();
    return hr;
}

template class CZqDualPart<IZqData>;
template class CZqDualPart<IZqSelfCoding>;

// ---- creation, identity and lifetime ----

CZqData::CZqData() {
    ZqModuleLock();
    g_zqDataSlotTable.store(SlotTableOf(static_cast<IZqData*>(this)), std::memory_order_relaxed);
}

CZqData::~CZqData() {
    m_value.release();
    ZqModuleUnlock();
}

HRESULT CZqData::QueryNew(CZqData* object, REFIID riid, void** ppv) {
    HRESULT hr = object->QueryInterface(riid, ppv);
    if (FAILED(hr)) delete object;
    return hr;
}

HRESULT CZqData::CreateInstance(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return ZqGuardedCall([&] { return QueryNew(new CZqData(), riid, ppv); });
}

HRESULT CZqData::CreateSharing(const value_ref& source, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return ZqGuardedCall([&] {
        CZqData* object = new CZqData();
        source.share_to(object->m_value);
        return QueryNew(object, riid, ppv);
    });
}

// The IUnknown of an aggregated object: its own reference count, IUnknown answered by itself
// and everything else by the object, which it destroys with itself.
class CZqData::CAggregate final : public IUnknown {
public:
    explicit CAggregate(IUnknown* outer) : m_inner(new CZqData()) { m_inner->m_outer = outer; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppvObject = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_inner->InternalQueryInterface(riid, ppvObject);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refCount; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG count = --m_refCount;
        if (count == 0) delete this;
        return count;
    }

private:
    ~CAggregate() { delete m_inner; }

    ULONG m_refCount = 0;
    CZqData* m_inner;
};

HRESULT CZqData::CreateAggregated(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!pUnkOuter) return E_INVALIDARG;
    return ZqGuardedCall([&] {
        CAggregate* object = new CAggregate(pUnkOuter);
        HRESULT hr = object->QueryInterface(riid, ppv);
        if (FAILED(hr)) {
            object->AddRef();
            object->Release();
        }
        return hr;
    });
}

ZQ_FOREIGN_CALLS HRESULT CZqData::QueryInterface(REFIID riid, void** ppvObject) {
    if (m_outer) return m_outer->QueryInterface(riid, ppvObject);
    return InternalQueryInterface(riid, ppvObject);
}

HRESULT CZqData::InternalQueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_IZqData || riid == IID_IDispatch || riid == IID_IUnknown) {
        *ppvObject = static_cast<IZqData*>(this);
    } else if (riid == IID_IZqSelfCoding) {
        *ppvObject = static_cast<IZqSelfCoding*>(this);
    } else {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ZQ_FOREIGN_CALLS ULONG CZqData::AddRef() {
    if (m_outer) return m_outer->AddRef();
    return ++m_refCount;
}

ZQ_FOREIGN_CALLS ULONG CZqData::Release() {
    if (m_outer) return m_outer->Release();
    ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

ZQ_FOREIGN_CALLS CZqData* CZqData::FromUnknown(IUnknown* punk, IZqData** held) {
    *held = nullptr;
    if (!punk) return nullptr;
    void* raw = nullptr;
    if (FAILED(punk->QueryInterface(IID_IZqData, &raw)) || !raw) return nullptr;
    CZqData* object = nullptr;
    const void* ours = g_zqDataSlotTable.load(std::memory_order_relaxed);
    if (ours && SlotTableOf(raw) == ours)
        object = dynamic_cast<CZqData*>(static_cast<IZqData*>(raw));
    if (!object) {
        static_cast<IUnknown*>(raw)->Release();
        return nullptr;
    }
    *held = static_cast<IZqData*>(object);
    return object;
}

// ---- variant conversions ----

HRESULT CZqData::AssignVariant(value_ref& target, const VARIANT& value) {
    return AssignVariant(*target, value);
}

HRESULT CZqData::AssignVariant(zq_data& target, const VARIANT& value) {
    return ZqGuardedCall([&]() -> HRESULT {
        switch (value.vt) {
        case VT_EMPTY:
            target.clear_content();
            return S_OK;
        case VT_UI1:
            target.set_uint8(value.bVal);
            return S_OK;
        case VT_I1:
            target.set_uint8(static_cast<uint8_t>(value.cVal));
            return S_OK;
        case VT_UI2:
            target.set_uint16(value.uiVal);
            return S_OK;
        case VT_I2:
            target.set_uint16(static_cast<uint16_t>(value.iVal));
            return S_OK;
        case VT_UI4:
            target.set_uint32(value.ulVal);
            return S_OK;
        case VT_I4:
            target.set_uint32(static_cast<uint32_t>(value.lVal));
            return S_OK;
        case VT_UINT:
            target.set_uint32(value.uintVal);
            return S_OK;
        case VT_INT:
            target.set_uint32(static_cast<uint32_t>(value.intVal));
            return S_OK;
        case VT_UI8:
            target.set_uint64(value.ullVal);
            return S_OK;
        case VT_I8:
            target.set_uint64(static_cast<uint64_t>(value.llVal));
            return S_OK;
        case VT_BSTR: {
            // The text up to its first NUL; a null BSTR is the empty text.
            const OLECHAR* text = value.bstrVal;
            UINT length = SysStringLen(value.bstrVal);
            UINT upToNul = 0;
            while (upToNul < length && text[upToNul] != 0) ++upToNul;
            std::string utf8;
            wide_to_utf8(text, upToNul, utf8);
            target.as_string().swap(utf8);
            target.subtype = zq::encoding::subtype_wide;
            return S_OK;
        }
        case VT_ARRAY | VT_UI1: {
            SAFEARRAY* psa = value.parray;
            if (!psa) return E_INVALIDARG;
            std::string bytes;
            {
                CArrayAccess access(psa);
                if (!access.Ok()) return E_INVALIDARG;
                ULONG count = ArrayCount(psa);
                if (count != 0 && !access.Bytes()) return E_INVALIDARG;
                bytes.assign(access.Bytes() ? access.Bytes() : "", count);
            }
            // as_string keeps the subtype of a STR; another type starts with subtype 0.
            target.as_string().swap(bytes);
            return S_OK;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN:
        case VT_BYREF | VT_DISPATCH:
        case VT_BYREF | VT_UNKNOWN: {
            IZqData* held = nullptr;
            CZqData* source = FromUnknown(ObjectOf(value), &held);
            if (!source) return E_INVALIDARG;
            CReleaseOnExit<IZqData> release(held);
            // assign copies first, so a source that contains the target is read whole.
            target.assign(*source->m_value);
            return S_OK;
        }
        default:
            return E_INVALIDARG;
        }
    });
}

HRESULT CZqData::VariantFromValue(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    return ZqGuardedCall([&]() -> HRESULT {
        const zq_data& v = *m_value;
        switch (v.type) {
        case zq::encoding::ZQDATA_NONE:
        case zq::encoding::ZQDATA_LIST:
        case zq::encoding::ZQDATA_MAP:
            AddRef();
            pVal->vt = VT_DISPATCH;
            pVal->pdispVal = static_cast<IZqData*>(this);
            return S_OK;
        case zq::encoding::ZQDATA_STR: {
            const std::string& s = v.get_string();
            if (v.subtype == zq::encoding::subtype_wide) {
                ole_string wide;
                utf8_to_wide(s.data(), s.size(), wide);
                BSTR bstr = SysAllocString(wide.c_str()); // up to the first NUL
                if (!bstr) return E_OUTOFMEMORY;
                pVal->vt = VT_BSTR;
                pVal->bstrVal = bstr;
                return S_OK;
            }
            if (s.size() > ULONG(-1)) return E_OUTOFMEMORY;
            SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(s.size()));
            if (!psa) return E_OUTOFMEMORY;
            {
                CArrayAccess access(psa);
                if (!access.Ok()) {
                    SafeArrayDestroy(psa);
                    return E_OUTOFMEMORY;
                }
                if (!s.empty()) std::memcpy(const_cast<char*>(access.Bytes()), s.data(), s.size());
            }
            pVal->vt = VT_ARRAY | VT_UI1;
            pVal->parray = psa;
            return S_OK;
        }
        case zq::encoding::ZQDATA_INT: {
            uint64_t bits = v.get_int();
            switch (v.subtype) {
            case zq::encoding::subtype_int8:
                pVal->vt = VT_I1;
                pVal->cVal = static_cast<CHAR>(static_cast<uint8_t>(bits));
                break;
            case zq::encoding::subtype_uint8:
                pVal->vt = VT_UI1;
                pVal->bVal = static_cast<BYTE>(bits);
                break;
            case zq::encoding::subtype_int16:
                pVal->vt = VT_I2;
                pVal->iVal = static_cast<SHORT>(static_cast<uint16_t>(bits));
                break;
            case zq::encoding::subtype_uint16:
                pVal->vt = VT_UI2;
                pVal->uiVal = static_cast<USHORT>(bits);
                break;
            case zq::encoding::subtype_int32:
                pVal->vt = VT_I4;
                pVal->lVal = static_cast<LONG>(static_cast<uint32_t>(bits));
                break;
            case zq::encoding::subtype_uint32:
                pVal->vt = VT_UI4;
                pVal->ulVal = static_cast<ULONG>(bits);
                break;
            case zq::encoding::subtype_uint:
                pVal->vt = VT_UINT;
                pVal->uintVal = static_cast<UINT>(bits);
                break;
            case zq::encoding::subtype_int64:
                pVal->vt = VT_I8;
                pVal->llVal = static_cast<LONGLONG>(bits);
                break;
            case zq::encoding::subtype_uint64:
                pVal->vt = VT_UI8;
                pVal->ullVal = bits;
                break;
            default:
                pVal->vt = VT_INT;
                pVal->intVal = static_cast<INT>(static_cast<uint32_t>(bits));
                break;
            }
            return S_OK;
        }
        }
        return E_ACCESSDENIED;
    });
}

HRESULT CZqData::WrapValue(const value_ref& source, VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    IDispatch* pdisp = nullptr;
    HRESULT hr = CreateSharing(source, IID_IDispatch, reinterpret_cast<void**>(&pdisp));
    if (FAILED(hr)) return E_OUTOFMEMORY;
    pVal->vt = VT_DISPATCH;
    pVal->pdispVal = pdisp;
    return S_OK;
}

// ---- object core members ----

HRESULT CZqData::get_Value(VARIANT* pVal) { return VariantFromValue(pVal); }

HRESULT CZqData::put_Value(VARIANT value) { return AssignVariant(m_value, value); }

HRESULT CZqData::putref_Value(VARIANT value) { return AssignVariant(m_value, value); }

HRESULT CZqData::get_Type(ULONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<ULONG>(m_value->type);
    return S_OK;
}

HRESULT CZqData::put_Type(ULONG value) {
    if (value < zq::encoding::ZQDATA_STR || value > zq::encoding::ZQDATA_MAP) return E_INVALIDARG;
    return ZqGuardedCall([&] {
        m_value->set_type(static_cast<int32_t>(value));
        return S_OK;
    });
}

HRESULT CZqData::get_Size(ULONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_value->size();
    return S_OK;
}

HRESULT CZqData::IsEqual(VARIANT newVal, VARIANT_BOOL* pbIsEqual) {
    if (!pbIsEqual) return E_POINTER;
    return ZqGuardedCall([&] {
        const zq_data& v = *m_value;
        bool equal = false;
        switch (newVal.vt) {
        case VT_UI1:
            equal = v.equals_uint8(newVal.bVal);
            break;
        case VT_I1:
            equal = v.equals_uint8(static_cast<uint8_t>(newVal.cVal));
            break;
        case VT_UI2:
            equal = v.equals_uint16(newVal.uiVal);
            break;
        case VT_I2:
            equal = v.equals_uint16(static_cast<uint16_t>(newVal.iVal));
            break;
        case VT_UI4:
            equal = v.equals_uint32(newVal.ulVal);
            break;
        case VT_I4:
            equal = v.equals_uint32(static_cast<uint32_t>(newVal.lVal));
            break;
        case VT_UINT:
            equal = v.equals_uint32(newVal.uintVal);
            break;
        case VT_INT:
            equal = v.equals_uint32(static_cast<uint32_t>(newVal.intVal));
            break;
        case VT_UI8:
            equal = v.equals_uint64(newVal.ullVal);
            break;
        case VT_I8:
            equal = v.equals_uint64(static_cast<uint64_t>(newVal.llVal));
            break;
        case VT_BSTR:
            if (v.type == zq::encoding::ZQDATA_STR) {
                // The whole BSTR counts, embedded NULs included.
                std::string utf8;
                wide_to_utf8(newVal.bstrVal, SysStringLen(newVal.bstrVal), utf8);
                equal = utf8 == v.get_string();
            }
            break;
        case VT_ARRAY | VT_UI1:
            if (v.type == zq::encoding::ZQDATA_STR && newVal.parray) {
                CArrayAccess access(newVal.parray);
                ULONG count = ArrayCount(newVal.parray);
                const std::string& s = v.get_string();
                equal = access.Ok() && s.size() == count &&
                        (count == 0 ||
                         (access.Bytes() && std::memcmp(access.Bytes(), s.data(), count) == 0));
            }
            break;
        default:
            if (IsObjectType(newVal.vt)) {
                IZqData* held = nullptr;
                CZqData* other = FromUnknown(ObjectOf(newVal), &held);
                CReleaseOnExit<IZqData> release(held);
                equal = other && v.is_equal(*other->m_value);
            }
            break;
        }
        *pbIsEqual = equal ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT CZqData::Clear() {
    return ZqGuardedCall([&] {
        m_value->clear_content();
        return S_OK;
    });
}

// ---- map members ----

HRESULT CZqData::get_Map(BSTR bstrKey, VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    return ZqGuardedCall([&] {
        std::string key;
        if (!KeyFromBstr(bstrKey, key)) return E_INVALIDARG;
        return WrapValue(EntryFor(m_value->as_map(), key), pVal);
    });
}

HRESULT CZqData::put_Map(BSTR bstrKey, VARIANT value) {
    return ZqGuardedCall([&] {
        std::string key;
        if (!KeyFromBstr(bstrKey, key)) return E_INVALIDARG;
        return AssignVariant(m_value->map_item(key), value);
    });
}

HRESULT CZqData::putref_Map(BSTR bstrKey, VARIANT value) { return put_Map(bstrKey, value); }

HRESULT CZqData::MapInsert(ULONG ulIndex, BSTR bstrKey, VARIANT newVal) {
    return ZqGuardedCall([&] {
        std::string key;
        if (!KeyFromBstr(bstrKey, key)) return E_INVALIDARG;
        ordered_map& map = m_value->as_map();
        if (!map.insert_at(ulIndex, key, zq_data())) return E_INVALIDARG;
        return AssignVariant(*map.find(key), newVal);
    });
}

HRESULT CZqData::MapErase(BSTR bstrKey) {
    return ZqGuardedCall([&] {
        std::string key;
        if (!KeyFromBstr(bstrKey, key)) return E_INVALIDARG;
        return m_value->as_map().erase(key) ? S_OK : E_INVALIDARG;
    });
}

HRESULT CZqData::MapGetKey(ULONG ulIndex, BSTR* pbstrKey) {
    if (!pbstrKey) return E_POINTER;
    return ZqGuardedCall([&] {
        std::string key;
        BSTR bstr = nullptr;
        m_value->as_map();
        HRESULT hr = KeyBstrAt(*m_value, ulIndex, key, bstr);
        if (hr == S_OK || hr == E_OUTOFMEMORY) *pbstrKey = bstr;
        return hr;
    });
}

HRESULT CZqData::MapGetItem(ULONG ulIndex, BSTR* pbstrKey, VARIANT* pVal) {
    if (!pbstrKey || !pVal) return E_POINTER;
    return ZqGuardedCall([&] {
        std::string key;
        BSTR bstr = nullptr;
        ordered_map& map = m_value->as_map();
        HRESULT hr = KeyBstrAt(*m_value, ulIndex, key, bstr);
        if (hr == E_OUTOFMEMORY) *pbstrKey = nullptr;
        if (hr != S_OK) return hr;
        value_ref* entry = map.find(key);
        hr = entry ? WrapValue(*entry, pVal) : E_UNEXPECTED;
        if (FAILED(hr)) {
            SysFreeString(bstr);
            bstr = nullptr;
        }
        *pbstrKey = bstr;
        return hr;
    });
}

HRESULT CZqData::MapIsKeyExist(BSTR bstrKey, VARIANT_BOOL* pbIsKeyExist) {
    if (!pbIsKeyExist) return E_POINTER;
    return ZqGuardedCall([&] {
        std::string key;
        if (!KeyFromBstr(bstrKey, key)) return E_INVALIDARG;
        *pbIsKeyExist = m_value->has_key(key) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

// ---- list members ----

HRESULT CZqData::get_List(ULONG ulIndex, VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    return ZqGuardedCall([&] {
        value_ref* element = nullptr;
        if (!ElementAt(m_value->as_list(), ulIndex, element)) return E_INVALIDARG;
        return WrapValue(*element, pVal);
    });
}

HRESULT CZqData::put_List(ULONG ulIndex, VARIANT value) {
    return ZqGuardedCall([&] {
        value_ref* element = nullptr;
        if (!ElementAt(m_value->as_list(), ulIndex, element)) return E_INVALIDARG;
        return AssignVariant(*element, value);
    });
}

HRESULT CZqData::putref_List(ULONG ulIndex, VARIANT value) { return put_List(ulIndex, value); }

HRESULT CZqData::get_ListItemType(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    return ZqGuardedCall([&] { return WrapValue(m_value->as_list().item_type, pVal); });
}

HRESULT CZqData::put_ListItemType(VARIANT value) {
    return ZqGuardedCall([&] { return AssignVariant(m_value->as_list().item_type, value); });
}

HRESULT CZqData::putref_ListItemType(VARIANT value) { return put_ListItemType(value); }

HRESULT CZqData::ListInsert(ULONG ulIndex, VARIANT newVal) {
    return ZqGuardedCall([&] {
        list_type& list = m_value->as_list();
        if (!list.insert_at(ulIndex, value_ref())) return E_INVALIDARG;
        return AssignVariant(list[ulIndex], newVal);
    });
}

HRESULT CZqData::ListErase(ULONG ulIndex) {
    return ZqGuardedCall(
        [&] { return m_value->as_list().erase_at(ulIndex) ? S_OK : E_INVALIDARG; });
}
