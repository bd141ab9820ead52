// The library zq_dataLib served from the table: the ITypeLib, and the descriptions of the
// coclass and of the enumerations beside those of the interfaces.
#include <new>

#include "server/table_objects.h"
#include "server/table_type_info.h"

using zq_table::MakeBstr;
using zq_table::NameEquals;

namespace {

constexpr UINT kInterfacesFrom = 1; // after the coclass
constexpr UINT kEnumsFrom = kInterfacesFrom + ZqTypeLib.cInterfaces;
constexpr UINT kTypeCount = kEnumsFrom + ZqTypeLib.cEnums;

// Enumeration constants are numbered from here, in their order.
constexpr MEMBERID kFirstConstant = 0x40000000;

HRESULT CreateTypeInfo(UINT index, ITypeInfo** ppTInfo);

TYPEATTR* NewTypeAttr(const GUID& guid, TYPEKIND kind, WORD flags) {
    auto* a = new (std::nothrow) TYPEATTR{};
    if (!a) return nullptr;
    a->guid = guid;
    a->lcid = ZqTypeLib.lcid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = kind;
    a->wTypeFlags = flags;
    a->wMajorVerNum = ZqTypeLib.majorVersion;
    a->wMinorVerNum = ZqTypeLib.minorVersion;
    return a;
}

// The coclass: its implemented interfaces, referred to by their library indexes.
class CCoclassTypeInfo final : public zq_table::CTypeInfoBase {
public:
    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override {
        if (!ppTypeAttr) return E_INVALIDARG;
        const ZqCoclassInfo& c = *ZqTypeLib.coclass;
        *ppTypeAttr = NewTypeAttr(*c.clsid, TKIND_COCLASS, c.typeFlags);
        if (!*ppTypeAttr) return E_OUTOFMEMORY;
        (*ppTypeAttr)->cImplTypes = c.cImplTypes;
        (*ppTypeAttr)->cbAlignment = alignof(void*);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID, BSTR*, UINT, UINT* pcNames) override {
        if (pcNames) *pcNames = 0;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override {
        if (!pRefType) return E_INVALIDARG;
        if (index >= ZqTypeLib.coclass->cImplTypes) return TYPE_E_ELEMENTNOTFOUND;
        *pRefType = ZqLibraryIndexOf(*ZqTypeLib.coclass->impls[index].itf);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override {
        if (!pImplTypeFlags) return E_INVALIDARG;
        if (index >= ZqTypeLib.coclass->cImplTypes) return TYPE_E_ELEMENTNOTFOUND;
        *pImplTypeFlags = ZqTypeLib.coclass->impls[index].implTypeFlags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) return E_INVALIDARG;
        *ppTInfo = nullptr;
        if (hRefType < kInterfacesFrom || hRefType >= kEnumsFrom) return TYPE_E_ELEMENTNOTFOUND;
        return CreateTypeInfo(hRefType, ppTInfo);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR*, UINT cNames, MEMBERID* pMemId) override {
        for (UINT i = 0; pMemId && i < cNames; ++i) pMemId[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName,
                                               BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) override {
        if (memid != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
        return zq_table::Document(ZqTypeLib.coclass->name, ZqTypeLib.coclass->help, pBstrName,
                                  pBstrDocString, pdwHelpContext, pBstrHelpFile);
    }
    // Objects come from the module's class object, without registration.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID* ppvObj) override {
        if (ppvObj) *ppvObj = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override {
        if (ppTLib) *ppTLib = nullptr;
        if (pIndex) *pIndex = 0;
        return ppTLib ? ZqCreateTableTypeLib(ppTLib) : S_OK;
    }
};

struct VarDescBlock {
    VARDESC desc; // first: ReleaseVarDesc gets this address back
    VARIANT value;
};

// An enumeration: its constants as VT_I4 variables.
class CEnumTypeInfo final : public zq_table::CTypeInfoBase {
public:
    explicit CEnumTypeInfo(UINT index)
        : m_index(index), m_enum(ZqTypeLib.enums[index - kEnumsFrom]) {}

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override {
        if (!ppTypeAttr) return E_INVALIDARG;
        *ppTypeAttr = NewTypeAttr(GUID_NULL, TKIND_ENUM, 0);
        if (!*ppTypeAttr) return E_OUTOFMEMORY;
        (*ppTypeAttr)->cVars = m_enum.cValues;
        (*ppTypeAttr)->cbSizeInstance = sizeof(LONG);
        (*ppTypeAttr)->cbAlignment = alignof(LONG);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** ppVarDesc) override {
        if (!ppVarDesc) return E_INVALIDARG;
        *ppVarDesc = nullptr;
        if (index >= m_enum.cValues) return TYPE_E_ELEMENTNOTFOUND;
        auto* b = new (std::nothrow) VarDescBlock{};
        if (!b) return E_OUTOFMEMORY;
        b->desc.memid = kFirstConstant + MEMBERID(index);
        b->value.vt = VT_I4;
        b->value.lVal = m_enum.values[index].value;
        b->desc.lpvarValue = &b->value;
        b->desc.elemdescVar.tdesc.vt = VT_I4;
        b->desc.varkind = VAR_CONST;
        *ppVarDesc = &b->desc;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) override {
        delete reinterpret_cast<VarDescBlock*>(pVarDesc);
    }
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                       UINT* pcNames) override {
        if (!rgBstrNames || !pcNames) return E_INVALIDARG;
        *pcNames = 0;
        const ZqConstInfo* c = ConstantOf(memid);
        if (!c) return TYPE_E_ELEMENTNOTFOUND;
        if (cMaxNames == 0) return S_OK;
        if (!(rgBstrNames[0] = MakeBstr(c->name))) return E_OUTOFMEMORY;
        *pcNames = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                            MEMBERID* pMemId) override {
        if (cNames && (!rgszNames || !pMemId)) return E_INVALIDARG;
        HRESULT hr = S_OK;
        for (UINT k = 0; k < cNames; ++k) {
            pMemId[k] = k == 0 ? MemberOf(rgszNames[0]) : DISPID_UNKNOWN;
            if (pMemId[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName,
                                               BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) override {
        const char* name = m_enum.name;
        if (memid != MEMBERID_NIL) {
            const ZqConstInfo* c = ConstantOf(memid);
            if (!c) return TYPE_E_ELEMENTNOTFOUND;
            name = c->name;
        }
        return zq_table::Document(name, nullptr, pBstrName, pBstrDocString, pdwHelpContext,
                                  pBstrHelpFile);
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override {
        if (ppTLib) *ppTLib = nullptr;
        if (pIndex) *pIndex = m_index;
        return ppTLib ? ZqCreateTableTypeLib(ppTLib) : S_OK;
    }

    // The identifier of a constant named name; DISPID_UNKNOWN for none.
    MEMBERID MemberOf(const OLECHAR* name) const {
        for (WORD i = 0; i < m_enum.cValues; ++i)
            if (NameEquals(m_enum.values[i].name, name)) return kFirstConstant + i;
        return DISPID_UNKNOWN;
    }

private:
    const ZqConstInfo* ConstantOf(MEMBERID memid) const {
        MEMBERID i = memid - kFirstConstant;
        return memid >= kFirstConstant && i < m_enum.cValues ? &m_enum.values[i] : nullptr;
    }

    UINT m_index;
    const ZqEnumInfo& m_enum;
};

static_assert(offsetof(VarDescBlock, desc) == 0, "the block starts with its VARDESC");

HRESULT CreateTypeInfo(UINT index, ITypeInfo** ppTInfo) {
    *ppTInfo = nullptr;
    if (index >= kTypeCount) return TYPE_E_ELEMENTNOTFOUND;
    if (index >= kInterfacesFrom && index < kEnumsFrom)
        return ZqCreateTableTypeInfo(*ZqTypeLib.interfaces[index - kInterfacesFrom], ppTInfo);
    zq_table::CTypeInfoBase* ti =
        index == 0 ? static_cast<zq_table::CTypeInfoBase*>(new (std::nothrow) CCoclassTypeInfo())
                   : new (std::nothrow) CEnumTypeInfo(index);
    if (!ti) return E_OUTOFMEMORY;
    *ppTInfo = ti;
    return S_OK;
}

// The name of description index.
const char* TypeName(UINT index) {
    if (index == 0) return ZqTypeLib.coclass->name;
    if (index < kEnumsFrom) return ZqTypeLib.interfaces[index - kInterfacesFrom]->name;
    return ZqTypeLib.enums[index - kEnumsFrom].name;
}

const char* TypeHelp(UINT index) {
    if (index == 0) return ZqTypeLib.coclass->help;
    if (index < kEnumsFrom) return ZqTypeLib.interfaces[index - kInterfacesFrom]->help;
    return nullptr;
}

class CTableTypeLib final : public zq_table::CShared<ITypeLib> {
public:
    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return kTypeCount; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) return E_INVALIDARG;
        return CreateTypeInfo(index, ppTInfo);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
        if (!pTKind) return E_INVALIDARG;
        if (index >= kTypeCount) return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = index == 0 ? TKIND_COCLASS : index < kEnumsFrom ? TKIND_INTERFACE : TKIND_ENUM;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override {
        if (!ppTinfo) return E_INVALIDARG;
        *ppTinfo = nullptr;
        if (guid == *ZqTypeLib.coclass->clsid) return CreateTypeInfo(0, ppTinfo);
        const ZqInterfaceInfo* itf = ZqInterfaceInfoOf(guid);
        return itf ? ZqCreateTableTypeInfo(*itf, ppTinfo) : TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override {
        if (!ppTLibAttr) return E_INVALIDARG;
        *ppTLibAttr = new (std::nothrow)
            TLIBATTR{*ZqTypeLib.libid,       ZqTypeLib.lcid,         ZqTypeLib.syskind,
                     ZqTypeLib.majorVersion, ZqTypeLib.minorVersion, 0};
        return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override {
        if (ppTComp) *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                               DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) override {
        if (index == -1)
            return zq_table::Document(ZqTypeLib.name, ZqTypeLib.help, pBstrName, pBstrDocString,
                                      pdwHelpContext, pBstrHelpFile);
        if (index < 0 || UINT(index) >= kTypeCount) return TYPE_E_ELEMENTNOTFOUND;
        return zq_table::Document(TypeName(UINT(index)), TypeHelp(UINT(index)), pBstrName,
                                  pBstrDocString, pdwHelpContext, pBstrHelpFile);
    }
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override {
        if (!szNameBuf || !pfName) return E_INVALIDARG;
        const char* found = Find(szNameBuf, nullptr, nullptr);
        *pfName = found ? TRUE : FALSE;
        // The library's spelling; the same length, as only letter case differs.
        for (size_t i = 0; found && found[i]; ++i) szNameBuf[i] = OLECHAR(found[i]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo,
                                       MEMBERID* rgMemId, USHORT* pcFound) override {
        if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) return E_INVALIDARG;
        USHORT wanted = *pcFound;
        *pcFound = 0;
        for (UINT t = 0; t < kTypeCount && *pcFound < wanted; ++t) {
            MEMBERID memid = DISPID_UNKNOWN;
            if (!FindIn(t, szNameBuf, memid)) continue;
            HRESULT hr = CreateTypeInfo(t, &ppTInfo[*pcFound]);
            if (FAILED(hr)) {
                while (*pcFound > 0) ppTInfo[--*pcFound]->Release();
                return hr;
            }
            rgMemId[(*pcFound)++] = memid;
        }
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

private:
    // Whether description t is named name (memid MEMBERID_NIL) or has a member of that name.
    static bool FindIn(UINT t, const OLECHAR* name, MEMBERID& memid) {
        return Find(name, &t, &memid) != nullptr;
    }

    // The library's spelling of a type or member name, in description *only when given;
    // memid receives the member's identifier (MEMBERID_NIL for a type's own name).
    static const char* Find(const OLECHAR* name, const UINT* only, MEMBERID* memid) {
        for (UINT t = 0; t < kTypeCount; ++t) {
            if (only && t != *only) continue;
            MEMBERID id = MEMBERID_NIL;
            const char* spelled = nullptr;
            if (NameEquals(TypeName(t), name)) {
                spelled = TypeName(t);
            } else if (t >= kInterfacesFrom && t < kEnumsFrom) {
                const ZqInterfaceInfo& itf = *ZqTypeLib.interfaces[t - kInterfacesFrom];
                for (WORD i = 0; i < itf.cFuncs && !spelled; ++i)
                    if (NameEquals(itf.funcs[i].name, name)) {
                        spelled = itf.funcs[i].name;
                        id = itf.funcs[i].memid;
                    }
            } else if (t >= kEnumsFrom) {
                const ZqEnumInfo& e = ZqTypeLib.enums[t - kEnumsFrom];
                for (WORD i = 0; i < e.cValues && !spelled; ++i)
                    if (NameEquals(e.values[i].name, name)) {
                        spelled = e.values[i].name;
                        id = kFirstConstant + i;
                    }
            }
            if (spelled) {
                if (memid) *memid = id;
                return spelled;
            }
        }
        return nullptr;
    }
};

} // namespace

UINT ZqLibraryIndexOf(const ZqInterfaceInfo& itf) {
    for (UINT i = 0; i < ZqTypeLib.cInterfaces; ++i)
        if (ZqTypeLib.interfaces[i] == &itf) return kInterfacesFrom + i;
    return kTypeCount;
}

HRESULT ZqCreateTableTypeLib(ITypeLib** ppTLib) {
    if (!ppTLib) return E_POINTER;
    *ppTLib = new (std::nothrow) CTableTypeLib();
    return *ppTLib ? S_OK : E_OUTOFMEMORY;
}
