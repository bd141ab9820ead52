// IZqData, IZqSelfCoding and their implementation CZqData: one automation object per value.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

#include "automation/conversions.h"
#include "platform/platform.h"
#include "value/zq_data.h"

// {8C8D3DB0-CBF1-42EC-80E9-B6E01366FD43}
inline const IID IID_IZqData = {
    0x8c8d3db0, 0xcbf1, 0x42ec, {0x80, 0xe9, 0xb6, 0xe0, 0x13, 0x66, 0xfd, 0x43}};
// {19498BF7-1CDE-49DF-AABC-21FA97FBA8BB}
inline const IID IID_IZqSelfCoding = {
    0x19498bf7, 0x1cde, 0x49df, {0xaa, 0xbc, 0x21, 0xfa, 0x97, 0xfb, 0xa8, 0xbb}};

// The value interface. Slots 7 to 47 follow IDispatch's seven in this order; native callers
// bind to it, so it never changes. DISPIDs are in ZqDataMembers below.
struct IZqData : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* pVal) = 0;                         // 7
    virtual HRESULT STDMETHODCALLTYPE put_Value(VARIANT value) = 0;                         // 8
    virtual HRESULT STDMETHODCALLTYPE putref_Value(VARIANT value) = 0;                      // 9
    virtual HRESULT STDMETHODCALLTYPE get_Type(ULONG* pVal) = 0;                            // 10
    virtual HRESULT STDMETHODCALLTYPE put_Type(ULONG value) = 0;                            // 11
    virtual HRESULT STDMETHODCALLTYPE get_Size(ULONG* pVal) = 0;                            // 12
    virtual HRESULT STDMETHODCALLTYPE IsEqual(VARIANT newVal, VARIANT_BOOL* pbIsEqual) = 0; // 13
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;                                          // 14
    virtual HRESULT STDMETHODCALLTYPE get_Map(BSTR bstrKey, VARIANT* pVal) = 0;             // 15
    virtual HRESULT STDMETHODCALLTYPE put_Map(BSTR bstrKey, VARIANT value) = 0;             // 16
    virtual HRESULT STDMETHODCALLTYPE putref_Map(BSTR bstrKey, VARIANT value) = 0;          // 17
    virtual HRESULT STDMETHODCALLTYPE MapInsert(ULONG ulIndex, BSTR bstrKey,
                                                VARIANT newVal) = 0;                // 18
    virtual HRESULT STDMETHODCALLTYPE MapErase(BSTR bstrKey) = 0;                   // 19
    virtual HRESULT STDMETHODCALLTYPE MapGetKey(ULONG ulIndex, BSTR* pbstrKey) = 0; // 20
    virtual HRESULT STDMETHODCALLTYPE MapGetItem(ULONG ulIndex, BSTR* pbstrKey,
                                                 VARIANT* pVal) = 0; // 21
    virtual HRESULT STDMETHODCALLTYPE MapIsKeyExist(BSTR bstrKey,
                                                    VARIANT_BOOL* pbIsKeyExist) = 0;        // 22
    virtual HRESULT STDMETHODCALLTYPE get_List(ULONG ulIndex, VARIANT* pVal) = 0;           // 23
    virtual HRESULT STDMETHODCALLTYPE put_List(ULONG ulIndex, VARIANT value) = 0;           // 24
    virtual HRESULT STDMETHODCALLTYPE putref_List(ULONG ulIndex, VARIANT value) = 0;        // 25
    virtual HRESULT STDMETHODCALLTYPE get_ListItemType(VARIANT* pVal) = 0;                  // 26
    virtual HRESULT STDMETHODCALLTYPE put_ListItemType(VARIANT value) = 0;                  // 27
    virtual HRESULT STDMETHODCALLTYPE putref_ListItemType(VARIANT value) = 0;               // 28
    virtual HRESULT STDMETHODCALLTYPE ListInsert(ULONG ulIndex, VARIANT newVal) = 0;        // 29
    virtual HRESULT STDMETHODCALLTYPE ListErase(ULONG ulIndex) = 0;                         // 30
    virtual HRESULT STDMETHODCALLTYPE get_Format(ULONG* pVal) = 0;                          // 31
    virtual HRESULT STDMETHODCALLTYPE put_Format(ULONG value) = 0;                          // 32
    virtual HRESULT STDMETHODCALLTYPE get_Flag(ULONG ulFlag, VARIANT_BOOL* pVal) = 0;       // 33
    virtual HRESULT STDMETHODCALLTYPE put_Flag(ULONG ulFlag, VARIANT_BOOL value) = 0;       // 34
    virtual HRESULT STDMETHODCALLTYPE CppGetInt(ULONGLONG* pullValue) = 0;                  // 35
    virtual HRESULT STDMETHODCALLTYPE CppSetInt(ULONGLONG ullValue) = 0;                    // 36
    virtual HRESULT STDMETHODCALLTYPE CppGetBuffer(BYTE** ppBufPtr, ULONG* pulBufSize) = 0; // 37
    virtual HRESULT STDMETHODCALLTYPE CppSetBuffer(BYTE* pBufPtr, ULONG ulBufSize) = 0;     // 38
    virtual HRESULT STDMETHODCALLTYPE CppGetText(BSTR* ppText) = 0;                         // 39
    virtual HRESULT STDMETHODCALLTYPE CppSetText(const OLECHAR* pText) = 0;                 // 40
    virtual HRESULT STDMETHODCALLTYPE CppIsEqualBuffer(BYTE* pBufPtr, ULONG ulBufSize) = 0; // 41
    virtual HRESULT STDMETHODCALLTYPE CppIsEqualText(const OLECHAR* pText) = 0;             // 42
    virtual HRESULT STDMETHODCALLTYPE CppGetMapItem(const char* szKey, VARIANT* pVal) = 0;  // 43
    virtual HRESULT STDMETHODCALLTYPE CppSetMapItem(const char* szKey, VARIANT newVal) = 0; // 44
    virtual HRESULT STDMETHODCALLTYPE CppIsMapKeyExist(const char* szKey) = 0;              // 45
    virtual HRESULT STDMETHODCALLTYPE CppEncode(BYTE* pBufPtr, ULONG* pulBufSize) = 0;      // 46
    virtual HRESULT STDMETHODCALLTYPE CppDecode(BYTE* pBufPtr, ULONG* pulBufSize) = 0;      // 47

protected:
    ~IZqData() = default;
};

// The coding interface: slots 7 to 9 after IDispatch's seven.
struct IZqSelfCoding : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Encode(SAFEARRAY** byteData) = 0; // 7
    virtual HRESULT STDMETHODCALLTYPE Decode(BYTE* pBufPtr, ULONG ulBufSize,
                                             ULONG* pulUsedBytes) = 0;                       // 8
    virtual HRESULT STDMETHODCALLTYPE Decode2(SAFEARRAY* byteData, ULONG* pulUsedBytes) = 0; // 9

protected:
    ~IZqSelfCoding() = default;
};

// How a member is reached through dispatch.
enum ZqMemberKind : uint8_t { ZqPropGet, ZqPropPut, ZqPropPutRef, ZqMethod };

// One member of a dual interface: its vtable slot, its DISPID, its name and its kind.
struct ZqMemberInfo {
    uint16_t slot;
    int32_t dispid;
    const char* name;
    ZqMemberKind kind;
};

// Every member of IZqData in slot order.
inline constexpr ZqMemberInfo ZqDataMembers[] = {
    {7, 1, "Value", ZqPropGet},
    {8, 1, "Value", ZqPropPut},
    {9, 1, "Value", ZqPropPutRef},
    {10, 2, "Type", ZqPropGet},
    {11, 2, "Type", ZqPropPut},
    {12, 4, "Size", ZqPropGet},
    {13, 5, "IsEqual", ZqMethod},
    {14, 6, "Clear", ZqMethod},
    {15, 10, "Map", ZqPropGet},
    {16, 10, "Map", ZqPropPut},
    {17, 10, "Map", ZqPropPutRef},
    {18, 11, "MapInsert", ZqMethod},
    {19, 12, "MapErase", ZqMethod},
    {20, 13, "MapGetKey", ZqMethod},
    {21, 14, "MapGetItem", ZqMethod},
    {22, 15, "MapIsKeyExist", ZqMethod},
    {23, 20, "List", ZqPropGet},
    {24, 20, "List", ZqPropPut},
    {25, 20, "List", ZqPropPutRef},
    {26, 21, "ListItemType", ZqPropGet},
    {27, 21, "ListItemType", ZqPropPut},
    {28, 21, "ListItemType", ZqPropPutRef},
    {29, 22, "ListInsert", ZqMethod},
    {30, 23, "ListErase", ZqMethod},
    {31, 30, "Format", ZqPropGet},
    {32, 30, "Format", ZqPropPut},
    {33, 31, "Flag", ZqPropGet},
    {34, 31, "Flag", ZqPropPut},
    {35, 100, "CppGetInt", ZqMethod},
    {36, 101, "CppSetInt", ZqMethod},
    {37, 110, "CppGetBuffer", ZqMethod},
    {38, 111, "CppSetBuffer", ZqMethod},
    {39, 112, "CppGetText", ZqMethod},
    {40, 113, "CppSetText", ZqMethod},
    {41, 114, "CppIsEqualBuffer", ZqMethod},
    {42, 115, "CppIsEqualText", ZqMethod},
    {43, 120, "CppGetMapItem", ZqMethod},
    {44, 121, "CppSetMapItem", ZqMethod},
    {45, 130, "CppIsMapKeyExist", ZqMethod},
    {46, 140, "CppEncode", ZqMethod},
    {47, 141, "CppDecode", ZqMethod},
};

// Every member of IZqSelfCoding in slot order.
inline constexpr ZqMemberInfo ZqSelfCodingMembers[] = {
    {7, 1, "Encode", ZqMethod},
    {8, 2, "Decode", ZqMethod},
    {9, 3, "Decode2", ZqMethod},
};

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

// The module lock count, changed with interlocked operations; every live CZqData holds 1.
void ZqModuleLock();      // adds 1
void ZqModuleUnlock();    // takes 1
LONG ZqModuleLockCount(); // the current count

// The late-bound half of one dual interface, kept apart so that each interface can answer
// from its own type information.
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

    ULONG m_refCount = 0; // plain counter: the object lives in one apartment
    value_ref m_value;    // the value this object shows, possibly shared with others
};
