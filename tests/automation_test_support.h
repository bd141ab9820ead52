// Helpers shared by the automation tests: references, new objects, variants, BSTRs, leak fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "automation/zq_data_object.h"
#include "tests/com_ref.h"

namespace zq::automation_test_support {

// Tests write wide text as char16_t; the platform's OLECHAR is a 16-bit unit of its own type
// (wchar_t on Windows).
inline const OLECHAR* W(const char16_t* s) { return reinterpret_cast<const OLECHAR*>(s); }
// n units at s as char16_t text; empty for a null s.
inline std::u16string Text(const OLECHAR* s, size_t n) {
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s), n) : std::u16string();
}

// A BSTR freed at the end of its scope.
struct Bstr {
    BSTR b;
    explicit Bstr(std::u16string_view s) : b(SysAllocStringLen(W(s.data()), UINT(s.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b); }
    operator BSTR() const { return b; }
};

// A new object, held once.
inline Ref<IZqData> NewObject() {
    Ref<IZqData> obj;
    EXPECT_EQ(CZqData::CreateInstance(IID_IZqData, obj.put_void()), S_OK);
    return obj;
}

inline CZqData* Impl(IZqData* p) { return dynamic_cast<CZqData*>(p); }
inline zq::encoding::zq_data& ValueOf(IZqData* p) { return *Impl(p)->ValueRef(); }

// The IZqData of a VT_DISPATCH result; the variant's reference moves to the Ref.
inline Ref<IZqData> ObjectOf(VARIANT& v) {
    EXPECT_EQ(v.vt, VT_DISPATCH);
    Ref<IZqData> out;
    if (v.vt == VT_DISPATCH && v.pdispVal) {
        EXPECT_EQ(v.pdispVal->QueryInterface(IID_IZqData, out.put_void()), S_OK);
    }
    VariantClear(&v);
    return out;
}

inline VARIANT UI4(ULONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = n;
    return v;
}

inline VARIANT UI8(ULONGLONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI8;
    v.ullVal = n;
    return v;
}

// A VT_BSTR variant borrowing b.
inline VARIANT BstrVar(BSTR b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = b;
    return v;
}

// A variant borrowing p as VT_DISPATCH or, given another vt, as VT_UNKNOWN.
inline VARIANT ObjectVar(IUnknown* p, VARTYPE vt = VT_DISPATCH) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_DISPATCH)
        v.pdispVal = static_cast<IDispatch*>(p);
    else
        v.punkVal = p;
    return v;
}

// A new one-dimensional array of the bytes; the caller owns it.
inline SAFEARRAY* NewArray(std::string_view bytes) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(a, &data), S_OK);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(a);
    return a;
}

inline ULONG TypeOf(IZqData* p) {
    ULONG t = 99;
    EXPECT_EQ(p->get_Type(&t), S_OK);
    return t;
}

inline ULONG SizeOf(IZqData* p) {
    ULONG n = 99;
    EXPECT_EQ(p->get_Size(&n), S_OK);
    return n;
}

// Every test must leave no object alive.
class Automation : public ::testing::Test {
protected:
    void SetUp() override { m_locks = ZqModuleLockCount(); }
    void TearDown() override { EXPECT_EQ(ZqModuleLockCount(), m_locks) << "objects leaked"; }
    LONG m_locks = 0;
};

} // namespace zq::automation_test_support
