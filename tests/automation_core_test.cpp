// CZqData's identity, lifetime, variant conversions and Value, Type, Size, IsEqual and Clear,
// called through the interfaces as a native host calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ansi_code_page.h"
#include "automation/conversions.h"
#include "automation/zq_data_object.h"
#include "automation_test_support.h"

using namespace zq::encoding;
using namespace zq::automation_test_support;

namespace {

VARIANT Scalar(VARTYPE vt, uint64_t bits) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.ullVal = 0;
    switch (vt) {
    case VT_I1:
        v.cVal = CHAR(bits);
        break;
    case VT_UI1:
        v.bVal = BYTE(bits);
        break;
    case VT_I2:
        v.iVal = SHORT(bits);
        break;
    case VT_UI2:
        v.uiVal = USHORT(bits);
        break;
    case VT_I4:
        v.lVal = LONG(bits);
        break;
    case VT_UI4:
        v.ulVal = ULONG(bits);
        break;
    case VT_INT:
        v.intVal = INT(bits);
        break;
    case VT_UINT:
        v.uintVal = UINT(bits);
        break;
    case VT_I8:
        v.llVal = LONGLONG(bits);
        break;
    case VT_UI8:
        v.ullVal = bits;
        break;
    case VT_BOOL:
        v.boolVal = VARIANT_BOOL(bits);
        break;
    case VT_R8:
        v.dblVal = double(bits);
        break;
    default:
        break;
    }
    return v;
}

// The bit pattern an integer variant holds, zero-extended from its width.
uint64_t ScalarBits(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1:
        return uint8_t(v.cVal);
    case VT_UI1:
        return v.bVal;
    case VT_I2:
        return uint16_t(v.iVal);
    case VT_UI2:
        return v.uiVal;
    case VT_I4:
        return uint32_t(v.lVal);
    case VT_UI4:
        return v.ulVal;
    case VT_INT:
        return uint32_t(v.intVal);
    case VT_UINT:
        return v.uintVal;
    case VT_I8:
        return uint64_t(v.llVal);
    case VT_UI8:
        return v.ullVal;
    default:
        ADD_FAILURE() << "not an integer variant: " << v.vt;
        return 0;
    }
}

// A byte array variant owning a new array of the bytes.
struct ByteArray {
    SAFEARRAY* psa;
    explicit ByteArray(const std::vector<uint8_t>& bytes)
        : psa(NewArray({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {}
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;
    ~ByteArray() { SafeArrayDestroy(psa); }
    VARIANT var() const {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_ARRAY | VT_UI1;
        v.parray = psa;
        return v;
    }
};

std::vector<uint8_t> ArrayBytes(SAFEARRAY* psa) {
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> out(p, p + psa->rgsabound[0].cElements);
    SafeArrayUnaccessData(psa);
    return out;
}

std::u16string BstrText(BSTR b) { return Text(b, SysStringLen(b)); }

bool Equal(IZqData* p, const VARIANT& v) {
    VARIANT_BOOL b = 7;
    EXPECT_EQ(p->IsEqual(v, &b), S_OK);
    EXPECT_TRUE(b == VARIANT_TRUE || b == VARIANT_FALSE);
    return b == VARIANT_TRUE;
}

// A foreign object offering IDispatch and, optionally, something that claims to be IZqData.
class Foreign : public IDispatch {
public:
    explicit Foreign(bool claimsZqData) : m_claims(claimsZqData) {}
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || (m_claims && riid == IID_IZqData)) {
            *ppv = this; // not an IZqData at all: only the run-time check can tell
            ++refs;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

private:
    bool m_claims;
};

// A host's object built as a bare table of function pointers, without run-time type
// information, that answers every query with itself.
struct TableObject {
    void** table;
    ULONG refs;
    static HRESULT STDMETHODCALLTYPE QueryInterface(TableObject* self, REFIID, void** ppv) {
        *ppv = self;
        ++self->refs;
        return S_OK;
    }
    static ULONG STDMETHODCALLTYPE AddRef(TableObject* self) { return ++self->refs; }
    static ULONG STDMETHODCALLTYPE Release(TableObject* self) { return --self->refs; }
    static void* slots[7];
    TableObject() : table(slots), refs(1) {}
    IUnknown* unknown() { return reinterpret_cast<IUnknown*>(this); }
};
void* TableObject::slots[7] = {reinterpret_cast<void*>(&TableObject::QueryInterface),
                               reinterpret_cast<void*>(&TableObject::AddRef),
                               reinterpret_cast<void*>(&TableObject::Release)};

} // namespace

// ---- identity and lifetime ----

TEST_F(Automation, QueryInterfaceAnswersItsInterfacesOnly) {
    Ref<IZqData> obj = NewObject();
    EXPECT_EQ(Impl(obj.get())->RefCount(), 1u);

    Ref<IDispatch> disp;
    ASSERT_EQ(obj->QueryInterface(IID_IDispatch, disp.put_void()), S_OK);
    EXPECT_EQ(static_cast<void*>(disp.get()), static_cast<void*>(obj.get()))
        << "IDispatch is IZqData's";
    Ref<IUnknown> unk;
    ASSERT_EQ(obj->QueryInterface(IID_IUnknown, unk.put_void()), S_OK);
    EXPECT_EQ(static_cast<void*>(unk.get()), static_cast<void*>(obj.get()));
    Ref<IZqSelfCoding> coding;
    ASSERT_EQ(obj->QueryInterface(IID_IZqSelfCoding, coding.put_void()), S_OK);
    EXPECT_NE(static_cast<void*>(coding.get()), static_cast<void*>(obj.get()));
    Ref<IZqData> back;
    ASSERT_EQ(coding->QueryInterface(IID_IZqData, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), obj.get());
    EXPECT_EQ(Impl(obj.get())->RefCount(), 5u);

    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(obj->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(obj->QueryInterface(IID_IZqData, nullptr), E_POINTER);
    EXPECT_EQ(Impl(obj.get())->RefCount(), 5u);

    EXPECT_EQ(obj->AddRef(), 6u);
    EXPECT_EQ(obj->Release(), 5u);
}

TEST_F(Automation, CreationStartsAtZeroAndTakesTheQuerysReference) {
    LONG before = ZqModuleLockCount();
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CZqData::CreateInstance(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ZqModuleLockCount(), before) << "an object nobody holds is destroyed";
    EXPECT_EQ(CZqData::CreateInstance(IID_IZqData, nullptr), E_POINTER);

    IZqData* obj = nullptr;
    ASSERT_EQ(CZqData::CreateInstance(IID_IZqData, reinterpret_cast<void**>(&obj)), S_OK);
    EXPECT_EQ(ZqModuleLockCount(), before + 1);
    EXPECT_EQ(obj->Release(), 0u);
    EXPECT_EQ(ZqModuleLockCount(), before);
}

TEST_F(Automation, NewObjectIsNoneAndShowsItself) {
    Ref<IZqData> obj = NewObject();
    EXPECT_EQ(TypeOf(obj.get()), 0u);
    EXPECT_EQ(SizeOf(obj.get()), 0u);
    EXPECT_EQ(ValueOf(obj.get()).format, ZQDATA_FORMAT_XML);
    EXPECT_EQ(ValueOf(obj.get()).flags, 0u);

    Var v;
    ASSERT_EQ(obj->get_Value(&v), S_OK);
    ASSERT_EQ(v.v.vt, VT_DISPATCH);
    EXPECT_EQ(static_cast<void*>(v.v.pdispVal), static_cast<void*>(obj.get()));
    EXPECT_EQ(Impl(obj.get())->RefCount(), 2u);
}

TEST_F(Automation, NullOutPointersAreRefused) {
    Ref<IZqData> obj = NewObject();
    EXPECT_EQ(obj->get_Value(nullptr), E_POINTER);
    EXPECT_EQ(obj->get_Type(nullptr), E_POINTER);
    EXPECT_EQ(obj->get_Size(nullptr), E_POINTER);
    EXPECT_EQ(obj->IsEqual(Scalar(VT_UI1, 1), nullptr), E_POINTER);
    EXPECT_EQ(CZqData::WrapValue(Impl(obj.get())->ValueRef(), nullptr), E_POINTER);
}

TEST_F(Automation, MembersLeaveTheLastErrorAlone) {
    Ref<IZqData> obj = NewObject();
    SetLastError(4242);
    Bstr text(u"\xD800x"); // an unpaired surrogate goes through the converter
    obj->put_Value(BstrVar(text));
    Var out;
    obj->get_Value(&out);
    obj->put_Value(Scalar(VT_BOOL, 0));
    obj->put_Type(0);
    EXPECT_EQ(GetLastError(), 4242u);
}

// ---- integers ----

TEST_F(Automation, IntegerVariantsAreStoredUnsignedAndReadBack) {
    struct Case {
        VARTYPE in;
        uint64_t bits;
        data_subtype subtype;
        VARTYPE out;
        uint64_t outBits;
    } cases[] = {
        {VT_UI1, 0xAB, subtype_uint8, VT_UI1, 0xAB},
        {VT_I1, uint64_t(-1), subtype_uint8, VT_UI1, 255},
        {VT_UI2, 0xBEEF, subtype_uint16, VT_UI2, 0xBEEF},
        {VT_I2, uint64_t(-2), subtype_uint16, VT_UI2, 0xFFFE},
        {VT_UI4, 0xDEADBEEF, subtype_uint32, VT_UI4, 0xDEADBEEF},
        {VT_I4, uint64_t(-1), subtype_uint32, VT_UI4, 4294967295u},
        {VT_UINT, 7, subtype_uint32, VT_UI4, 7},
        {VT_INT, uint64_t(-3), subtype_uint32, VT_UI4, 0xFFFFFFFD},
        {VT_UI8, 0xFEDCBA9876543210, subtype_uint64, VT_UI8, 0xFEDCBA9876543210},
        {VT_I8, uint64_t(-5), subtype_uint64, VT_UI8, uint64_t(-5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        Ref<IZqData> obj = NewObject();
        obj->put_Value(BstrVar(nullptr)); // a previous STR is replaced
        ASSERT_EQ(obj->put_Value(Scalar(c.in, c.bits)), S_OK);
        EXPECT_EQ(TypeOf(obj.get()), 2u);
        EXPECT_EQ(SizeOf(obj.get()), 0u);
        EXPECT_EQ(ValueOf(obj.get()).subtype, c.subtype);
        Var v;
        v.v.vt = VT_UI1; // the result is written over whatever the caller left
        ASSERT_EQ(obj->get_Value(&v), S_OK);
        EXPECT_EQ(v.v.vt, c.out);
        EXPECT_EQ(ScalarBits(v.v), c.outBits);
    }
}

TEST_F(Automation, IntegerSubtypesChooseTheVariantType) {
    struct Case {
        int32_t subtype;
        VARTYPE vt;
        uint64_t bits;
    } cases[] = {
        {subtype_int8, VT_I1, 0xEF},
        {subtype_uint8, VT_UI1, 0xEF},
        {subtype_int16, VT_I2, 0xCDEF},
        {subtype_uint16, VT_UI2, 0xCDEF},
        {subtype_int32, VT_I4, 0x89ABCDEF},
        {subtype_uint32, VT_UI4, 0x89ABCDEF},
        {subtype_uint, VT_UINT, 0x89ABCDEF},
        {subtype_int64, VT_I8, 0x0123456789ABCDEF},
        {subtype_uint64, VT_UI8, 0x0123456789ABCDEF},
        {subtype_int, VT_INT, 0x89ABCDEF},
        {subtype_none, VT_INT, 0x89ABCDEF},
        {subtype_wide, VT_INT, 0x89ABCDEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtype);
        Ref<IZqData> obj = NewObject();
        zq_data& value = ValueOf(obj.get());
        value.as_int() = 0x0123456789ABCDEF;
        value.subtype = data_subtype(c.subtype);
        Var v;
        ASSERT_EQ(obj->get_Value(&v), S_OK);
        EXPECT_EQ(v.v.vt, c.vt);
        EXPECT_EQ(ScalarBits(v.v), c.bits) << "only the variant's width is given";
    }
}

TEST_F(Automation, ImpossibleTypeNumberIsAccessDenied) {
    Ref<IZqData> obj = NewObject();
    zq_data& value = ValueOf(obj.get());
    value.type = ZQDATA_TYPE(7);
    VARIANT v = Scalar(VT_UI4, 12345);
    EXPECT_EQ(obj->get_Value(&v), E_ACCESSDENIED);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 12345u);
    value.type = ZQDATA_NONE;
}

// ---- text and bytes ----

TEST_F(Automation, BstrBecomesWideTextUpToItsFirstNul) {
    struct Case {
        std::u16string in;
        std::string bytes;
        std::u16string back;
    } cases[] = {
        {u"abc", "abc", u"abc"},
        {u"\u00FC", "\xC3\xBC", u"\u00FC"},
        {std::u16string(u"a\0b", 3), "a", u"a"},
        {u"\U0001F600", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {u"\xDC00z", "\xEF\xBF\xBDz", u"\uFFFDz"}, // unpaired surrogate
        {u"", "", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Ref<IZqData> obj = NewObject();
        Bstr in(c.in);
        ASSERT_EQ(obj->put_Value(BstrVar(in)), S_OK);
        EXPECT_EQ(TypeOf(obj.get()), 1u);
        EXPECT_EQ(SizeOf(obj.get()), c.bytes.size());
        EXPECT_EQ(ValueOf(obj.get()).get_string(), c.bytes);
        EXPECT_EQ(ValueOf(obj.get()).subtype, subtype_wide);
        Var v;
        ASSERT_EQ(obj->get_Value(&v), S_OK);
        ASSERT_EQ(v.v.vt, VT_BSTR);
        ASSERT_NE(v.v.bstrVal, nullptr) << "empty text is an empty BSTR";
        EXPECT_EQ(BstrText(v.v.bstrVal), c.back);
    }
}

TEST_F(Automation, NullBstrIsTheEmptyText) {
    Ref<IZqData> obj = NewObject();
    obj->put_Value(Scalar(VT_UI4, 5));
    ASSERT_EQ(obj->put_Value(BstrVar(nullptr)), S_OK);
    EXPECT_EQ(TypeOf(obj.get()), 1u);
    EXPECT_EQ(SizeOf(obj.get()), 0u);
    EXPECT_EQ(ValueOf(obj.get()).subtype, subtype_wide);
}

TEST_F(Automation, WideTextWithANulReadsBackUpToIt) {
    Ref<IZqData> obj = NewObject();
    obj->put_Value(BstrVar(nullptr));
    ValueOf(obj.get()).as_string().assign("A\0B", 3);
    Var v;
    ASSERT_EQ(obj->get_Value(&v), S_OK);
    ASSERT_EQ(v.v.vt, VT_BSTR);
    EXPECT_EQ(BstrText(v.v.bstrVal), u"A");
}

TEST_F(Automation, ByteArraysRoundTrip) {
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{0x00, 0x41, 0x00}, std::vector<uint8_t>{}}) {
        SCOPED_TRACE(bytes.size());
        Ref<IZqData> obj = NewObject();
        ByteArray in(bytes);
        ASSERT_EQ(obj->put_Value(in.var()), S_OK);
        EXPECT_EQ(TypeOf(obj.get()), 1u);
        EXPECT_EQ(SizeOf(obj.get()), bytes.size());
        EXPECT_EQ(ValueOf(obj.get()).subtype, subtype_none);
        Var v;
        ASSERT_EQ(obj->get_Value(&v), S_OK);
        ASSERT_EQ(v.v.vt, VT_ARRAY | VT_UI1);
        ASSERT_NE(v.v.parray, in.psa) << "a new array";
        EXPECT_EQ(SafeArrayGetDim(v.v.parray), 1u);
        EXPECT_EQ(v.v.parray->rgsabound[0].lLbound, 0);
        EXPECT_EQ(ArrayBytes(v.v.parray), bytes);
        EXPECT_EQ(v.v.parray->cLocks, 0u);
        EXPECT_EQ(in.psa->cLocks, 0u);
    }
}

TEST_F(Automation, ByteArrayKeepsTheSubtypeOfAString) {
    Ref<IZqData> obj = NewObject();
    Bstr x(u"x");
    obj->put_Value(BstrVar(x));
    ByteArray ab({0x41, 0x42});
    ASSERT_EQ(obj->put_Value(ab.var()), S_OK);
    Var v;
    ASSERT_EQ(obj->get_Value(&v), S_OK);
    ASSERT_EQ(v.v.vt, VT_BSTR);
    EXPECT_EQ(BstrText(v.v.bstrVal), u"AB");

    ValueOf(obj.get()).subtype = subtype_narrow;
    obj->put_Value(ab.var());
    EXPECT_EQ(ValueOf(obj.get()).subtype, subtype_narrow);
}

TEST_F(Automation, RefusedVariantsLeaveTheValueAsItWas) {
    Ref<IZqData> obj = NewObject();
    Bstr keep(u"keep");
    IDispatch* nullDisp = nullptr;
    Bstr s(u"s");
    BSTR bstr = s;
    Foreign plain(false), pretender(true);
    TableObject bare;

    std::vector<VARIANT> refused;
    refused.push_back(Scalar(VT_BOOL, 0xFFFF));
    refused.push_back(Scalar(VT_R8, 1));
    refused.push_back(Scalar(VT_NULL, 0));
    refused.push_back(Scalar(VT_R4, 0));
    refused.push_back(Scalar(VT_CY, 0));
    refused.push_back(Scalar(VT_DATE, 0));
    refused.push_back(Scalar(VT_ERROR, 0));
    refused.push_back(Scalar(VT_DECIMAL, 0));
    VARIANT v = Scalar(VT_BYREF | VT_BSTR, 0);
    v.pbstrVal = &bstr;
    refused.push_back(v);
    v = Scalar(VT_BYREF | VT_UI4, 0);
    refused.push_back(v);
    v = Scalar(VT_BYREF | VT_VARIANT, 0);
    refused.push_back(v);
    v = Scalar(VT_ARRAY | VT_I4, 0);
    refused.push_back(v);
    v = Scalar(VT_ARRAY | VT_UI1, 0); // null array
    refused.push_back(v);
    v = Scalar(VT_BYREF | VT_DISPATCH, 0); // null reference
    refused.push_back(v);
    v = Scalar(VT_BYREF | VT_UNKNOWN, 0);
    v.ppunkVal = reinterpret_cast<IUnknown**>(&nullDisp); // reference to a null pointer
    refused.push_back(v);
    refused.push_back(ObjectVar(nullptr));
    refused.push_back(ObjectVar(nullptr, VT_UNKNOWN));
    refused.push_back(ObjectVar(&plain));                     // no IZqData
    refused.push_back(ObjectVar(&pretender));                 // answers IZqData, but is no CZqData
    refused.push_back(ObjectVar(bare.unknown(), VT_UNKNOWN)); // no type information to check
    refused.push_back(Scalar(VT_UI1 | VT_RESERVED, 1));       // no flag is masked off

    for (const VARIANT& r : refused) {
        SCOPED_TRACE(r.vt);
        obj->put_Value(BstrVar(keep));
        EXPECT_EQ(obj->put_Value(r), E_INVALIDARG);
        EXPECT_EQ(obj->putref_Value(r), E_INVALIDARG);
        EXPECT_EQ(ValueOf(obj.get()).get_string(), "keep");
        EXPECT_EQ(ValueOf(obj.get()).subtype, subtype_wide);
        EXPECT_FALSE(Equal(obj.get(), r));
    }
    EXPECT_EQ(plain.refs, 1u);
    EXPECT_EQ(pretender.refs, 1u) << "the queried interface is released";
    EXPECT_EQ(bare.refs, 1u);
}

TEST_F(Automation, EmptyVariantClearsTheContentOnly) {
    Ref<IZqData> obj = NewObject();
    Bstr abc(u"abc");
    obj->put_Value(BstrVar(abc));
    ASSERT_EQ(obj->put_Value(Scalar(VT_EMPTY, 0)), S_OK);
    EXPECT_EQ(TypeOf(obj.get()), 1u);
    EXPECT_EQ(SizeOf(obj.get()), 0u);
    EXPECT_EQ(ValueOf(obj.get()).subtype, subtype_wide);

    ValueOf(obj.get()).map_item("a").set_uint8(1);
    ValueOf(obj.get()).map_item("b").set_uint8(2);
    ASSERT_EQ(obj->put_Value(Scalar(VT_EMPTY, 0)), S_OK);
    EXPECT_EQ(TypeOf(obj.get()), 4u);
    EXPECT_EQ(SizeOf(obj.get()), 0u);
}

// ---- objects as variants ----

TEST_F(Automation, AssigningAnObjectTakesAnIndependentCopy) {
    Ref<IZqData> a = NewObject(), b = NewObject();
    ValueOf(b.get()).map_item("k").set_uint32(1);
    ValueOf(b.get()).format = ZQDATA_FORMAT_JSON;

    for (VARTYPE vt : {VT_DISPATCH, VT_UNKNOWN}) {
        SCOPED_TRACE(vt);
        a->Clear();
        ASSERT_EQ(a->put_Value(ObjectVar(b.get(), vt)), S_OK);
        EXPECT_TRUE(ValueOf(a.get()).is_equal(ValueOf(b.get())));
        EXPECT_EQ(ValueOf(a.get()).format, ZQDATA_FORMAT_JSON);
    }
    IDispatch* pb = b.get();
    VARIANT byref = Scalar(VT_BYREF | VT_DISPATCH, 0);
    byref.ppdispVal = &pb;
    ASSERT_EQ(a->put_Value(byref), S_OK);
    byref.vt = VT_BYREF | VT_UNKNOWN;
    ASSERT_EQ(a->put_Value(byref), S_OK);
    Ref<IZqSelfCoding> coding;
    ASSERT_EQ(b->QueryInterface(IID_IZqSelfCoding, coding.put_void()), S_OK);
    ASSERT_EQ(a->put_Value(ObjectVar(coding.get(), VT_UNKNOWN)), S_OK);
    EXPECT_TRUE(Equal(a.get(), ObjectVar(coding.get(), VT_UNKNOWN)));
    coding.Reset();
    EXPECT_EQ(Impl(b.get())->RefCount(), 1u) << "every query's reference is released";

    ValueOf(b.get()).map_item("k").set_uint32(2);
    EXPECT_TRUE(ValueOf(a.get()).map_item("k").equals_uint32(1));
    ValueOf(a.get()).map_item("j");
    EXPECT_EQ(ValueOf(b.get()).size(), 1u);
}

TEST_F(Automation, AssigningAnObjectToItselfChangesNothing) {
    Ref<IZqData> obj = NewObject();
    ValueOf(obj.get()).list_item(1).set_uint16(9);
    ASSERT_EQ(obj->put_Value(ObjectVar(obj.get())), S_OK);
    EXPECT_EQ(SizeOf(obj.get()), 2u);
    EXPECT_TRUE(ValueOf(obj.get()).list_item(1).equals_uint16(9));
    EXPECT_EQ(Impl(obj.get())->RefCount(), 1u);
}

TEST_F(Automation, AssigningAnAncestorCopiesItWhole) {
    Ref<IZqData> root = NewObject();
    zq_data& r = ValueOf(root.get());
    r.map_item("a").map_item("b").set_uint8(1);
    r.map_item("z").set_text("end");
    zq_data before(r);

    // The sub-objects share the values inside the root.
    Var a, ab;
    ASSERT_EQ(CZqData::WrapValue(*r.as_map().find("a"), &a), S_OK);
    IZqData* child = static_cast<IZqData*>(a.v.pdispVal);
    ASSERT_EQ(CZqData::WrapValue(*ValueOf(child).as_map().find("b"), &ab), S_OK);
    IZqData* grandchild = static_cast<IZqData*>(ab.v.pdispVal);

    ASSERT_EQ(grandchild->put_Value(ObjectVar(root.get())), S_OK);
    EXPECT_TRUE(ValueOf(grandchild).is_equal(before));
    EXPECT_TRUE(r.map_item("a").map_item("b").is_equal(before));
    zq_data middle(r);
    ASSERT_EQ(child->put_Value(ObjectVar(root.get())), S_OK);
    EXPECT_EQ(r.size(), 2u);
    EXPECT_TRUE(ValueOf(child).is_equal(middle));
    EXPECT_TRUE(r.map_item("a").is_equal(middle));
    EXPECT_TRUE(ValueOf(grandchild).is_equal(before)) << "the detached grandchild keeps its value";
}

// ---- Type, Size, Clear ----

TEST_F(Automation, PutTypeRetypesOnlyToAnotherType) {
    Ref<IZqData> obj = NewObject();
    for (ULONG bad : {0u, 5u, 255u, 0xFFFFFFFFu}) EXPECT_EQ(obj->put_Type(bad), E_INVALIDARG);
    EXPECT_EQ(TypeOf(obj.get()), 0u);

    Bstr abc(u"abc");
    obj->put_Value(BstrVar(abc));
    EXPECT_EQ(obj->put_Type(0), E_INVALIDARG);
    EXPECT_EQ(SizeOf(obj.get()), 3u);
    ASSERT_EQ(obj->put_Type(1), S_OK);
    EXPECT_EQ(SizeOf(obj.get()), 3u);
    EXPECT_EQ(ValueOf(obj.get()).subtype, subtype_wide) << "same type: unchanged";

    ASSERT_EQ(obj->put_Type(3), S_OK);
    EXPECT_EQ(TypeOf(obj.get()), 3u);
    EXPECT_EQ(SizeOf(obj.get()), 0u);
    EXPECT_EQ(ValueOf(obj.get()).subtype, subtype_none);

    ValueOf(obj.get()).list_item(2).set_uint8(1);
    ASSERT_EQ(obj->put_Type(3), S_OK);
    EXPECT_EQ(SizeOf(obj.get()), 3u);
    ASSERT_EQ(obj->put_Type(2), S_OK);
    EXPECT_EQ(TypeOf(obj.get()), 2u);
    ASSERT_EQ(obj->put_Type(4), S_OK);
    EXPECT_EQ(TypeOf(obj.get()), 4u);
    EXPECT_EQ(SizeOf(obj.get()), 0u);
}

TEST_F(Automation, ClearEmptiesEachType) {
    Ref<IZqData> obj = NewObject();
    EXPECT_EQ(obj->Clear(), S_OK);
    EXPECT_EQ(TypeOf(obj.get()), 0u);

    obj->put_Value(Scalar(VT_I2, 7));
    EXPECT_EQ(obj->Clear(), S_OK);
    EXPECT_EQ(TypeOf(obj.get()), 2u);
    EXPECT_TRUE(ValueOf(obj.get()).equals_uint64(0));
    EXPECT_EQ(ValueOf(obj.get()).subtype, subtype_uint16);

    zq_data& v = ValueOf(obj.get());
    v.list_item(3);
    v.as_list().item_type->set_text("proto");
    EXPECT_EQ(obj->Clear(), S_OK);
    EXPECT_EQ(TypeOf(obj.get()), 3u);
    EXPECT_EQ(SizeOf(obj.get()), 0u);
    EXPECT_EQ(v.as_list().item_type->get_string(), "proto");
}

// ---- IsEqual ----

TEST_F(Automation, IsEqualComparesByTheArgumentsType) {
    Ref<IZqData> obj = NewObject();
    Ref<IZqData> other = NewObject();
    Bstr aNulB(std::u16string(u"a\0b", 3)), a(u"a"), empty(u"");

    EXPECT_FALSE(Equal(obj.get(), Scalar(VT_EMPTY, 0)));
    EXPECT_TRUE(Equal(obj.get(), ObjectVar(obj.get()))) << "itself";
    EXPECT_FALSE(Equal(obj.get(), ObjectVar(other.get()))) << "NONE equals nothing else";

    ValueOf(obj.get()).set_uint64(257);
    EXPECT_TRUE(Equal(obj.get(), Scalar(VT_UI1, 1)));
    EXPECT_TRUE(Equal(obj.get(), Scalar(VT_I1, 1)));
    EXPECT_FALSE(Equal(obj.get(), Scalar(VT_UI1, 2)));
    EXPECT_TRUE(Equal(obj.get(), Scalar(VT_UI2, 257)));
    EXPECT_TRUE(Equal(obj.get(), Scalar(VT_INT, 257)));
    EXPECT_TRUE(Equal(obj.get(), Scalar(VT_UI8, 257)));
    EXPECT_FALSE(Equal(obj.get(), Scalar(VT_EMPTY, 0)));
    EXPECT_FALSE(Equal(obj.get(), Scalar(VT_BOOL, 0)));
    EXPECT_FALSE(Equal(obj.get(), Scalar(VT_R8, 257)));

    ValueOf(obj.get()).set_uint64(4294967295u);
    EXPECT_TRUE(Equal(obj.get(), Scalar(VT_I4, uint64_t(-1))));
    EXPECT_TRUE(Equal(obj.get(), Scalar(VT_UINT, 4294967295u)));
    EXPECT_FALSE(Equal(obj.get(), Scalar(VT_I8, uint64_t(-1))));
    ValueOf(obj.get()).set_uint64(uint64_t(-1));
    EXPECT_TRUE(Equal(obj.get(), Scalar(VT_I8, uint64_t(-1))));
    EXPECT_FALSE(Equal(obj.get(), BstrVar(empty))) << "an INT is no text";

    ValueOf(obj.get()).set_text(std::string("a\0b", 3));
    EXPECT_TRUE(Equal(obj.get(), BstrVar(aNulB))) << "the whole BSTR counts";
    EXPECT_FALSE(Equal(obj.get(), BstrVar(a)));
    ByteArray bytes({'a', 0, 'b'}), shorter({'a', 0});
    EXPECT_TRUE(Equal(obj.get(), bytes.var()));
    EXPECT_FALSE(Equal(obj.get(), shorter.var()));
    EXPECT_FALSE(Equal(obj.get(), Scalar(VT_UI1, 'a')));

    ValueOf(obj.get()).set_text("");
    EXPECT_TRUE(Equal(obj.get(), BstrVar(nullptr)));
    EXPECT_TRUE(Equal(obj.get(), BstrVar(empty)));
    ByteArray none({});
    EXPECT_TRUE(Equal(obj.get(), none.var()));
}

TEST_F(Automation, IsEqualWithObjectsIsDeepAndIgnoresFormatAndFlags) {
    Ref<IZqData> a = NewObject(), b = NewObject();
    ValueOf(a.get()).map_item("x").set_uint8(1);
    ValueOf(b.get()).map_item("x").set_uint32(1); // subtype is ignored
    ValueOf(b.get()).format = ZQDATA_FORMAT_BEN;
    ValueOf(b.get()).flags = 3;
    EXPECT_TRUE(Equal(a.get(), ObjectVar(b.get())));
    EXPECT_TRUE(Equal(a.get(), ObjectVar(b.get(), VT_UNKNOWN)));
    IDispatch* pb = b.get();
    VARIANT byref = Scalar(VT_BYREF | VT_DISPATCH, 0);
    byref.ppdispVal = &pb;
    EXPECT_TRUE(Equal(a.get(), byref));
    ValueOf(b.get()).map_item("y");
    EXPECT_FALSE(Equal(a.get(), ObjectVar(b.get())));
    EXPECT_EQ(Impl(b.get())->RefCount(), 1u);
}

// ---- text conversions ----

TEST(Conversions, NullOrEmptySourcesEmptyTheOutput) {
    std::string s = "old";
    std::u16string w = u"old";
    wide_to_utf8(static_cast<const OLECHAR*>(nullptr), 3, s);
    EXPECT_TRUE(s.empty());
    s = "old";
    wide_to_ansi(u"abc", 0, s);
    EXPECT_TRUE(s.empty());
    utf8_to_wide("abc", 0, w);
    EXPECT_TRUE(w.empty());
    w = u"old";
    ansi_to_wide(nullptr, 1, w);
    EXPECT_TRUE(w.empty());
}

TEST(Conversions, RoundTripsAndReplacesMalformedText) {
    ZQ_SKIP_UNLESS_UTF8_ANSI();
    std::string s;
    std::u16string w;
    const char16_t text[] = u"a\0\u00FC\u20AC\U0001F600";
    wide_to_utf8(text, 6, s);
    EXPECT_EQ(s, std::string("a\0\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", 11));
    utf8_to_wide(s.data(), s.size(), w);
    EXPECT_EQ(w, std::u16string(text, 6));
    wide_to_ansi(text, 6, s);
    EXPECT_EQ(s, std::string("a\0\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", 11)) << "ANSI is UTF-8";
    ansi_to_wide(s.data(), s.size(), w);
    EXPECT_EQ(w, std::u16string(text, 6));

    utf8_to_wide("\xFF"
                 "a\xC3",
                 3, w);
    EXPECT_EQ(w, u"\uFFFDa\uFFFD");
    wide_to_utf8(u"\xD800", 1, s);
    EXPECT_EQ(s, "\xEF\xBF\xBD");
}

// ---- the slot table native callers bind to ----

namespace {

// The vtable slot of a virtual member function (Itanium ABI: 1 + the slot's byte offset).
template <class M> size_t SlotOf(M member) {
    static_assert(sizeof(M) == 2 * sizeof(uintptr_t), "an Itanium member pointer");
    uintptr_t raw[2];
    std::memcpy(raw, &member, sizeof raw);
    EXPECT_EQ(raw[0] % sizeof(void*), 1u) << "virtual";
    return (raw[0] - 1) / sizeof(void*);
}

} // namespace

TEST(SlotTable, EveryMemberSitsAtItsSlot) {
    size_t slot = 7;
#define ZQ_SLOT(itf, name) EXPECT_EQ(SlotOf(&itf::name), slot++) << #name
    ZQ_SLOT(IZqData, get_Value);
    ZQ_SLOT(IZqData, put_Value);
    ZQ_SLOT(IZqData, putref_Value);
    ZQ_SLOT(IZqData, get_Type);
    ZQ_SLOT(IZqData, put_Type);
    ZQ_SLOT(IZqData, get_Size);
    ZQ_SLOT(IZqData, IsEqual);
    ZQ_SLOT(IZqData, Clear);
    ZQ_SLOT(IZqData, get_Map);
    ZQ_SLOT(IZqData, put_Map);
    ZQ_SLOT(IZqData, putref_Map);
    ZQ_SLOT(IZqData, MapInsert);
    ZQ_SLOT(IZqData, MapErase);
    ZQ_SLOT(IZqData, MapGetKey);
    ZQ_SLOT(IZqData, MapGetItem);
    ZQ_SLOT(IZqData, MapIsKeyExist);
    ZQ_SLOT(IZqData, get_List);
    ZQ_SLOT(IZqData, put_List);
    ZQ_SLOT(IZqData, putref_List);
    ZQ_SLOT(IZqData, get_ListItemType);
    ZQ_SLOT(IZqData, put_ListItemType);
    ZQ_SLOT(IZqData, putref_ListItemType);
    ZQ_SLOT(IZqData, ListInsert);
    ZQ_SLOT(IZqData, ListErase);
    ZQ_SLOT(IZqData, get_Format);
    ZQ_SLOT(IZqData, put_Format);
    ZQ_SLOT(IZqData, get_Flag);
    ZQ_SLOT(IZqData, put_Flag);
    ZQ_SLOT(IZqData, CppGetInt);
    ZQ_SLOT(IZqData, CppSetInt);
    ZQ_SLOT(IZqData, CppGetBuffer);
    ZQ_SLOT(IZqData, CppSetBuffer);
    ZQ_SLOT(IZqData, CppGetText);
    ZQ_SLOT(IZqData, CppSetText);
    ZQ_SLOT(IZqData, CppIsEqualBuffer);
    ZQ_SLOT(IZqData, CppIsEqualText);
    ZQ_SLOT(IZqData, CppGetMapItem);
    ZQ_SLOT(IZqData, CppSetMapItem);
    ZQ_SLOT(IZqData, CppIsMapKeyExist);
    ZQ_SLOT(IZqData, CppEncode);
    ZQ_SLOT(IZqData, CppDecode);
    EXPECT_EQ(slot, 48u);
    slot = 7;
    ZQ_SLOT(IZqSelfCoding, Encode);
    ZQ_SLOT(IZqSelfCoding, Decode);
    ZQ_SLOT(IZqSelfCoding, Decode2);
#undef ZQ_SLOT
    EXPECT_EQ(SlotOf(static_cast<HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**)>(
                  &IUnknown::QueryInterface)),
              0u);
    EXPECT_EQ(SlotOf(&IDispatch::Invoke), 6u);
}

TEST_F(Automation, ANativeCallerReachesMembersThroughTheRawSlotTable) {
    Ref<IZqData> obj = NewObject();
    void** vtbl = *reinterpret_cast<void***>(obj.get());
    using PutType = HRESULT (*)(IZqData*, ULONG);
    using GetType = HRESULT (*)(IZqData*, ULONG*);
    ASSERT_EQ(reinterpret_cast<PutType>(vtbl[11])(obj.get(), 4), S_OK);
    ULONG type = 0;
    ASSERT_EQ(reinterpret_cast<GetType>(vtbl[10])(obj.get(), &type), S_OK);
    EXPECT_EQ(type, 4u);
}

TEST(GuardedCall, NoExceptionLeavesAMember) {
    EXPECT_EQ(ZqGuardedCall([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(ZqGuardedCall([]() -> HRESULT { throw std::length_error("vector<T> too long"); }),
              E_OUTOFMEMORY);
    EXPECT_EQ(
        ZqGuardedCall([]() -> HRESULT { throw std::out_of_range("invalid vector<T> subscript"); }),
        E_INVALIDARG);
    EXPECT_EQ(ZqGuardedCall([]() -> HRESULT { throw 1; }), E_FAIL);
    EXPECT_EQ(ZqGuardedCall([] { return S_FALSE; }), S_FALSE);
}
