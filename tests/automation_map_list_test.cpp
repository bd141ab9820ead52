// CZqData's map and list members and the live sub-objects they hand out, called through the
// interfaces as a native host calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ansi_code_page.h"
#include "automation/zq_data_object.h"
#include "automation_test_support.h"

using namespace zq::encoding;
using namespace zq::automation_test_support;

namespace {

VARIANT Bool() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    return v;
}

Ref<IZqData> MapChild(IZqData* obj, std::u16string_view key) {
    Bstr k(key);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(obj->get_Map(k, &v), S_OK);
    return ObjectOf(v);
}

Ref<IZqData> ListChild(IZqData* obj, ULONG index) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(obj->get_List(index, &v), S_OK);
    return ObjectOf(v);
}

ULONG RefsOf(IZqData* p) { return Impl(p)->RefCount(); }

// The keys in the key order, read through MapGetKey.
std::vector<std::u16string> Keys(IZqData* obj) {
    std::vector<std::u16string> out;
    ULONG n = SizeOf(obj);
    for (ULONG i = 0; i < n; ++i) {
        BSTR b = nullptr;
        EXPECT_EQ(obj->MapGetKey(i, &b), S_OK);
        out.push_back(Text(b, SysStringLen(b)));
        SysFreeString(b);
    }
    return out;
}

void MakeText(IZqData* obj, std::u16string_view text) {
    Bstr b(text);
    ASSERT_EQ(obj->put_Value(BstrVar(b)), S_OK);
}

using MapMembers = Automation;
using ListMembers = Automation;
using SubObjects = Automation;

} // namespace

// ---- map members ----

TEST_F(MapMembers, GetMapMakesTheValueAMapAndCreatesTheKey) {
    for (bool wasText : {false, true}) {
        SCOPED_TRACE(wasText);
        Ref<IZqData> obj = NewObject();
        if (wasText) MakeText(obj.get(), u"discard me");
        ValueOf(obj.get()).format = ZQDATA_FORMAT_JSON;
        Ref<IZqData> a = MapChild(obj.get(), u"a");
        EXPECT_EQ(TypeOf(obj.get()), 4u);
        EXPECT_EQ(SizeOf(obj.get()), 1u);
        EXPECT_EQ(ValueOf(obj.get()).subtype, subtype_none);
        EXPECT_EQ(ValueOf(obj.get()).format, ZQDATA_FORMAT_JSON);
        EXPECT_EQ(Keys(obj.get()), std::vector<std::u16string>{u"a"});
        EXPECT_EQ(TypeOf(a.get()), 0u);
        EXPECT_EQ(RefsOf(a.get()), 1u);
        Ref<IZqData> again = MapChild(obj.get(), u"a");
        EXPECT_EQ(SizeOf(obj.get()), 1u);
        EXPECT_NE(again.get(), a.get()) << "a new object each time";
        EXPECT_EQ(&ValueOf(again.get()), &ValueOf(a.get())) << "sharing one value";
    }
}

TEST_F(MapMembers, EmptyKeysAreRefusedBeforeAnythingHappens) {
    Ref<IZqData> obj = NewObject();
    MakeText(obj.get(), u"text");
    Bstr empty(u"");
    VARIANT out = UI4(5);
    VARIANT_BOOL exists = 7;
    for (BSTR key : {static_cast<BSTR>(nullptr), empty.b}) {
        EXPECT_EQ(obj->get_Map(key, &out), E_INVALIDARG);
        EXPECT_EQ(obj->put_Map(key, UI4(1)), E_INVALIDARG);
        EXPECT_EQ(obj->putref_Map(key, UI4(1)), E_INVALIDARG);
        EXPECT_EQ(obj->MapInsert(0, key, UI4(1)), E_INVALIDARG);
        EXPECT_EQ(obj->MapErase(key), E_INVALIDARG);
        EXPECT_EQ(obj->MapIsKeyExist(key, &exists), E_INVALIDARG);
    }
    EXPECT_EQ(TypeOf(obj.get()), 1u);
    EXPECT_EQ(ValueOf(obj.get()).get_string(), "text");
    EXPECT_EQ(out.vt, VT_UI4);
    EXPECT_EQ(exists, 7);
}

TEST_F(MapMembers, NullOutPointersAreRefusedWithoutChange) {
    Ref<IZqData> obj = NewObject();
    MakeText(obj.get(), u"text");
    Bstr k(u"k");
    BSTR key = nullptr;
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(obj->get_Map(k, nullptr), E_POINTER);
    EXPECT_EQ(obj->MapGetKey(0, nullptr), E_POINTER);
    EXPECT_EQ(obj->MapGetItem(0, nullptr, &out), E_POINTER);
    EXPECT_EQ(obj->MapGetItem(0, &key, nullptr), E_POINTER);
    EXPECT_EQ(obj->MapIsKeyExist(k, nullptr), E_POINTER);
    EXPECT_EQ(TypeOf(obj.get()), 1u);
    EXPECT_EQ(out.vt, VT_EMPTY);
}

TEST_F(MapMembers, PutMapStoresAndKeepsAnEntryForARefusedVariant) {
    Ref<IZqData> obj = NewObject();
    Bstr k(u"k"), v(u"v");
    EXPECT_EQ(obj->put_Map(k, Bool()), E_INVALIDARG);
    EXPECT_TRUE(ValueOf(obj.get()).has_key("k"));
    EXPECT_EQ(ValueOf(obj.get()).map_item("k").type, ZQDATA_NONE);

    EXPECT_EQ(obj->put_Map(k, BstrVar(v)), S_OK);
    EXPECT_EQ(obj->putref_Map(Bstr(u"n"), UI4(3)), S_OK);
    EXPECT_EQ(ValueOf(obj.get()).map_item("k").get_string(), "v");
    EXPECT_TRUE(ValueOf(obj.get()).map_item("n").equals_uint32(3));
    EXPECT_EQ(Keys(obj.get()), (std::vector<std::u16string>{u"k", u"n"}));
}

TEST_F(MapMembers, MapInsertPlacesTheKeyInTheKeyOrder) {
    Ref<IZqData> obj = NewObject();
    obj->put_Map(Bstr(u"a"), UI4(1));
    obj->put_Map(Bstr(u"c"), UI4(3));
    EXPECT_EQ(obj->MapInsert(0, Bstr(u"b"), UI4(2)), S_OK);
    EXPECT_EQ(Keys(obj.get()), (std::vector<std::u16string>{u"b", u"a", u"c"}));
    EXPECT_EQ(obj->MapInsert(3, Bstr(u"d"), UI4(4)), S_OK);
    EXPECT_EQ(Keys(obj.get()), (std::vector<std::u16string>{u"b", u"a", u"c", u"d"}));
    EXPECT_EQ(obj->MapInsert(5, Bstr(u"e"), UI4(5)), E_INVALIDARG);
    EXPECT_EQ(obj->MapInsert(0xFFFFFFFF, Bstr(u"e"), UI4(5)), E_INVALIDARG);
    EXPECT_EQ(obj->MapInsert(0, Bstr(u"a"), UI4(9)), E_INVALIDARG);
    EXPECT_TRUE(ValueOf(obj.get()).map_item("a").equals_uint32(1)) << "the existing entry stays";
    EXPECT_TRUE(ValueOf(obj.get()).map_item("b").equals_uint32(2));
    EXPECT_EQ(SizeOf(obj.get()), 4u);

    EXPECT_EQ(obj->MapInsert(1, Bstr(u"x"), Bool()), E_INVALIDARG);
    EXPECT_EQ(Keys(obj.get())[1], u"x");
    EXPECT_EQ(ValueOf(obj.get()).map_item("x").type, ZQDATA_NONE);
}

TEST_F(MapMembers, MapInsertOnATextMakesItAMap) {
    Ref<IZqData> obj = NewObject();
    MakeText(obj.get(), u"t");
    EXPECT_EQ(obj->MapInsert(1, Bstr(u"a"), UI4(1)), E_INVALIDARG);
    EXPECT_EQ(TypeOf(obj.get()), 4u);
    EXPECT_EQ(SizeOf(obj.get()), 0u);
}

TEST_F(MapMembers, MapEraseRemovesKeyAndValue) {
    Ref<IZqData> obj = NewObject();
    MakeText(obj.get(), u"t");
    EXPECT_EQ(obj->MapErase(Bstr(u"a")), E_INVALIDARG);
    EXPECT_EQ(TypeOf(obj.get()), 4u);
    EXPECT_EQ(SizeOf(obj.get()), 0u);

    for (const char16_t* k : {u"a", u"b", u"c"}) obj->put_Map(Bstr(k), UI4(1));
    EXPECT_EQ(obj->MapErase(Bstr(u"b")), S_OK);
    EXPECT_EQ(Keys(obj.get()), (std::vector<std::u16string>{u"a", u"c"}));
    EXPECT_FALSE(ValueOf(obj.get()).has_key("b"));
    EXPECT_EQ(obj->MapErase(Bstr(u"b")), E_INVALIDARG);
}

TEST_F(MapMembers, MapGetKeyAndMapGetItemRefuseBadPositionsAndEmptyKeys) {
    Ref<IZqData> obj = NewObject();
    BSTR sentinel = reinterpret_cast<BSTR>(uintptr_t(0x10));
    BSTR key = sentinel;
    VARIANT out = UI4(5);
    EXPECT_EQ(obj->MapGetKey(0, &key), E_INVALIDARG);
    EXPECT_EQ(TypeOf(obj.get()), 4u) << "made a map";
    obj->put_Map(Bstr(u"a"), UI4(1));
    EXPECT_EQ(obj->MapGetKey(1, &key), E_INVALIDARG);
    EXPECT_EQ(obj->MapGetItem(1, &key, &out), E_INVALIDARG);
    EXPECT_EQ(obj->MapGetItem(0xFFFFFFFF, &key, &out), E_INVALIDARG);

    ValueOf(obj.get()).map_item(""); // only native keys or a decoder make the empty key
    EXPECT_EQ(obj->MapGetKey(1, &key), E_FAIL);
    EXPECT_EQ(obj->MapGetItem(1, &key, &out), E_FAIL);
    EXPECT_EQ(key, sentinel);
    EXPECT_EQ(out.vt, VT_UI4);
}

TEST_F(MapMembers, MapGetItemGivesTheKeyAndALiveChild) {
    Ref<IZqData> obj = NewObject();
    obj->put_Map(Bstr(u"first"), UI4(1));
    obj->put_Map(Bstr(u"second"), UI4(2));
    BSTR key = nullptr;
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(obj->MapGetItem(1, &key, &out), S_OK);
    EXPECT_EQ(Text(key, SysStringLen(key)), u"second");
    SysFreeString(key);
    Ref<IZqData> second = ObjectOf(out);
    EXPECT_EQ(RefsOf(second.get()), 1u);
    second->put_Value(UI4(22));
    EXPECT_TRUE(ValueOf(obj.get()).map_item("second").equals_uint32(22));
}

TEST_F(MapMembers, KeysOutsideAsciiRoundTripThroughTheAnsiCodePage) {
    ZQ_SKIP_UNLESS_UTF8_ANSI();
    Ref<IZqData> obj = NewObject();
    const std::u16string key = u"\u00FC\u20AC\U0001F600";
    obj->put_Map(Bstr(key), UI4(1));
    EXPECT_TRUE(ValueOf(obj.get()).has_key("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_EQ(Keys(obj.get()), std::vector<std::u16string>{key});
    VARIANT_BOOL exists = VARIANT_FALSE;
    EXPECT_EQ(obj->MapIsKeyExist(Bstr(key), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_TRUE);

    // Characters the code page cannot hold become its default character: one entry.
    obj->put_Map(Bstr(u"\xD800"), UI4(2));
    obj->put_Map(Bstr(u"\xDC01"), UI4(3));
    EXPECT_EQ(SizeOf(obj.get()), 2u);
    EXPECT_TRUE(ValueOf(obj.get()).map_item("\xEF\xBF\xBD").equals_uint32(3));

    // A key's embedded NUL counts.
    obj->put_Map(Bstr(std::u16string(u"a\0b", 3)), UI4(4));
    EXPECT_TRUE(ValueOf(obj.get()).has_key(std::string("a\0b", 3)));
    EXPECT_EQ(Keys(obj.get()).back(), std::u16string(u"a\0b", 3));
}

TEST_F(MapMembers, MapIsKeyExistNeverMakesAMap) {
    Ref<IZqData> obj = NewObject();
    MakeText(obj.get(), u"t");
    VARIANT_BOOL exists = 7;
    EXPECT_EQ(obj->MapIsKeyExist(Bstr(u"t"), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);
    EXPECT_EQ(TypeOf(obj.get()), 1u);
    obj->put_Map(Bstr(u"t"), UI4(1));
    EXPECT_EQ(obj->MapIsKeyExist(Bstr(u"t"), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_TRUE);
    EXPECT_EQ(obj->MapIsKeyExist(Bstr(u"u"), &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);
}

TEST_F(MapMembers, StoringTheMapIntoItsOwnEntryCopiesIt) {
    Ref<IZqData> obj = NewObject();
    obj->put_Map(Bstr(u"a"), UI4(1));
    ASSERT_EQ(obj->put_Map(Bstr(u"self"), ObjectVar(obj.get())), S_OK);
    ASSERT_EQ(obj->MapInsert(0, Bstr(u"front"), ObjectVar(obj.get())), S_OK);
    zq_data& v = ValueOf(obj.get());
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v.map_item("self").size(), 2u);  // a, and self as NONE when copied
    EXPECT_EQ(v.map_item("front").size(), 3u); // front itself, a and self
    EXPECT_EQ(v.map_item("front").map_item("self").size(), 2u);
    EXPECT_EQ(RefsOf(obj.get()), 1u);
}

// ---- list members ----

TEST_F(ListMembers, GetListGrowsTheListWithNoneElements) {
    Ref<IZqData> obj = NewObject();
    Ref<IZqData> fifth = ListChild(obj.get(), 5);
    EXPECT_EQ(TypeOf(obj.get()), 3u);
    EXPECT_EQ(SizeOf(obj.get()), 6u);
    for (const auto& h : ValueOf(obj.get()).list()) EXPECT_EQ(h->type, ZQDATA_NONE);
    EXPECT_EQ(TypeOf(fifth.get()), 0u);
    Ref<IZqData> second = ListChild(obj.get(), 2);
    EXPECT_EQ(SizeOf(obj.get()), 6u);
}

TEST_F(ListMembers, PutListGrowsAndStores) {
    Ref<IZqData> obj = NewObject();
    MakeText(obj.get(), u"discard");
    Bstr x(u"x");
    EXPECT_EQ(obj->put_List(2, BstrVar(x)), S_OK);
    EXPECT_EQ(SizeOf(obj.get()), 3u);
    const zq_data& v = ValueOf(obj.get());
    EXPECT_EQ(v.list()[2]->get_string(), "x");
    EXPECT_EQ(v.list()[2]->subtype, subtype_wide);
    EXPECT_EQ(v.list()[0]->type, ZQDATA_NONE);

    EXPECT_EQ(obj->putref_List(4, Bool()), E_INVALIDARG);
    EXPECT_EQ(SizeOf(obj.get()), 5u) << "the list has still grown";
    EXPECT_EQ(obj->putref_List(0, UI4(7)), S_OK);
    EXPECT_TRUE(v.list()[0]->equals_uint32(7));
}

TEST_F(ListMembers, IndexesTheListCanNeverReachAreRefusedWithoutHarm) {
    Ref<IZqData> obj = NewObject();
    obj->put_List(1, UI4(1));
    VARIANT out = UI4(5);
    for (ULONG index : {ULONG(0xFFFFFFFFu), ULONG(list_type::max_elements), ULONG(0x80000000u)}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(obj->get_List(index, &out), E_INVALIDARG);
        EXPECT_EQ(obj->put_List(index, UI4(2)), E_INVALIDARG);
        EXPECT_EQ(obj->ListInsert(index, UI4(2)), E_INVALIDARG);
        EXPECT_EQ(obj->ListErase(index), E_INVALIDARG);
    }
    EXPECT_EQ(SizeOf(obj.get()), 2u);
    EXPECT_TRUE(ValueOf(obj.get()).list()[1]->equals_uint32(1));
    EXPECT_EQ(out.vt, VT_UI4);
}

TEST_F(ListMembers, ListInsertPlacesBeforeTheIndexOrAppends) {
    Ref<IZqData> obj = NewObject();
    EXPECT_EQ(obj->ListInsert(0, UI4(2)), S_OK);
    EXPECT_EQ(obj->ListInsert(1, UI4(3)), S_OK); // Size: appends
    EXPECT_EQ(obj->ListInsert(3, UI4(9)), E_INVALIDARG);
    EXPECT_EQ(SizeOf(obj.get()), 2u);
    EXPECT_EQ(obj->ListInsert(0, Bool()), E_INVALIDARG);
    EXPECT_EQ(SizeOf(obj.get()), 3u);
    const zq_data& v = ValueOf(obj.get());
    EXPECT_EQ(v.list()[0]->type, ZQDATA_NONE);
    EXPECT_EQ(v.list()[0]->format, ZQDATA_FORMAT_XML);
    EXPECT_TRUE(v.list()[1]->equals_uint32(2));
    EXPECT_TRUE(v.list()[2]->equals_uint32(3));

    ASSERT_EQ(obj->ListInsert(1, ObjectVar(obj.get())), S_OK);
    EXPECT_EQ(v.list()[1]->size(), 4u) << "a copy of the list with its new element";
    EXPECT_EQ(RefsOf(obj.get()), 1u);
}

TEST_F(ListMembers, ListEraseRemovesTheElement) {
    Ref<IZqData> obj = NewObject();
    for (ULONG i = 0; i < 3; ++i) obj->put_List(i, UI4(i));
    EXPECT_EQ(obj->ListErase(3), E_INVALIDARG);
    EXPECT_EQ(obj->ListErase(1), S_OK);
    EXPECT_EQ(SizeOf(obj.get()), 2u);
    EXPECT_TRUE(ValueOf(obj.get()).list()[1]->equals_uint32(2));

    MakeText(obj.get(), u"t");
    EXPECT_EQ(obj->ListErase(0), E_INVALIDARG);
    EXPECT_EQ(TypeOf(obj.get()), 3u);
}

TEST_F(ListMembers, ListItemTypeIsALiveSubObject) {
    Ref<IZqData> obj = NewObject();
    MakeText(obj.get(), u"t");
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(obj->get_ListItemType(&out), S_OK);
    Ref<IZqData> proto = ObjectOf(out);
    EXPECT_EQ(TypeOf(obj.get()), 3u);
    EXPECT_EQ(SizeOf(obj.get()), 0u);
    EXPECT_EQ(TypeOf(proto.get()), 0u);

    ASSERT_EQ(obj->put_ListItemType(UI4(5)), S_OK);
    EXPECT_TRUE(ValueOf(proto.get()).equals_uint32(5));
    proto->put_Value(BstrVar(Bstr(u"p")));
    EXPECT_EQ(ValueOf(obj.get()).list().item_type->get_string(), "p");
    EXPECT_EQ(obj->putref_ListItemType(Bool()), E_INVALIDARG);
    EXPECT_EQ(obj->putref_ListItemType(UI4(6)), S_OK);
    EXPECT_TRUE(ValueOf(proto.get()).equals_uint32(6));
    EXPECT_EQ(obj->get_ListItemType(nullptr), E_POINTER);
    EXPECT_EQ(obj->get_List(0, nullptr), E_POINTER);
    EXPECT_EQ(SizeOf(obj.get()), 0u);
}

// ---- live sub-objects ----

TEST_F(SubObjects, EditsShowBothWays) {
    Ref<IZqData> root = NewObject();
    Ref<IZqData> a = MapChild(root.get(), u"a");
    ASSERT_EQ(a->put_Value(UI4(1)), S_OK);
    EXPECT_TRUE(ValueOf(root.get()).map_item("a").equals_uint32(1));

    root->put_Map(Bstr(u"a"), BstrVar(Bstr(u"new")));
    EXPECT_EQ(TypeOf(a.get()), 1u);
    EXPECT_EQ(SizeOf(a.get()), 3u);

    // Grandchildren through a list inside the map.
    Ref<IZqData> item = ListChild(a.get(), 1);
    item->put_Map(Bstr(u"deep"), UI4(9));
    EXPECT_TRUE(ValueOf(root.get()).map_item("a").list_item(1).map_item("deep").equals_uint32(9));
}

TEST_F(SubObjects, ChildOutlivesItsErasedEntryAndItsParent) {
    Ref<IZqData> root = NewObject();
    root->put_Map(Bstr(u"a"), UI4(1));
    Ref<IZqData> a = MapChild(root.get(), u"a");
    EXPECT_EQ(root->MapErase(Bstr(u"a")), S_OK);
    EXPECT_TRUE(ValueOf(a.get()).equals_uint32(1));
    Ref<IZqData> b = MapChild(root.get(), u"b");
    Ref<IZqData> c = MapChild(b.get(), u"c");
    root.Reset();
    b.Reset();
    c->put_Value(UI4(3));
    EXPECT_TRUE(ValueOf(c.get()).equals_uint32(3));
    EXPECT_EQ(ValueOf(c.get()).size(), 0u);
}

TEST_F(SubObjects, AssigningADescendantCopiesItFirst) {
    Ref<IZqData> root = NewObject();
    Ref<IZqData> a = MapChild(root.get(), u"a");
    a->put_Map(Bstr(u"b"), UI4(2));
    ASSERT_EQ(root->put_Value(ObjectVar(a.get())), S_OK);
    EXPECT_EQ(SizeOf(root.get()), 1u);
    EXPECT_TRUE(ValueOf(root.get()).map_item("b").equals_uint32(2));
    EXPECT_TRUE(ValueOf(a.get()).map_item("b").equals_uint32(2)) << "kept on its own";
    a->put_Map(Bstr(u"b"), UI4(3));
    EXPECT_TRUE(ValueOf(root.get()).map_item("b").equals_uint32(2));
}

// Every order of releasing a root, a child, a grandchild and a list element's object, with
// the tree edited in between: AddressSanitizer reports any use after free or leak.
TEST_F(SubObjects, AnyReleaseOrderIsSafe) {
    std::vector<int> order = {0, 1, 2, 3};
    do {
        Ref<IZqData> objs[4];
        objs[0] = NewObject();
        objs[1] = MapChild(objs[0].get(), u"m");
        objs[2] = ListChild(objs[1].get(), 2);
        objs[3] = ListChild(objs[1].get(), 0);
        objs[2]->put_Map(Bstr(u"k"), BstrVar(Bstr(u"v")));
        for (int i : order) {
            objs[i].Reset();
            for (auto& o : objs) {
                if (!o.get()) continue;
                o->put_List(1, UI4(1)); // retypes some values, dropping subtrees
                ULONG n = 0;
                o->get_Size(&n);
            }
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(SubObjects, ListChildrenStaySafeWhenTheListMovesContents) {
    Ref<IZqData> obj = NewObject();
    for (ULONG i = 0; i < 3; ++i) obj->put_List(i, UI4(i));
    Ref<IZqData> first = ListChild(obj.get(), 0);
    Ref<IZqData> last = ListChild(obj.get(), 2);
    EXPECT_EQ(obj->ListErase(2), S_OK);
    EXPECT_TRUE(ValueOf(last.get()).equals_uint32(2)) << "kept on its own";
    EXPECT_EQ(obj->ListInsert(0, UI4(7)), S_OK);
    for (ULONG i = 3; i < 40; ++i) obj->put_List(i, UI4(i)); // grows into new storage
    ULONG n = 0;
    EXPECT_EQ(first->get_Size(&n), S_OK);
    EXPECT_EQ(first->put_Value(UI4(5)), S_OK);
    EXPECT_EQ(SizeOf(obj.get()), 40u);
}
