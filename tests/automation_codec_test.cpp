// The format, flag and coding members of CZqData, called through IZqData and IZqSelfCoding as
// a native host calls them, with the last-error value each leaves behind.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "automation/zq_data_object.h"
#include "automation_test_support.h"
#include "base/byte_stream.h"
#include "base/errors.h"

using namespace zq::encoding;
using namespace zq::automation_test_support;

namespace {

constexpr DWORD untouched = 4242; // a last-error value no member sets

// A new object and its coding interface.
struct Obj {
    Ref<IZqData> data;
    Ref<IZqSelfCoding> coding;
    Obj() : data(NewObject()) {
        EXPECT_EQ(data->QueryInterface(IID_IZqSelfCoding, coding.put_void()), S_OK);
    }
    IZqData* operator->() const { return data.get(); }
};

VARIANT UI1(BYTE n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI1;
    v.bVal = n;
    return v;
}

std::string Bytes(IZqData* o) {
    BYTE* p = nullptr;
    ULONG n = 0;
    if (o->CppGetBuffer(&p, &n) != S_OK) return "<not a string>";
    return std::string(reinterpret_cast<const char*>(p), n);
}

ULONGLONG IntOf(IZqData* o) {
    ULONGLONG n = 0;
    EXPECT_EQ(o->CppGetInt(&n), S_OK);
    return n;
}

std::string ArrayBytes(SAFEARRAY* a) {
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(a, &data), S_OK);
    std::string s(static_cast<const char*>(data), a->rgsabound[0].cElements);
    SafeArrayUnaccessData(a);
    return s;
}

// An object holding the binary record {a: uint32 1, b: "xy"}: 14 bytes in format 0.
void MakeRecord(Obj& o) {
    ASSERT_EQ(o->CppSetMapItem("a", UI4(1)), S_OK);
    std::vector<BYTE> xy{'x', 'y'};
    VARIANT child;
    VariantInit(&child);
    ASSERT_EQ(o->CppGetMapItem("b", &child), S_OK);
    IZqData* b = nullptr;
    ASSERT_EQ(child.pdispVal->QueryInterface(IID_IZqData, reinterpret_cast<void**>(&b)), S_OK);
    VariantClear(&child);
    EXPECT_EQ(b->CppSetBuffer(xy.data(), 2), S_OK);
    b->Release();
    ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_BIN), S_OK);
}
const std::string record_bytes("\x0A\0\0\0\x01\0\0\0\x02\0\0\0xy", 14);

using AutomationCodec = Automation;

} // namespace

// ---- format and flags ----

TEST_F(AutomationCodec, NewObjectHasXmlAndNoFlags) {
    Obj o;
    ULONG f = 99;
    ASSERT_EQ(o->get_Format(&f), S_OK);
    EXPECT_EQ(f, 1u);
    VARIANT_BOOL on = VARIANT_TRUE;
    ASSERT_EQ(o->get_Flag(ZQDATA_FLAG_ALL, &on), S_OK);
    EXPECT_EQ(on, VARIANT_FALSE);
}

TEST_F(AutomationCodec, PutFormatUsesTheLowByte) {
    struct Case {
        ULONG argument;
        HRESULT result;
        ULONG format_after; // starting from 1
    } cases[] = {
        {0, S_OK, 0},     {2, S_OK, 2},         {3, S_OK, 3},           {4, S_OK, 4},
        {5, S_OK, 5},     {255, S_OK, 255},     {256, S_OK, 0},         {0x1FF, S_OK, 255},
        {0x103, S_OK, 3}, {6, E_INVALIDARG, 1}, {254, E_INVALIDARG, 1}, {0x106, E_INVALIDARG, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        Obj o;
        ASSERT_EQ(o->put_Flag(0x1002, VARIANT_TRUE), S_OK);
        SetLastError(untouched);
        EXPECT_EQ(o->put_Format(c.argument), c.result);
        EXPECT_EQ(GetLastError(), untouched);
        ULONG f = 99;
        ASSERT_EQ(o->get_Format(&f), S_OK);
        EXPECT_EQ(f, c.format_after);
        VARIANT_BOOL on = VARIANT_FALSE;
        ASSERT_EQ(o->get_Flag(0x1002, &on), S_OK);
        // A refused or unchanged format keeps the flags, another one clears them.
        EXPECT_EQ(on, c.format_after == 1 ? VARIANT_TRUE : VARIANT_FALSE);
    }
}

TEST_F(AutomationCodec, PutFormatOfTheCurrentFormatKeepsTheFlags) {
    Obj o;
    ASSERT_EQ(o->put_Format(3), S_OK);
    ASSERT_EQ(o->put_Flag(ZQDATA_BIN_HEX_STRING, VARIANT_TRUE), S_OK);
    ASSERT_EQ(o->put_Format(0x103), S_OK);
    VARIANT_BOOL on = VARIANT_FALSE;
    ASSERT_EQ(o->get_Flag(ZQDATA_BIN_HEX_STRING, &on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);
}

TEST_F(AutomationCodec, OnlyVariantTrueSetsAFlag) {
    Obj o;
    SetLastError(untouched);
    VARIANT_BOOL on = VARIANT_FALSE;
    ASSERT_EQ(o->put_Flag(ZQDATA_XML_TRIM, VARIANT_TRUE), S_OK);
    ASSERT_EQ(o->get_Flag(ZQDATA_XML_TRIM, &on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);
    ASSERT_EQ(o->get_Flag(0, &on), S_OK); // no bit asked for
    EXPECT_EQ(on, VARIANT_FALSE);
    ASSERT_EQ(o->get_Flag(ZQDATA_FLAG_ALL, &on), S_OK); // any bit of the mask
    EXPECT_EQ(on, VARIANT_TRUE);
    ASSERT_EQ(o->put_Flag(ZQDATA_XML_TRIM, 1), S_OK); // 1 is not VARIANT_TRUE: clears
    ASSERT_EQ(o->get_Flag(ZQDATA_XML_TRIM, &on), S_OK);
    EXPECT_EQ(on, VARIANT_FALSE);
    ASSERT_EQ(o->put_Flag(ZQDATA_FLAG_ALL, VARIANT_TRUE), S_OK);
    ASSERT_EQ(o->put_Flag(0x1, VARIANT_FALSE), S_OK);
    ASSERT_EQ(o->get_Flag(0x1, &on), S_OK);
    EXPECT_EQ(on, VARIANT_FALSE);
    ASSERT_EQ(o->get_Flag(0x2, &on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);
    EXPECT_EQ(GetLastError(), untouched);
}

TEST_F(AutomationCodec, FormatAndFlagNullOutputs) {
    Obj o;
    EXPECT_EQ(o->get_Format(nullptr), E_POINTER);
    EXPECT_EQ(o->get_Flag(1, nullptr), E_POINTER);
}

// ---- argument checks of the coding members ----

TEST_F(AutomationCodec, SelfCodingArgumentChecks) {
    Obj o;
    ASSERT_EQ(o->CppSetInt(5), S_OK);
    BYTE buf[4] = {1, 2, 3, 4};
    auto check = [&](const char* what, auto call) {
        SCOPED_TRACE(what);
        SetLastError(0);
        EXPECT_EQ(call(), E_INVALIDARG);
        EXPECT_EQ(GetLastError(), ZQDATA_E_INVALID_ARG);
    };
    ULONG used = 99;
    check("Encode null", [&] { return o.coding->Encode(nullptr); });
    check("Decode null size pointer", [&] { return o.coding->Decode(buf, 4, nullptr); });
    check("Decode null buffer", [&] { return o.coding->Decode(nullptr, 4, &used); });
    check("Decode size 0", [&] { return o.coding->Decode(buf, 0, &used); });
    check("Decode2 null array", [&] { return o.coding->Decode2(nullptr, &used); });
    SAFEARRAY* none = SafeArrayCreateVector(VT_UI1, 0, 0);
    check("Decode2 empty array", [&] { return o.coding->Decode2(none, &used); });
    SafeArrayDestroy(none);
    SAFEARRAY* some = NewArray("abcd");
    check("Decode2 null size pointer", [&] { return o.coding->Decode2(some, nullptr); });
    // An array at its lock limit cannot be read under the lock.
    some->cLocks = 65535;
    check("Decode2 array that cannot be locked", [&] { return o.coding->Decode2(some, &used); });
    some->cLocks = 0;
    SafeArrayDestroy(some);
    // Only a vector of single bytes is read: not one of wider elements, not a 2 x 2 array.
    SAFEARRAY* words = SafeArrayCreateVector(VT_UI4, 0, 1);
    check("Decode2 array of words", [&] { return o.coding->Decode2(words, &used); });
    SafeArrayDestroy(words);
    struct {
        SAFEARRAY sa;
        SAFEARRAYBOUND second;
    } square{};
    BYTE cells[4] = {'5', '6', '7', '8'};
    square.sa.cDims = 2;
    square.sa.fFeatures = FADF_STATIC;
    square.sa.cbElements = 1;
    square.sa.pvData = cells;
    square.sa.rgsabound[0] = {2, 0};
    square.second = {2, 0};
    check("Decode2 two-dimensional array", [&] { return o.coding->Decode2(&square.sa, &used); });
    EXPECT_EQ(used, 99u);
    EXPECT_EQ(IntOf(o.data.get()), 5u);
}

TEST_F(AutomationCodec, NativeCodingNullPointers) {
    Obj o;
    ASSERT_EQ(o->CppSetInt(5), S_OK);
    SetLastError(0);
    EXPECT_EQ(o->CppEncode(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(GetLastError(), ZQDATA_E_INVALID_ARG);
    BYTE buf[4] = {};
    SetLastError(0);
    EXPECT_EQ(o->CppEncode(buf, nullptr), E_POINTER);
    EXPECT_EQ(GetLastError(), ZQDATA_E_INVALID_ARG);
    SetLastError(0);
    EXPECT_EQ(o->CppDecode(buf, nullptr), E_POINTER);
    EXPECT_EQ(GetLastError(), ZQDATA_E_INVALID_ARG);
    ULONG size = 4;
    SetLastError(0);
    EXPECT_EQ(o->CppDecode(nullptr, &size), E_POINTER); // a size but no buffer
    EXPECT_EQ(GetLastError(), ZQDATA_E_INVALID_ARG);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(IntOf(o.data.get()), 5u);
}

// ---- the frame's paths, whatever codecs exist ----

TEST_F(AutomationCodec, LogFormatHasNoDecoder) {
    Obj o;
    const std::vector<BYTE> text{'a', 'b', 'c'};
    std::vector<BYTE> input = text;
    std::vector<BYTE> value = text;
    ASSERT_EQ(o->CppSetBuffer(value.data(), 3), S_OK);
    ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_LOG), S_OK);

    SetLastError(untouched);
    ULONG used = 99;
    EXPECT_EQ(o.coding->Decode(input.data(), 3, &used), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_INVALID_ARG);
    EXPECT_EQ(used, 0u);

    SAFEARRAY* a = NewArray("abc");
    SetLastError(untouched);
    used = 99;
    EXPECT_EQ(o.coding->Decode2(a, &used), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_INVALID_ARG);
    EXPECT_EQ(used, 0u);
    SafeArrayDestroy(a);

    for (ULONG size : {3u, 0u}) {
        SCOPED_TRACE(size);
        std::vector<BYTE> nul_ended{'a', 'b', 'c', 0};
        used = size;
        SetLastError(untouched);
        EXPECT_EQ(o->CppDecode(nul_ended.data(), &used), E_FAIL);
        EXPECT_EQ(GetLastError(), ZQDATA_E_INVALID_ARG);
        EXPECT_EQ(used, 0u);
    }
    used = 0; // no buffer and size 0: the empty input
    EXPECT_EQ(o->CppDecode(nullptr, &used), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_INVALID_ARG);
    EXPECT_EQ(Bytes(o.data.get()), "abc"); // the value is untouched
}

// ---- Encode and CppEncode ----

TEST_F(AutomationCodec, EncodeWritesANewArray) {
    Obj o;
    MakeRecord(o);
    SetLastError(untouched);
    SAFEARRAY* a = nullptr;
    ASSERT_EQ(o.coding->Encode(&a), S_OK);
    EXPECT_EQ(GetLastError(), untouched);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a), 1u);
    LONG lower = 99;
    ASSERT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(ArrayBytes(a), record_bytes);
    EXPECT_EQ(a->cLocks, 0u);
    SafeArrayDestroy(a);
}

TEST_F(AutomationCodec, EncodeFailureLeavesTheArrayAlone) {
    Obj o;
    ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_BIN), S_OK); // NONE has no binary form
    SAFEARRAY* sentinel = reinterpret_cast<SAFEARRAY*>(&o);
    SAFEARRAY* a = sentinel;
    SetLastError(0);
    EXPECT_EQ(o.coding->Encode(&a), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_SHAPE);
    EXPECT_EQ(a, sentinel);
}

TEST_F(AutomationCodec, EncodeOfANewObjectFailsInXml) {
    Obj o;
    SAFEARRAY* a = nullptr;
    SetLastError(0);
    EXPECT_EQ(o.coding->Encode(&a), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_SHAPE);
    EXPECT_EQ(a, nullptr);

    ASSERT_EQ(o->put_Value(UI4(5)), S_OK);
    ASSERT_EQ(o.coding->Encode(&a), S_OK);
    EXPECT_EQ(ArrayBytes(a), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
                             "<zq_data type=\"int\">5</zq_data>");
    SafeArrayDestroy(a);
    ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_BIN), S_OK);
    ASSERT_EQ(o.coding->Encode(&a), S_OK);
    EXPECT_EQ(ArrayBytes(a), std::string("\x05\0\0\0", 4));
    SafeArrayDestroy(a);
}

TEST_F(AutomationCodec, MapToJsonFromEndToEnd) {
    Obj o;
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(OLESTR("abc"));
    BSTR key = SysAllocString(OLESTR("name"));
    ASSERT_EQ(o->put_Map(key, text), S_OK);
    SysFreeString(key);
    VariantClear(&text);
    ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_JSON), S_OK);
    SAFEARRAY* a = nullptr;
    ASSERT_EQ(o.coding->Encode(&a), S_OK);
    EXPECT_EQ(ArrayBytes(a), "{\"name\":\"abc\"}");
    SafeArrayDestroy(a);
}

TEST_F(AutomationCodec, CppEncodeSizeProtocol) {
    Obj o;
    MakeRecord(o);
    const ULONG n = static_cast<ULONG>(record_bytes.size());

    // Capacity 0 learns the size; the buffer is not touched, so it may be null.
    ULONG size = 0;
    SetLastError(0);
    EXPECT_EQ(o->CppEncode(nullptr, &size), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, n);

    // One byte short: nothing copied, the size comes back.
    std::vector<BYTE> buf(n + 4, 0xEE);
    size = n - 1;
    SetLastError(0);
    EXPECT_EQ(o->CppEncode(buf.data(), &size), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, n);
    EXPECT_EQ(buf, std::vector<BYTE>(n + 4, 0xEE));

    // Exactly the size, and more: the bytes at the start, the length in the size.
    for (ULONG capacity : {n, n + 4}) {
        SCOPED_TRACE(capacity);
        std::vector<BYTE> out(capacity, 0xEE);
        size = capacity;
        SetLastError(untouched);
        EXPECT_EQ(o->CppEncode(out.data(), &size), S_OK);
        EXPECT_EQ(GetLastError(), 0u); // success sets 0
        EXPECT_EQ(size, n);
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), record_bytes);
        EXPECT_EQ(std::vector<BYTE>(out.begin() + n, out.end()),
                  std::vector<BYTE>(capacity - n, 0xEE));
    }

    // A null buffer with room for the encoding would have to be written: refused, untouched.
    size = n;
    SetLastError(0);
    EXPECT_EQ(o->CppEncode(nullptr, &size), E_POINTER);
    EXPECT_EQ(GetLastError(), ZQDATA_E_INVALID_ARG);
    EXPECT_EQ(size, n);
    size = 3; // too small anyway: the size is learnt as with capacity 0
    EXPECT_EQ(o->CppEncode(nullptr, &size), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, n);
}

TEST_F(AutomationCodec, CppEncodeFailureKeepsTheSize) {
    Obj o;
    ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_BIN), S_OK);
    for (bool with_buffer : {true, false}) {
        SCOPED_TRACE(with_buffer);
        std::vector<BYTE> buf(8, 0xEE);
        ULONG size = with_buffer ? 8 : 0;
        SetLastError(0);
        EXPECT_EQ(o->CppEncode(with_buffer ? buf.data() : nullptr, &size), E_FAIL);
        EXPECT_EQ(GetLastError(), ZQDATA_E_SHAPE);
        EXPECT_EQ(size, with_buffer ? 8u : 0u);
        EXPECT_EQ(buf, std::vector<BYTE>(8, 0xEE));
    }
}

// ---- Decode, Decode2 and CppDecode ----

TEST_F(AutomationCodec, DecodeReportsOnlyTheBytesUsed) {
    Obj o;
    ASSERT_EQ(o->put_Value(UI4(0)), S_OK); // a template of 4 bytes
    ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_BIN), S_OK);
    std::vector<BYTE> input{0x01, 0x02, 0x03, 0x04, 9, 9, 9, 9, 9};
    SetLastError(untouched);
    ULONG used = 0;
    EXPECT_EQ(o.coding->Decode(input.data(), 9, &used), S_OK);
    EXPECT_EQ(GetLastError(), untouched);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(IntOf(o.data.get()), 0x04030201u);

    SetLastError(untouched);
    used = 99;
    std::vector<BYTE> shorter{0x01, 0x02};
    EXPECT_EQ(o.coding->Decode(shorter.data(), 2, &used), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_STREAM);
    EXPECT_EQ(used, 0u);
}

TEST_F(AutomationCodec, Decode2ReadsTheArrayInPlace) {
    Obj o;
    MakeRecord(o);
    // The array a host gets from get_Value of a byte string, fed back in.
    Obj source;
    std::vector<BYTE> input(record_bytes.begin(), record_bytes.end());
    input[4] = 0x2A;
    input.push_back('!'); // beyond the record: not used
    ASSERT_EQ(source->CppSetBuffer(input.data(), static_cast<ULONG>(input.size())), S_OK);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(source->get_Value(&v), S_OK);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);

    SetLastError(untouched);
    ULONG used = 0;
    EXPECT_EQ(o.coding->Decode2(v.parray, &used), S_OK);
    EXPECT_EQ(GetLastError(), untouched);
    EXPECT_EQ(used, 14u);
    VariantClear(&v);
    VARIANT a;
    VariantInit(&a);
    ASSERT_EQ(o->CppGetMapItem("a", &a), S_OK);
    IZqData* child = nullptr;
    ASSERT_EQ(a.pdispVal->QueryInterface(IID_IZqData, reinterpret_cast<void**>(&child)), S_OK);
    VariantClear(&a);
    EXPECT_EQ(IntOf(child), 0x2Au);
    child->Release();

    SetLastError(untouched);
    SAFEARRAY* bad = NewArray(std::string("\x0A\0\0\0\x01", 5)); // the block runs short
    used = 99;
    EXPECT_EQ(o.coding->Decode2(bad, &used), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_STREAM);
    EXPECT_EQ(used, 0u);
    SafeArrayDestroy(bad);
}

TEST_F(AutomationCodec, CppDecodeSetsTheLastErrorEitherWay) {
    Obj o;
    ASSERT_EQ(o->put_Value(UI4(0)), S_OK);
    ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_BIN), S_OK);
    std::vector<BYTE> input{0x01, 0x02, 0x03, 0x04, 9};
    ULONG size = 5;
    SetLastError(untouched);
    EXPECT_EQ(o->CppDecode(input.data(), &size), S_OK);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(IntOf(o.data.get()), 0x04030201u);

    size = 3;
    SetLastError(untouched);
    EXPECT_EQ(o->CppDecode(input.data(), &size), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_STREAM);
    EXPECT_EQ(size, 0u);
}

TEST_F(AutomationCodec, CppDecodeSizeZeroEndsAtTheFirstZeroByte) {
    Obj o;
    ASSERT_EQ(o->put_Value(UI1(0)), S_OK); // a template of 1 byte
    ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_BIN), S_OK);
    std::vector<BYTE> input{0x41, 0x00, 0x42};
    ULONG size = 0;
    EXPECT_EQ(o->CppDecode(input.data(), &size), S_OK);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(IntOf(o.data.get()), 0x41u);

    ASSERT_EQ(o->put_Value(UI4(0)), S_OK); // 4 bytes wanted, 2 before the zero byte
    std::vector<BYTE> two{0x41, 0x42, 0x00, 0x43, 0x44};
    size = 0;
    SetLastError(0);
    EXPECT_EQ(o->CppDecode(two.data(), &size), E_FAIL);
    EXPECT_EQ(GetLastError(), ZQDATA_E_STREAM);
    EXPECT_EQ(size, 0u);
}

TEST_F(AutomationCodec, CppDecodeWithSizesOf2To31AndMore) {
    // Caller buffers of 2^31 bytes and more, followed by an unreadable page: sizes that do not
    // fit a signed 32-bit count must still be taken as they are.
#if defined(_WIN32)
    GTEST_SKIP() << "the guard page is made with mmap";
#else
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (uint64_t size : {uint64_t(1) << 31, (uint64_t(1) << 32) - 1}) {
        SCOPED_TRACE(size);
        const size_t mapped = (size + page - 1) / page * page;
        void* region = mmap(nullptr, mapped + page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED) GTEST_SKIP() << "cannot map 4 GiB of address space";
        BYTE* end = static_cast<BYTE*>(region) + mapped;
        ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
        BYTE* buf = end - size; // the buffer ends right at the guard page
        const BYTE record[4] = {0x01, 0x02, 0x03, 0x04};
        std::memcpy(buf, record, 4);

        Obj o;
        ASSERT_EQ(o->put_Value(UI4(0)), S_OK);
        ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_BIN), S_OK);
        ULONG length = static_cast<ULONG>(size);
        EXPECT_EQ(o->CppDecode(buf, &length), S_OK);
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(IntOf(o.data.get()), 0x04030201u);

        // A record that claims more than the buffer holds stops at its end.
        ASSERT_EQ(o->CppSetBuffer(nullptr, 0), S_OK); // a STR template
        const BYTE claim[4] = {0xFF, 0xFF, 0x00, 0x00};
        std::memcpy(end - 4, claim, 4);
        length = 4;
        EXPECT_EQ(o->CppDecode(end - 4, &length), E_FAIL);
        EXPECT_EQ(GetLastError(), ZQDATA_E_STREAM);
        munmap(region, mapped + page);
    }
#endif
}

TEST_F(AutomationCodec, DecodeFromTheValuesOwnBytes) {
    // A host may hand the buffer CppGetBuffer gave it straight back to decode, from the value
    // itself or from a string inside it: the decoder replaces that very string while it reads.
    // The text is long enough to live on the heap.
    const std::string text = "\"a JSON string long enough for the heap\"";
    for (int member = 0; member < 4; ++member) {
        SCOPED_TRACE(member);
        const bool inner = member >= 2; // the bytes lie in the entry k of a map
        Obj o;
        Ref<IZqData> holder;
        IZqData* source = o.data.get();
        if (inner) {
            VARIANT child;
            VariantInit(&child);
            ASSERT_EQ(o->CppGetMapItem("k", &child), S_OK);
            ASSERT_EQ(child.pdispVal->QueryInterface(IID_IZqData, holder.put_void()), S_OK);
            VariantClear(&child);
            source = holder.get();
        }
        std::vector<BYTE> bytes(text.begin(), text.end());
        ASSERT_EQ(source->CppSetBuffer(bytes.data(), static_cast<ULONG>(bytes.size())), S_OK);
        if (inner) { // only the map holds the entry now
            holder.Reset();
        }
        ASSERT_EQ(o->put_Format(ZQDATA_FORMAT_JSON), S_OK);
        BYTE* p = nullptr;
        ULONG n = 0;
        if (inner) {
            VARIANT child;
            VariantInit(&child);
            ASSERT_EQ(o->CppGetMapItem("k", &child), S_OK);
            IZqData* k = nullptr;
            ASSERT_EQ(child.pdispVal->QueryInterface(IID_IZqData, reinterpret_cast<void**>(&k)),
                      S_OK);
            VariantClear(&child);
            ASSERT_EQ(k->CppGetBuffer(&p, &n), S_OK);
            k->Release();
        } else {
            ASSERT_EQ(o->CppGetBuffer(&p, &n), S_OK);
        }
        ULONG used = member % 2 == 0 ? n : 0;
        if (member % 2 == 0)
            EXPECT_EQ(o->CppDecode(p, &used), S_OK);
        else
            EXPECT_EQ(o.coding->Decode(p, n, &used), S_OK);
        EXPECT_EQ(used, text.size());
        EXPECT_EQ(Bytes(o.data.get()), text.substr(1, text.size() - 2));
    }
}
