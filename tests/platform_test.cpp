// The platform stand-in: strings, arrays, variants, interfaces and kernel services.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

std::u16string wide(BSTR b) { return std::u16string(b, SysStringLen(b)); }

// An object that counts its references and answers IUnknown only.
struct counted_unknown : IUnknown {
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown) return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

std::string guid_text(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

} // namespace

// ---- Base types and interfaces ----

TEST(PlatformTypes, CodesAndIdentifiers) {
    EXPECT_EQ(uint32_t(E_INVALIDARG), 0x80070057u);
    EXPECT_EQ(uint32_t(E_OUTOFMEMORY), 0x8007000Eu);
    EXPECT_EQ(uint32_t(E_UNEXPECTED), 0x8000FFFFu);
    EXPECT_EQ(uint32_t(DISP_E_MEMBERNOTFOUND), 0x80020003u);
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), ZQ_HR(0x8007007A));
    EXPECT_EQ(VARIANT_TRUE, -1);
    EXPECT_EQ(guid_text(IID_IUnknown), "00000000-0000-0000-C000-000000000046");
    EXPECT_EQ(guid_text(IID_IClassFactory), "00000001-0000-0000-C000-000000000046");
    EXPECT_EQ(guid_text(IID_IDispatch), "00020400-0000-0000-C000-000000000046");
    EXPECT_TRUE(IID_IDispatch == IID_IDispatch);
    EXPECT_TRUE(IID_IDispatch != IID_IUnknown);
    EXPECT_FALSE(IsEqualIID(IID_IClassFactory, IID_IUnknown));
}

namespace {

// Each member returns its own slot number so a caller through the slot table can tell them
// apart.
struct slot_factory : IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return 100; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 101; }
    ULONG STDMETHODCALLTYPE Release() override { return 102; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override { return 103; }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return 104; }
};

struct slot_dispatch : IDispatch {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return 100; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 101; }
    ULONG STDMETHODCALLTYPE Release() override { return 102; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return 103; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return 104; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return 105;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return 106;
    }
};

// Calls slot n of obj's table the way a native caller bound to the table does.
template <typename Fn, typename... Args> auto call_slot(void* obj, size_t n, Args... args) {
    void** table = *static_cast<void***>(obj);
    return reinterpret_cast<Fn>(table[n])(obj, args...);
}

} // namespace

TEST(PlatformInterfaces, SlotOrder) {
    slot_dispatch d;
    IDispatch* pd = &d;
    using unk_fn = ULONG (*)(void*);
    using qi_fn = HRESULT (*)(void*, REFIID, void**);
    using count_fn = HRESULT (*)(void*, UINT*);
    using invoke_fn =
        HRESULT (*)(void*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*);
    void* none = nullptr;
    EXPECT_EQ(call_slot<qi_fn>(pd, 0, IID_IUnknown, &none), 100);
    EXPECT_EQ(call_slot<unk_fn>(pd, 1), 101u);
    EXPECT_EQ(call_slot<unk_fn>(pd, 2), 102u);
    EXPECT_EQ(call_slot<count_fn>(pd, 3, static_cast<UINT*>(nullptr)), 103);
    EXPECT_EQ(call_slot<invoke_fn>(pd, 6, DISPID(0), IID_NULL, LCID(0), WORD(0),
                                   static_cast<DISPPARAMS*>(nullptr),
                                   static_cast<VARIANT*>(nullptr), static_cast<EXCEPINFO*>(nullptr),
                                   static_cast<UINT*>(nullptr)),
              106);

    slot_factory f;
    IClassFactory* pf = &f;
    using lock_fn = HRESULT (*)(void*, BOOL);
    EXPECT_EQ(call_slot<unk_fn>(pf, 2), 102u);
    EXPECT_EQ(call_slot<lock_fn>(pf, 4, BOOL(TRUE)), 104);
}

// ---- Strings ----

TEST(PlatformBstr, LengthPrefixAndEmbeddedNul) {
    const char16_t text[] = u"ab\0cd";
    BSTR b = SysAllocStringLen(text, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 10u);
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 10u);
    EXPECT_EQ(wide(b), std::u16string(text, 5));
    EXPECT_EQ(b[5], 0);
    SysFreeString(b);

    // SysAllocString stops at the first NUL.
    b = SysAllocString(text);
    EXPECT_EQ(wide(b), u"ab");
    SysFreeString(b);

    // No source: zeroed units.
    b = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(wide(b), std::u16string(3, u'\0'));
    SysFreeString(b);

    // Bytes: an odd count keeps its byte length, the unit length rounds down.
    b = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    EXPECT_EQ(SysStringLen(b), 1u);
    EXPECT_EQ(std::memcmp(b, "xyz\0\0", 5), 0);
    SysFreeString(b);
}

TEST(PlatformBstr, NullAndLimits) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);

    // A byte count that does not fit the 32-bit prefix is refused before anything is read.
    EXPECT_EQ(SysAllocStringLen(u"x", 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringLen(u"x", 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(SysAllocStringByteLen("x", 0xFFFFFFFFu), nullptr);
}

TEST(PlatformBstr, ReallocFromItsOwnText) {
    BSTR b = SysAllocString(u"hello world");
    ASSERT_TRUE(SysReAllocStringLen(&b, b + 6, 5));
    EXPECT_EQ(wide(b), u"world");
    ASSERT_TRUE(SysReAllocString(&b, b + 1));
    EXPECT_EQ(wide(b), u"orld");
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    SysFreeString(b);
}

// ---- Arrays ----

TEST(PlatformSafeArray, VectorBoundsAndAccess) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 5);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(psa->cDims, 1);
    EXPECT_EQ(psa->cbElements, 1u);
    EXPECT_EQ(psa->rgsabound[0].cElements, 5u);
    EXPECT_EQ(psa->rgsabound[0].lLbound, 0);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    LONG lb = -1, ub = -1;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, 0);
    EXPECT_EQ(ub, 4);
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 0, &ub), DISP_E_BADINDEX);

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(psa->cLocks, 1u);
    EXPECT_EQ(std::memcmp(data, "\0\0\0\0\0", 5), 0);
    std::memcpy(data, "hello", 5);
    // A locked array is not destroyed.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
    EXPECT_EQ(psa->cLocks, 0u);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    EXPECT_NE(copy->pvData, psa->pvData);
    EXPECT_EQ(std::memcmp(copy->pvData, "hello", 5), 0);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
}

TEST(PlatformSafeArray, EmptyNegativeBoundAndElementTypes) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, -3, 0);
    ASSERT_NE(psa, nullptr);
    LONG lb = 0, ub = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, -3);
    EXPECT_EQ(ub, -4);
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    psa = SafeArrayCreateVector(VT_R8, 1, 3);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 8u);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    // Only fixed-size scalar elements.
    for (VARTYPE vt : {VT_EMPTY, VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH, VT_RECORD}) {
        SCOPED_TRACE(vt);
        EXPECT_EQ(SafeArrayCreateVector(vt, 0, 1), nullptr);
    }
}

// ---- Variants ----

TEST(PlatformVariant, ClearFreesWhatItOwns) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&v), S_OK);

    // Left to ASan's leak check: the string and the array are freed.
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"text");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);

    v.vt = VT_BSTR;
    v.bstrVal = nullptr;
    EXPECT_EQ(VariantClear(&v), S_OK);

    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, 16);
    EXPECT_EQ(VariantClear(&v), S_OK);

    v.vt = VT_ARRAY | VT_UI1;
    v.parray = nullptr;
    EXPECT_EQ(VariantClear(&v), S_OK);

    counted_unknown obj;
    v.vt = VT_UNKNOWN;
    v.punkVal = &obj;
    obj.AddRef();
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(obj.refs, 1u);
    v.vt = VT_DISPATCH;
    v.pdispVal = nullptr;
    EXPECT_EQ(VariantClear(&v), S_OK);

    // Nothing behind a reference belongs to the variant.
    BSTR kept = SysAllocString(u"kept");
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &kept;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(wide(kept), u"kept");
    SysFreeString(kept);
}

TEST(PlatformVariant, AccessorsAndDecimal) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(OLESTR("abc"));
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(wide(v.bstrVal), u"abc");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(V_VT(&v), VT_EMPTY);

    V_VT(&v) = VT_BYREF | VT_UNKNOWN;
    IUnknown* none = nullptr;
    V_UNKNOWNREF(&v) = &none;
    EXPECT_TRUE(V_ISBYREF(&v));
    EXPECT_FALSE(V_ISARRAY(&v));
    EXPECT_EQ(*v.ppunkVal, nullptr);

    // A decimal fills the whole variant; its reserved word is the type code.
    v.decVal.Lo64 = 7;
    v.decVal.scale = 1;
    V_VT(&v) = VT_DECIMAL;
    EXPECT_EQ(v.decVal.wReserved, VT_DECIMAL);
    EXPECT_EQ(V_DECIMAL(&v).Lo64, 7u);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(PlatformVariant, ClearRefusals) {
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);

    VARIANT v;
    VariantInit(&v);
    for (VARTYPE vt :
         {VARTYPE(VT_VECTOR | VT_UI1), VARTYPE(VT_BYREF | VT_EMPTY), VARTYPE(VT_ARRAY | VT_NULL),
          VARTYPE(VT_VARIANT), VARTYPE(VT_LPSTR), VARTYPE(VT_RECORD), VARTYPE(0x0FFF),
          VARTYPE(VT_ILLEGAL), VARTYPE(VT_RESERVED | VT_I4)}) {
        SCOPED_TRACE(vt);
        v.vt = vt;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
        EXPECT_EQ(v.vt, vt);
    }

    // A locked array stays with the variant.
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, 1);
    void* data;
    ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(SafeArrayUnaccessData(v.parray), S_OK);
    EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(PlatformVariant, CopyIsIndependent) {
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    const char16_t text[] = u"a\0b";
    src.vt = VT_BSTR;
    src.bstrVal = SysAllocStringLen(text, 3);
    // The destination's old content is freed.
    dst.vt = VT_BSTR;
    dst.bstrVal = SysAllocString(u"old");
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_BSTR);
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(wide(dst.bstrVal), std::u16string(text, 3));
    EXPECT_EQ(VariantCopy(&src, &src), S_OK);
    EXPECT_EQ(wide(src.bstrVal), std::u16string(text, 3));
    VariantClear(&src);

    src.vt = VT_ARRAY | VT_UI1;
    src.parray = SafeArrayCreateVector(VT_UI1, 2, 3);
    std::memcpy(src.parray->pvData, "xyz", 3);
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_NE(dst.parray, src.parray);
    EXPECT_EQ(dst.parray->rgsabound[0].lLbound, 2);
    EXPECT_EQ(std::memcmp(dst.parray->pvData, "xyz", 3), 0);
    VariantClear(&src);

    counted_unknown obj;
    src.vt = VT_UNKNOWN;
    src.punkVal = &obj;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(obj.refs, 2u);
    VariantClear(&dst);
    EXPECT_EQ(obj.refs, 1u);

    src.vt = VT_I8;
    src.llVal = -5;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_I8);
    EXPECT_EQ(dst.llVal, -5);

    src.vt = VT_VECTOR | VT_I4;
    EXPECT_EQ(VariantCopy(&dst, &src), DISP_E_BADVARTYPE);
    EXPECT_EQ(dst.vt, VT_I8);
    EXPECT_EQ(VariantCopy(nullptr, &src), E_INVALIDARG);
}

// ---- Code-page conversion ----

namespace {

std::u16string to_wide(const std::string& s, UINT cp = CP_UTF8, DWORD flags = 0) {
    int n = MultiByteToWideChar(cp, flags, s.data(), int(s.size()), nullptr, 0);
    std::u16string out(size_t(n), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), int(s.size()), &out[0], n), n);
    }
    return out;
}

std::string to_narrow(const std::u16string& s, UINT cp = CP_UTF8, DWORD flags = 0) {
    int n = WideCharToMultiByte(cp, flags, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    if (n > 0) {
        EXPECT_EQ(
            WideCharToMultiByte(cp, flags, s.data(), int(s.size()), &out[0], n, nullptr, nullptr),
            n);
    }
    return out;
}

} // namespace

TEST(PlatformConvert, Utf8ToWide) {
    struct Case {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"abc", u"abc"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        // Each maximal ill-formed subsequence becomes one U+FFFD.
        {"\x80", u"\xFFFD"},
        {"a\xFF"
         "b",
         u"a\xFFFD"
         "b"},
        {"\xC0\xAF", u"\xFFFD\xFFFD"},
        {"\xE2\x82", u"\xFFFD"},
        {"\xE2\x82z", u"\xFFFDz"},
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"\xF0\x9F\x98", u"\xFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(to_wide(c.bytes), c.units);
        EXPECT_EQ(to_wide(c.bytes, CP_ACP), c.units);
    }
}

TEST(PlatformConvert, WideToUtf8) {
    struct Case {
        std::u16string units;
        std::string bytes;
    } cases[] = {
        {u"abc", "abc"},
        {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        // Unpaired surrogates become U+FFFD.
        {u"\xD83D", "\xEF\xBF\xBD"},
        {u"\xDE00", "\xEF\xBF\xBD"},
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"\xD83Dx", "\xEF\xBF\xBDx"},
        {std::u16string(u"\0", 1), std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(to_narrow(c.units), c.bytes);
        EXPECT_EQ(to_narrow(c.units, CP_ACP), c.bytes);
    }
}

TEST(PlatformConvert, SizeQueriesAndBuffers) {
    // -1 counts up to and including the NUL.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9z", -1, nullptr, 0), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9z", -1, nullptr, 0, nullptr, nullptr), 4);
    char16_t w[4];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, w, 4), 3);
    EXPECT_EQ(std::u16string(w, 3), std::u16string(u"ab\0", 3));

    // A buffer too small: 0, ERROR_INSUFFICIENT_BUFFER, buffer untouched.
    char16_t small[2] = {u'#', u'#'};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[0], u'#');
    char narrow[3] = {'#', '#', '#'};
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(narrow[0], '#');
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, narrow, 3, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(narrow, 3), "\xE2\x82\xAC");
}

TEST(PlatformConvert, Refusals) {
    char16_t w[4];
    char n[4];
    BOOL used = FALSE;
    // Each refusal returns 0 and sets the last error.
    auto check = [](const char* what, int result, DWORD error) {
        SCOPED_TRACE(what);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(GetLastError(), error);
    };
    check("empty input", MultiByteToWideChar(CP_UTF8, 0, "a", 0, w, 4), ERROR_INVALID_PARAMETER);
    check("null input", MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, w, 4), ERROR_INVALID_PARAMETER);
    check("length -2", MultiByteToWideChar(CP_UTF8, 0, "a", -2, w, 4), ERROR_INVALID_PARAMETER);
    check("null output", MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 4),
          ERROR_INVALID_PARAMETER);
    check("code page", MultiByteToWideChar(1252, 0, "a", 1, w, 4), ERROR_INVALID_PARAMETER);
    check("flags", MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 4), ERROR_INVALID_FLAGS);
    check("composite", MultiByteToWideChar(CP_ACP, MB_COMPOSITE, "a", 1, w, 4),
          ERROR_INVALID_FLAGS);
    check("strict", MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", 2, w, 4),
          ERROR_NO_UNICODE_TRANSLATION);
    check("wide empty", WideCharToMultiByte(CP_UTF8, 0, u"a", 0, n, 4, nullptr, nullptr),
          ERROR_INVALID_PARAMETER);
    check("default char", WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 4, "?", nullptr),
          ERROR_INVALID_PARAMETER);
    check("used default", WideCharToMultiByte(CP_ACP, 0, u"a", 1, n, 4, nullptr, &used),
          ERROR_INVALID_PARAMETER);
    check("wide flags", WideCharToMultiByte(CP_UTF8, 0x400, u"a", 1, n, 4, nullptr, nullptr),
          ERROR_INVALID_FLAGS);
    check("wide strict",
          WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, n, 4, nullptr, nullptr),
          ERROR_NO_UNICODE_TRANSLATION);

    // The ANSI code page takes the precomposed form's flag and converts as without it.
    EXPECT_EQ(to_wide("\xC3\xBC\x80", CP_ACP, MB_PRECOMPOSED), u"\u00FC\xFFFD");
    EXPECT_EQ(to_wide("\xC3\xBC", CP_ACP, MB_PRECOMPOSED | MB_ERR_INVALID_CHARS), u"\u00FC");

    // Strict conversion of valid text, U+FFFD itself included, succeeds.
    EXPECT_EQ(to_wide("\xEF\xBF\xBD\xC3\xA9", CP_UTF8, MB_ERR_INVALID_CHARS), u"\xFFFD\u00E9");
    EXPECT_EQ(to_narrow(u"\xD83D\xDE00", CP_UTF8, WC_ERR_INVALID_CHARS), "\xF0\x9F\x98\x80");
}

// ---- Threads and modules ----

TEST(PlatformKernel, LastErrorPerThread) {
    SetLastError(20100001);
    DWORD in_thread_before = 1, in_thread_after = 1;
    std::thread t([&] {
        in_thread_before = GetLastError();
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        in_thread_after = GetLastError();
    });
    t.join();
    EXPECT_EQ(in_thread_before, 0u);
    EXPECT_EQ(in_thread_after, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetLastError(), 20100001u);
}

TEST(PlatformKernel, InterlockedAndCriticalSection) {
    LONG volatile count = 0;
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long guarded = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            InterlockedIncrement(&count);
            EnterCriticalSection(&cs);
            EnterCriticalSection(&cs); // the owner may enter again
            ++guarded;
            LeaveCriticalSection(&cs);
            LeaveCriticalSection(&cs);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(count, 40000);
    EXPECT_EQ(guarded, 40000);
    EXPECT_EQ(InterlockedDecrement(&count), 39999);
    EXPECT_EQ(InterlockedExchange(&count, 7), 39999);
    EXPECT_EQ(InterlockedCompareExchange(&count, 9, 8), 7);
    EXPECT_EQ(InterlockedCompareExchange(&count, 9, 7), 7);
    EXPECT_EQ(count, 9);

    EnterCriticalSection(&cs);
    BOOL other = TRUE;
    std::thread c([&] { other = TryEnterCriticalSection(&cs); });
    c.join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

TEST(PlatformKernel, ModuleFileName) {
    char16_t path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    ASSERT_GT(n, 0u);
    std::u16string program(path, n);
    EXPECT_EQ(program[0], u'/');
    EXPECT_NE(program.find(u"platform_test"), std::u16string::npos);

    // Any address inside the platform library names the library's file.
    n = GetModuleFileNameW(reinterpret_cast<HMODULE>(&SetLastError), path, 4096);
    ASSERT_GT(n, 0u);
    std::u16string lib(path, n);
    EXPECT_NE(lib.find(u"libzq_platform.so"), std::u16string::npos);

    // Too small: cut to nSize - 1 units plus NUL, nSize returned.
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(path, 4), program.substr(0, 3) + u'\0');
}

// ---- variant conversion ----

namespace {

VARIANT make(VARTYPE vt, int64_t bits) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.llVal = bits;
    return v;
}

VARIANT make_real(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

VARIANT make_text(const char16_t* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}

} // namespace

TEST(PlatformVariant, ChangeTypeConvertsNumbersAsThePlatformDoes) {
    struct Case {
        VARIANT from;
        VARTYPE to;
        HRESULT hr;
        uint64_t bits; // the result's payload, masked to its width
    };
    Case cases[] = {
        {make(VT_I4, 7), VT_UI4, S_OK, 7},
        {make(VT_I2, 300), VT_UI4, S_OK, 300},
        {make(VT_I4, -1), VT_UI4, DISP_E_OVERFLOW, 0},
        {make(VT_I4, 256), VT_UI1, DISP_E_OVERFLOW, 0},
        {make(VT_UI4, 0x80000000u), VT_I4, DISP_E_OVERFLOW, 0},
        {make(VT_UI8, ~0ull >> 0), VT_UI8, S_OK, ~0ull},
        {make(VT_I8, -2), VT_I4, S_OK, uint32_t(-2)},
        {make(VT_EMPTY, 0), VT_UI4, S_OK, 0},
        {make(VT_NULL, 0), VT_UI4, DISP_E_TYPEMISMATCH, 0},
        {make(VT_BOOL, VARIANT_TRUE), VT_I4, S_OK, uint32_t(-1)},
        {make(VT_BOOL, VARIANT_TRUE), VT_UI4, S_OK, 0xFFFFFFFFu},
        {make(VT_I4, 2), VT_BOOL, S_OK, uint16_t(VARIANT_TRUE)},
        {make(VT_I4, 0), VT_BOOL, S_OK, 0},
        {make_real(2.5), VT_UI4, S_OK, 2}, // half to even
        {make_real(3.5), VT_UI4, S_OK, 4},
        {make_real(-0.4), VT_UI4, S_OK, 0}, // rounds to 0 first
        {make_real(4294967295.6), VT_UI4, DISP_E_OVERFLOW, 0},
        {make_text(u" 42 "), VT_UI4, S_OK, 42},
        {make_text(u"-3"), VT_I2, S_OK, uint16_t(-3)},
        {make_text(u"1.5e1"), VT_UI1, S_OK, 15},
        {make_text(u"&HFF"), VT_UI1, S_OK, 255},
        {make_text(u"-1"), VT_UI4, DISP_E_OVERFLOW, 0},
        {make_text(u"4x"), VT_UI4, DISP_E_TYPEMISMATCH, 0},
        {make_text(u""), VT_UI4, DISP_E_TYPEMISMATCH, 0},
        {make_text(u"true"), VT_BOOL, S_OK, uint16_t(VARIANT_TRUE)},
        {make_text(u"0"), VT_BOOL, S_OK, 0},
        {make_text(u"maybe"), VT_BOOL, DISP_E_TYPEMISMATCH, 0},
    };
    for (Case& c : cases) {
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.hr) << c.from.vt << " to " << c.to;
        if (c.hr == S_OK) {
            EXPECT_EQ(out.vt, c.to);
            uint64_t width = c.to == VT_UI1                     ? 0xFF
                             : c.to == VT_I2 || c.to == VT_BOOL ? 0xFFFF
                             : c.to == VT_UI8 || c.to == VT_I8  ? ~0ull
                                                                : 0xFFFFFFFFu;
            EXPECT_EQ(uint64_t(out.llVal) & width, c.bits) << c.from.vt << " to " << c.to;
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY) << "unchanged on failure";
        }
        VariantClear(&out);
        VariantClear(&c.from);
    }
}

TEST(PlatformVariant, ChangeTypeMakesTextReadsReferencesAndWorksInPlace) {
    VARIANT v = make(VT_I4, -12);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(wide(v.bstrVal), u"-12");
    VariantClear(&v);
    VARIANT b = make(VT_BOOL, VARIANT_TRUE);
    ASSERT_EQ(VariantChangeType(&v, &b, 0, VT_BSTR), S_OK);
    EXPECT_EQ(wide(v.bstrVal), u"-1");
    VariantClear(&v);
    ASSERT_EQ(VariantChangeType(&v, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(wide(v.bstrVal), u"True");
    VariantClear(&v);

    // By-reference sources are read through, a VT_VARIANT reference twice at most.
    VARIANT inner = make_text(u"9");
    VARIANT ref = make(VT_BYREF | VT_VARIANT, 0);
    ref.pvarVal = &inner;
    ASSERT_EQ(VariantChangeType(&v, &ref, 0, VT_UI4), S_OK);
    EXPECT_EQ(v.ulVal, 9u);
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, inner.bstrVal) << "a copy of its own";
    VariantClear(&copy);
    VariantClear(&inner);
    LONG n = 5;
    VARIANT lref = make(VT_BYREF | VT_I4, 0);
    lref.plVal = &n;
    ASSERT_EQ(VariantChangeType(&v, &lref, 0, VT_UI1), S_OK);
    EXPECT_EQ(v.bVal, 5);
    lref.plVal = nullptr;
    EXPECT_EQ(VariantChangeType(&v, &lref, 0, VT_UI1), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(&v, &b, 0, VT_BYREF | VT_I4), DISP_E_BADVARTYPE);

    // An object converts to another interface by query, to a scalar through its default member.
    counted_unknown obj;
    VARIANT unk = make(VT_UNKNOWN, 0);
    unk.punkVal = &obj;
    ASSERT_EQ(VariantChangeType(&v, &unk, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(obj.refs, 2u);
    VariantClear(&v);
    EXPECT_EQ(VariantChangeType(&v, &unk, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&v, &unk, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(obj.refs, 1u);
}
