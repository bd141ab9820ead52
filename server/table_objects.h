// Pieces shared by the type information and type library objects served from the table:
// a reference count shared by every apartment, defaults for what a description lacks, and
// the names of the table as a host sees them.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>

#include "automation/conversions.h"
#include "platform/platform.h"

namespace zq_table {

// An object with one interface and a reference count safe for concurrent callers; made with
// one reference.
template <class Itf> class CShared : public Itf {
public:
    CShared(const CShared&) = delete;
    CShared& operator=(const CShared&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == Iid()) {
            *ppv = static_cast<Itf*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_ref; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --m_ref;
        if (n == 0) delete this;
        return n;
    }

protected:
    CShared() = default;
    virtual ~CShared() = default;

private:
    static const IID& Iid() {
        if constexpr (std::is_same_v<Itf, ITypeLib>)
            return IID_ITypeLib;
        else
            return IID_ITypeInfo;
    }
    std::atomic<ULONG> m_ref{1};
};

// What every description of the table answers alike; each kind overrides what it has.
class CTypeInfoBase : public CShared<ITypeInfo> {
public:
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override {
        if (ppTComp) *ppTComp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT, FUNCDESC** ppFuncDesc) override {
        if (ppFuncDesc) *ppFuncDesc = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC** ppVarDesc) override {
        if (ppVarDesc) *ppVarDesc = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE*) override {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT*) override {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
        return TYPE_E_BADMODULEKIND;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo** ppTInfo) override {
        if (ppTInfo) *ppTInfo = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) override {
        if (ppv) *ppv = nullptr;
        return TYPE_E_BADMODULEKIND;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, PVOID* ppvObj) override {
        if (ppvObj) *ppvObj = nullptr;
        return TYPE_E_WRONGTYPEKIND; // only a coclass creates
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* pBstrMops) override {
        if (pBstrMops) *pBstrMops = nullptr;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC*) override {}
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}
};

inline OLECHAR Fold(OLECHAR c) { return c >= 'a' && c <= 'z' ? OLECHAR(c - 32) : c; }

// An ASCII name of the table against a host's name, without regard to letter case.
inline bool NameEquals(const char* ours, const OLECHAR* theirs) {
    if (!ours || !theirs) return false;
    size_t i = 0;
    for (; ours[i] && theirs[i]; ++i)
        if (Fold(OLECHAR(static_cast<unsigned char>(ours[i]))) != Fold(theirs[i])) return false;
    return ours[i] == 0 && theirs[i] == 0;
}

// A text of the table (UTF-8) as a new BSTR; null for none or exhausted memory.
inline BSTR MakeBstr(const char* utf8) {
    if (!utf8) return nullptr;
    std::u16string wide;
    utf8_to_wide(utf8, std::strlen(utf8), wide);
    return SysAllocStringLen(wide.data(), UINT(wide.size()));
}

// Stores a name and a help string where asked; E_OUTOFMEMORY leaves nothing allocated.
inline HRESULT Document(const char* name, const char* help, BSTR* pBstrName, BSTR* pBstrDocString,
                        DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    BSTR bName = nullptr, bHelp = nullptr;
    if ((pBstrName && !(bName = MakeBstr(name))) ||
        (pBstrDocString && help && !(bHelp = MakeBstr(help)))) {
        SysFreeString(bName);
        return E_OUTOFMEMORY;
    }
    if (pBstrName) *pBstrName = bName;
    if (pBstrDocString) *pBstrDocString = bHelp;
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
}

} // namespace zq_table
