// ITypeInfo over the compiled-in type library table: attributes, function descriptions, names,
// help strings, name resolution and dispatch to the C++ members of IZqData and IZqSelfCoding.
#include "server/table_type_info.h"

#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <tuple>
#include <utility>

#include "server/table_objects.h"

using zq_table::MakeBstr;
using zq_table::NameEquals;

namespace {

// ---- binding C++ members to table rows ----

template <class T> struct ZqTypeOf;
template <> struct ZqTypeOf<VARIANT> { static constexpr ZqParamType value = zq_typelib::tVariant; };
template <> struct ZqTypeOf<VARIANT*> {
    static constexpr ZqParamType value = zq_typelib::tVariantPtr;
};
template <> struct ZqTypeOf<ULONG> { static constexpr ZqParamType value = zq_typelib::tUlong; };
template <> struct ZqTypeOf<ULONG*> { static constexpr ZqParamType value = zq_typelib::tUlongPtr; };
template <> struct ZqTypeOf<ULONGLONG> {
    static constexpr ZqParamType value = zq_typelib::tUlonglong;
};
template <> struct ZqTypeOf<ULONGLONG*> {
    static constexpr ZqParamType value = zq_typelib::tUlonglongPtr;
};
template <> struct ZqTypeOf<VARIANT_BOOL> {
    static constexpr ZqParamType value = zq_typelib::tBool;
};
template <> struct ZqTypeOf<VARIANT_BOOL*> {
    static constexpr ZqParamType value = zq_typelib::tBoolPtr;
};
template <> struct ZqTypeOf<BSTR> { static constexpr ZqParamType value = zq_typelib::tBstr; };
template <> struct ZqTypeOf<BSTR*> { static constexpr ZqParamType value = zq_typelib::tBstrPtr; };
template <> struct ZqTypeOf<BYTE*> { static constexpr ZqParamType value = zq_typelib::tBytePtr; };
template <> struct ZqTypeOf<BYTE**> {
    static constexpr ZqParamType value = zq_typelib::tBytePtrPtr;
};
template <> struct ZqTypeOf<const OLECHAR*> {
    static constexpr ZqParamType value = zq_typelib::tWideText;
};
template <> struct ZqTypeOf<const char*> {
    static constexpr ZqParamType value = zq_typelib::tNarrowText;
};
template <> struct ZqTypeOf<SAFEARRAY*> {
    static constexpr ZqParamType value = zq_typelib::tByteArray;
};
template <> struct ZqTypeOf<SAFEARRAY**> {
    static constexpr ZqParamType value = zq_typelib::tByteArrayPtr;
};

template <class M> struct MemberTraits;
template <class C, class... A> struct MemberTraits<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
    using Itf = C;
    using Args = std::tuple<A...>;
    static constexpr std::array<ZqParamType, sizeof...(A)> signature{ZqTypeOf<A>::value...};
};

// A prepared argument as the member's parameter type: a variant as it is, everything else
// from the payload the dispatcher filled in.
template <class T> T ArgAs(VARIANT& v) {
    if constexpr (std::is_same_v<T, VARIANT>)
        return v;
    else if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(v.byref);
    else if constexpr (std::is_same_v<T, ULONG>)
        return v.ulVal;
    else if constexpr (std::is_same_v<T, ULONGLONG>)
        return v.ullVal;
    else
        return v.boolVal;
}

template <auto M, size_t... I>
HRESULT CallWith(typename MemberTraits<decltype(M)>::Itf* itf, VARIANT* args,
                 std::index_sequence<I...>) {
    using Args = typename MemberTraits<decltype(M)>::Args;
    (void)args;
    return (itf->*M)(ArgAs<std::tuple_element_t<I, Args>>(args[I])...);
}

template <auto M> HRESULT CallMember(void* itf, VARIANT* args) {
    using Traits = MemberTraits<decltype(M)>;
    return CallWith<M>(static_cast<typename Traits::Itf*>(itf), args,
                       std::make_index_sequence<std::tuple_size_v<typename Traits::Args>>{});
}

// The slot of a virtual member (Itanium C++ ABI: 1 + the slot's byte offset).
template <auto M> size_t SlotOfMember() {
    auto member = M;
    static_assert(sizeof(member) == 2 * sizeof(uintptr_t), "an Itanium member pointer");
    uintptr_t raw[2];
    std::memcpy(raw, &member, sizeof raw);
    return raw[0] % sizeof(void*) == 1 ? (raw[0] - 1) / sizeof(void*) : size_t(-1);
}

#define ZQ_BIND(itf, member)                                                                       \
    ZqMemberBinding {                                                                              \
#member, &CallMember < &itf::member>,                                                      \
            MemberTraits < decltype(&itf::member)> ::signature.data(),                             \
            MemberTraits < decltype(&itf::member)> ::signature.size(),                             \
            &SlotOfMember < &itf::member>                                                          \
    }

constexpr ZqMemberBinding IZqDataBindings[] = {
    ZQ_BIND(IZqData, get_Value),        ZQ_BIND(IZqData, put_Value),
    ZQ_BIND(IZqData, putref_Value),     ZQ_BIND(IZqData, get_Type),
    ZQ_BIND(IZqData, put_Type),         ZQ_BIND(IZqData, get_Size),
    ZQ_BIND(IZqData, IsEqual),          ZQ_BIND(IZqData, Clear),
    ZQ_BIND(IZqData, get_Map),          ZQ_BIND(IZqData, put_Map),
    ZQ_BIND(IZqData, putref_Map),       ZQ_BIND(IZqData, MapInsert),
    ZQ_BIND(IZqData, MapErase),         ZQ_BIND(IZqData, MapGetKey),
    ZQ_BIND(IZqData, MapGetItem),       ZQ_BIND(IZqData, MapIsKeyExist),
    ZQ_BIND(IZqData, get_List),         ZQ_BIND(IZqData, put_List),
    ZQ_BIND(IZqData, putref_List),      ZQ_BIND(IZqData, get_ListItemType),
    ZQ_BIND(IZqData, put_ListItemType), ZQ_BIND(IZqData, putref_ListItemType),
    ZQ_BIND(IZqData, ListInsert),       ZQ_BIND(IZqData, ListErase),
    ZQ_BIND(IZqData, get_Format),       ZQ_BIND(IZqData, put_Format),
    ZQ_BIND(IZqData, get_Flag),         ZQ_BIND(IZqData, put_Flag),
    ZQ_BIND(IZqData, CppGetInt),        ZQ_BIND(IZqData, CppSetInt),
    ZQ_BIND(IZqData, CppGetBuffer),     ZQ_BIND(IZqData, CppSetBuffer),
    ZQ_BIND(IZqData, CppGetText),       ZQ_BIND(IZqData, CppSetText),
    ZQ_BIND(IZqData, CppIsEqualBuffer), ZQ_BIND(IZqData, CppIsEqualText),
    ZQ_BIND(IZqData, CppGetMapItem),    ZQ_BIND(IZqData, CppSetMapItem),
    ZQ_BIND(IZqData, CppIsMapKeyExist), ZQ_BIND(IZqData, CppEncode),
    ZQ_BIND(IZqData, CppDecode),
};

constexpr ZqMemberBinding IZqSelfCodingBindings[] = {
    ZQ_BIND(IZqSelfCoding, Encode),
    ZQ_BIND(IZqSelfCoding, Decode),
    ZQ_BIND(IZqSelfCoding, Decode2),
};

#undef ZQ_BIND

constexpr bool SameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The C++ name a row's function has: get_, put_ or putref_ before a property's name.
constexpr bool NameMatches(const ZqFuncInfo& f, const char* cpp) {
    const char* prefix = f.invkind == INVOKE_PROPERTYGET      ? "get_"
                         : f.invkind == INVOKE_PROPERTYPUT    ? "put_"
                         : f.invkind == INVOKE_PROPERTYPUTREF ? "putref_"
                                                              : "";
    while (*prefix)
        if (*prefix++ != *cpp++) return false;
    return SameText(f.name, cpp);
}

// Every row names its C++ member and takes exactly that member's parameter types.
template <size_t N>
constexpr bool TableMatches(const ZqInterfaceInfo& itf, const ZqMemberBinding (&b)[N]) {
    if (itf.cFuncs != N) return false;
    for (size_t i = 0; i < N; ++i) {
        const ZqFuncInfo& f = itf.funcs[i];
        if (!NameMatches(f, b[i].cppName) || size_t(f.cParams) != b[i].cParams) return false;
        for (size_t p = 0; p < b[i].cParams; ++p)
            if (!(f.params[p].type == b[i].signature[p])) return false;
    }
    return true;
}

static_assert(TableMatches(zq_typelib::IZqDataInfo, IZqDataBindings),
              "the IZqData table names the header's members with their parameter types");
static_assert(TableMatches(zq_typelib::IZqSelfCodingInfo, IZqSelfCodingBindings),
              "the IZqSelfCoding table names the header's members with their parameter types");

// ---- descriptions handed out ----

struct FuncDescBlock {
    FUNCDESC desc; // first: ReleaseFuncDesc gets this address back
    ELEMDESC params[3];
    TYPEDESC inner[3][3];
};

void Describe(const ZqParamType& t, TYPEDESC& out, TYPEDESC* inner) {
    TYPEDESC* at = &out;
    for (unsigned i = 0; i < t.pointers; ++i) {
        at->vt = VT_PTR;
        at->lptdesc = inner;
        at = inner++;
    }
    at->vt = t.vt;
    if (t.vt == VT_SAFEARRAY) {
        at->lptdesc = inner;
        inner->vt = t.element;
        inner->lptdesc = nullptr;
    }
}

// ---- dispatch ----

// The variant type a parameter receives through Invoke: VT_EMPTY for none (native text
// pointers, pointers to pointers).
VARTYPE VariantTypeOf(const ZqParamType& t) {
    VARTYPE base = t.vt == VT_SAFEARRAY ? VARTYPE(VT_ARRAY | t.element) : t.vt;
    if (base == VT_LPSTR || base == VT_LPWSTR || t.pointers > 1) return VT_EMPTY;
    return t.pointers == 1 ? VARTYPE(VT_BYREF | base) : base;
}

// Variants made for a call, cleared after it.
struct Temporaries {
    VARIANT v[3];
    Temporaries() {
        for (VARIANT& x : v) VariantInit(&x);
    }
    ~Temporaries() {
        for (VARIANT& x : v) VariantClear(&x);
    }
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;
};

// Makes argument `a` the value parameter type `t` takes, into `out` (its payload, or byref
// for pointers and arrays); temp holds what a conversion made.
HRESULT PrepareArgument(const ZqParamType& t, const VARIANT& a, VARIANT& out, VARIANT& temp) {
    VARTYPE want = VariantTypeOf(t);
    if (want == VT_EMPTY) return DISP_E_TYPEMISMATCH;
    if (t.pointers == 1) {
        // A reference parameter takes a reference of exactly its type.
        if (a.vt != want) return DISP_E_TYPEMISMATCH;
        out.byref = a.byref;
        return S_OK;
    }
    if (want == VT_VARIANT) {
        // A VARIANT parameter gets the argument as the caller passed it, a reference included
        // (a script host passes its variables so): the member reads through what it takes.
        out = a;
        return S_OK;
    }
    const VARIANT* src = &a;
    if (a.vt != want) {
        if ((a.vt & VT_ARRAY) || (want & VT_ARRAY)) {
            // Arrays are not converted; a reference to one (or to a variant holding one) is
            // read through.
            if (a.vt != (VT_BYREF | want) && a.vt != (VT_BYREF | VT_VARIANT))
                return DISP_E_TYPEMISMATCH;
            HRESULT hr = VariantCopyInd(&temp, &a);
            if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
            if (temp.vt != want) return DISP_E_TYPEMISMATCH;
        } else {
            HRESULT hr = VariantChangeType(&temp, &a, 0, want);
            if (FAILED(hr)) return hr == E_INVALIDARG ? DISP_E_TYPEMISMATCH : hr;
        }
        src = &temp;
    }
    if (want & VT_ARRAY)
        out.byref = src->parray;
    else
        out = *src;
    return S_OK;
}

// A member that raised an exception: DISP_E_EXCEPTION, with the exception described.
HRESULT FillException(EXCEPINFO* ei, HRESULT scode, const char* what) {
    if (ei) {
        std::memset(ei, 0, sizeof *ei);
        ei->bstrSource = MakeBstr("ZqData");
        ei->bstrDescription = MakeBstr(what);
        ei->scode = scode;
    }
    return DISP_E_EXCEPTION;
}

HRESULT Dispatch(const ZqInterfaceInfo& itf, const ZqMemberBinding* bindings, void* instance,
                 MEMBERID memid, WORD wFlags, DISPPARAMS* dp, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    if (!instance || !dp) return E_INVALIDARG;
    if ((dp->cArgs && !dp->rgvarg) || dp->cNamedArgs > dp->cArgs ||
        (dp->cNamedArgs && !dp->rgdispidNamedArgs))
        return E_INVALIDARG;
    const ZqFuncInfo* f = nullptr;
    size_t index = 0;
    for (; index < itf.cFuncs; ++index) {
        const ZqFuncInfo& c = itf.funcs[index];
        if (c.memid == memid && (c.invkind & wFlags)) {
            f = &c;
            break;
        }
    }
    if (!f) return DISP_E_MEMBERNOTFOUND;
    auto fail_at = [&](HRESULT hr, UINT arg) {
        if (puArgErr) *puArgErr = arg;
        return hr;
    };

    bool put = (f->invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) != 0;
    bool retval = f->cParams > 0 && (f->params[f->cParams - 1].flags & PARAMFLAG_FRETVAL);
    UINT inputs = UINT(f->cParams) - (retval ? 1 : 0);
    if (put) {
        // A put names its value DISPID_PROPERTYPUT.
        bool named = false;
        for (UINT j = 0; j < dp->cNamedArgs; ++j)
            named |= dp->rgdispidNamedArgs[j] == DISPID_PROPERTYPUT;
        if (!named) return DISP_E_PARAMNOTFOUND;
    }
    if (dp->cArgs != inputs) return DISP_E_BADPARAMCOUNT;

    // Where each parameter's argument sits in rgvarg: named ones first, then the positional
    // ones, last argument first.
    UINT positional = dp->cArgs - dp->cNamedArgs;
    int source[3] = {-1, -1, -1};
    for (UINT i = 0; i < positional; ++i) source[i] = int(dp->cArgs - 1 - i);
    for (UINT j = 0; j < dp->cNamedArgs; ++j) {
        DISPID id = dp->rgdispidNamedArgs[j];
        if (put && id == DISPID_PROPERTYPUT) id = DISPID(inputs - 1);
        if (id < 0 || UINT(id) >= inputs || source[id] != -1)
            return fail_at(DISP_E_PARAMNOTFOUND, j);
        source[id] = int(j);
    }

    Temporaries temps;
    VARIANT args[3];
    for (VARIANT& a : args) VariantInit(&a);
    VARIANT result;
    VariantInit(&result);
    for (UINT i = 0; i < inputs; ++i) {
        const VARIANT& a = dp->rgvarg[source[i]];
        if (a.vt == VT_ERROR && a.scode == DISP_E_PARAMNOTFOUND)
            return fail_at(DISP_E_PARAMNOTOPTIONAL, UINT(source[i]));
        HRESULT hr = PrepareArgument(f->params[i].type, a, args[i], temps.v[i]);
        if (FAILED(hr)) return fail_at(hr, UINT(source[i]));
    }
    if (retval) {
        const ZqParamType& t = f->params[inputs].type;
        if (t.vt == VT_VARIANT) {
            args[inputs].byref = &result;
        } else {
            result.vt = t.vt;
            args[inputs].byref = &result.llVal;
        }
    }

    HRESULT hr;
    try {
        hr = bindings[index].call(instance, args);
    } catch (const std::bad_alloc&) {
        hr = FillException(pExcepInfo, E_OUTOFMEMORY, "out of memory");
    } catch (const std::exception& e) {
        hr = FillException(pExcepInfo, E_FAIL, e.what());
    } catch (...) {
        hr = FillException(pExcepInfo, E_FAIL, "unknown exception");
    }
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    if (pVarResult)
        *pVarResult = result; // written without clearing, as [out,retval] results are
    else
        VariantClear(&result);
    return hr;
}

// ---- the type information object ----

class CTableTypeInfo final : public zq_table::CTypeInfoBase {
public:
    CTableTypeInfo(const ZqInterfaceInfo& itf, const ZqMemberBinding* bindings)
        : m_itf(itf), m_bindings(bindings) {}

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override {
        if (!ppTypeAttr) return E_INVALIDARG;
        auto* a = new (std::nothrow) TYPEATTR{};
        *ppTypeAttr = a;
        if (!a) return E_OUTOFMEMORY;
        a->guid = *m_itf.iid;
        a->lcid = ZqTypeLib.lcid;
        a->memidConstructor = MEMBERID_NIL;
        a->memidDestructor = MEMBERID_NIL;
        a->cbSizeInstance = sizeof(void*);
        a->typekind = TKIND_INTERFACE;
        a->cFuncs = m_itf.cFuncs;
        a->cImplTypes = 1; // IDispatch
        a->cbSizeVft = WORD((7 + m_itf.cFuncs) * sizeof(void*));
        a->cbAlignment = alignof(void*);
        a->wTypeFlags = m_itf.typeFlags;
        a->wMajorVerNum = ZqTypeLib.majorVersion;
        a->wMinorVerNum = ZqTypeLib.minorVersion;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override {
        if (!ppFuncDesc) return E_INVALIDARG;
        *ppFuncDesc = nullptr;
        if (index >= m_itf.cFuncs) return TYPE_E_ELEMENTNOTFOUND;
        const ZqFuncInfo& f = m_itf.funcs[index];
        auto* b = new (std::nothrow) FuncDescBlock{};
        if (!b) return E_OUTOFMEMORY;
        FUNCDESC& d = b->desc;
        d.memid = f.memid;
        d.lprgelemdescParam = f.cParams ? b->params : nullptr;
        d.funckind = FUNC_PUREVIRTUAL;
        d.invkind = f.invkind;
        d.callconv = CC_STDCALL;
        d.cParams = f.cParams;
        d.oVft = SHORT(f.slot * sizeof(void*));
        d.elemdescFunc.tdesc.vt = VT_HRESULT;
        for (SHORT i = 0; i < f.cParams; ++i) {
            Describe(f.params[i].type, b->params[i].tdesc, b->inner[i]);
            b->params[i].paramdesc.wParamFlags = f.params[i].flags;
        }
        *ppFuncDesc = &b->desc;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                                       UINT* pcNames) override {
        if (!rgBstrNames || !pcNames) return E_INVALIDARG;
        *pcNames = 0;
        const ZqFuncInfo* f = FuncOf(memid);
        if (!f) return TYPE_E_ELEMENTNOTFOUND;
        UINT n = 0;
        if (n < cMaxNames) {
            if (!(rgBstrNames[n] = MakeBstr(f->name))) return E_OUTOFMEMORY;
            ++n;
        }
        for (SHORT i = 0; i < f->cParams && n < cMaxNames && f->params[i].name; ++i) {
            if (!(rgBstrNames[n] = MakeBstr(f->params[i].name))) {
                while (n > 0) SysFreeString(rgBstrNames[--n]);
                return E_OUTOFMEMORY;
            }
            ++n;
        }
        *pcNames = n;
        return S_OK;
    }
    // The one implemented interface, IDispatch, belongs to the imported standard library.
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override {
        if (!pImplTypeFlags) return E_INVALIDARG;
        if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
        *pImplTypeFlags = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames,
                                            MEMBERID* pMemId) override {
        if ((cNames && (!rgszNames || !pMemId))) return E_INVALIDARG;
        if (cNames == 0) return S_OK;
        for (UINT i = 0; i < cNames; ++i) pMemId[i] = DISPID_UNKNOWN;
        const ZqFuncInfo* f = nullptr;
        for (WORD i = 0; i < m_itf.cFuncs && !f; ++i)
            if (NameEquals(m_itf.funcs[i].name, rgszNames[0])) f = &m_itf.funcs[i];
        if (!f) return DISP_E_UNKNOWNNAME;
        pMemId[0] = f->memid;
        HRESULT hr = S_OK;
        // Parameter names: their positions, from any function of the member.
        for (UINT k = 1; k < cNames; ++k) {
            for (WORD i = 0; i < m_itf.cFuncs && pMemId[k] == DISPID_UNKNOWN; ++i) {
                const ZqFuncInfo& c = m_itf.funcs[i];
                if (c.memid != f->memid) continue;
                for (SHORT p = 0; p < c.cParams; ++p)
                    if (NameEquals(c.params[p].name, rgszNames[k])) {
                        pMemId[k] = p;
                        break;
                    }
            }
            if (pMemId[k] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        return Dispatch(m_itf, m_bindings, pvInstance, memid, wFlags, pDispParams, pVarResult,
                        pExcepInfo, puArgErr);
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName,
                                               BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                               BSTR* pBstrHelpFile) override {
        const char* name = m_itf.name;
        const char* help = m_itf.help;
        if (memid != MEMBERID_NIL) {
            const ZqFuncInfo* f = FuncOf(memid);
            if (!f) return TYPE_E_ELEMENTNOTFOUND;
            name = f->name;
            help = f->help;
        }
        return zq_table::Document(name, help, pBstrName, pBstrDocString, pdwHelpContext,
                                  pBstrHelpFile);
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override {
        if (ppTLib) *ppTLib = nullptr;
        if (pIndex) *pIndex = ZqLibraryIndexOf(m_itf);
        return ppTLib ? ZqCreateTableTypeLib(ppTLib) : S_OK;
    }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) override {
        delete reinterpret_cast<FuncDescBlock*>(pFuncDesc);
    }

private:
    ~CTableTypeInfo() = default;

    const ZqFuncInfo* FuncOf(MEMBERID memid) const {
        for (WORD i = 0; i < m_itf.cFuncs; ++i)
            if (m_itf.funcs[i].memid == memid) return &m_itf.funcs[i];
        return nullptr;
    }

    const ZqInterfaceInfo& m_itf;
    const ZqMemberBinding* m_bindings;
};

static_assert(offsetof(FuncDescBlock, desc) == 0, "the block starts with its FUNCDESC");

} // namespace

const ZqMemberBinding* ZqBindingsOf(const ZqInterfaceInfo& itf) {
    if (&itf == &zq_typelib::IZqDataInfo) return IZqDataBindings;
    if (&itf == &zq_typelib::IZqSelfCodingInfo) return IZqSelfCodingBindings;
    return nullptr;
}

HRESULT ZqCreateTableTypeInfo(const ZqInterfaceInfo& itf, ITypeInfo** ppTInfo) {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    const ZqMemberBinding* bindings = ZqBindingsOf(itf);
    if (!bindings) return TYPE_E_ELEMENTNOTFOUND;
    auto* ti = new (std::nothrow) CTableTypeInfo(itf, bindings);
    if (!ti) return E_OUTOFMEMORY;
    *ppTInfo = ti;
    return S_OK;
}

// The platform stand-in's loader of the module's type information: the compiled-in table.
HRESULT ZqLoadTypeInfo(REFIID riid, ITypeInfo** ppTInfo) {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    const ZqInterfaceInfo* itf = ZqInterfaceInfoOf(riid);
    if (!itf) return TYPE_E_ELEMENTNOTFOUND;
    return ZqCreateTableTypeInfo(*itf, ppTInfo);
}
