// The native members of CZqData, called through IZqData's slots as a native host calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ansi_code_page.h"
#include "automation/zq_data_object.h"
#include "automation_test_support.h"

using namespace zq::automation_test_support;

namespace {

// Fills the holder with a new BSTR of the text.
Var* HoldBstr(Var& holder, const std::u16string& text) {
    holder.v.vt = VT_BSTR;
    holder.v.bstrVal = SysAllocStringLen(W(text.data()), static_cast<UINT>(text.size()));
    return std::addressof(holder);
}

// Fills the holder with a new byte array of the bytes.
Var* HoldByteArray(Var& holder, const std::string& bytes) {
    holder.v.vt = VT_ARRAY | VT_UI1;
    holder.v.parray = NewArray(bytes);
    return std::addressof(holder);
}

// Sets raw bytes through CppSetBuffer from an exact-size heap copy.
void SetBytes(IZqData* o, const std::string& bytes) {
    std::vector<BYTE> copy(bytes.begin(), bytes.end());
    ASSERT_EQ(o->CppSetBuffer(copy.data(), static_cast<ULONG>(copy.size())), S_OK);
}

std::string Bytes(IZqData* o) {
    BYTE* p = nullptr;
    ULONG n = 0;
    EXPECT_EQ(o->CppGetBuffer(&p, &n), S_OK);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

std::u16string TextOf(IZqData* o) {
    BSTR b = nullptr;
    EXPECT_EQ(o->CppGetText(&b), S_OK);
    std::u16string s = Text(b, SysStringLen(b));
    SysFreeString(b);
    return s;
}

using AutomationNative = Automation;

} // namespace

// ---- integers ----

TEST_F(AutomationNative, GetIntReadsIntegersAndDecimalText) {
    struct Case {
        std::string text;
        ULONGLONG expected;
    } cases[] = {
        {"  -5x", 0xFFFFFFFFFFFFFFFBull}, // white space, sign, stop at the first non-digit
        {"abc", 0},
        {"", 0},
        {"+12", 12},
        {"\t\n7 8", 7},
        {std::string("4\x00\x35", 3), 4}, // stops at an embedded zero byte
        {"9223372036854775807", 0x7FFFFFFFFFFFFFFFull},
        {"-9223372036854775808", 0x8000000000000000ull},
        // Beyond the signed 64-bit range the conversion saturates, as get_int does.
        {"9223372036854775808", 0x7FFFFFFFFFFFFFFFull},
        {"18446744073709551615", 0x7FFFFFFFFFFFFFFFull},
        {"99999999999999999999999", 0x7FFFFFFFFFFFFFFFull},
        {"-9223372036854775809", 0x8000000000000000ull},
        {"-18446744073709551615", 0x8000000000000000ull},
    };
    auto o = NewObject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetBytes(o.get(), c.text);
        ULONGLONG n = 12345;
        EXPECT_EQ(o->CppGetInt(&n), S_OK);
        EXPECT_EQ(n, c.expected);
        EXPECT_EQ(Bytes(o.get()), c.text); // unchanged
    }

    VARIANT minus_one;
    VariantInit(&minus_one);
    minus_one.vt = VT_I4;
    minus_one.lVal = -1;
    ASSERT_EQ(o->put_Value(minus_one), S_OK);
    ULONGLONG n = 0;
    EXPECT_EQ(o->CppGetInt(&n), S_OK);
    EXPECT_EQ(n, 4294967295ull);
}

TEST_F(AutomationNative, GetIntOnOtherTypes) {
    auto o = NewObject();
    ULONGLONG n = 12345;
    EXPECT_EQ(o->CppGetInt(&n), E_UNEXPECTED); // NONE
    EXPECT_EQ(n, 0u);
    Var key;
    ASSERT_EQ(o->put_Map(HoldBstr(key, u"k")->v.bstrVal, UI4(1)), S_OK);
    n = 12345;
    EXPECT_EQ(o->CppGetInt(&n), E_UNEXPECTED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(TypeOf(o.get()), 4u);
    EXPECT_EQ(o->CppGetInt(nullptr), E_POINTER);
}

TEST_F(AutomationNative, SetIntReadsBackAsUi8) {
    auto o = NewObject();
    SetBytes(o.get(), "text");
    ASSERT_EQ(o->CppSetInt(0xFFFFFFFFFFFFFFFFull), S_OK);
    EXPECT_EQ(TypeOf(o.get()), 2u);
    Var v;
    ASSERT_EQ(o->get_Value(&v.v), S_OK);
    EXPECT_EQ(v.v.vt, VT_UI8);
    EXPECT_EQ(v.v.ullVal, 0xFFFFFFFFFFFFFFFFull);
}

// ---- buffers ----

TEST_F(AutomationNative, SetBufferKeepsEveryByteAndReadsBackAsArray) {
    auto o = NewObject();
    Var key;
    ASSERT_EQ(o->put_Map(HoldBstr(key, u"k")->v.bstrVal, UI4(1)), S_OK); // any type becomes a STR
    const std::string bytes("A\0B", 3);
    SetBytes(o.get(), bytes);
    EXPECT_EQ(TypeOf(o.get()), 1u);
    EXPECT_EQ(SizeOf(o.get()), 3u);
    EXPECT_EQ(Bytes(o.get()), bytes);

    Var v;
    ASSERT_EQ(o->get_Value(&v.v), S_OK);
    ASSERT_EQ(v.v.vt, VT_ARRAY | VT_UI1); // subtype_narrow, even after wide text
    EXPECT_EQ(v.v.parray->rgsabound[0].cElements, 3u);
    EXPECT_EQ(std::memcmp(v.v.parray->pvData, bytes.data(), 3), 0);

    ASSERT_EQ(o->CppSetText(W(u"wide")), S_OK);
    SetBytes(o.get(), "xy");
    Var w;
    ASSERT_EQ(o->get_Value(&w.v), S_OK);
    EXPECT_EQ(w.v.vt, VT_ARRAY | VT_UI1);
}

TEST_F(AutomationNative, SetBufferSizeZeroAndNullPointer) {
    auto o = NewObject();
    SetBytes(o.get(), "abc");
    EXPECT_EQ(o->CppSetBuffer(nullptr, 3), E_POINTER);
    EXPECT_EQ(Bytes(o.get()), "abc");             // untouched
    EXPECT_EQ(o->CppSetBuffer(nullptr, 0), S_OK); // the pointer is not read
    EXPECT_EQ(TypeOf(o.get()), 1u);
    EXPECT_EQ(SizeOf(o.get()), 0u);
}

TEST_F(AutomationNative, SetBufferFromTheValuesOwnBytes) {
    // The buffer CppGetBuffer hands out may come straight back; the value must not be freed
    // or resized under the copy.
    auto o = NewObject();
    SetBytes(o.get(), std::string(100, 'a') + "tail");
    BYTE* p = nullptr;
    ULONG n = 0;
    ASSERT_EQ(o->CppGetBuffer(&p, &n), S_OK);
    ASSERT_EQ(o->CppSetBuffer(p + 100, 4), S_OK);
    EXPECT_EQ(Bytes(o.get()), "tail");
    ASSERT_EQ(o->CppGetBuffer(&p, &n), S_OK);
    ASSERT_EQ(o->CppSetBuffer(p, n), S_OK);
    EXPECT_EQ(Bytes(o.get()), "tail");
}

TEST_F(AutomationNative, GetBufferPointsIntoTheValue) {
    auto o = NewObject();
    SetBytes(o.get(), "abc");
    BYTE* p = nullptr;
    ULONG n = 0;
    ASSERT_EQ(o->CppGetBuffer(&p, &n), S_OK);
    ASSERT_EQ(n, 3u);
    p[1] = 'X'; // no copy: the storage is the value's own
    EXPECT_EQ(o->CppIsEqualBuffer(reinterpret_cast<BYTE*>(const_cast<char*>("aXc")), 3), S_OK);

    SetBytes(o.get(), "");
    p = nullptr;
    n = 7;
    ASSERT_EQ(o->CppGetBuffer(&p, &n), S_OK);
    EXPECT_NE(p, nullptr); // valid even for the empty string
    EXPECT_EQ(n, 0u);
}

TEST_F(AutomationNative, GetBufferRefusals) {
    auto o = NewObject();
    ASSERT_EQ(o->CppSetInt(5), S_OK);
    BYTE dummy = 0;
    BYTE* p = &dummy;
    ULONG n = 7;
    EXPECT_EQ(o->CppGetBuffer(&p, &n), E_UNEXPECTED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);

    SetBytes(o.get(), "abc");
    p = &dummy;
    n = 7;
    EXPECT_EQ(o->CppGetBuffer(nullptr, &n), E_POINTER);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(o->CppGetBuffer(&p, nullptr), E_POINTER);
    EXPECT_EQ(p, &dummy);
}

// ---- text ----

TEST_F(AutomationNative, GetTextReadsUtf8WhateverTheSubtype) {
    auto o = NewObject();
    Var e;
    ASSERT_EQ(o->put_Value(HoldBstr(e, u"\u00e9")->v), S_OK);
    EXPECT_EQ(TextOf(o.get()), u"\u00e9");
    SetBytes(o.get(), "\xC3\xA9");
    EXPECT_EQ(TextOf(o.get()), u"\u00e9");
    SetBytes(o.get(), std::string("a\0b", 3));
    EXPECT_EQ(TextOf(o.get()), std::u16string(u"a\0b", 3)); // the whole text, NULs included

    SetBytes(o.get(), "");
    BSTR b = nullptr;
    ASSERT_EQ(o->CppGetText(&b), S_OK);
    EXPECT_NE(b, nullptr); // an empty BSTR, not null
    EXPECT_EQ(SysStringLen(b), 0u);
    SysFreeString(b);
}

TEST_F(AutomationNative, GetTextRefusals) {
    auto o = NewObject();
    ASSERT_EQ(o->CppSetInt(5), S_OK);
    OLECHAR junk[] = OLESTR("junk");
    BSTR b = junk;
    EXPECT_EQ(o->CppGetText(&b), E_UNEXPECTED);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(o->CppGetText(nullptr), E_POINTER);
}

TEST_F(AutomationNative, SetTextStoresWideText) {
    auto o = NewObject();
    ASSERT_EQ(o->CppSetInt(5), S_OK);
    ASSERT_EQ(o->CppSetText(W(u"\u00fcx")), S_OK);
    EXPECT_EQ(TypeOf(o.get()), 1u);
    EXPECT_EQ(Bytes(o.get()), "\xC3\xBCx");
    Var v;
    ASSERT_EQ(o->get_Value(&v.v), S_OK);
    ASSERT_EQ(v.v.vt, VT_BSTR); // subtype_wide
    EXPECT_EQ(Text(v.v.bstrVal, SysStringLen(v.v.bstrVal)), u"\u00fcx");

    ASSERT_EQ(o->CppSetText(nullptr), S_OK);
    EXPECT_EQ(TypeOf(o.get()), 1u);
    EXPECT_EQ(SizeOf(o.get()), 0u);
}

// ---- comparisons ----

TEST_F(AutomationNative, IsEqualBufferIsABoundedStringComparison) {
    struct Case {
        std::string value, buffer;
        HRESULT expected;
    } cases[] = {
        {std::string("A\0B", 3), std::string("A\0C", 3), S_OK}, // nothing after a shared zero
        {std::string("A\0B", 3), std::string("A\0B", 3), S_OK},
        {"abc", "abc", S_OK},
        {"abc", "abd", S_FALSE},
        {std::string("A\0", 2), std::string("A\0C", 3), S_FALSE}, // lengths differ
        {"", "", S_OK},
    };
    auto o = NewObject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer);
        SetBytes(o.get(), c.value);
        std::vector<BYTE> copy(c.buffer.begin(), c.buffer.end());
        EXPECT_EQ(o->CppIsEqualBuffer(copy.empty() ? nullptr : copy.data(),
                                      static_cast<ULONG>(copy.size())),
                  c.expected);
        EXPECT_EQ(Bytes(o.get()), c.value);
    }
}

TEST_F(AutomationNative, IsEqualBufferOnOtherTypesAndNullPointer) {
    auto o = NewObject();
    EXPECT_EQ(o->CppIsEqualBuffer(nullptr, 0), S_FALSE); // NONE
    ASSERT_EQ(o->CppSetInt(0x61), S_OK);
    BYTE a = 'a';
    EXPECT_EQ(o->CppIsEqualBuffer(&a, 1), S_FALSE);
    SetBytes(o.get(), "abc");
    EXPECT_EQ(o->CppIsEqualBuffer(nullptr, 3), E_POINTER);
}

TEST_F(AutomationNative, IsEqualTextWhicheverWayTheBytesCame) {
    auto o = NewObject();
    Var t, a;
    const Var* setters[] = {HoldBstr(t, u"abc"), HoldByteArray(a, "abc")};
    for (const Var* s : setters) {
        ASSERT_EQ(o->put_Value(s->v), S_OK);
        EXPECT_EQ(o->CppIsEqualText(W(u"abc")), S_OK);
        EXPECT_EQ(o->CppIsEqualText(W(u"ab")), S_FALSE);
        EXPECT_EQ(o->CppIsEqualText(W(u"abcd")), S_FALSE);
    }
    SetBytes(o.get(), "abc");
    EXPECT_EQ(o->CppIsEqualText(W(u"abc")), S_OK);
    SetBytes(o.get(), "\xC3\xA9");
    EXPECT_EQ(o->CppIsEqualText(W(u"\u00e9")), S_OK);
    SetBytes(o.get(), "");
    EXPECT_EQ(o->CppIsEqualText(nullptr), S_OK); // the empty text
    ASSERT_EQ(o->CppSetInt(0), S_OK);
    EXPECT_EQ(o->CppIsEqualText(W(u"")), S_FALSE);
}

// ---- narrow keys ----

TEST_F(AutomationNative, EmptyNarrowKey) {
    auto o = NewObject();
    ASSERT_EQ(o->CppSetMapItem("", UI4(7)), S_OK);
    EXPECT_EQ(TypeOf(o.get()), 4u);
    EXPECT_EQ(SizeOf(o.get()), 1u);
    EXPECT_EQ(o->CppIsMapKeyExist(""), S_OK);
    BSTR key = nullptr;
    EXPECT_EQ(o->MapGetKey(0, &key), E_FAIL); // the BSTR members cannot name it

    Var child;
    ASSERT_EQ(o->CppGetMapItem("", &child.v), S_OK);
    auto c = ObjectOf(child.v);
    ULONGLONG n = 0;
    ASSERT_EQ(c->CppGetInt(&n), S_OK);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(SizeOf(o.get()), 1u);
}

TEST_F(AutomationNative, NarrowKeysAreRawBytes) {
    ZQ_SKIP_UNLESS_UTF8_ANSI();
    auto o = NewObject();
    ASSERT_EQ(o->CppSetMapItem("\xC3\xA9", UI4(1)), S_OK); // é in the ANSI code page (UTF-8)
    Var k;
    VARIANT_BOOL exists = VARIANT_FALSE;
    ASSERT_EQ(o->MapIsKeyExist(HoldBstr(k, u"\u00e9")->v.bstrVal, &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_TRUE);
    EXPECT_EQ(o->CppIsMapKeyExist("\xC3\xA9"), S_OK);
    EXPECT_EQ(o->CppIsMapKeyExist("\xC3"), S_FALSE);
    EXPECT_EQ(o->CppIsMapKeyExist("e"), S_FALSE);
}

TEST_F(AutomationNative, GetMapItemSharesTheEntry) {
    auto o = NewObject();
    SetBytes(o.get(), "gone");
    Var child;
    ASSERT_EQ(o->CppGetMapItem("k", &child.v), S_OK); // a STR becomes a map
    EXPECT_EQ(TypeOf(o.get()), 4u);
    EXPECT_EQ(SizeOf(o.get()), 1u);
    auto c = ObjectOf(child.v);
    EXPECT_EQ(TypeOf(c.get()), 0u);

    ASSERT_EQ(c->CppSetText(W(u"edited")), S_OK); // through the child, into the parent
    Var again;
    ASSERT_EQ(o->CppGetMapItem("k", &again.v), S_OK);
    auto c2 = ObjectOf(again.v);
    EXPECT_EQ(c2->CppIsEqualText(W(u"edited")), S_OK);
    ASSERT_EQ(o->CppSetMapItem("k", UI4(3)), S_OK); // through the parent, into the child
    ULONGLONG n = 0;
    ASSERT_EQ(c->CppGetInt(&n), S_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(SizeOf(o.get()), 1u);
}

TEST_F(AutomationNative, SetMapItemRefusedVariantLeavesNoneEntry) {
    auto o = NewObject();
    VARIANT b;
    VariantInit(&b);
    b.vt = VT_BOOL;
    b.boolVal = VARIANT_TRUE;
    EXPECT_EQ(o->CppSetMapItem("k", b), E_INVALIDARG);
    EXPECT_EQ(o->CppIsMapKeyExist("k"), S_OK);
    Var child;
    ASSERT_EQ(o->CppGetMapItem("k", &child.v), S_OK);
    auto c = ObjectOf(child.v);
    EXPECT_EQ(TypeOf(c.get()), 0u);
}

TEST_F(AutomationNative, IsMapKeyExistNeverMakesAMap) {
    auto o = NewObject();
    SetBytes(o.get(), "abc");
    EXPECT_EQ(o->CppIsMapKeyExist("abc"), S_FALSE);
    EXPECT_EQ(TypeOf(o.get()), 1u);
    EXPECT_EQ(Bytes(o.get()), "abc");
}

TEST_F(AutomationNative, KeyFromTheValuesOwnBytes) {
    // A key read from the value's own storage must survive the value becoming a map. The keys
    // are long enough to live on the heap, where the old string's storage is freed.
    const std::string key = "a key of forty bytes, too long to inline";
    auto o = NewObject();
    SetBytes(o.get(), key);
    BYTE* p = nullptr;
    ULONG n = 0;
    ASSERT_EQ(o->CppGetBuffer(&p, &n), S_OK);
    Var child;
    ASSERT_EQ(o->CppGetMapItem(reinterpret_cast<const char*>(p), &child.v), S_OK);
    EXPECT_EQ(o->CppIsMapKeyExist(key.c_str()), S_OK);

    auto o2 = NewObject();
    SetBytes(o2.get(), key);
    ASSERT_EQ(o2->CppGetBuffer(&p, &n), S_OK);
    ASSERT_EQ(o2->CppSetMapItem(reinterpret_cast<const char*>(p), UI4(1)), S_OK);
    EXPECT_EQ(o2->CppIsMapKeyExist(key.c_str()), S_OK);
}

TEST_F(AutomationNative, NullNarrowKeysAndOutputs) {
    auto o = NewObject();
    SetBytes(o.get(), "abc");
    Var v;
    EXPECT_EQ(o->CppGetMapItem(nullptr, &v.v), E_POINTER);
    EXPECT_EQ(v.v.vt, VT_EMPTY);
    EXPECT_EQ(o->CppGetMapItem("k", nullptr), E_POINTER);
    EXPECT_EQ(o->CppSetMapItem(nullptr, UI4(1)), E_POINTER);
    EXPECT_EQ(o->CppIsMapKeyExist(nullptr), E_POINTER);
    EXPECT_EQ(TypeOf(o.get()), 1u); // never made a map
    EXPECT_EQ(Bytes(o.get()), "abc");
}

TEST_F(AutomationNative, NoMemberSetsTheLastError) {
    auto o = NewObject();
    SetLastError(4242);
    ULONGLONG n;
    BSTR b = nullptr;
    Var v;
    o->CppGetInt(&n); // E_UNEXPECTED
    o->CppGetText(&b);
    o->CppSetText(W(u"x"));
    o->CppIsEqualText(W(u"y"));
    o->CppSetMapItem("k", UI4(1));
    o->CppGetMapItem("k", &v.v);
    o->CppIsMapKeyExist("z");
    EXPECT_EQ(GetLastError(), 4242u);
}
