// CZqData, the implementation of IZqData and IZqSelfCoding: one automation object per value.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

#include "automation/conversions.h"
#include "platform/platform.h"
#include "server/zq_data_ids.h"
#include "value/zq_data.h"

// Runs a member's body so that no exception leaves it: exhausted memory and container length
// errors become E_OUTOFMEMORY, a container subscript error E_INVALIDARG, anything else E_FAIL.
template <class Body> HRESULT ZqGuardedCall(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    } catch (const std::out_of_range&) {
        return E_INVALIDARG;
    } catch (...) {
        return E_FAIL;
    }
}

// What the object asks of its module (server/): the module lock count, changed with
// interlocked operations, in which every live CZqData holds 1; and the type information of
// IZqData and IZqSelfCoding (one reference), from which their dispatch parts are served.
void ZqModuleLock();      // adds 1
void ZqModuleUnlock();    // takes 1
LONG ZqModuleLockCount(); // the current count
HRESULT ZqGetTypeInfo(REFIID riid, ITypeInfo** ppTInfo);

// The late-bound half of one dual interface, kept apart so that each interface answers by
// name from its own type information: riid IID_NULL only, GetTypeInfo index 0 only.
template <class Itf> class CZqDualPart : public Itf {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
};

// The automation object: one counted reference to a value, exposed through IZqData and
// IZqSelfCoding. Apartment-bound: its reference count is a plain integer.
class CZqData final : public CZqDualPart<IZqData>, public CZqDualPart<IZqSelfCoding> {
public:
    using value_ref = zq::encoding::heap_obj<zq::encoding::zq_data>;

    // A new object holding a fresh value (NONE, format 1, no flags), queried for riid.
    // E_POINTER for a null ppv, E_OUTOFMEMORY, or the query's failure (object destroyed).
    static HRESULT CreateInstance(REFIID riid, void** ppv);
    // A new object aggregated in pUnkOuter: *ppv receives its own IUnknown, which answers
    // IUnknown itself and every other interface from the object, whose interfaces pass their
    // IUnknown calls to pUnkOuter. Results as CreateInstance; E_INVALIDARG without an outer.
    static HRESULT CreateAggregated(IUnknown* pUnkOuter, REFIID riid, void** ppv);
    // A new object sharing source's value, queried for riid; same results as CreateInstance.
    static HRESULT CreateSharing(const value_ref& source, REFIID riid, void** ppv);

    // Stores a variant into target: S_OK, or E_INVALIDARG with target unchanged.
    static HRESULT AssignVariant(value_ref& target, const VARIANT& value);
    // The same, for a value reached without its handle (a map entry, a list element).
    static HRESULT AssignVariant(zq::encoding::zq_data& target, const VARIANT& value);
    // A new object sharing source's value, as VT_DISPATCH in pVal (reference count 1).
    // E_OUTOFMEMORY with pVal unwritten.
    static HRESULT WrapValue(const value_ref& source, VARIANT* pVal);
    // This object's value as a variant, written without clearing pVal. E_ACCESSDENIED for an
    // impossible type number, E_OUTOFMEMORY when the array or string cannot be made.
    HRESULT VariantFromValue(VARIANT* pVal);
    // The CZqData behind an interface pointer (queried for IZqData, checked at run time), or
    // nullptr. On success *held receives the queried interface, which the caller releases.
    static CZqData* FromUnknown(IUnknown* punk, IZqData** held);

    // The value reference this object holds.
    value_ref& ValueRef() { return m_value; }
    // The current reference count.
    ULONG RefCount() const { return m_refCount; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IZqData: object core
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE putref_Value(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_Type(ULONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Type(ULONG value) override;
    HRESULT STDMETHODCALLTYPE get_Size(ULONG* pVal) override;
    HRESULT STDMETHODCALLTYPE IsEqual(VARIANT newVal, VARIANT_BOOL* pbIsEqual) override;
    HRESULT STDMETHODCALLTYPE Clear() override;

    // IZqData: map and list members
    HRESULT STDMETHODCALLTYPE get_Map(BSTR bstrKey, VARIANT* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Map(BSTR bstrKey, VARIANT value) override;
    HRESULT STDMETHODCALLTYPE putref_Map(BSTR bstrKey, VARIANT value) override;
    HRESULT STDMETHODCALLTYPE MapInsert(ULONG ulIndex, BSTR bstrKey, VARIANT newVal) override;
    HRESULT STDMETHODCALLTYPE MapErase(BSTR bstrKey) override;
    HRESULT STDMETHODCALLTYPE MapGetKey(ULONG ulIndex, BSTR* pbstrKey) override;
    HRESULT STDMETHODCALLTYPE MapGetItem(ULONG ulIndex, BSTR* pbstrKey, VARIANT* pVal) override;
    HRESULT STDMETHODCALLTYPE MapIsKeyExist(BSTR bstrKey, VARIANT_BOOL* pbIsKeyExist) override;
    HRESULT STDMETHODCALLTYPE get_List(ULONG ulIndex, VARIANT* pVal) override;
    HRESULT STDMETHODCALLTYPE put_List(ULONG ulIndex, VARIANT value) override;
    HRESULT STDMETHODCALLTYPE putref_List(ULONG ulIndex, VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_ListItemType(VARIANT* pVal) override;
    HRESULT STDMETHODCALLTYPE put_ListItemType(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE putref_ListItemType(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE ListInsert(ULONG ulIndex, VARIANT newVal) override;
    HRESULT STDMETHODCALLTYPE ListErase(ULONG ulIndex) override;

    // IZqData: format and flags (codec_members.cpp)
    HRESULT STDMETHODCALLTYPE get_Format(ULONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Format(ULONG value) override;
    HRESULT STDMETHODCALLTYPE get_Flag(ULONG ulFlag, VARIANT_BOOL* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Flag(ULONG ulFlag, VARIANT_BOOL value) override;

    // IZqData: native members (native_members.cpp)
    HRESULT STDMETHODCALLTYPE CppGetInt(ULONGLONG* pullValue) override;
    HRESULT STDMETHODCALLTYPE CppSetInt(ULONGLONG ullValue) override;
    HRESULT STDMETHODCALLTYPE CppGetBuffer(BYTE** ppBufPtr, ULONG* pulBufSize) override;
    HRESULT STDMETHODCALLTYPE CppSetBuffer(BYTE* pBufPtr, ULONG ulBufSize) override;
    HRESULT STDMETHODCALLTYPE CppGetText(BSTR* ppText) override;
    HRESULT STDMETHODCALLTYPE CppSetText(const OLECHAR* pText) override;
    HRESULT STDMETHODCALLTYPE CppIsEqualBuffer(BYTE* pBufPtr, ULONG ulBufSize) override;
    HRESULT STDMETHODCALLTYPE CppIsEqualText(const OLECHAR* pText) override;
    HRESULT STDMETHODCALLTYPE CppGetMapItem(const char* szKey, VARIANT* pVal) override;
    HRESULT STDMETHODCALLTYPE CppSetMapItem(const char* szKey, VARIANT newVal) override;
    HRESULT STDMETHODCALLTYPE CppIsMapKeyExist(const char* szKey) override;

    // IZqData: native coding members (codec_members.cpp)
    HRESULT STDMETHODCALLTYPE CppEncode(BYTE* pBufPtr, ULONG* pulBufSize) override;
    HRESULT STDMETHODCALLTYPE CppDecode(BYTE* pBufPtr, ULONG* pulBufSize) override;

    // IZqSelfCoding (codec_members.cpp)
    HRESULT STDMETHODCALLTYPE Encode(SAFEARRAY** byteData) override;
    HRESULT STDMETHODCALLTYPE Decode(BYTE* pBufPtr, ULONG ulBufSize, ULONG* pulUsedBytes) override;
    HRESULT STDMETHODCALLTYPE Decode2(SAFEARRAY* byteData, ULONG* pulUsedBytes) override;

private:
    CZqData();
    ~CZqData();
    CZqData(const CZqData&) = delete;
    CZqData& operator=(const CZqData&) = delete;

    // Hands out a new object with one reference, for the creation functions.
    static HRESULT QueryNew(CZqData* object, REFIID riid, void** ppv);
    // The interface map: IZqData (also for IDispatch and IUnknown) and IZqSelfCoding.
    HRESULT InternalQueryInterface(REFIID riid, void** ppvObject);

    class CAggregate;
    friend class CAggregate;

    ULONG m_refCount = 0;        // plain counter: the object lives in one apartment
    IUnknown* m_outer = nullptr; // the controlling object when aggregated
    value_ref m_value;           // the value this object shows, possibly shared with others
};
