// What a host of the component needs: the interfaces IZqData and IZqSelfCoding and the
// identifiers of the class, the type library and the interfaces.
#pragma once

#include "platform/platform.h"

// The class ZqData (ProgIDs "Morvat.ZqData.1" and "Morvat.ZqData").
// {4323B040-50E2-4F19-A4F5-BFB7653C8B95}
inline constexpr CLSID CLSID_ZqData = {
    0x4323b040, 0x50e2, 0x4f19, {0xa4, 0xf5, 0xbf, 0xb7, 0x65, 0x3c, 0x8b, 0x95}};
// The type library zq_dataLib 1.0.
// {DD8C87C4-B681-4D5C-9EC3-ACB13124C6FB}
inline constexpr GUID LIBID_zq_dataLib = {
    0xdd8c87c4, 0xb681, 0x4d5c, {0x9e, 0xc3, 0xac, 0xb1, 0x31, 0x24, 0xc6, 0xfb}};

// {8C8D3DB0-CBF1-42EC-80E9-B6E01366FD43}
inline constexpr IID IID_IZqData = {
    0x8c8d3db0, 0xcbf1, 0x42ec, {0x80, 0xe9, 0xb6, 0xe0, 0x13, 0x66, 0xfd, 0x43}};
// {19498BF7-1CDE-49DF-AABC-21FA97FBA8BB}
inline constexpr IID IID_IZqSelfCoding = {
    0x19498bf7, 0x1cde, 0x49df, {0xaa, 0xbc, 0x21, 0xfa, 0x97, 0xfb, 0xa8, 0xbb}};

// The value interface. Slots 7 to 47 follow IDispatch's seven in this order; native callers
// bind to it, so it never changes. The DISPIDs are in the type library.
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
