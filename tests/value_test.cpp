// The value model: types, setters, copies, equality, handles, lists and maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "value/zq_data.h"

using namespace zq::encoding;

namespace {

std::vector<std::string> keys_of(const zq_data& v) {
    std::vector<std::string> out;
    for (const ordered_map::entry& e : v.map()) out.emplace_back(e.key());
    return out;
}

std::vector<std::string> sorted_keys_of(const zq_data& v) {
    std::vector<std::string> out;
    v.map().for_each_sorted([&](const ordered_map::entry& e) { out.emplace_back(e.key()); });
    return out;
}

// A list of n elements: INT 0, 1, ...
zq_data int_list(uint32_t n) {
    zq_data v;
    for (uint32_t i = 0; i < n; ++i) v.list_item(i).set_uint32(i);
    return v;
}

} // namespace

TEST(Value, NewValueIsNone) {
    zq_data v;
    EXPECT_EQ(v.type, ZQDATA_NONE);
    EXPECT_EQ(v.subtype, subtype_none);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.get_int(), 0u);
    EXPECT_TRUE(v.get_string().empty());
    EXPECT_EQ(&v.get_string(), &shared_empty_string);
    EXPECT_EQ(v.format, ZQDATA_FORMAT_XML);
    EXPECT_EQ(v.flags, 0u);
}

TEST(Value, SetTypeAcceptsOneToFour) {
    zq_data v;
    v.set_uint32(7);
    EXPECT_FALSE(v.set_type(0));
    EXPECT_FALSE(v.set_type(5));
    EXPECT_FALSE(v.set_type(-1));
    EXPECT_TRUE(v.equals_uint32(7));
    EXPECT_EQ(v.subtype, subtype_uint32);

    EXPECT_TRUE(v.set_type(ZQDATA_INT)); // same type keeps content and subtype
    EXPECT_TRUE(v.equals_uint32(7));
    EXPECT_EQ(v.subtype, subtype_uint32);

    EXPECT_TRUE(v.set_type(ZQDATA_STR));
    EXPECT_EQ(v.type, ZQDATA_STR);
    EXPECT_EQ(v.subtype, subtype_none);
    EXPECT_EQ(v.size(), 0u);

    EXPECT_TRUE(v.set_type(ZQDATA_LIST));
    EXPECT_EQ(v.list().item_type->type, ZQDATA_NONE);
    EXPECT_TRUE(v.set_type(ZQDATA_MAP));
    EXPECT_EQ(v.size(), 0u);
}

TEST(Value, IntegerSettersStoreBitPatterns) {
    struct Case {
        void (*set)(zq_data&);
        uint64_t bits;
        data_subtype subtype;
    } cases[] = {
        {[](zq_data& v) { v.set_int8(-1); }, 255, subtype_int8},
        {[](zq_data& v) { v.set_uint8(200); }, 200, subtype_uint8},
        {[](zq_data& v) { v.set_int16(-2); }, 65534, subtype_int16},
        {[](zq_data& v) { v.set_uint16(65535); }, 65535, subtype_uint16},
        {[](zq_data& v) { v.set_int32(-2); }, 4294967294u, subtype_int32},
        {[](zq_data& v) { v.set_uint32(1); }, 1, subtype_uint32},
        {[](zq_data& v) { v.set_int64(-1); }, UINT64_MAX, subtype_int64},
        {[](zq_data& v) { v.set_uint64(1ull << 63); }, 1ull << 63, subtype_uint64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        zq_data v;
        v.set_text("old");
        c.set(v);
        EXPECT_EQ(v.type, ZQDATA_INT);
        EXPECT_EQ(v.subtype, c.subtype);
        EXPECT_EQ(v.get_int(), c.bits);
        EXPECT_TRUE(v.equals_uint64(c.bits));
    }
    zq_data a, b;
    a.set_int8(-1);
    b.set_uint64(255);
    EXPECT_TRUE(a.equals_uint8(255));
    EXPECT_TRUE(a.is_equal(b)); // subtypes are not compared

    zq_data w;
    w.set_uint64(0x1234'5678'9ABC'DEF0ull);
    EXPECT_TRUE(w.equals_uint8(0xF0));
    EXPECT_TRUE(w.equals_uint16(0xDEF0));
    EXPECT_TRUE(w.equals_uint32(0x9ABCDEF0u));
    EXPECT_FALSE(w.equals_uint64(0x9ABCDEF0u));
}

TEST(Value, GetIntReadsDecimalText) {
    struct Case {
        std::string text;
        uint64_t expected;
    } cases[] = {
        {"  42xyz", 42},
        {"-1", UINT64_MAX},
        {"xyz", 0},
        {"", 0},
        {"\t\n+17", 17},
        {std::string("12\0"
                     "34",
                     5),
         12},
        {"9223372036854775807", 9223372036854775807ull},
        {"99999999999999999999", 9223372036854775807ull}, // saturates
        {"-9223372036854775808", 1ull << 63},
        {"-99999999999999999999", 1ull << 63},
        {"- 5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zq_data v;
        v.set_text(c.text);
        EXPECT_EQ(v.get_int(), c.expected);
    }
    zq_data list;
    list.list_item(0);
    EXPECT_EQ(list.get_int(), 0u);
}

TEST(Value, TextSetters) {
    zq_data v;
    v.set_text("ab");
    EXPECT_EQ(v.subtype, subtype_narrow);
    EXPECT_TRUE(v.equals_text("ab"));
    EXPECT_FALSE(v.equals_text("a"));

    v.set_text(std::string("a\0b", 3));
    EXPECT_EQ(v.size(), 3u);
    EXPECT_FALSE(v.equals_text("a"));

    v.set_wide_text(u"\u00e9");
    EXPECT_EQ(v.subtype, subtype_wide);
    EXPECT_EQ(v.get_string(), "\xC3\xA9");
    EXPECT_EQ(v.size(), 2u);

    v.set_wide_text(u"");
    EXPECT_EQ(v.type, ZQDATA_STR);
    EXPECT_EQ(v.size(), 0u);

    const char16_t pair_and_lone[] = {0xD83D, 0xDE00, 0xD800, 'x', 0};
    v.set_wide_text(pair_and_lone);
    EXPECT_EQ(v.get_string(), "\xF0\x9F\x98\x80\xEF\xBF\xBDx");

    // Setting a value from its own bytes.
    v.set_text("self");
    v.set_text(v.get_string().c_str());
    EXPECT_TRUE(v.equals_text("self"));
}

TEST(Value, ResetAndClearKeepFormatAndFlags) {
    zq_data v;
    v.set_format(ZQDATA_FORMAT_JSON);
    v.set_flag(0x2, true);
    v.set_text("x");
    v.reset();
    EXPECT_EQ(v.type, ZQDATA_NONE);
    EXPECT_EQ(v.format, ZQDATA_FORMAT_JSON);
    EXPECT_EQ(v.flags, 0x2u);

    zq_data s, i, m;
    s.set_text("abc");
    s.clear_content();
    EXPECT_EQ(s.type, ZQDATA_STR);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.subtype, subtype_narrow);
    i.set_uint16(9);
    i.clear_content();
    EXPECT_TRUE(i.equals_uint64(0));
    EXPECT_EQ(i.subtype, subtype_uint16);
    m.map_item("a").set_text("1");
    m.clear_content();
    EXPECT_EQ(m.type, ZQDATA_MAP);
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(m.map().entry_count(), 0u);

    zq_data l = int_list(3);
    l.as_list().item_type->set_text("proto");
    l.clear_content();
    EXPECT_EQ(l.size(), 0u);
    EXPECT_TRUE(l.list().item_type->equals_text("proto"));
}

TEST(Value, AssignCopiesDeeplyWithFormatAndFlags) {
    zq_data none_src, target;
    target.set_format(ZQDATA_FORMAT_BEN);
    target.set_flag(0x1, true);
    target.set_text("x");
    target.assign(none_src);
    EXPECT_EQ(target.type, ZQDATA_NONE);
    EXPECT_EQ(target.format, ZQDATA_FORMAT_BEN);
    EXPECT_EQ(target.flags, 0x1u);

    zq_data s;
    s.set_text("abc");
    s.set_format(ZQDATA_FORMAT_JSON);
    s.set_flag(2, true);
    zq_data t;
    t.assign(s);
    EXPECT_TRUE(t.equals_text("abc"));
    EXPECT_EQ(t.subtype, subtype_narrow);
    EXPECT_EQ(t.format, ZQDATA_FORMAT_JSON);
    EXPECT_EQ(t.flags, 2u);

    zq_data tree;
    tree.map_item("k").list_item(1).set_text("deep");
    zq_data copy(tree);
    copy.map_item("k").list_item(1).set_text("changed");
    EXPECT_TRUE(tree.map_item("k").list_item(1).equals_text("deep"));

    copy.assign(copy); // self-assignment is a no-op
    EXPECT_TRUE(copy.map_item("k").list_item(1).equals_text("changed"));
}

TEST(Value, AssignFromInsideItsOwnTree) {
    zq_data v;
    v.map_item("child").map_item("leaf").set_text("x");
    v.assign(*v.map().find("child")->get());
    EXPECT_EQ(keys_of(v), std::vector<std::string>{"leaf"});
    EXPECT_TRUE(v.map_item("leaf").equals_text("x"));

    // A child assigned its own ancestor: the ancestor is copied first.
    zq_data root;
    root.map_item("a").set_text("1");
    zq_data& child = root.map_item("b");
    child.assign(root);
    EXPECT_EQ(keys_of(root.map_item("b")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(root.map_item("b").map_item("b").type, ZQDATA_NONE);
}

TEST(Value, Equality) {
    zq_data n1, n2;
    EXPECT_FALSE(n1.is_equal(n2));
    EXPECT_TRUE(n1.is_equal(n1));

    zq_data l1, l2;
    l1.list_item(0);
    l2.list_item(0);
    EXPECT_FALSE(l1.is_equal(l2)); // NONE elements never equal

    zq_data m1, m2;
    m1.map_item("a").set_text("1");
    m1.map_item("b").set_uint8(2);
    m2.map_item("b").set_uint64(2);
    m2.map_item("a").set_wide_text(u"1");
    EXPECT_TRUE(m1.is_equal(m2)); // key order and subtypes ignored
    m2.map_item("c");
    EXPECT_FALSE(m1.is_equal(m2));

    zq_data s, i;
    s.set_text("5");
    i.set_uint8(5);
    EXPECT_FALSE(s.is_equal(i));

    zq_data a = int_list(2), b = int_list(2);
    a.as_list().item_type->set_text("x");
    b.set_format(ZQDATA_FORMAT_JSON);
    EXPECT_TRUE(a.is_equal(b)); // item types, format and flags ignored
    b.list_item(1).set_uint32(9);
    EXPECT_FALSE(a.is_equal(b));

    zq_data nul1, nul2;
    nul1.set_text(std::string("a\0b", 3));
    nul2.set_text(std::string("a\0c", 3));
    EXPECT_FALSE(nul1.is_equal(nul2));
}

// Map keys compare by length and bytes, around the twelve bytes an entry holds in place: maps
// of one key (and maps whose second key differs) are equal exactly when the keys are.
TEST(Value, EqualityOfKeysAroundTheInlineLength) {
    using namespace std::string_literals;
    const std::string keys[] = {""s,
                                "\0"s,
                                "ab"s,
                                "abcdefghijkl"s,
                                "abcdefghijkm"s,
                                "abcdefghijkl\0"s,
                                "abcdefghijklm"s,
                                "abcdefghijkln"s,
                                "bbcdefghijklm"s,
                                "a key well past twelve bytes"s};
    for (const std::string& k1 : keys)
        for (const std::string& k2 : keys) {
            SCOPED_TRACE(k1 + " / " + k2);
            zq_data a, b;
            a.map_item("first").set_uint8(1);
            b.map_item("first").set_uint8(1);
            a.map_item(k1).set_text("v");
            b.map_item(k2).set_text("v");
            EXPECT_EQ(a.is_equal(b), k1 == k2);
            EXPECT_EQ(b.is_equal(a), k1 == k2);
        }
}

TEST(Value, MapAccess) {
    zq_data s;
    s.set_text("x");
    const zq_data& absent = s.lookup_item("k");
    EXPECT_EQ(&absent, &absent_value);
    EXPECT_EQ(s.type, ZQDATA_STR);
    EXPECT_FALSE(s.has_key("k"));

    zq_data m;
    m.map_item("b");
    EXPECT_EQ(m.lookup_item("a").type, ZQDATA_NONE);
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(m.has_key("a"));
    EXPECT_FALSE(m.has_key("c"));
    EXPECT_EQ(m.size(), 2u); // has_key never creates

    std::string out = "keep";
    EXPECT_FALSE(s.key_at(0, out));
    EXPECT_TRUE(out.empty());
    zq_data empty_map;
    empty_map.as_map();
    out = "keep";
    EXPECT_FALSE(empty_map.key_at(0, out));
    EXPECT_EQ(out, "keep");
    EXPECT_TRUE(m.key_at(1, out));
    EXPECT_EQ(out, "a");
    EXPECT_FALSE(m.key_at(2, out));
    EXPECT_EQ(out, "a");

    // map_item retypes, list_item retypes and grows.
    zq_data v;
    v.set_uint8(1);
    v.map_item("x").set_text("y");
    EXPECT_EQ(v.type, ZQDATA_MAP);
    zq_data& last = v.list_item(3);
    EXPECT_EQ(v.type, ZQDATA_LIST);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(&last, v.list()[3].value);
}

TEST(Value, DestroysDeepTreesWithoutRecursion) {
    // A million nested lists and maps, alternating; destruction must not exhaust the stack.
    zq_data root;
    zq_data* cur = &root;
    for (int i = 0; i < 1000000; ++i) cur = i % 2 ? &cur->map_item("k") : &cur->list_item(0);
    cur->set_text("bottom");
    root.reset();
    EXPECT_EQ(root.type, ZQDATA_NONE);

    // The same through a shared handle released last.
    heap_obj<zq_data> top;
    cur = top.get();
    for (int i = 0; i < 200000; ++i) cur = &cur->list_item(0);
    heap_obj<zq_data> keep;
    top.share_to(keep);
    top.release();
    EXPECT_EQ(keep.use_count(), 1);
    keep.release();
    EXPECT_FALSE(keep);
}

TEST(Value, DeepTreesCopyAndCompareWithoutRecursion) {
    zq_data root;
    zq_data* cur = &root;
    for (int i = 0; i < 200000; ++i) cur = &cur->map_item("k");
    cur->set_text("leaf");
    zq_data copy(root);
    EXPECT_TRUE(copy.is_equal(root));
    cur->set_text("other");
    EXPECT_FALSE(copy.is_equal(root));
}

TEST(Value, DeepListChainCopiesInLinearWork) {
    // Under the doubling item-type copy a 500-deep chain would never finish.
    zq_data root;
    zq_data* cur = &root;
    for (int i = 0; i < 500; ++i) cur = &cur->list_item(0);
    cur->set_text("leaf");
    zq_data copy(root);
    EXPECT_TRUE(copy.is_equal(root));

    // The copy's item type is a copy of the source's first element...
    const zq_data& proto = *copy.list().item_type;
    EXPECT_EQ(proto.type, ZQDATA_LIST);
    EXPECT_TRUE(proto.is_equal(*root.list()[0]));
    // ...whose own lists carry NONE item types.
    EXPECT_EQ(proto.list().item_type->type, ZQDATA_NONE);
}

TEST(Value, ArgumentsFromInsideTheValue) {
    zq_data v;
    v.set_text("a key long enough to live outside the small-string buffer");
    v.map_item(v.get_string()).set_uint32(1);
    EXPECT_TRUE(v.has_key("a key long enough to live outside the small-string buffer"));

    zq_data w;
    w.list_item(0).set_text("a child string long enough to live on the heap");
    w.take(w.list_item(0));
    EXPECT_TRUE(w.equals_text("a child string long enough to live on the heap"));

    zq_data n;
    n.set_text(static_cast<const char*>(nullptr)); // a null text is the empty text
    EXPECT_EQ(n.type, ZQDATA_STR);
    EXPECT_TRUE(n.equals_text(static_cast<const char*>(nullptr)));
}

// ---- handles ----

TEST(Handle, CopiesAreDeepAndShareToShares) {
    heap_obj<zq_data> a;
    a->set_text("a");
    heap_obj<zq_data> b(a);
    EXPECT_NE(a.get(), b.get());
    b->set_text("b");
    EXPECT_TRUE(a->equals_text("a"));

    heap_obj<zq_data> c;
    c = a;
    EXPECT_NE(c.get(), a.get());
    EXPECT_TRUE(c->equals_text("a"));

    heap_obj<zq_data> d;
    a.share_to(d);
    EXPECT_EQ(d.get(), a.get());
    EXPECT_EQ(a.use_count(), 2);
    d->set_text("shared");
    EXPECT_TRUE(a->equals_text("shared"));
    a.release();
    EXPECT_FALSE(a);
    EXPECT_EQ(d.use_count(), 1);
    a.release(); // releasing an empty handle does nothing
    EXPECT_TRUE(d->equals_text("shared"));

    zq_data src;
    src.set_uint8(3);
    heap_obj<zq_data> e(src);
    EXPECT_TRUE(e->equals_uint8(3));
    EXPECT_EQ(e->format, ZQDATA_FORMAT_XML);
}

// A list's item type behaves as the handle it stands for, whether it was looked at before
// or not: it shares and is shared, is assigned, and a decoded list's item type reads NONE.
TEST(Handle, ItemTypeActsAsAHandle) {
    zq_data l;
    l.as_list();
    heap_obj<zq_data> kept;
    l.as_list().item_type.share_to(kept); // never looked at before
    EXPECT_EQ(kept.get(), l.list().item_type.get());
    EXPECT_EQ(l.list().item_type.use_count(), 2);
    kept->set_text("shared");
    EXPECT_TRUE(l.list().item_type->equals_text("shared"));

    zq_data m;
    heap_obj<zq_data> proto;
    proto->set_uint32(9);
    proto.share_to(m.as_list().item_type); // shared into, through the handle it converts to
    EXPECT_EQ(m.list().item_type.get(), proto.get());
    zq_data seven;
    seven.set_uint32(7);
    m.as_list().item_type = heap_obj<zq_data>(seven); // written into the value proto shares
    EXPECT_TRUE(proto->equals_uint32(7));

    zq_data decoded;
    decoded.set_format(ZQDATA_FORMAT_JSON);
    byte_istream in("[[1],[]]");
    ASSERT_EQ(decoded.decode(in), 0u);
    zq_data copy = decoded;
    EXPECT_EQ(decoded.list()[0]->list().item_type->type, ZQDATA_NONE);
    EXPECT_TRUE(copy.list().item_type->is_equal(*decoded.list()[0]));
    EXPECT_EQ(copy.list()[1]->list().item_type->type, ZQDATA_NONE);
}

TEST(Handle, AssigningATemporaryHandleWritesIntoTheSharedValue) {
    heap_obj<zq_data> h;
    h->set_text("old");
    heap_obj<zq_data> g;
    h.share_to(g);
    zq_data x;
    x.set_text("new");
    h = heap_obj<zq_data>(x); // assignment copies into h's own value, which g shares
    EXPECT_EQ(h.get(), g.get());
    EXPECT_TRUE(g->equals_text("new"));

    heap_obj<zq_data> a;
    a->set_uint32(5);
    zq_data* held = a.get();
    heap_obj<zq_data> b(std::move(a)); // relocation keeps the value object
    EXPECT_EQ(b.get(), held);
    EXPECT_TRUE(b->equals_uint32(5));
}

TEST(Handle, SharedChildOutlivesItsParent) {
    heap_obj<zq_data> child;
    {
        zq_data parent;
        parent.map_item("k").set_text("v");
        parent.as_map().find("k")->share_to(child);
        parent.as_map().erase("k");
        EXPECT_TRUE(child->equals_text("v"));
        parent.list_item(0).map_item("x").set_text("y");
        parent.list()[0]->as_map().find("x")->share_to(child);
    }
    EXPECT_TRUE(child->equals_text("y"));
}

TEST(Handle, SiblingsAfterAContainerAreFreedOrKeptWithTheirParent) {
    // Destruction holds the siblings after a list or map child back until that child is
    // taken apart: each must still be freed once, and a shared one kept.
    heap_obj<zq_data> text, tail, element;
    {
        zq_data parent;
        parent.map_item("first").list_item(0).set_text("in a list");
        parent.map_item("long").set_text("a text too long to lie inside the string");
        parent.map_item("n").set_uint32(7);
        parent.map_item("inner").map_item("x").set_text("another text too long to lie inside");
        parent.map_item("tail").set_text("kept");
        zq_data& l = parent.map_item("list");
        l.list_item(0).list_item(0).set_uint32(1);
        l.list_item(1).set_text("an element after a list, shared");
        l.list_item(2).set_text("an element after a list, not shared");
        parent.as_map().find("long")->share_to(text);
        parent.as_map().find("tail")->share_to(tail);
        l.list()[1].share_to(element);
    }
    EXPECT_TRUE(text->equals_text("a text too long to lie inside the string"));
    EXPECT_TRUE(tail->equals_text("kept"));
    EXPECT_TRUE(element->equals_text("an element after a list, shared"));
    EXPECT_EQ(element.use_count(), 1);
}

// ---- typed list ----

TEST(List, ItemAtGrowsWithNoneValues) {
    zq_data v;
    list_type& l = v.as_list();
    l.item_type->set_text("proto");
    zq_data& third = l.item_at(2);
    EXPECT_EQ(l.size(), 3u);
    EXPECT_EQ(&third, l[2].value);
    for (const auto& h : l) {
        EXPECT_EQ(h->type, ZQDATA_NONE);
        EXPECT_EQ(h->format, ZQDATA_FORMAT_XML);
        EXPECT_EQ(h->flags, 0u);
    }
    EXPECT_THROW(l.at(3), std::out_of_range);
    try {
        l.at(3);
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
}

TEST(List, IndexWhoseSuccessorWrapsIsRefused) {
    zq_data v = int_list(3);
    try {
        v.list_item(4294967295u);
        FAIL() << "no length error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "vector<T> too long");
    }
    EXPECT_TRUE(v.is_equal(int_list(3)));
    EXPECT_THROW(v.as_list().resize(list_type::max_elements + 1), std::length_error);
    EXPECT_EQ(v.size(), 3u);
}

TEST(List, InsertAndEraseBounds) {
    zq_data v = int_list(2);
    list_type& l = v.as_list();
    heap_obj<zq_data> x;
    x->set_text("x");
    EXPECT_TRUE(l.insert_at(2, x)); // at size: appends
    EXPECT_TRUE(l[2]->equals_text("x"));
    EXPECT_FALSE(l.insert_at(4, x));
    EXPECT_FALSE(l.erase_at(3));
    EXPECT_EQ(l.size(), 3u);
    EXPECT_TRUE(l.insert_at(0, x));
    EXPECT_TRUE(l[0]->equals_text("x"));
    EXPECT_TRUE(l[1]->equals_uint32(0));
    EXPECT_NE(l[0].get(), x.get()); // inserted as a copy

    // Inserting a copy of the list's own element.
    EXPECT_TRUE(l.insert_at(1, l[3]));
    EXPECT_TRUE(l[1]->equals_text("x"));
    EXPECT_EQ(l.size(), 5u);
}

TEST(List, SharedElementsSeeContentsTravel) {
    // Erase 0 of a, b, c: the handle at position 1 then shows c; the one at 2 holds c but
    // is no longer in the list.
    zq_data v;
    list_type& l = v.as_list();
    for (const char* s : {"a", "b", "c"}) l.append().set_text(s);
    heap_obj<zq_data> at1, at2;
    l[1].share_to(at1);
    l[2].share_to(at2);
    ASSERT_TRUE(l.erase_at(0));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_TRUE(l[0]->equals_text("b"));
    EXPECT_TRUE(at1->equals_text("c"));
    EXPECT_EQ(l[1].get(), at1.get());
    EXPECT_TRUE(at2->equals_text("c"));
    at2->set_text("gone");
    EXPECT_TRUE(l[1]->equals_text("c"));

    // Insert before a shared element: the shared value object stays at its position and
    // receives the inserted content.
    heap_obj<zq_data> at0;
    l[0].share_to(at0);
    heap_obj<zq_data> z;
    z->set_text("z");
    ASSERT_TRUE(l.insert_at(0, z));
    EXPECT_EQ(l[0].get(), at0.get());
    EXPECT_TRUE(at0->equals_text("z"));
    EXPECT_TRUE(l[1]->equals_text("b"));
    EXPECT_TRUE(l[2]->equals_text("c"));
}

TEST(List, GrowthRenewsSharedElements) {
    zq_data v;
    list_type& l = v.as_list();
    l.append().set_text("first");
    heap_obj<zq_data> held;
    l[0].share_to(held);
    while (l.size() < 100) l.append(); // grows past the capacity several times
    EXPECT_TRUE(held->equals_text("first"));
    EXPECT_NE(l[0].get(), held.get());
    EXPECT_TRUE(l[0]->equals_text("first"));
    held->set_text("detached");
    EXPECT_TRUE(l[0]->equals_text("first"));
}

// Growth, insertion and removal skip their scan for shared elements while no value is shared
// anywhere, so the count of shared values must follow every way a handle goes: release,
// destruction of the tree that holds it, and a growth that renews the element.
TEST(List, SharedValuesAreCountedUntilTheLastSharingGoes) {
    const int64_t before = values_shared.load();
    zq_data v;
    list_type& l = v.as_list();
    l.append().set_text("a");
    l.append().set_text("b");
    heap_obj<zq_data> first(nullptr), again(nullptr), second(nullptr);
    l[0].share_to(first);
    l[0].share_to(again);
    l[1].share_to(second);
    EXPECT_EQ(values_shared.load(), before + 2);
    again.release();
    EXPECT_EQ(values_shared.load(), before + 2); // still two handles on l[0]
    while (l.size() < 10) l.append();            // renews both shared elements
    EXPECT_EQ(values_shared.load(), before);
    EXPECT_TRUE(first->equals_text("a"));
    EXPECT_NE(l[0].get(), first.get());
    l[2].share_to(second);
    EXPECT_EQ(values_shared.load(), before + 1);
    v.reset(); // the list's handle goes with the tree
    EXPECT_EQ(values_shared.load(), before);
    EXPECT_EQ(second.use_count(), 1);
}

TEST(List, GrowthByHalfTheCapacity) {
    zq_data v;
    list_type& l = v.as_list();
    std::vector<size_t> caps;
    for (int i = 0; i < 20; ++i) {
        l.append();
        if (caps.empty() || caps.back() != l.capacity()) caps.push_back(l.capacity());
    }
    EXPECT_EQ(caps, (std::vector<size_t>{1, 2, 3, 4, 6, 9, 13, 19, 28}));
}

TEST(List, CopyTakesFirstElementAsItemType) {
    zq_data v;
    list_type& l = v.as_list();
    l.append().set_uint32(5);
    l.append().set_text("s");
    l.item_type->as_map();
    zq_data copy(v);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_TRUE(copy.list().item_type->equals_uint32(5));
    EXPECT_EQ(copy.list().item_type->subtype, subtype_uint32);

    zq_data empty;
    empty.as_list().item_type->as_map();
    zq_data empty_copy(empty);
    EXPECT_EQ(empty_copy.list().item_type->type, ZQDATA_NONE);
}

TEST(List, ResizeAndPushBack) {
    zq_data v = int_list(4);
    list_type& l = v.as_list();
    l.resize(2);
    EXPECT_EQ(l.size(), 2u);
    zq_data fill;
    fill.set_text("f");
    l.resize(4, fill);
    EXPECT_TRUE(l[3]->equals_text("f"));
    EXPECT_NE(l[2].get(), l[3].get());
    l.resize(5, *l[0]); // a fill from the list itself
    EXPECT_TRUE(l[4]->equals_uint32(0));
    heap_obj<zq_data> h;
    h->set_text("p");
    l.push_back(h);
    EXPECT_TRUE(l[5]->equals_text("p"));
    EXPECT_NE(l[5].get(), h.get());
}

// ---- ordered map ----

TEST(Map, TwoOrders) {
    zq_data v;
    ordered_map& m = v.as_map();
    for (const char* k : {"b", "a", "c"}) m.get_or_create(k);
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(sorted_keys_of(v), (std::vector<std::string>{"a", "b", "c"}));
    zq_data& a = m.get_or_create("a");
    EXPECT_EQ(&a, m.find("a")->get());
    EXPECT_EQ(m.key_count(), 3u);
    EXPECT_EQ(m.entry_count(), 3u);

    // Unsigned byte order; a proper prefix first; NUL bytes are part of keys.
    m.get_or_create("\xFF");
    m.get_or_create("ab");
    m.get_or_create(std::string("a\0", 2));
    EXPECT_EQ(sorted_keys_of(v),
              (std::vector<std::string>{"a", std::string("a\0", 2), "ab", "b", "c", "\xFF"}));
    EXPECT_TRUE(m.contains(std::string("a\0", 2)));
    m.get_or_create("");
    EXPECT_TRUE(v.has_key(""));
}

TEST(Map, InsertAt) {
    zq_data v;
    ordered_map& m = v.as_map();
    m.get_or_create("b");
    m.get_or_create("a");
    zq_data val;
    val.set_text("v");
    EXPECT_TRUE(m.insert_at(0, "k", val));
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{"k", "b", "a"}));
    EXPECT_TRUE(m.find("k")->get()->equals_text("v"));
    EXPECT_NE(m.find("k")->get(), &val);
    EXPECT_TRUE(m.insert_at(3, "z", val));
    EXPECT_EQ(keys_of(v).back(), "z");
    EXPECT_FALSE(m.insert_at(5, "y", val));
    EXPECT_FALSE(m.insert_at(0, "a", val));
    EXPECT_FALSE(m.insert_at(4, "b", val));
    EXPECT_EQ(m.key_count(), 4u);
}

TEST(Map, Erase) {
    zq_data v;
    ordered_map& m = v.as_map();
    for (const char* k : {"b", "a", "c"}) m.get_or_create(k);
    EXPECT_TRUE(m.erase("a"));
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(v.size(), 2u);
    EXPECT_FALSE(m.erase("a"));
    EXPECT_FALSE(m.erase("zz"));
    EXPECT_FALSE(m.find("a"));
}

TEST(Map, CopyKeepsOrderAndIsIndependent) {
    zq_data v;
    v.map_item("z").set_text("1");
    v.map_item("y").map_item("inner").set_uint8(2);
    zq_data copy(v);
    EXPECT_EQ(keys_of(copy), (std::vector<std::string>{"z", "y"}));
    copy.map_item("y").map_item("inner").set_uint8(3);
    EXPECT_TRUE(v.map_item("y").map_item("inner").equals_uint8(2));
    EXPECT_TRUE(copy.map_item("y").map_item("inner").equals_uint8(3));
}

// Erasures, insertions and lookups on maps that grow past the size that gets an index and
// shrink again, checked step by step against a plain model of the key order: every walk,
// position and lookup must agree, also while erased slots wait to be closed up, and a value
// handed out before its erasure stays alive and unchanged.
TEST(Map, ChurnAgreesWithAModel) {
    for (uint32_t size : {5u, 17u, 40u, 300u}) {
        SCOPED_TRACE(size);
        zq_data v;
        ordered_map& m = v.as_map();
        std::vector<std::string> model;
        uint32_t seed = size;
        auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
        // Keys short enough to lie inline and long ones, an empty one and one holding NUL.
        auto key = [](uint32_t id) {
            if (id == 0) return std::string();
            if (id == 1) return std::string("n\0l", 3);
            return (id % 3 ? "k" : "a key longer than twelve bytes #") + std::to_string(id);
        };
        uint32_t next_id = 0;
        heap_obj<zq_data> kept;
        std::string kept_key;
        for (int step = 0; step < 4000; ++step) {
            const uint32_t op = next() % 8;
            if (model.size() < size && op < 5) {
                const std::string k = key(next_id++);
                if (op == 0 && !model.empty()) {
                    const uint32_t at = next() % (uint32_t(model.size()) + 1);
                    zq_data val;
                    val.set_text(k);
                    ASSERT_TRUE(m.insert_at(at, k, val));
                    model.insert(model.begin() + at, k);
                } else {
                    m.get_or_create(k).set_text(k);
                    model.push_back(k);
                }
            } else if (!model.empty()) {
                const uint32_t at = next() % uint32_t(model.size());
                const std::string k = model[at];
                if (op == 7) {
                    m.find(k)->share_to(kept);
                    kept_key = k;
                }
                ASSERT_TRUE(m.erase(k));
                ASSERT_FALSE(m.erase(k));
                model.erase(model.begin() + at);
            }
            ASSERT_EQ(m.key_count(), model.size());
            if (step % 7 == 0) {
                const uint32_t at = model.empty() ? 0 : next() % uint32_t(model.size());
                std::string out = "untouched";
                ASSERT_EQ(m.key_at(at, out), !model.empty());
                if (!model.empty()) {
                    ASSERT_EQ(out, model[at]);
                }
                ASSERT_FALSE(m.key_at(uint32_t(model.size()), out));
            }
        }
        EXPECT_EQ(keys_of(v), model);
        for (uint32_t i = 0; i < model.size(); ++i) {
            std::string out;
            ASSERT_TRUE(m.key_at(i, out));
            EXPECT_EQ(out, model[i]);
            ASSERT_TRUE(m.entry_at(i));
            EXPECT_EQ(m.entry_at(i)->key(), model[i]);
            ASSERT_TRUE(m.find(model[i]));
            EXPECT_TRUE(m.find(model[i])->get()->equals_text(model[i]));
        }
        EXPECT_EQ(m.entry_at(uint32_t(model.size())), nullptr);
        std::vector<std::string> sorted = model;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted_keys_of(v), sorted);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->equals_text(kept_key));
        EXPECT_FALSE(m.contains(kept_key));
        // A copy walks alike and is equal; so is a map given the same entries in reverse.
        zq_data copy(v);
        EXPECT_EQ(keys_of(copy), model);
        zq_data reversed;
        reversed.as_map();
        for (auto k = model.rbegin(); k != model.rend(); ++k) reversed.map_item(*k).set_text(*k);
        EXPECT_TRUE(v.is_equal(copy));
        EXPECT_TRUE(v.is_equal(reversed));
        EXPECT_TRUE(reversed.is_equal(v));
        if (!model.empty()) {
            reversed.map_item(model[0]).set_text("changed");
            EXPECT_FALSE(v.is_equal(reversed));
            copy.as_map().erase(model.back());
            copy.map_item("absent from v");
            EXPECT_FALSE(v.is_equal(copy));
        }
    }
}

// ---- storage ----

TEST(Storage, TreesMoveBetweenThreads) {
    // Trees built on several threads at once, each destroyed on another thread, while a
    // shared handle keeps one value of each alive past its tree.
    constexpr int threads = 4;
    std::vector<zq_data> trees(threads);
    std::vector<heap_obj<zq_data>> kept(threads);
    std::vector<std::thread> builders;
    for (int t = 0; t < threads; ++t)
        builders.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) trees[t].list_item(i).map_item("k").set_uint32(i);
            trees[t].as_list()[1234].share_to(kept[t]);
        });
    for (auto& b : builders) b.join();
    std::vector<std::thread> destroyers;
    for (int t = 0; t < threads; ++t)
        destroyers.emplace_back([&, t] { trees[(t + 1) % threads].reset(); });
    for (auto& d : destroyers) d.join();
    for (int t = 0; t < threads; ++t) EXPECT_TRUE(kept[t]->map_item("k").equals_uint32(1234));
}

// Values freed on another thread than the one that made them are handed out again: a
// thread that only frees passes its blocks on, and the values made from them are sound.
TEST(Storage, BlocksFreedOnAnotherThreadComeBack) {
    std::vector<heap_obj<zq_data>> made(3000);
    for (uint32_t round = 0; round < 20; ++round) {
        for (uint32_t i = 0; i < made.size(); ++i) made[i]->map_item("k").set_uint32(round + i);
        std::thread([&made] {
            for (auto& h : made) h.release();
        }).join();
        for (auto& h : made) h = heap_obj<zq_data>();
        for (const auto& h : made) ASSERT_EQ(h->type, ZQDATA_NONE);
    }
}

// The pool's own bookkeeping, apart from the values': blocks alive at once never overlap,
// and blocks freed in any order are handed out again, so that rounds of taking and freeing
// reuse the same memory. Each free order leaves different runs of neighbours behind.
struct pool_test_kind {};
using test_pool = block_pool<40, pool_test_kind>;

TEST(Storage, PoolHandsOutFreedBlocksWithoutOverlap) {
    constexpr uint32_t n = 3000;
    enum order { forward, backward, odd_then_even, scattered };
    std::vector<char*> live(n);
    std::vector<char*> seen;
    auto take_all = [&](uint32_t round) {
        for (uint32_t i = 0; i < n; ++i) {
            live[i] = static_cast<char*>(test_pool::allocate());
            std::memset(live[i], int((round + i) & 0x7F), 40);
            seen.push_back(live[i]);
        }
        std::vector<char*> sorted = live;
        std::sort(sorted.begin(), sorted.end());
        for (uint32_t i = 1; i < n; ++i) ASSERT_GE(sorted[i] - sorted[i - 1], 40);
        for (uint32_t i = 0; i < n; ++i)
            for (int b = 0; b < 40; ++b) ASSERT_EQ(live[i][b], char((round + i) & 0x7F));
    };
    uint32_t round = 0;
    for (order o : {forward, backward, odd_then_even, scattered, forward, scattered}) {
        take_all(round++);
        std::vector<uint32_t> at(n);
        for (uint32_t i = 0; i < n; ++i) at[i] = i;
        if (o == backward) std::reverse(at.begin(), at.end());
        if (o == odd_then_even)
            std::stable_partition(at.begin(), at.end(), [](uint32_t i) { return i % 2; });
        if (o == scattered)
            for (uint32_t i = n - 1; i > 0; --i) std::swap(at[i], at[(i * 7919u) % (i + 1)]);
        for (uint32_t i : at) test_pool::deallocate(live[i]);
    }
    // On a thread that ends halfway through its blocks, whose rest then serves this one.
    std::thread([&] {
        take_all(round++);
        for (uint32_t i = 0; i < n / 2; ++i) test_pool::deallocate(live[i]);
        for (uint32_t i = 0; i < n / 4; ++i) live[i] = static_cast<char*>(test_pool::allocate());
        for (uint32_t i = 0; i < n / 4; ++i) test_pool::deallocate(live[i]);
        for (uint32_t i = n / 2; i < n; ++i) test_pool::deallocate(live[i]);
    }).join();
    take_all(round++);
    for (char* p : live) test_pool::deallocate(p);
    std::sort(seen.begin(), seen.end());
    const size_t distinct = size_t(std::unique(seen.begin(), seen.end()) - seen.begin());
    if (blocks_from_slabs) { // the rounds' blocks, and at most the rest of a slab or two
        EXPECT_LE(distinct, n + 2 * 131072 / 40);
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define VALUE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VALUE_TEST_ASAN 1
#endif
#endif

// Under AddressSanitizer, with gcc or clang, values come from operator new, so that a use
// after free of a value is reported rather than hidden in a slab.
TEST(Storage, AddressSanitizerSeesAUseAfterFreeOfAValue) {
#ifdef VALUE_TEST_ASAN
    EXPECT_STREQ(block_allocator(), "operator new");
    EXPECT_DEATH(
        {
            const zq_data* gone;
            {
                heap_obj<zq_data> h;
                h->set_uint8(1);
                gone = h.get();
            }
            volatile bool read = gone->equals_uint8(1);
            (void)read;
        },
        "heap-use-after-free");
#elif defined(ZQ_NO_BLOCK_POOL)
    EXPECT_STREQ(block_allocator(), "operator new");
#else
    EXPECT_STREQ(block_allocator(), "slabs");
#endif
}
