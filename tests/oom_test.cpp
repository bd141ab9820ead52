// Running out of memory: operator new is replaced by one that fails the n-th allocation, and a
// decoding in each format and a set of automation members run for n = 1, 2, ... until they
// succeed. Each failure must be clean: E_OUTOFMEMORY (with 20100008 as the last error from a
// coding member), no object or allocation left behind, and every value still whole.
//
// What this reaches: every allocation through operator new, that is the standard containers,
// strings and streams, the objects, and the value model's blocks. Value blocks come one by one
// from operator new where the block pool is off (under AddressSanitizer and with
// ZQ_NO_BLOCK_POOL, as in the sanitizer and valgrind runs); elsewhere the pool cuts them from
// slabs, and only a slab's refill is an allocation that can fail. The platform's strings and
// arrays come from the C heap, which is not replaced here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "automation/zq_data_object.h"
#include "automation_test_support.h"
#include "base/byte_stream.h"
#include "base/errors.h"

using namespace zq::encoding;
using namespace zq::automation_test_support;

namespace {

unsigned long g_count = 0;   // allocations since arming
unsigned long g_fail_at = 0; // the allocation that fails; 0 when disarmed
bool g_fired = false;
long g_live = 0; // allocations not yet freed, all the time

void* allocate(size_t n, size_t align, bool nothrow) {
    if (g_fail_at && ++g_count == g_fail_at) {
        g_fired = true;
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    if (n == 0) n = 1;
    void* p = nullptr;
    if (align <= alignof(std::max_align_t))
        p = std::malloc(n);
    else if (posix_memalign(&p, align, n) != 0)
        p = nullptr;
    if (!p) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    ++g_live;
    return p;
}

void release(void* p) noexcept {
    if (!p) return;
    --g_live;
    std::free(p);
}

void Arm(unsigned long n) {
    g_count = 0;
    g_fired = false;
    g_fail_at = n;
}

// Disarms; true when the armed allocation was reached.
bool Disarm() {
    g_fail_at = 0;
    return g_fired;
}

#if defined(__SANITIZE_ADDRESS__) || defined(ZQ_NO_BLOCK_POOL)
constexpr bool every_block_counted = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool every_block_counted = true;
#else
constexpr bool every_block_counted = false;
#endif
#else
constexpr bool every_block_counted = false;
#endif

} // namespace

void* operator new(size_t n) { return allocate(n, 0, false); }
void* operator new[](size_t n) { return allocate(n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0, true); }
void* operator new(size_t n, std::align_val_t a) { return allocate(n, size_t(a), false); }
void* operator new[](size_t n, std::align_val_t a) { return allocate(n, size_t(a), false); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }

namespace {

// The same type and content everywhere, NONE included (which is_equal never calls equal).
bool Same(const zq_data& a, const zq_data& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
    case ZQDATA_STR:
        return a.get_string() == b.get_string();
    case ZQDATA_INT:
        return a.get_int() == b.get_int();
    case ZQDATA_LIST:
        if (a.size() != b.size()) return false; // a copy's item type is its own
        for (uint32_t i = 0; i < a.size(); ++i)
            if (!Same(*a.list()[i], *b.list()[i])) return false;
        return true;
    case ZQDATA_MAP:
        if (a.map().key_count() != b.map().key_count()) return false;
        for (auto i = a.map().begin(), j = b.map().begin(); i != a.map().end(); ++i, ++j)
            if (i->key() != j->key() || !Same(*i->value(), *j->value())) return false;
        return true;
    default:
        return true;
    }
}

// Whole: every type known, a string's size its length, every list element and map entry
// present, the key order and the entries in step; and the tree copies into an equal one.
void ExpectWhole(const zq_data& root) {
    std::vector<const zq_data*> todo{&root};
    while (!todo.empty()) {
        const zq_data* v = todo.back();
        todo.pop_back();
        switch (v->type) {
        case ZQDATA_NONE:
        case ZQDATA_INT:
            break;
        case ZQDATA_STR:
            ASSERT_EQ(v->size(), v->get_string().size());
            break;
        case ZQDATA_LIST:
            todo.push_back(&*v->list().item_type);
            for (uint32_t i = 0; i < v->size(); ++i) todo.push_back(&*v->list()[i]);
            break;
        case ZQDATA_MAP: {
            uint32_t walked = 0;
            for (const auto& e : v->map()) {
                ++walked;
                ASSERT_EQ(v->map().find(e.key()), &e.value()) << "key not found: " << e.key();
                todo.push_back(&*e.value());
            }
            ASSERT_EQ(walked, v->map().key_count());
            break;
        }
        default:
            FAIL() << "a value of type " << int(v->type);
        }
    }
    zq_data copy(root);
    EXPECT_TRUE(Same(copy, root));
}

// A tree of every type: {a: "text", b: 7, c: [1, {x: "y"}, "zz"], d: {e: {f: 2}}}.
void BuildTree(zq_data& v) {
    v.map_item("a").set_text("text with some length to it");
    v.map_item("b").set_uint32(7);
    list_type& c = v.map_item("c").as_list();
    c.append().set_uint8(1);
    c.append().map_item("x").set_text("y");
    c.append().set_text("zz");
    v.map_item("d").map_item("e").map_item("f").set_uint16(2);
}

// What an operation works on, all made before the allocations are counted.
struct State {
    Ref<IZqData> obj;   // the object the operation works on
    Ref<IZqData> other; // a second object some operations read
    std::string bytes;  // a buffer the operation passes
};

// Runs op on a fresh state for n = 1, 2, ... with the n-th allocation failing, until it
// runs without reaching the failing allocation. Every failure must give E_OUTOFMEMORY (and,
// with last_error, that last-error value) and leave no object, no allocation and no broken
// value behind.
template <class Setup, class Op> void ExhaustAllocations(Setup setup, Op op, DWORD last_error = 0) {
    for (unsigned long n = 1; n < 200000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const LONG locks = ZqModuleLockCount();
        bool fired = false;
        {
            State s;
            s.obj = NewObject();
            s.other = NewObject();
            setup(s);
            SetLastError(0);
            Arm(n);
            const HRESULT hr = op(s);
            fired = Disarm();
            // A member may also get by without the allocation that failed (a sort that
            // finds no buffer takes a slower way): its success must then be whole.
            if (fired && hr != S_OK) {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                if (last_error) {
                    EXPECT_EQ(GetLastError(), last_error);
                }
            } else if (!fired) {
                EXPECT_EQ(hr, S_OK) << "the operation fails without running out of memory";
            }
            ExpectWhole(ValueOf(s.obj.get()));
            ExpectWhole(ValueOf(s.other.get()));
        }
        EXPECT_EQ(ZqModuleLockCount(), locks) << "objects left alive";
        if (::testing::Test::HasFailure() || !fired) {
            std::printf("  succeeded after %lu failing allocations\n", n - 1);
            return;
        }
    }
    FAIL() << "the operation never succeeded";
}

// The allocations left after a failed operation and its objects are gone: none. Only where
// every block is counted: a slab the pool keeps cutting from would count as left behind.
template <class Setup, class Op> void ExpectNothingLeftBehind(Setup setup, Op op) {
    if (!every_block_counted) return;
    for (unsigned long n = 1; n < 200000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const long before = g_live;
        bool fired = false;
        {
            State s;
            s.obj = NewObject();
            s.other = NewObject();
            setup(s);
            Arm(n);
            op(s);
            fired = Disarm();
        }
        EXPECT_EQ(g_live, before) << "allocations left behind";
        if (::testing::Test::HasFailure() || !fired) return;
    }
}

void NoSetup(State&) {}

void TreeInObject(State& s) { BuildTree(ValueOf(s.obj.get())); }

void TreeInOther(State& s) { BuildTree(ValueOf(s.other.get())); }

// The encoding of a value built by build in format f.
template <class Build> std::string Encoded(uint8_t f, Build build) {
    zq_data v;
    build(v);
    v.set_format(f);
    byte_ostream out;
    EXPECT_EQ(v.encode(out), ZQDATA_OK);
    return out.str();
}

// A binary template: the tree's shape with empty strings.
void BinTemplate(zq_data& v) {
    v.map_item("a").set_text("");
    v.map_item("b").set_uint32(0);
    zq_data& item = *v.map_item("c").as_list().item_type;
    item.map_item("x").set_text("");
}

void BinRecord(zq_data& v) {
    BinTemplate(v);
    v.map_item("a").set_text("text with some length to it");
    v.map_item("b").set_uint32(7);
    list_type& c = v.map_item("c").as_list();
    c.append().map_item("x").set_text("y");
    c.append().map_item("x").set_text("zz");
}

// An object past the size of a map's index, its keys short and long, some repeated (and those
// the later ones' values hold lists and objects).
std::string LargeJsonObject() {
    std::string text = "{";
    for (int i = 0; i < 24; ++i)
        text += "\"" + std::string(i % 3 ? "k" : "a key past the inline size ") +
                std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + "\"k1\":[1,{\"x\":\"y\"}],\"a key past the inline size 21\":{\"z\":[2]}}";
}

struct DecodeCase {
    const char* name;
    uint8_t format;
    std::string bytes;
    bool bin_template;
};

std::vector<DecodeCase> DecodeCases() {
    return {
        {"binary", ZQDATA_FORMAT_BIN, Encoded(ZQDATA_FORMAT_BIN, BinRecord), true},
        {"xml", ZQDATA_FORMAT_XML, Encoded(ZQDATA_FORMAT_XML, BuildTree), false},
        {"bencoding", ZQDATA_FORMAT_BEN, Encoded(ZQDATA_FORMAT_BEN, BuildTree), false},
        {"json", ZQDATA_FORMAT_JSON, Encoded(ZQDATA_FORMAT_JSON, BuildTree), false},
        {"json, a large object with repeated keys", ZQDATA_FORMAT_JSON, LargeJsonObject(), false},
        {"http", ZQDATA_FORMAT_HTTP,
         "POST /submit HTTP/1.1\r\nHost: example\r\nContent-Length: 5\r\nX-A: b\r\n\r\nhello",
         false},
        {"ini", ZQDATA_FORMAT_INI, "[s]\r\na=1\r\nb=two # note\r\n\r\n[t]\r\nc=3\r\n[s]\r\nd=4\r\n",
         false},
    };
}

using OutOfMemory = Automation;

} // namespace

TEST_F(OutOfMemory, DecodingInEveryFormatFailsCleanly) {
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        auto setup = [&](State& s) {
            zq_data& v = ValueOf(s.obj.get());
            if (c.bin_template) BinTemplate(v);
            v.set_format(c.format);
            s.bytes = c.bytes;
        };
        auto op = [&](State& s) {
            Ref<IZqSelfCoding> coding;
            EXPECT_EQ(s.obj->QueryInterface(IID_IZqSelfCoding, coding.put_void()), S_OK);
            ULONG used = 0;
            return coding->Decode(reinterpret_cast<BYTE*>(&s.bytes[0]), ULONG(s.bytes.size()),
                                  &used);
        };
        ExhaustAllocations(setup, op, ZQDATA_E_ARRAY_CREATE);
        ExpectNothingLeftBehind(setup, op);
    }
}

TEST_F(OutOfMemory, EncodingInEveryFormatFailsCleanly) {
    for (uint8_t f : {ZQDATA_FORMAT_BIN, ZQDATA_FORMAT_XML, ZQDATA_FORMAT_BEN, ZQDATA_FORMAT_JSON,
                      ZQDATA_FORMAT_LOG}) {
        SCOPED_TRACE(int(f));
        auto setup = [&](State& s) {
            BuildTree(ValueOf(s.obj.get()));
            ValueOf(s.obj.get()).set_format(f);
        };
        auto op = [](State& s) {
            Ref<IZqSelfCoding> coding;
            EXPECT_EQ(s.obj->QueryInterface(IID_IZqSelfCoding, coding.put_void()), S_OK);
            SAFEARRAY* a = nullptr;
            const HRESULT hr = coding->Encode(&a);
            if (a) SafeArrayDestroy(a);
            return hr;
        };
        ExhaustAllocations(setup, op, ZQDATA_E_ARRAY_CREATE);
        ExpectNothingLeftBehind(setup, op);
    }
}

TEST_F(OutOfMemory, MembersFailCleanly) {
    struct Case {
        const char* name;
        void (*setup)(State&);
        HRESULT (*op)(State&);
    } cases[] = {
        {"put_Map of a new key", [](State& s) { TreeInObject(s); },
         [](State& s) {
             Bstr k(u"new key");
             Bstr text(u"some text");
             return s.obj->put_Map(k, BstrVar(text));
         }},
        {"get_Map hands out a sub-object", TreeInObject,
         [](State& s) {
             Bstr k(u"fresh");
             Var out;
             const HRESULT hr = s.obj->get_Map(k, &out);
             return hr;
         }},
        {"MapInsert at the front", TreeInObject,
         [](State& s) {
             Bstr k(u"first");
             return s.obj->MapInsert(0, k, UI8(5));
         }},
        {"MapGetItem", TreeInObject,
         [](State& s) {
             BSTR key = nullptr;
             Var out;
             const HRESULT hr = s.obj->MapGetItem(2, &key, &out);
             SysFreeString(key);
             return hr;
         }},
        {"put_Value of another object's tree", TreeInOther,
         [](State& s) { return s.obj->put_Value(ObjectVar(s.other.get())); }},
        {"put_Map of the object's own tree", TreeInObject,
         [](State& s) {
             Bstr k(u"self");
             return s.obj->put_Map(k, ObjectVar(s.obj.get()));
         }},
        {"put_List growing a list", NoSetup, [](State& s) { return s.obj->put_List(40, UI8(1)); }},
        {"ListInsert into a list of trees",
         [](State& s) {
             zq_data& v = ValueOf(s.obj.get());
             for (int i = 0; i < 4; ++i) BuildTree(v.as_list().append());
         },
         [](State& s) { return s.obj->ListInsert(1, UI8(9)); }},
        {"put_ListItemType of a tree", TreeInOther,
         [](State& s) { return s.obj->put_ListItemType(ObjectVar(s.other.get())); }},
        {"put_Type of a list to a map",
         [](State& s) { BuildTree(ValueOf(s.obj.get()).as_list().append()); },
         [](State& s) { return s.obj->put_Type(ZQDATA_MAP); }},
        {"IsEqual with an equal tree",
         [](State& s) {
             TreeInObject(s);
             TreeInOther(s);
         },
         [](State& s) {
             VARIANT_BOOL eq = VARIANT_FALSE;
             const HRESULT hr = s.obj->IsEqual(ObjectVar(s.other.get()), &eq);
             return hr == S_OK && eq != VARIANT_TRUE ? E_FAIL : hr;
         }},
        {"CppSetBuffer",
         [](State& s) {
             ValueOf(s.obj.get()).set_text("short");
             s.bytes.assign(300, 'b');
         },
         [](State& s) {
             return s.obj->CppSetBuffer(reinterpret_cast<BYTE*>(&s.bytes[0]),
                                        ULONG(s.bytes.size()));
         }},
        {"CppSetText", [](State& s) { ValueOf(s.obj.get()).set_text("short"); },
         [](State& s) {
             return s.obj->CppSetText(u"a wide text long enough to need the heap \u00e9");
         }},
        {"CppGetText", [](State& s) { ValueOf(s.obj.get()).set_text(std::string(100, 'x')); },
         [](State& s) {
             BSTR t = nullptr;
             const HRESULT hr = s.obj->CppGetText(&t);
             SysFreeString(t);
             return hr;
         }},
        {"CppSetMapItem", TreeInObject,
         [](State& s) { return s.obj->CppSetMapItem("narrow key that is long enough", UI8(3)); }},
        {"CppGetMapItem", TreeInObject,
         [](State& s) {
             Var out;
             return s.obj->CppGetMapItem("d", &out);
         }},
        {"CppEncode in JSON",
         [](State& s) {
             TreeInObject(s);
             ValueOf(s.obj.get()).set_format(ZQDATA_FORMAT_JSON);
             s.bytes.assign(4096, '\0');
         },
         [](State& s) {
             ULONG size = ULONG(s.bytes.size());
             return s.obj->CppEncode(reinterpret_cast<BYTE*>(&s.bytes[0]), &size);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExhaustAllocations(c.setup, c.op);
        ExpectNothingLeftBehind(c.setup, c.op);
    }
}

// The map's own copy constructors, which hosts may call directly: a copy that runs out of
// memory part way frees what it had built.
TEST_F(OutOfMemory, MapCopiesFreeWhatTheyBuilt) {
    auto copy = [](State& s) {
        const ordered_map& src = ValueOf(s.obj.get()).map();
        try {
            ordered_map plain(src);
            ordered_map prototype(src, prototype_copy_t{});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    };
    ExpectNothingLeftBehind(TreeInObject, copy);
}
