// Fuzz target of the automation object: the bytes are a sequence of calls that a hostile host
// makes on a small pool of objects through IZqData and IZqSelfCoding, with arguments taken
// from the bytes. Each call's result must be one its member may give, the last-error value
// must be what the member leaves, and once every reference is released no object may live.
//
// A call is one byte naming the member (its slot in IZqData, 0x80 + its slot in
// IZqSelfCoding, or one of the pool and IDispatch operations below), one byte choosing the
// reference it is made through, and the bytes its arguments take. The IDispatch operations
// reach the members late-bound, with the arguments a script host may pass: any flags, too few
// or too many arguments, named ones, any variant type, references to storage of their type.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "automation/zq_data_object.h"
#include "base/errors.h"
#include "value/zq_data.h"

using zq::encoding::list_type;
using zq::encoding::zq_data;

namespace {

[[noreturn]] void fail(const char* what, unsigned op, HRESULT hr) {
    std::fprintf(stderr, "fuzz_automation: %s (call 0x%02x, result 0x%08x)\n", what, op,
                 unsigned(hr));
    std::abort();
}

// ---- the bytes ----

class Input {
public:
    Input(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool empty() const { return m_n == 0; }
    uint8_t byte() {
        if (!m_n) return 0;
        --m_n;
        return *m_p++;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    uint64_t u64() { return uint64_t(u32()) << 32 | u32(); }
    // Up to max bytes, the count taken from the input.
    std::string bytes(size_t max) {
        size_t n = byte() % (max + 1);
        if (n > m_n) n = m_n;
        std::string s(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        m_n -= n;
        return s;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
};

// Pool operations, after the members' slot numbers.
enum : uint8_t {
    op_create = 0xC0,          // a new object from CreateInstance
    op_add_ref = 0xC1,         // one more reference to a held object
    op_release = 0xC2,         // one reference fewer, in whatever order
    op_query = 0xC3,           // QueryInterface for one of a few interface identifiers
    op_type_info_count = 0xC4, // IDispatch of IZqData or IZqSelfCoding: GetTypeInfoCount,
    op_type_info = 0xC5,       // GetTypeInfo and calls on the description it gives,
    op_ids_of_names = 0xC6,    // GetIDsOfNames,
    op_invoke = 0xC7,          // Invoke
    op_coding_base = 0x80      // + 7, 8, 9: Encode, Decode, Decode2
};

// ---- a foreign object: it answers the IZqData query but is not one of ours ----

class CForeign final : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IZqData) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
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
    ULONG refs = 1; // the harness's own
};

CForeign g_foreign;

// ---- the pool: every reference the host holds ----

struct Held {
    IUnknown* p;
    bool coding; // an IZqSelfCoding pointer, else an IZqData one
};

constexpr size_t max_held = 16;
// Trees are copied into themselves at will, so their size may double with every call: a
// sequence ends once a value grows beyond this many nodes and bytes.
constexpr size_t max_weight = 1 << 14;

class Pool {
public:
    ~Pool() {
        for (Held& h : m_held) h.p->Release();
    }
    bool empty() const { return m_held.empty(); }
    size_t size() const { return m_held.size(); }
    Held& at(uint8_t pick) { return m_held[pick % m_held.size()]; }
    // Keeps a reference the host was given; released at once when the pool is full.
    void keep(IUnknown* p, bool coding) {
        if (!p) return;
        if (m_held.size() >= max_held) {
            p->Release();
            return;
        }
        m_held.push_back({p, coding});
    }
    void release(uint8_t pick) {
        const size_t i = pick % m_held.size();
        m_held[i].p->Release();
        m_held.erase(m_held.begin() + long(i));
    }
    // The object behind a held reference, through our own view of the class.
    static CZqData* impl(const Held& h) {
        return h.coding ? static_cast<CZqData*>(static_cast<IZqSelfCoding*>(h.p))
                        : static_cast<CZqData*>(static_cast<IZqData*>(h.p));
    }
    bool too_heavy() const {
        for (const Held& h : m_held)
            if (weight(*impl(h)->ValueRef()) > max_weight) return true;
        return false;
    }

private:
    // Nodes plus string bytes / 64, counted up to just beyond the bound.
    static size_t weight(const zq_data& root) {
        size_t w = 0;
        std::vector<const zq_data*> todo{&root};
        while (!todo.empty() && w <= max_weight) {
            const zq_data* v = todo.back();
            todo.pop_back();
            ++w;
            switch (v->type) {
            case zq::encoding::ZQDATA_STR:
                w += v->get_string().size() / 64;
                break;
            case zq::encoding::ZQDATA_LIST:
                todo.push_back(&*v->list().item_type);
                for (uint32_t i = 0; i < v->size(); ++i) todo.push_back(&*v->list()[i]);
                break;
            case zq::encoding::ZQDATA_MAP:
                for (const auto& e : v->map()) todo.push_back(&*e.value());
                break;
            default:
                break;
            }
        }
        return w;
    }
    std::vector<Held> m_held;
};

// A held object's Itf for the duration of one call: the held pointer itself when it is one
// (coding tells whether Itf is IZqSelfCoding), else a queried reference released after.
template <class Itf, bool coding> class HeldAs {
public:
    explicit HeldAs(const Held& h) {
        if (h.coding != coding) {
            const IID& iid = coding ? IID_IZqSelfCoding : IID_IZqData;
            if (h.p->QueryInterface(iid, reinterpret_cast<void**>(&m_p)) != S_OK)
                fail("an object refuses one of its interfaces", 0, E_NOINTERFACE);
            m_own = true;
        } else {
            m_p = static_cast<Itf*>(h.p);
        }
    }
    ~HeldAs() {
        if (m_own) m_p->Release();
    }
    HeldAs(const HeldAs&) = delete;
    HeldAs& operator=(const HeldAs&) = delete;
    Itf* operator->() const { return m_p; }

private:
    Itf* m_p = nullptr;
    bool m_own = false;
};
using DataRef = HeldAs<IZqData, false>;
using CodingRef = HeldAs<IZqSelfCoding, true>;

// ---- arguments ----

// The bytes a buffer argument points to: an exact-size heap copy, so that reading past its end
// is seen; or the bytes of the last encoding, or a held string value's own bytes.
struct Buffer {
    std::unique_ptr<BYTE[]> owned;
    BYTE* p = nullptr;
    ULONG n = 0;
};

// Host text: a few samples (accented, an unpaired surrogate, an embedded NUL) or units from
// the input.
std::u16string sample_text(uint8_t pick) {
    switch (pick % 6) {
    case 0:
        return u"a";
    case 1:
        return u"k";
    case 2:
        return u"\u00e9";
    case 3:
        return u"\xd800";
    case 4:
        return std::u16string(u"a\0b", 3);
    default:
        return u"key";
    }
}

std::u16string wide_text(Input& in) {
    const uint8_t pick = in.byte();
    if (pick < 192) return sample_text(pick);
    const std::string raw = in.bytes(24);
    std::u16string s;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        s.push_back(char16_t(uint8_t(raw[i]) | uint8_t(raw[i + 1]) << 8));
    return s;
}

// A BSTR argument, freed after the call; null and empty ones included.
class BstrArg {
public:
    explicit BstrArg(Input& in) {
        const uint8_t pick = in.byte();
        if (pick < 16) return; // null
        const std::u16string s = pick < 32 ? std::u16string() : wide_text(in);
        m_b = SysAllocStringLen(s.data(), UINT(s.size()));
    }
    ~BstrArg() { SysFreeString(m_b); }
    BstrArg(const BstrArg&) = delete;
    BstrArg& operator=(const BstrArg&) = delete;
    BSTR get() const { return m_b; }
    BSTR detach() {
        BSTR b = m_b;
        m_b = nullptr;
        return b;
    }

private:
    BSTR m_b = nullptr;
};

// A narrow NUL-terminated key; null is left to the caller's choice.
std::string narrow_key(Input& in) {
    static const char* const samples[] = {"", "a", "k", "key", "\xe9", "[s]"};
    const uint8_t pick = in.byte();
    if (pick < 192) return samples[pick % 6];
    std::string s = in.bytes(8);
    return s.substr(0, s.find('\0'));
}

// An index near the places where members change their answer.
ULONG index_arg(Input& in, bool grows) {
    const uint8_t pick = in.byte();
    if (pick < 128) return pick % 8;
    switch (pick % 8) {
    case 0:
        return 0xFFFFFFFFu;
    case 1:
        return list_type::max_elements;
    case 2:
        return list_type::max_elements + 1;
    case 3:
        return 0x80000000u;
    case 4:
        return 0x7FFFFFFFu;
    case 5:
        return grows ? list_type::max_elements : list_type::max_elements - 1;
    default: {
        // Any number for members that only look; a growing member gets one it cannot reach
        // or a small one, as a list of a billion elements is no use here.
        const ULONG n = in.u32();
        return grows ? (n >= list_type::max_elements ? n : n % 64) : n;
    }
    }
}

// A variant argument. It owns what it carries (strings, arrays, references to objects) and
// frees it after the call, as a host that passes an [in] variant does.
class VarArg {
public:
    VarArg(Input& in, Pool& pool) {
        VariantInit(&v);
        const uint8_t kind = in.byte();
        switch (kind % 24) {
        case 0:
            break; // VT_EMPTY
        case 1:
            v.vt = VT_UI1;
            v.bVal = in.byte();
            break;
        case 2:
            v.vt = VT_I1;
            v.cVal = CHAR(in.byte());
            break;
        case 3:
            v.vt = kind & 0x80 ? VT_UI2 : VT_I2;
            v.uiVal = USHORT(in.u32());
            break;
        case 4:
            v.vt = VT_UI4;
            v.ulVal = in.u32();
            break;
        case 5:
            v.vt = VT_I4;
            v.lVal = LONG(in.u32());
            break;
        case 6:
            v.vt = kind & 0x80 ? VT_UINT : VT_INT;
            v.uintVal = in.u32();
            break;
        case 7:
            v.vt = kind & 0x80 ? VT_UI8 : VT_I8;
            v.ullVal = in.u64();
            break;
        case 8: {
            BstrArg b(in);
            v.vt = VT_BSTR;
            v.bstrVal = b.detach(); // null included
            break;
        }
        case 9: {
            const std::string bytes = in.bytes(24);
            v.vt = VT_ARRAY | VT_UI1;
            v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
            if (v.parray && !bytes.empty())
                std::memcpy(v.parray->pvData, bytes.data(), bytes.size());
            break;
        }
        case 10:
            v.vt = VT_ARRAY | VT_UI1; // a null array
            v.parray = nullptr;
            break;
        case 11:
        case 12:
        case 13:
        case 14: {
            // A held object, by value or by reference, as IDispatch or IUnknown.
            IUnknown* p = nullptr;
            if (!pool.empty()) {
                const Held& h = pool.at(in.byte());
                p = h.p;
                p->AddRef();
            }
            m_object = p;
            set_object(kind % 24 - 11, p);
            break;
        }
        case 15:
            g_foreign.AddRef();
            m_object = &g_foreign;
            set_object(kind & 3, &g_foreign);
            break;
        case 16:
            set_object(kind & 3, nullptr); // a null object, or a null reference
            if (kind & 0x80) {
                v.ppdispVal = nullptr;
                v.vt = (kind & 1 ? VT_UNKNOWN : VT_DISPATCH) | VT_BYREF;
            }
            break;
        case 17:
            v.vt = VT_BOOL;
            v.boolVal = VARIANT_TRUE;
            break;
        case 18:
            v.vt = VT_R8;
            v.dblVal = 1.5;
            break;
        case 19:
            v.vt = VT_NULL;
            break;
        case 20:
            // By-reference forms the members refuse.
            v.vt = VT_BYREF | (kind & 0x80 ? VT_VARIANT : VT_BSTR);
            v.byref = &m_slot;
            break;
        case 21: {
            // A byte-array variant whose array is not a vector of bytes.
            v.vt = VT_ARRAY | VT_UI1;
            v.parray = SafeArrayCreateVector(VT_UI4, 0, in.byte() % 4);
            break;
        }
        default:
            // Any type code, with no payload: the members must refuse it untouched.
            v.vt = VARTYPE(in.u32());
            v.ullVal = 0;
            if (v.vt == VT_BSTR || v.vt == (VT_ARRAY | VT_UI1)) v.vt = VT_ERROR;
            if ((v.vt & VT_BYREF) != 0) v.byref = &m_slot;
            break;
        }
    }
    ~VarArg() {
        if (v.vt == VT_BSTR) SysFreeString(v.bstrVal);
        if (v.vt == (VT_ARRAY | VT_UI1) && v.parray) SafeArrayDestroy(v.parray);
        if (m_object) m_object->Release();
    }
    VarArg(const VarArg&) = delete;
    VarArg& operator=(const VarArg&) = delete;
    VARIANT v;

private:
    void set_object(int form, IUnknown* p) {
        m_slot = p;
        switch (form & 3) {
        case 0:
            v.vt = VT_DISPATCH;
            v.pdispVal = static_cast<IDispatch*>(p); // every held pointer is a dual interface
            break;
        case 1:
            v.vt = VT_UNKNOWN;
            v.punkVal = p;
            break;
        case 2:
            v.vt = VT_BYREF | VT_DISPATCH;
            v.ppdispVal = reinterpret_cast<IDispatch**>(&m_slot);
            break;
        default:
            v.vt = VT_BYREF | VT_UNKNOWN;
            v.ppunkVal = &m_slot;
            break;
        }
    }
    IUnknown* m_object = nullptr; // the reference this argument holds
    IUnknown* m_slot = nullptr;   // what a by-reference form points to
};

// ---- results ----

// With ZQ_FUZZ_TRACE set, every checked call is shown, to see what a corpus file does.
const bool g_trace = std::getenv("ZQ_FUZZ_TRACE") != nullptr;

void expect(unsigned op, HRESULT hr, std::initializer_list<HRESULT> allowed) {
    if (g_trace) std::fprintf(stderr, "call 0x%02x -> 0x%08x\n", op, unsigned(hr));
    for (HRESULT a : allowed)
        if (hr == a) return;
    fail("a member gave a result it may not give", op, hr);
}

bool is_codec_code(DWORD code) {
    switch (code) {
    case zq::encoding::ZQDATA_E_INVALID_ARG:
    case zq::encoding::ZQDATA_E_BUFFER_TOO_SMALL:
    case zq::encoding::ZQDATA_E_UNEXPECTED_CONTENT:
    case zq::encoding::ZQDATA_E_ARRAY_CREATE:
    case zq::encoding::ZQDATA_E_SHAPE:
    case zq::encoding::ZQDATA_E_BIN_EMPTY_MAP:
    case zq::encoding::ZQDATA_E_MISSING_ENTRY:
    case zq::encoding::ZQDATA_E_BIN_TOO_LONG:
    case zq::encoding::ZQDATA_E_STREAM:
    case zq::encoding::ZQDATA_E_BIN_NO_BYTE:
    case zq::encoding::ZQDATA_E_BIN_LIST_ELEMENT:
    case zq::encoding::ZQDATA_E_XML_SYNTAX:
    case zq::encoding::ZQDATA_E_XML_ENCODING:
    case zq::encoding::ZQDATA_E_XML_ITEM_NOT_MAP:
    case zq::encoding::ZQDATA_E_XML_ITEM_NO_KEY:
    case zq::encoding::ZQDATA_E_XML_ELEMENT:
    case zq::encoding::ZQDATA_E_BEN_SYNTAX:
    case zq::encoding::ZQDATA_E_BIN_HEX:
    case zq::encoding::ZQDATA_E_SYNTAX:
        return true;
    default:
        return false;
    }
}

constexpr DWORD untouched = 0x5EED; // a last-error value no member sets

// A variant a member handed out: an object joins the pool, anything else is checked and freed.
void take_result(unsigned op, VARIANT& v, Pool& pool) {
    if (v.vt == VT_DISPATCH) {
        if (!v.pdispVal) fail("a null object was handed out", op, S_OK);
        IZqData* p = nullptr;
        if (v.pdispVal->QueryInterface(IID_IZqData, reinterpret_cast<void**>(&p)) != S_OK)
            fail("a handed-out object refuses IZqData", op, S_OK);
        v.pdispVal->Release();
        pool.keep(p, false);
        return;
    }
    if (v.vt == VT_BSTR || v.vt == (VT_ARRAY | VT_UI1)) {
        if (v.vt == (VT_ARRAY | VT_UI1) &&
            (!v.parray || SafeArrayGetDim(v.parray) != 1 || v.parray->cLocks != 0))
            fail("a handed-out array is not a free vector", op, S_OK);
        VariantClear(&v);
        return;
    }
    switch (v.vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
        return;
    default:
        fail("a handed-out variant has a type no member gives", op, S_OK);
    }
}

// ---- the late-bound half: IDispatch and the type information it hands out ----

// Member identifiers of each interface, in table order, and how many functions describe them.
constexpr DISPID data_dispids[] = {1,   2,   4,   5,   6,   10,  11,  12,  13,  14,
                                   15,  20,  21,  22,  23,  30,  31,  100, 101, 110,
                                   111, 112, 113, 114, 115, 120, 121, 130, 140, 141};
constexpr DISPID coding_dispids[] = {1, 2, 3};
constexpr unsigned data_funcs = 41;
constexpr unsigned coding_funcs = 3;

bool known_dispid(bool coding, DISPID id) {
    if (coding) return id >= 1 && id <= 3;
    for (DISPID d : data_dispids)
        if (d == id) return true;
    return false;
}

// Members that take a byte pointer with a size beside it: a host passes sizes that fit the
// bytes it points to.
bool takes_sized_bytes(bool coding, DISPID id) {
    return coding ? id == 2 : id == 111 || id == 114 || id == 140 || id == 141;
}

// Names a host may ask for: members of either interface, parameter names, and names of
// nothing. The case is changed by the input.
const char* const dispatch_names[] = {"Value",          "Type",
                                      "Size",           "IsEqual",
                                      "Clear",          "Map",
                                      "MapInsert",      "MapErase",
                                      "MapGetKey",      "MapGetItem",
                                      "MapIsKeyExist",  "List",
                                      "ListItemType",   "ListInsert",
                                      "ListErase",      "Format",
                                      "Flag",           "CppGetInt",
                                      "CppSetInt",      "CppGetBuffer",
                                      "CppSetBuffer",   "CppGetText",
                                      "CppSetText",     "CppIsEqualBuffer",
                                      "CppIsEqualText", "CppGetMapItem",
                                      "CppSetMapItem",  "CppIsMapKeyExist",
                                      "CppEncode",      "CppDecode",
                                      "Encode",         "Decode",
                                      "Decode2",        "bstrKey",
                                      "ulIndex",        "newVal",
                                      "pVal",           "ulFlag",
                                      "pBufPtr",        "ulBufSize",
                                      "pulUsedBytes",   "byteData",
                                      "szKey",          "pText",
                                      "get_Value",      "",
                                      "Valu",           "Values",
                                      "ZQDATA_STR",     "IZqData"};

std::u16string dispatch_name(Input& in) {
    const uint8_t pick = in.byte();
    if (pick >= 240) return wide_text(in);
    const char* n = dispatch_names[pick % std::size(dispatch_names)];
    const uint8_t cases = in.byte();
    std::u16string s;
    for (size_t i = 0; n[i]; ++i) {
        char c = n[i];
        if (cases & (1u << (i % 8)))
            c = char(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
        s.push_back(char16_t(c));
    }
    return s;
}

// The arguments of one Invoke, with everything they point to: by-reference arguments point
// to storage of exactly their type, which outlives the call and is freed after it.
class InvokeArgs {
public:
    static constexpr UINT max_args = 5;

    InvokeArgs(Input& in, Pool& pool, UINT count, bool sized) : m_count(count) {
        const std::string raw = in.bytes(sizeof m_bytes - 2);
        std::memcpy(m_bytes, raw.data(), raw.size());
        for (UINT i = 0; i < count; ++i) make(in, pool, sized, i);
    }
    ~InvokeArgs() {
        for (UINT i = 0; i < m_count; ++i) {
            Ref& r = m_refs[i];
            if (r.bstr != r.bstr0) SysFreeString(r.bstr0);
            SysFreeString(r.bstr);
            if (r.arr != r.arr0 && r.arr0) SafeArrayDestroy(r.arr0);
            if (r.arr) SafeArrayDestroy(r.arr);
        }
    }
    InvokeArgs(const InvokeArgs&) = delete;
    InvokeArgs& operator=(const InvokeArgs&) = delete;
    VARIANT* rgvarg() { return m_count ? m_args : nullptr; }

private:
    struct Ref {
        VARIANT inner;
        BSTR bstr = nullptr, bstr0 = nullptr;
        SAFEARRAY* arr = nullptr;
        SAFEARRAY* arr0 = nullptr;
        ULONGLONG num = 0;
    };

    static ULONGLONG number(Input& in, bool sized) {
        if (sized) return in.byte(); // as a referenced byte may also be taken for a size
        const uint8_t pick = in.byte();
        if (pick < 200) return index_arg(in, true);
        // Any high half; the low half beyond what a growing member takes (see index_arg).
        const uint64_t high = in.u32();
        return high << 32 | 0xE0000000u | (in.u32() & 0x1FFFFFFFu);
    }

    // Text that may convert to an index a growing member takes: more than two characters with
    // a digit among them (the texts of a growing index are in the fixed samples).
    static bool big_number_text(BSTR b) {
        const UINT n = SysStringLen(b);
        if (n <= 2) return false;
        for (UINT i = 0; i < n; ++i)
            if (b[i] >= u'0' && b[i] <= u'9') return true;
        return false;
    }

    // A by-value argument from VarArg, its by-reference lies (a reference to its own pointer
    // slot) left out.
    VARIANT held_value(Input& in, Pool& pool) {
        m_owned.push_back(std::make_unique<VarArg>(in, pool));
        VARIANT v = m_owned.back()->v;
        const VARTYPE vt = v.vt;
        if ((vt & VT_BYREF) && vt != (VT_BYREF | VT_DISPATCH) && vt != (VT_BYREF | VT_UNKNOWN))
            v.vt = VT_EMPTY;
        if (vt == VT_BSTR && big_number_text(v.bstrVal)) v.vt = VT_EMPTY;
        switch (vt) {
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
            // An index a growing member may take (see index_arg), or one it cannot reach.
            v.ullVal = v.ullVal % 16 == 15 ? ~0ull : v.ullVal % 64;
            break;
        default:
            break;
        }
        return v;
    }

    void make(Input& in, Pool& pool, bool sized, UINT i) {
        VARIANT& v = m_args[i];
        VariantInit(&v);
        Ref& r = m_refs[i];
        VariantInit(&r.inner);
        const uint8_t kind = in.byte();
        switch (kind % 8) {
        case 0:
        case 1: {
            static const VARTYPE numeric[] = {VT_UI4, VT_I4,   VT_UI1, VT_I1,  VT_I2, VT_UI2,
                                              VT_INT, VT_UINT, VT_I8,  VT_UI8, VT_R8, VT_BOOL};
            v.vt = numeric[(kind >> 3) % (sized ? 11 : 12)];
            const ULONGLONG n = number(in, sized);
            if (v.vt == VT_R8)
                v.dblVal = double(n) + (kind & 0x80 ? 0.5 : 0);
            else if (v.vt == VT_BOOL)
                v.boolVal = n & 1 ? VARIANT_TRUE : VARIANT_FALSE;
            else
                v.ullVal = n; // the low bytes are the smaller types' payload
            break;
        }
        case 2: {
            static const char16_t* const texts[] = {u"",    u"0",         u"7",   u"64",
                                                    u"-1",  u"key",       u" 3 ", u"4294967295",
                                                    u"1e3", u"4294967296"};
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(texts[(kind >> 3) % (sized ? 7 : 10)]);
            r.bstr = r.bstr0 = v.bstrVal; // freed with the references
            break;
        }
        case 3:
            if (sized) {
                v.vt = VT_UI4;
                v.ulVal = ULONG(number(in, sized));
            } else {
                v = held_value(in, pool);
            }
            break;
        case 4:
            v.vt = VT_ERROR; // an optional argument left out
            v.scode = kind & 0x80 ? DISP_E_PARAMNOTFOUND : E_FAIL;
            break;
        default: {
            // By reference, to storage of the referenced type.
            r.num = number(in, sized);
            switch ((kind >> 3) % 10) {
            case 0:
                v.vt = VT_BYREF | VT_UI1;
                v.pbVal = m_bytes;
                break;
            case 1:
                v.vt = VT_BYREF | VT_UI4;
                v.pulVal = reinterpret_cast<ULONG*>(&r.num);
                break;
            case 2:
                v.vt = VT_BYREF | VT_I4;
                v.plVal = reinterpret_cast<LONG*>(&r.num);
                break;
            case 3:
                v.vt = VT_BYREF | VT_UI8;
                v.pullVal = &r.num;
                break;
            case 4:
                v.vt = VT_BYREF | VT_BOOL;
                v.pboolVal = reinterpret_cast<VARIANT_BOOL*>(&r.num);
                break;
            case 5: {
                if (kind & 0x80) {
                    const std::u16string s = wide_text(in);
                    r.bstr = r.bstr0 = SysAllocStringLen(s.data(), UINT(s.size()));
                    if (big_number_text(r.bstr)) {
                        SysFreeString(r.bstr);
                        r.bstr = r.bstr0 = nullptr;
                    }
                }
                v.vt = VT_BYREF | VT_BSTR;
                v.pbstrVal = &r.bstr;
                break;
            }
            case 6:
                if (kind & 0x80)
                    r.arr = r.arr0 = SafeArrayCreateVector(VT_UI1, 0, ULONG(r.num % 64));
                v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
                v.pparray = &r.arr;
                break;
            case 7:
                if (!sized) r.inner = held_value(in, pool);
                v.vt = VT_BYREF | VT_VARIANT;
                v.pvarVal = &r.inner;
                break;
            default:
                // A held object by reference, or a null reference to one.
                v = sized ? VARIANT{} : held_value(in, pool);
                break;
            }
            break;
        }
        }
    }

    UINT m_count;
    VARIANT m_args[max_args];
    Ref m_refs[max_args];
    std::vector<std::unique_ptr<VarArg>> m_owned;
    // Any size a sized member is given is at most 256: the bytes and a terminating zero that
    // such a member never writes.
    BYTE m_bytes[257] = {};
};

// ---- one call ----

class Session {
public:
    explicit Session(Input& in) : m_in(in) {}

    void run() {
        for (unsigned calls = 0; !m_in.empty() && calls < 256; ++calls) {
            if (m_pool.empty()) create();
            const uint8_t op = m_in.byte();
            call(op);
            if (m_pool.too_heavy()) break;
        }
    }

private:
    void create() {
        IZqData* p = nullptr;
        const HRESULT hr = CZqData::CreateInstance(IID_IZqData, reinterpret_cast<void**>(&p));
        if (hr != S_OK || !p) fail("CreateInstance failed", op_create, hr);
        m_pool.keep(p, false);
    }

    // Buffer argument: from the input, the last encoding, or a held string's own bytes.
    Buffer buffer_arg() {
        Buffer b;
        const uint8_t pick = m_in.byte();
        if (pick < 8) return b; // null, size 0
        if (pick < 96 && !m_encoded.empty()) {
            b.owned.reset(new BYTE[m_encoded.size()]);
            std::memcpy(b.owned.get(), m_encoded.data(), m_encoded.size());
            b.p = b.owned.get();
            b.n = ULONG(m_encoded.size());
            if (pick & 1 && b.n) --b.n; // one byte short
            return b;
        }
        if (pick < 112) {
            DataRef d(m_pool.at(m_in.byte()));
            BYTE* p = nullptr;
            ULONG n = 0;
            if (d->CppGetBuffer(&p, &n) == S_OK) {
                b.p = p;
                b.n = n;
                return b;
            }
        }
        const std::string bytes = m_in.bytes(pick < 224 ? 64 : 255);
        b.owned.reset(new BYTE[bytes.size()]);
        std::memcpy(b.owned.get(), bytes.data(), bytes.size());
        b.p = b.owned.get();
        b.n = ULONG(bytes.size());
        return b;
    }

    void call(uint8_t op) {
        const Held h = m_pool.at(m_in.byte()); // a copy: calls may add to the pool
        SetLastError(untouched);
        if (op >= op_coding_base + 7 && op <= op_coding_base + 9) {
            coding_member(op, h);
            return;
        }
        switch (op) {
        case op_create:
            create();
            return;
        case op_add_ref:
            h.p->AddRef();
            m_pool.keep(h.p, h.coding);
            return;
        case op_release:
            m_pool.release(m_in.byte());
            return;
        case op_query: {
            static const IID* const iids[] = {&IID_IZqData, &IID_IZqSelfCoding, &IID_IDispatch,
                                              &IID_IUnknown, &IID_IClassFactory};
            const uint8_t which = m_in.byte() % 5;
            void* p = nullptr;
            const HRESULT hr = h.p->QueryInterface(*iids[which], &p);
            if (which == 4) {
                if (hr != E_NOINTERFACE || p) fail("an unknown interface was answered", op, hr);
                return;
            }
            if (hr != S_OK || !p) fail("a query for an offered interface failed", op, hr);
            m_pool.keep(static_cast<IUnknown*>(p), which == 1);
            return;
        }
        case op_type_info_count:
        case op_type_info:
        case op_ids_of_names:
        case op_invoke:
            dispatch_member(op, h);
            return;
        default:
            break;
        }
        if (op < 7 || op > 47) {
            // Any other byte picks a member by its remainder, so every byte means a call.
            op = uint8_t(7 + op % 44);
            if (op > 47) {
                coding_member(uint8_t(op_coding_base + op - 41), h);
                return;
            }
        }
        data_member(op, h);
        if (GetLastError() != untouched && op != 46 && op != 47)
            fail("a member other than a coding one set the last error", op, S_OK);
    }

    void data_member(uint8_t op, const Held& h) {
        DataRef d(h);
        const bool null_out = (m_in.byte() & 0x3F) == 0; // a host passing a null out pointer
        VARIANT out;
        VariantInit(&out);
        HRESULT hr = S_OK;
        switch (op) {
        case 7:
            hr = d->get_Value(null_out ? nullptr : &out);
            expect(op, hr, {S_OK, E_OUTOFMEMORY, E_POINTER});
            break;
        case 8:
        case 9: {
            VarArg a(m_in, m_pool);
            hr = op == 8 ? d->put_Value(a.v) : d->putref_Value(a.v);
            expect(op, hr, {S_OK, E_INVALIDARG, E_OUTOFMEMORY});
            break;
        }
        case 10:
        case 12:
        case 31: {
            ULONG n = 0xBAD;
            ULONG* p = null_out ? nullptr : &n;
            hr = op == 10 ? d->get_Type(p) : op == 12 ? d->get_Size(p) : d->get_Format(p);
            expect(op, hr, {S_OK, E_POINTER});
            if (hr == S_OK && op == 10 && n > 4) fail("a type number outside 0..4", op, hr);
            if (hr == S_OK && op == 31 && n > 5 && n != 255) fail("an unknown format", op, hr);
            break;
        }
        case 11: {
            const uint8_t pick = m_in.byte();
            hr = d->put_Type(pick < 192 ? pick % 6 : m_in.u32());
            expect(op, hr, {S_OK, E_INVALIDARG, E_OUTOFMEMORY});
            break;
        }
        case 13: {
            VarArg a(m_in, m_pool);
            VARIANT_BOOL b = 7;
            hr = d->IsEqual(a.v, null_out ? nullptr : &b);
            expect(op, hr, {S_OK, E_POINTER});
            if (hr == S_OK && b != VARIANT_TRUE && b != VARIANT_FALSE)
                fail("IsEqual gave no VARIANT_BOOL", op, hr);
            break;
        }
        case 14:
            expect(op, d->Clear(), {S_OK});
            break;
        case 15: {
            BstrArg k(m_in);
            hr = d->get_Map(k.get(), null_out ? nullptr : &out);
            expect(op, hr, {S_OK, E_INVALIDARG, E_OUTOFMEMORY, E_POINTER});
            break;
        }
        case 16:
        case 17: {
            BstrArg k(m_in);
            VarArg a(m_in, m_pool);
            hr = op == 16 ? d->put_Map(k.get(), a.v) : d->putref_Map(k.get(), a.v);
            expect(op, hr, {S_OK, E_INVALIDARG, E_OUTOFMEMORY});
            break;
        }
        case 18: {
            const ULONG i = index_arg(m_in, false);
            BstrArg k(m_in);
            VarArg a(m_in, m_pool);
            expect(op, d->MapInsert(i, k.get(), a.v), {S_OK, E_INVALIDARG, E_OUTOFMEMORY});
            break;
        }
        case 19: {
            BstrArg k(m_in);
            expect(op, d->MapErase(k.get()), {S_OK, E_INVALIDARG});
            break;
        }
        case 20:
        case 21: {
            const ULONG i = index_arg(m_in, false);
            BSTR key = reinterpret_cast<BSTR>(&m_slot_marker); // must be overwritten or kept
            BSTR* pk = (null_out && (m_in.byte() & 1)) ? nullptr : &key;
            hr = op == 20 ? d->MapGetKey(i, pk) : d->MapGetItem(i, pk, null_out ? nullptr : &out);
            expect(op, hr, {S_OK, E_INVALIDARG, E_FAIL, E_OUTOFMEMORY, E_POINTER});
            if (hr == S_OK) {
                if (!key || SysStringLen(key) == 0) fail("an empty key was handed out", op, hr);
                SysFreeString(key);
            } else if (pk && key != reinterpret_cast<BSTR>(&m_slot_marker) && key) {
                fail("a failed key call left a string behind", op, hr);
            }
            break;
        }
        case 22: {
            BstrArg k(m_in);
            VARIANT_BOOL b = 7;
            hr = d->MapIsKeyExist(k.get(), null_out ? nullptr : &b);
            expect(op, hr, {S_OK, E_INVALIDARG, E_POINTER});
            break;
        }
        case 23:
            hr = d->get_List(index_arg(m_in, true), null_out ? nullptr : &out);
            expect(op, hr, {S_OK, E_INVALIDARG, E_OUTOFMEMORY, E_POINTER});
            break;
        case 24:
        case 25: {
            const ULONG i = index_arg(m_in, true);
            VarArg a(m_in, m_pool);
            hr = op == 24 ? d->put_List(i, a.v) : d->putref_List(i, a.v);
            expect(op, hr, {S_OK, E_INVALIDARG, E_OUTOFMEMORY});
            break;
        }
        case 26:
            hr = d->get_ListItemType(null_out ? nullptr : &out);
            expect(op, hr, {S_OK, E_OUTOFMEMORY, E_POINTER});
            break;
        case 27:
        case 28: {
            VarArg a(m_in, m_pool);
            hr = op == 27 ? d->put_ListItemType(a.v) : d->putref_ListItemType(a.v);
            expect(op, hr, {S_OK, E_INVALIDARG, E_OUTOFMEMORY});
            break;
        }
        case 29: {
            const ULONG i = index_arg(m_in, false);
            VarArg a(m_in, m_pool);
            expect(op, d->ListInsert(i, a.v), {S_OK, E_INVALIDARG, E_OUTOFMEMORY});
            break;
        }
        case 30:
            expect(op, d->ListErase(index_arg(m_in, false)), {S_OK, E_INVALIDARG});
            break;
        case 32: {
            static const ULONG formats[] = {0, 1, 2, 3, 4, 5, 255, 6, 254, 256, 0x103};
            const uint8_t pick = m_in.byte();
            const ULONG f = pick < 220 ? formats[pick % 11] : m_in.u32();
            hr = d->put_Format(f);
            expect(op, hr, {S_OK, E_INVALIDARG});
            break;
        }
        case 33:
        case 34: {
            static const ULONG flags[] = {0x1,       0x2,        0x3,        0x1000, 0x1000000,
                                          0x2000000, 0x10000000, 0xFFFFFFFF, 0};
            const uint8_t pick = m_in.byte();
            const ULONG f = pick < 220 ? flags[pick % 9] : m_in.u32();
            if (op == 33) {
                VARIANT_BOOL b = 7;
                hr = d->get_Flag(f, null_out ? nullptr : &b);
                expect(op, hr, {S_OK, E_POINTER});
            } else {
                const uint8_t on = m_in.byte();
                hr = d->put_Flag(f, on < 128 ? VARIANT_TRUE : on < 192 ? VARIANT_FALSE : on);
                expect(op, hr, {S_OK});
            }
            break;
        }
        case 35: {
            ULONGLONG n = 0;
            expect(op, d->CppGetInt(null_out ? nullptr : &n), {S_OK, E_UNEXPECTED, E_POINTER});
            break;
        }
        case 36:
            expect(op, d->CppSetInt(m_in.u64()), {S_OK});
            break;
        case 37: {
            BYTE* p = nullptr;
            ULONG n = 0;
            hr = d->CppGetBuffer(null_out ? nullptr : &p, &n);
            expect(op, hr, {S_OK, E_UNEXPECTED, E_POINTER});
            // The bytes must be readable: touch every one.
            unsigned sum = 0;
            if (hr == S_OK)
                for (ULONG i = 0; i < n; ++i) sum += p[i];
            m_sink += sum;
            break;
        }
        case 38: {
            Buffer b = buffer_arg();
            expect(op, d->CppSetBuffer(b.p, b.n), {S_OK, E_OUTOFMEMORY, E_POINTER});
            break;
        }
        case 39: {
            BSTR t = nullptr;
            hr = d->CppGetText(null_out ? nullptr : &t);
            expect(op, hr, {S_OK, E_UNEXPECTED, E_OUTOFMEMORY, E_POINTER});
            if (hr == S_OK && !t) fail("CppGetText gave a null string", op, hr);
            if (hr != S_OK && t) fail("CppGetText failed and left a string", op, hr);
            SysFreeString(t);
            break;
        }
        case 40:
        case 42: {
            const bool null_text = (m_in.byte() & 0xF) == 0;
            const std::u16string text = wide_text(m_in);
            const OLECHAR* p = null_text ? nullptr : text.c_str();
            hr = op == 40 ? d->CppSetText(p) : d->CppIsEqualText(p);
            if (op == 40)
                expect(op, hr, {S_OK, E_OUTOFMEMORY});
            else
                expect(op, hr, {S_OK, S_FALSE, E_OUTOFMEMORY});
            break;
        }
        case 41: {
            Buffer b = buffer_arg();
            ULONG n = b.n;
            if ((m_in.byte() & 0xF) == 0) n = n ? n - 1 : 1; // a size that disagrees
            if (!b.p) n = 0;
            expect(op, d->CppIsEqualBuffer(b.p, n), {S_OK, S_FALSE, E_POINTER});
            break;
        }
        case 43:
        case 44:
        case 45: {
            const bool null_key = (m_in.byte() & 0x1F) == 0;
            const std::string key = narrow_key(m_in);
            const char* k = null_key ? nullptr : key.c_str();
            if (op == 43) {
                hr = d->CppGetMapItem(k, null_out ? nullptr : &out);
                expect(op, hr, {S_OK, E_OUTOFMEMORY, E_POINTER});
            } else if (op == 44) {
                VarArg a(m_in, m_pool);
                hr = d->CppSetMapItem(k, a.v);
                expect(op, hr, {S_OK, E_INVALIDARG, E_OUTOFMEMORY, E_POINTER});
            } else {
                expect(op, d->CppIsMapKeyExist(k), {S_OK, S_FALSE, E_POINTER});
            }
            break;
        }
        case 46: {
            // Capacity: none, exact, one short, more than enough; the buffer may be null.
            const uint8_t pick = m_in.byte();
            ULONG need = 0;
            const HRESULT probe = d->CppEncode(nullptr, &need);
            const DWORD probe_code = GetLastError();
            expect(op, probe, {S_OK, E_FAIL, E_OUTOFMEMORY});
            if (probe == S_OK && (need != 0 || probe_code != 0))
                fail("CppEncode of size 0 succeeded for a non-empty encoding", op, probe);
            if (probe == E_FAIL && !is_codec_code(probe_code))
                fail("CppEncode failed with an unknown code", op, probe);
            ULONG capacity = pick % 4 == 3 ? 8 : 0;
            if (probe == E_FAIL && probe_code == zq::encoding::ZQDATA_E_BUFFER_TOO_SMALL) {
                if (need == 0) fail("CppEncode needs more than 0 bytes and says 0", op, probe);
                const ULONG choices[] = {0, need, need - 1, need + 8};
                capacity = choices[pick % 4];
            }
            std::unique_ptr<BYTE[]> buf(new BYTE[capacity ? capacity : 1]);
            ULONG size = capacity;
            SetLastError(untouched);
            hr = d->CppEncode(pick & 0x80 ? nullptr : buf.get(), null_out ? nullptr : &size);
            expect(op, hr, {S_OK, E_FAIL, E_POINTER, E_OUTOFMEMORY});
            const DWORD code = GetLastError();
            if (hr == S_OK && code != 0) fail("CppEncode succeeded with a code", op, hr);
            if (hr == E_FAIL && !is_codec_code(code))
                fail("CppEncode failed with an unknown code", op, hr);
            if (hr == E_POINTER && code != zq::encoding::ZQDATA_E_INVALID_ARG)
                fail("CppEncode refused without 20100001", op, hr);
            break;
        }
        case 47: {
            Buffer b = buffer_arg();
            // Size 0 reads up to the first zero byte: such a buffer gets one.
            // A size of 0 with a buffer means text up to a zero byte, so give it one.
            const bool to_nul = (m_in.byte() & 0x7) == 0 || (b.p && b.n == 0);
            std::unique_ptr<BYTE[]> text;
            BYTE* p = b.p;
            ULONG size = b.n;
            if (to_nul) {
                text.reset(new BYTE[b.n + 1]);
                if (b.n) std::memcpy(text.get(), b.p, b.n);
                text[b.n] = 0;
                p = text.get();
                size = 0;
            }
            const ULONG given = size;
            hr = d->CppDecode(p, null_out ? nullptr : &size);
            expect(op, hr, {S_OK, E_FAIL, E_POINTER, E_OUTOFMEMORY});
            const DWORD code = GetLastError();
            if (hr == S_OK && code != 0) fail("CppDecode succeeded with a code", op, hr);
            if (hr == E_FAIL && !is_codec_code(code))
                fail("CppDecode failed with an unknown code", op, hr);
            if (hr == E_FAIL && size != 0) fail("a failed CppDecode used bytes", op, hr);
            if (hr == S_OK && !to_nul && size > given)
                fail("CppDecode used more than given", op, hr);
            break;
        }
        default:
            fail("no such member", op, S_OK);
        }
        const bool gives_variant =
            op == 7 || op == 15 || op == 21 || op == 23 || op == 26 || op == 43;
        if (hr != S_OK || null_out || !gives_variant) {
            if (out.vt != VT_EMPTY) fail("a member wrote a result it does not give", op, hr);
        } else {
            take_result(op, out, m_pool);
        }
    }

    void coding_member(uint8_t op, const Held& h) {
        CodingRef c(h);
        HRESULT hr = S_OK;
        switch (op - op_coding_base) {
        case 7: {
            const bool null_out = (m_in.byte() & 0x1F) == 0;
            SAFEARRAY* a = reinterpret_cast<SAFEARRAY*>(&m_slot_marker); // overwritten or kept
            hr = c->Encode(null_out ? nullptr : &a);
            expect(op, hr, {S_OK, E_FAIL, E_INVALIDARG, E_OUTOFMEMORY});
            const DWORD code = GetLastError();
            if (hr == S_OK) {
                if (code != untouched) fail("Encode set the last error on success", op, hr);
                if (!a || SafeArrayGetDim(a) != 1 || SafeArrayGetElemsize(a) != 1 || a->cLocks)
                    fail("Encode gave no free byte vector", op, hr);
                m_encoded.assign(static_cast<const char*>(a->pvData), a->rgsabound[0].cElements);
                SafeArrayDestroy(a);
                // The native member writes the same bytes.
                DataRef d(h);
                std::string again(m_encoded.size(), '\0');
                ULONG size = ULONG(again.size());
                if (d->CppEncode(reinterpret_cast<BYTE*>(&again[0]), &size) != S_OK ||
                    size != m_encoded.size() || again != m_encoded)
                    fail("CppEncode and Encode disagree", op, hr);
            } else if (hr == E_FAIL) {
                if (!is_codec_code(code)) fail("Encode failed with an unknown code", op, hr);
                if (a != reinterpret_cast<SAFEARRAY*>(&m_slot_marker))
                    fail("a failed Encode wrote its array", op, hr);
            } else if (hr == E_INVALIDARG && code != zq::encoding::ZQDATA_E_INVALID_ARG) {
                fail("Encode refused without 20100001", op, hr);
            } else if (hr == E_OUTOFMEMORY && code != zq::encoding::ZQDATA_E_ARRAY_CREATE) {
                fail("Encode ran out of memory without 20100008", op, hr);
            }
            return;
        }
        case 8:
        case 9: {
            Buffer b = buffer_arg();
            const bool null_used = (m_in.byte() & 0x1F) == 0;
            ULONG used = 0xBAD;
            if (op - op_coding_base == 8) {
                hr = c->Decode(b.p, b.n, null_used ? nullptr : &used);
            } else {
                // The bytes as a host's byte array, or as one that is no byte vector.
                const uint8_t form = m_in.byte();
                SAFEARRAY* a = nullptr;
                if (form % 8 != 0) {
                    a = SafeArrayCreateVector(form % 8 == 1 ? VT_UI2 : VT_UI1, 0, b.n);
                    if (a && b.n) std::memcpy(a->pvData, b.p, b.n);
                }
                hr = c->Decode2(a, null_used ? nullptr : &used);
                if (a && a->cLocks) fail("Decode2 left the array locked", op, hr);
                if (a) SafeArrayDestroy(a);
            }
            expect(op, hr, {S_OK, E_FAIL, E_INVALIDARG, E_OUTOFMEMORY});
            const DWORD code = GetLastError();
            if (hr == S_OK && code != untouched)
                fail("Decode set the last error on success", op, hr);
            if (hr == S_OK && used > b.n) fail("Decode used more than given", op, hr);
            if (hr == E_FAIL && (!is_codec_code(code) || used != 0))
                fail("a failed Decode gave an unknown code or used bytes", op, hr);
            if (hr == E_INVALIDARG && (code != zq::encoding::ZQDATA_E_INVALID_ARG || used != 0xBAD))
                fail("Decode refused without 20100001, or wrote the count", op, hr);
            return;
        }
        default:
            fail("no such coding member", op, S_OK);
        }
    }

    // The IDispatch of one held object: IZqData's or IZqSelfCoding's, by the input.
    void dispatch_member(uint8_t op, const Held& h) {
        const bool coding = m_in.byte() & 1;
        if (coding) {
            CodingRef c(h);
            dispatch_on(op, c.operator->(), true);
        } else {
            DataRef d(h);
            dispatch_on(op, d.operator->(), false);
        }
    }

    void dispatch_on(uint8_t op, IDispatch* d, bool coding) {
        switch (op) {
        case op_type_info_count: {
            UINT n = 7;
            const bool null_out = (m_in.byte() & 0xF) == 0;
            const HRESULT hr = d->GetTypeInfoCount(null_out ? nullptr : &n);
            expect(op, hr, {S_OK, E_POINTER});
            if (hr == S_OK && n != 1) fail("GetTypeInfoCount is not 1", op, hr);
            return;
        }
        case op_type_info: {
            const uint8_t pick = m_in.byte();
            const UINT index = pick < 192 ? 0 : pick < 224 ? 1 : m_in.u32();
            const bool null_out = (m_in.byte() & 0xF) == 0;
            ITypeInfo* ti = reinterpret_cast<ITypeInfo*>(&m_slot_marker);
            const HRESULT hr = d->GetTypeInfo(index, LCID(m_in.u32()), null_out ? nullptr : &ti);
            expect(op, hr, {S_OK, DISP_E_BADINDEX, E_POINTER, E_OUTOFMEMORY});
            if (hr == S_OK && index != 0) fail("GetTypeInfo answered an index beyond 0", op, hr);
            if (hr == S_OK) {
                if (!ti) fail("GetTypeInfo gave a null description", op, hr);
                type_info_calls(op, ti, coding);
                ti->Release();
            }
            return;
        }
        case op_ids_of_names:
            ids_of_names(op, d, coding);
            return;
        default:
            invoke(op, d, coding);
            return;
        }
    }

    // A few calls on the type information of one interface.
    void type_info_calls(uint8_t op, ITypeInfo* ti, bool coding) {
        const unsigned funcs = coding ? coding_funcs : data_funcs;
        for (unsigned calls = m_in.byte() % 8; calls > 0 && !m_in.empty(); --calls) {
            const uint8_t what = m_in.byte();
            const bool null_out = (what & 0xF0) == 0xF0;
            switch (what % 5) {
            case 0: {
                TYPEATTR* a = nullptr;
                const HRESULT hr = ti->GetTypeAttr(null_out ? nullptr : &a);
                expect(op, hr, {S_OK, E_INVALIDARG, E_OUTOFMEMORY});
                if (hr == S_OK) {
                    if (!a || a->guid != (coding ? IID_IZqSelfCoding : IID_IZqData) ||
                        a->cFuncs != funcs || !(a->wTypeFlags & TYPEFLAG_FDUAL))
                        fail("GetTypeAttr describes another interface", op, hr);
                    ti->ReleaseTypeAttr(a);
                }
                break;
            }
            case 1: {
                const uint8_t pick = m_in.byte();
                const UINT index = pick < 160   ? pick % funcs
                                   : pick < 192 ? funcs + pick % 2
                                                : (pick & 1 ? 0xFFFFFFFFu : m_in.u32());
                FUNCDESC* f = reinterpret_cast<FUNCDESC*>(&m_slot_marker);
                const HRESULT hr = ti->GetFuncDesc(index, null_out ? nullptr : &f);
                expect(op, hr, {S_OK, TYPE_E_ELEMENTNOTFOUND, E_INVALIDARG, E_OUTOFMEMORY});
                if ((hr == S_OK) != (index < funcs && !null_out))
                    fail("GetFuncDesc answered an index it should not", op, hr);
                if (hr == S_OK) {
                    if (!f || !known_dispid(coding, f->memid) || f->cParams < 0 || f->cParams > 3 ||
                        (f->cParams && !f->lprgelemdescParam))
                        fail("GetFuncDesc gave a broken description", op, hr);
                    m_sink += f->cParams ? f->lprgelemdescParam[f->cParams - 1].tdesc.vt : 0;
                    ti->ReleaseFuncDesc(f);
                }
                break;
            }
            case 2: {
                const DISPID memid = dispid_arg(coding);
                BSTR names[4] = {};
                const UINT max = m_in.byte() % 5;
                UINT n = 0xBAD;
                const HRESULT hr = ti->GetNames(memid, names, max, null_out ? nullptr : &n);
                expect(op, hr, {S_OK, TYPE_E_ELEMENTNOTFOUND, E_INVALIDARG, E_OUTOFMEMORY});
                if (hr == S_OK && (n > max || (max && n == 0) || !known_dispid(coding, memid)))
                    fail("GetNames gave a wrong count", op, hr);
                for (UINT i = 0; hr == S_OK && i < n; ++i) {
                    if (!names[i]) fail("GetNames gave a null name", op, hr);
                    SysFreeString(names[i]);
                }
                if (hr != S_OK)
                    for (BSTR b : names)
                        if (b) fail("a failed GetNames left a name", op, hr);
                break;
            }
            case 3: {
                Names names(m_in);
                MEMBERID ids[Names::max];
                const HRESULT hr = ti->GetIDsOfNames(names.get(), names.count(), ids);
                check_ids(op, hr, names.count(), ids, coding);
                break;
            }
            default: {
                const DISPID memid = (what & 8) ? MEMBERID_NIL : dispid_arg(coding);
                BSTR name = nullptr, doc = nullptr, file = nullptr;
                DWORD context = 0;
                const HRESULT hr = ti->GetDocumentation(
                    memid, what & 0x10 ? nullptr : &name, what & 0x20 ? nullptr : &doc,
                    what & 0x40 ? nullptr : &context, what & 0x80 ? nullptr : &file);
                expect(op, hr, {S_OK, TYPE_E_ELEMENTNOTFOUND, E_OUTOFMEMORY});
                if (hr == S_OK && !(what & 0x10) && !name)
                    fail("GetDocumentation gave no name", op, hr);
                SysFreeString(name);
                SysFreeString(doc);
                SysFreeString(file);
                break;
            }
            }
        }
    }

    // Names for GetIDsOfNames: one to four of them, kept for the call.
    class Names {
    public:
        static constexpr UINT max = 4;
        explicit Names(Input& in) : m_n(1 + in.byte() % max) {
            for (UINT i = 0; i < m_n; ++i) m_text[i] = dispatch_name(in);
            for (UINT i = 0; i < m_n; ++i) m_p[i] = const_cast<OLECHAR*>(m_text[i].c_str());
        }
        LPOLESTR* get() { return m_p; }
        UINT count() const { return m_n; }

    private:
        UINT m_n;
        std::u16string m_text[max];
        LPOLESTR m_p[max] = {};
    };

    void check_ids(uint8_t op, HRESULT hr, UINT n, const DISPID* ids, bool coding) {
        expect(op, hr, {S_OK, DISP_E_UNKNOWNNAME, E_OUTOFMEMORY});
        if (hr == E_OUTOFMEMORY) return;
        bool unknown = false;
        for (UINT i = 0; i < n; ++i) unknown |= ids[i] == DISPID_UNKNOWN;
        if ((hr == S_OK) == unknown) fail("GetIDsOfNames disagrees with its identifiers", op, hr);
        if (ids[0] != DISPID_UNKNOWN) {
            if (!known_dispid(coding, ids[0])) fail("a name resolved to no member", op, hr);
            m_last_dispid = ids[0];
        }
        for (UINT i = 1; i < n; ++i)
            if (ids[i] != DISPID_UNKNOWN && (ids[i] < 0 || ids[i] > 2))
                fail("a parameter name resolved to no position", op, hr);
    }

    void ids_of_names(uint8_t op, IDispatch* d, bool coding) {
        const bool other_iid = (m_in.byte() & 0xF) == 0;
        Names names(m_in);
        DISPID ids[Names::max];
        const HRESULT hr = d->GetIDsOfNames(other_iid ? IID_IZqData : IID_NULL, names.get(),
                                            names.count(), LCID(0x409), ids);
        if (other_iid) {
            expect(op, hr, {DISP_E_UNKNOWNINTERFACE});
            return;
        }
        check_ids(op, hr, names.count(), ids, coding);
    }

    // A member identifier: one of the interface's, the last one resolved, or one of none.
    DISPID dispid_arg(bool coding) {
        const uint8_t pick = m_in.byte();
        if (pick < 128)
            return coding ? coding_dispids[pick % 3] : data_dispids[pick % std::size(data_dispids)];
        if (pick < 160) return m_last_dispid;
        static const DISPID others[] = {0, -1, DISPID_PROPERTYPUT, 3, 7, 99, 1000, 0x7FFFFFFF};
        if (pick < 240) return others[pick % std::size(others)];
        return DISPID(m_in.u32());
    }

    void invoke(uint8_t op, IDispatch* d, bool coding) {
        const DISPID id = dispid_arg(coding);
        const uint8_t flags = m_in.byte();
        const WORD wFlags = flags < 240 ? WORD(flags % 16) : WORD(m_in.u32());
        const uint8_t shape = m_in.byte();
        const UINT count = shape % (InvokeArgs::max_args + 1);
        const UINT named = (shape >> 3) % (count + 1);
        DISPID named_ids[InvokeArgs::max_args];
        for (UINT i = 0; i < named; ++i) {
            static const DISPID choices[] = {DISPID_PROPERTYPUT, 0, 1, 2, -1, 5,
                                             DISPID_PROPERTYPUT};
            const uint8_t pick = m_in.byte();
            named_ids[i] = pick < 224 ? choices[pick % 7] : DISPID(m_in.u32());
        }
        InvokeArgs args(m_in, m_pool, count, takes_sized_bytes(coding, id));
        DISPPARAMS dp{args.rgvarg(), named ? named_ids : nullptr, count, named};

        if (g_trace) {
            std::fprintf(stderr, "  Invoke %s %d flags 0x%x args %u named %u:",
                         coding ? "IZqSelfCoding" : "IZqData", int(id), unsigned(wFlags), count,
                         named);
            for (UINT i = 0; i < count; ++i)
                std::fprintf(stderr, " vt 0x%x (0x%llx)", unsigned(dp.rgvarg[i].vt),
                             (unsigned long long)dp.rgvarg[i].ullVal);
            std::fprintf(stderr, "\n");
        }
        const uint8_t outs = m_in.byte();
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO ei;
        std::memset(&ei, 0, sizeof ei);
        UINT arg_err = 0xBAD;
        const bool other_iid = (outs & 0x70) == 0x70;
        const HRESULT hr = d->Invoke(id, other_iid ? IID_IZqSelfCoding : IID_NULL, LCID(0x409),
                                     wFlags, &dp, outs & 1 ? nullptr : &result,
                                     outs & 2 ? nullptr : &ei, outs & 4 ? nullptr : &arg_err);
        expect(op, hr,
               {S_OK, S_FALSE, E_INVALIDARG, E_OUTOFMEMORY, E_POINTER, E_FAIL, E_UNEXPECTED,
                DISP_E_UNKNOWNINTERFACE, DISP_E_MEMBERNOTFOUND, DISP_E_PARAMNOTFOUND,
                DISP_E_TYPEMISMATCH, DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTOPTIONAL,
                DISP_E_EXCEPTION, DISP_E_OVERFLOW, DISP_E_BADVARTYPE});
        if (other_iid && hr != DISP_E_UNKNOWNINTERFACE)
            fail("Invoke took an interface identifier other than IID_NULL", op, hr);
        if ((hr == S_OK || hr == S_FALSE) && !known_dispid(coding, id))
            fail("Invoke called a member that is not there", op, hr);
        if (arg_err != 0xBAD && arg_err >= count) fail("puArgErr names no argument", op, hr);
        if (hr != DISP_E_EXCEPTION && (ei.bstrSource || ei.bstrDescription || ei.scode))
            fail("Invoke filled an exception it did not raise", op, hr);
        if (hr == DISP_E_EXCEPTION && !(outs & 2) && (!ei.bstrDescription || !FAILED(ei.scode)))
            fail("an exception without a description", op, hr);
        SysFreeString(ei.bstrSource);
        SysFreeString(ei.bstrDescription);
        SysFreeString(ei.bstrHelpFile);
        if (FAILED(hr)) {
            if (result.vt != VT_EMPTY) fail("a failed Invoke wrote its result", op, hr);
            return;
        }
        switch (result.vt) {
        case VT_DISPATCH:
            take_result(op, result, m_pool);
            return;
        case VT_EMPTY:
        case VT_BOOL:
        case VT_BSTR:
            break;
        default:
            take_result(op, result, m_pool); // the types a member gives, checked and freed
            return;
        }
        if (result.vt == VT_BOOL && result.boolVal != VARIANT_TRUE &&
            result.boolVal != VARIANT_FALSE)
            fail("Invoke gave no VARIANT_BOOL", op, hr);
        VariantClear(&result);
    }

    Input& m_in;
    Pool m_pool;
    DISPID m_last_dispid = 1; // the member the last GetIDsOfNames resolved
    std::string m_encoded;    // the bytes of the last successful Encode
    int m_slot_marker = 0;    // its address marks an out parameter that a member must not write
    unsigned m_sink = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ZqModuleLockCount() != 0) fail("objects alive before the sequence", 0, S_OK);
    {
        Input in(data, size);
        Session s(in);
        s.run();
    }
    if (ZqModuleLockCount() != 0) fail("objects alive after every reference was released", 0, S_OK);
    if (g_foreign.refs != 1) fail("a foreign object's references were not given back", 0, S_OK);
    return 0;
}
