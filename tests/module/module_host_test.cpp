// The component module as a host loads it: entry points, the class object and the lock count,
// objects plain and aggregated, and every interface by slot and by name.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/module/host_support.h"

using namespace zq::host;

namespace {

Module& TheModule() {
    static Module module(ModulePath());
    return module;
}

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(TheModule().Loaded()) << dlerror();
        ASSERT_EQ(TheModule().CanUnloadNow(), S_OK) << "a test before this one leaked";
        cf.reset(TheModule().Factory());
    }
    void TearDown() override {
        cf.reset();
        EXPECT_EQ(TheModule().CanUnloadNow(), S_OK) << "objects or locks left behind";
    }
    struct Release {
        void operator()(IClassFactory* p) const {
            if (p) p->Release();
        }
    };
    std::unique_ptr<IClassFactory, Release> cf;
};

} // namespace

// ---- entry points, class object, lock count ----

TEST(Exports, RegistrationWritesNothingAndOneFunctionServesBoth) {
    Module& m = TheModule();
    ASSERT_TRUE(m.Loaded());
    ASSERT_NE(m.RegisterServer, nullptr);
    EXPECT_EQ(m.RegisterServer(), E_NOTIMPL);
    EXPECT_EQ(m.UnregisterServer(), E_NOTIMPL);
    EXPECT_EQ(reinterpret_cast<void*>(m.RegisterServer),
              reinterpret_cast<void*>(m.UnregisterServer));
    // Nothing of the implementation is reachable by name.
    EXPECT_EQ(m.Symbol("ZqModuleLockCount"), nullptr);
    EXPECT_EQ(m.Symbol("g_zqModule"), nullptr);
}

TEST_F(Host, TheClassObjectIsCachedAndAnswersItsOwnInterfacesOnly) {
    void* p = nullptr;
    EXPECT_EQ(TheModule().GetClassObject(CLSID_ZqData, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(TheModule().GetClassObject(IID_IZqData, IID_IClassFactory, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(TheModule().GetClassObject(CLSID_ZqData, IID_IZqData, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    Ref<IUnknown> again;
    ASSERT_EQ(TheModule().GetClassObject(CLSID_ZqData, IID_IUnknown, again.put_void()), S_OK);
    EXPECT_EQ(static_cast<void*>(again.get()), static_cast<void*>(cf.get())) << "cached";
}

// The first request may create the class object and still fail its query: nothing is then
// held, and the module may unload.
TEST(ClassObject, AFailedFirstQueryLeavesTheModuleFreeToUnload) {
    Module& m = TheModule();
    ASSERT_TRUE(m.Loaded());
    ASSERT_EQ(m.CanUnloadNow(), S_OK);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(m.GetClassObject(CLSID_ZqData, IID_IDispatch, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m.CanUnloadNow(), S_OK);
    Ref<IUnknown> cf;
    ASSERT_EQ(m.GetClassObject(CLSID_ZqData, IID_IUnknown, cf.put_void()), S_OK);
    EXPECT_EQ(m.CanUnloadNow(), S_FALSE);
    cf.Reset();
    EXPECT_EQ(m.CanUnloadNow(), S_OK);
}

TEST_F(Host, TheLockCountFollowsObjectsSubObjectsLocksAndTheHeldClassObject) {
    EXPECT_EQ(TheModule().CanUnloadNow(), S_FALSE) << "the class object is held";
    Ref<IZqData> obj = NewObject<IZqData>(cf.get(), IID_IZqData);
    cf.reset();
    EXPECT_EQ(TheModule().CanUnloadNow(), S_FALSE) << "one object";

    BSTR key = SysAllocString(Name(u"a"));
    Var sub;
    ASSERT_EQ(obj->get_Map(key, &sub.v), S_OK);
    SysFreeString(key);
    obj.Reset();
    EXPECT_EQ(TheModule().CanUnloadNow(), S_FALSE) << "a sub-object outlives its parent";
    VariantClear(&sub.v);
    EXPECT_EQ(TheModule().CanUnloadNow(), S_OK);

    cf.reset(TheModule().Factory());
    ASSERT_EQ(cf->LockServer(TRUE), S_OK);
    ASSERT_EQ(cf->LockServer(TRUE), S_OK);
    cf.reset();
    EXPECT_EQ(TheModule().CanUnloadNow(), S_FALSE);
    cf.reset(TheModule().Factory());
    cf->LockServer(FALSE);
    cf.reset();
    EXPECT_EQ(TheModule().CanUnloadNow(), S_FALSE) << "one lock left";
    cf.reset(TheModule().Factory());
    cf->LockServer(FALSE);
}

TEST_F(Host, CreateInstanceRefusesWhatItCannotMake) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(cf->CreateInstance(nullptr, IID_IZqData, nullptr), E_POINTER);
    EXPECT_EQ(cf->CreateInstance(nullptr, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    Outer outer;
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(cf->CreateInstance(&outer, IID_IZqData, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(outer.refs, 1u);
}

TEST_F(Host, AnAggregatedObjectPassesItsIdentityToTheOuterObject) {
    Outer outer;
    ASSERT_EQ(cf->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    EXPECT_EQ(TheModule().CanUnloadNow(), S_FALSE);
    EXPECT_EQ(outer.refs, 1u) << "creation keeps no reference to the outer object";
    EXPECT_EQ(outer.inner->AddRef(), 2u) << "the inner IUnknown counts its own references";
    EXPECT_EQ(outer.inner->Release(), 1u);
    Ref<IUnknown> self;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, self.put_void()), S_OK);
    EXPECT_EQ(self.get(), outer.inner) << "the inner IUnknown answers IUnknown itself";
    self.Reset();
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(outer.inner->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    IZqData* data = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IZqData, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(outer.refs, 2u) << "the reference went to the outer object";
    IUnknown* identity = nullptr;
    ASSERT_EQ(data->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();

    // Members and the dispatch part work as on a plain object.
    EXPECT_EQ(Put(data, u"Value", {I4(7)}), S_OK);
    ULONG type = 0;
    EXPECT_EQ(data->get_Type(&type), S_OK);
    EXPECT_EQ(type, 2u);
    IZqSelfCoding* coding = nullptr;
    ASSERT_EQ(data->QueryInterface(IID_IZqSelfCoding, reinterpret_cast<void**>(&coding)), S_OK);
    Ref<IZqData> back;
    ASSERT_EQ(coding->QueryInterface(IID_IZqData, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), data);
    back.Reset();
    coding->Release();
    Ref<IDispatch> viaOuter;
    ASSERT_EQ(outer.QueryInterface(IID_IDispatch, viaOuter.put_void()), S_OK);
    EXPECT_EQ(viaOuter.get(), static_cast<IDispatch*>(data)) << "IDispatch is IZqData";
    viaOuter.Reset();
    data->Release();
    EXPECT_EQ(outer.refs, 1u);

    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(TheModule().CanUnloadNow(), S_FALSE) << "the class object is still held";
}

// ---- native slots ----

TEST_F(Host, ANativeHostStoresFormatsAndEncodesThroughTheSlots) {
    Ref<IZqData> obj = NewObject<IZqData>(cf.get(), IID_IZqData);
    BSTR key = SysAllocString(Name(u"name"));
    VARIANT text = Text(u"abc");
    EXPECT_EQ(obj->put_Map(key, text), S_OK);
    VariantClear(&text);
    SysFreeString(key);
    EXPECT_EQ(obj->put_Format(3), S_OK);
    Ref<IZqSelfCoding> coding;
    ASSERT_EQ(obj->QueryInterface(IID_IZqSelfCoding, coding.put_void()), S_OK);
    SAFEARRAY* bytes = nullptr;
    ASSERT_EQ(coding->Encode(&bytes), S_OK);
    EXPECT_EQ(std::string(static_cast<char*>(bytes->pvData), bytes->rgsabound[0].cElements),
              R"({"name":"abc"})");
    ULONG used = 0;
    EXPECT_EQ(coding->Decode2(bytes, &used), S_OK);
    EXPECT_EQ(used, 14u);
    SafeArrayDestroy(bytes);
    ULONGLONG n = 0;
    EXPECT_EQ(obj->CppSetInt(5), S_OK);
    EXPECT_EQ(obj->CppGetInt(&n), S_OK);
    EXPECT_EQ(n, 5u);
}

// ---- by name ----

TEST_F(Host, NamesResolveWithoutRegardToCaseParametersIncluded) {
    Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
    UINT count = 0;
    EXPECT_EQ(d->GetTypeInfoCount(nullptr), E_POINTER);
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    EXPECT_EQ(IdOf(d.get(), u"value"), 1);
    EXPECT_EQ(IdOf(d.get(), u"MAPINSERT"), 11);
    EXPECT_EQ(IdOf(d.get(), u"CppDecode"), 141);
    EXPECT_EQ(IdOf(d.get(), u"Encode"), DISPID_UNKNOWN) << "the object's IDispatch is IZqData's";

    LPOLESTR names[] = {Name(u"mapinsert"), Name(u"NEWVAL"), Name(u"nosuch"), Name(u"ulIndex")};
    DISPID ids[4];
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 4, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 11);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    EXPECT_EQ(ids[3], 0) << "the others are still filled";
    EXPECT_EQ(d->GetIDsOfNames(IID_IZqData, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);

    Ref<IZqSelfCoding> coding;
    ASSERT_EQ(d->QueryInterface(IID_IZqSelfCoding, coding.put_void()), S_OK);
    EXPECT_EQ(IdOf(coding.get(), u"decode2"), 3);
    EXPECT_EQ(IdOf(coding.get(), u"Value"), DISPID_UNKNOWN);
    // Its Invoke serves its own three members only: IZqData's DISPIDs are not found there,
    // and DISPID 1 is the method Encode, not the property Value.
    Var r;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(coding->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r.v, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(coding->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &none, &r.v, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND)
        << "Clear";
}

TEST_F(Host, AScriptHostBuildsEncodesAndReadsATreeByName) {
    Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
    ASSERT_EQ(Put(d.get(), u"Map", {Text(u"name"), Text(u"abc")}), S_OK);
    ASSERT_EQ(Put(d.get(), u"format", {I4(3)}), S_OK);
    Var format;
    ASSERT_EQ(Get(d.get(), u"Format", {}, &format.v), S_OK);
    EXPECT_EQ(format.v.vt, VT_UI4);
    EXPECT_EQ(format.v.ulVal, 3u);

    // A map entry as a sub-object.
    Var entry;
    ASSERT_EQ(Get(d.get(), u"Map", {Text(u"name")}, &entry.v), S_OK);
    ASSERT_EQ(entry.v.vt, VT_DISPATCH);
    Var text;
    ASSERT_EQ(Get(entry.v.pdispVal, u"Value", {}, &text.v), S_OK);
    ASSERT_EQ(text.v.vt, VT_BSTR);
    EXPECT_EQ(Wide(text.v.bstrVal), u"abc");

    // Encode through IZqSelfCoding's own dispatch part.
    Ref<IZqSelfCoding> coding;
    ASSERT_EQ(d->QueryInterface(IID_IZqSelfCoding, coding.put_void()), S_OK);
    SAFEARRAY* bytes = nullptr;
    ASSERT_EQ(Get(coding.get(), u"Encode", {Of(VT_BYREF | VT_ARRAY | VT_UI1, &bytes)}), S_OK);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(bytes->pvData), bytes->rgsabound[0].cElements),
              R"({"name":"abc"})");
    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_UI1;
    array.parray = bytes; // handed to the call, which frees it afterwards
    ULONG used = 0;
    EXPECT_EQ(Get(coding.get(), u"Decode2", {array, Of(VT_BYREF | VT_UI4, &used)}), S_OK);
    EXPECT_EQ(used, 14u);

    // A list by index.
    ASSERT_EQ(Put(d.get(), u"List", {I4(2), Text(u"x")}), S_OK);
    Var size, element, value;
    ASSERT_EQ(Get(d.get(), u"Size", {}, &size.v), S_OK);
    EXPECT_EQ(size.v.ulVal, 3u);
    ASSERT_EQ(Get(d.get(), u"List", {I4(2)}, &element.v), S_OK);
    ASSERT_EQ(Get(element.v.pdispVal, u"Value", {}, &value.v), S_OK);
    EXPECT_EQ(Wide(value.v.bstrVal), u"x");

    // A method with an [out] parameter and a result.
    ASSERT_EQ(Put(d.get(), u"Map", {Text(u"k"), I4(1)}), S_OK);
    BSTR key = nullptr;
    Var item;
    ASSERT_EQ(Get(d.get(), u"MapGetItem", {I4(0), Of(VT_BYREF | VT_BSTR, &key)}, &item.v), S_OK);
    EXPECT_EQ(Wide(key), u"k");
    EXPECT_EQ(item.v.vt, VT_DISPATCH);
    SysFreeString(key);
}

TEST_F(Host, ArgumentsAreCoercedAsThePlatformDoes) {
    Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
    VARIANT i2;
    VariantInit(&i2);
    i2.vt = VT_I2;
    i2.iVal = 2;
    ASSERT_EQ(Put(d.get(), u"Type", {i2}), S_OK);
    Var type;
    ASSERT_EQ(Get(d.get(), u"Type", {}, &type.v), S_OK);
    EXPECT_EQ(type.v.ulVal, 2u);

    // VT_BOOL into VARIANT_BOOL, text into ULONG; a by-reference argument is read through.
    VARIANT yes;
    VariantInit(&yes);
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    ASSERT_EQ(Put(d.get(), u"Flag", {Text(u" 4096 "), yes}), S_OK);
    LONG flag = 4096;
    Var isSet;
    ASSERT_EQ(Get(d.get(), u"Flag", {Of(VT_BYREF | VT_I4, &flag)}, &isSet.v), S_OK);
    EXPECT_EQ(isSet.v.vt, VT_BOOL);
    EXPECT_EQ(isSet.v.boolVal, VARIANT_TRUE);

    // Named arguments go to the parameters they name.
    LONG index = 0;
    VARIANT args[] = {Text(u"b"), I4(5), Of(VT_BYREF | VT_I4, &index)}; // bstrKey, newVal, ulIndex
    DISPID named[] = {1, 2};
    DISPPARAMS dp = {args, named, 3, 2};
    Call c;
    c.hr = d->Invoke(11, IID_NULL, 0, DISPATCH_METHOD, &dp, &c.result.v, nullptr, &c.argErr);
    EXPECT_EQ(c.hr, S_OK);
    VariantClear(&args[0]);
    Var first;
    ASSERT_EQ(Get(d.get(), u"MapGetKey", {I4(0)}, &first.v), S_OK);
    EXPECT_EQ(Wide(first.v.bstrVal), u"b");
}

// A VARIANT parameter gets a by-reference argument as the caller passed it, as a script host
// passes its variables: the member decides what it reads through. Typed parameters get the
// value referred to.
TEST_F(Host, AVariantParameterGetsAByReferenceArgumentAsPassed) {
    Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
    ASSERT_EQ(Put(d.get(), u"Value", {Text(u"old")}), S_OK);
    Var text;
    text.v = Text(u"new");
    BSTR bstr = text.v.bstrVal;
    for (VARIANT arg : {Of(VT_BYREF | VT_BSTR, &bstr), Of(VT_BYREF | VT_VARIANT, &text.v)}) {
        EXPECT_EQ(Put(d.get(), u"Value", {arg}), ThroughDispatch(E_INVALIDARG)) << "vt " << arg.vt;
        Var equal;
        ASSERT_EQ(Get(d.get(), u"IsEqual", {arg}, &equal.v), S_OK);
        EXPECT_EQ(equal.v.boolVal, VARIANT_FALSE) << "never equal to a reference";
    }
    Var value;
    ASSERT_EQ(Get(d.get(), u"Value", {}, &value.v), S_OK);
    EXPECT_EQ(Wide(value.v.bstrVal), u"old") << "unchanged";

    // A reference to an object is read through by the member itself.
    Ref<IZqData> other = NewObject<IZqData>(cf.get(), IID_IZqData);
    ASSERT_EQ(other->put_Value(I4(42)), S_OK);
    IDispatch* od = other.get();
    ASSERT_EQ(Put(d.get(), u"Value", {Of(VT_BYREF | VT_DISPATCH, &od)}), S_OK);
    Var equal;
    ASSERT_EQ(Get(d.get(), u"IsEqual", {Of(VT_BYREF | VT_DISPATCH, &od)}, &equal.v), S_OK);
    EXPECT_EQ(equal.v.boolVal, VARIANT_TRUE);

    // Key and index parameters take the value a reference leads to.
    VARIANT five = I4(5);
    ASSERT_EQ(
        Put(d.get(), u"Map", {Of(VT_BYREF | VT_BSTR, &bstr), Of(VT_BYREF | VT_VARIANT, &five)}),
        ThroughDispatch(E_INVALIDARG))
        << "the key is read, the value reaches put_Map by reference";
    Var exists;
    ASSERT_EQ(Get(d.get(), u"MapIsKeyExist", {Text(u"new")}, &exists.v), S_OK);
    EXPECT_EQ(exists.v.boolVal, VARIANT_TRUE);
    ASSERT_EQ(Put(d.get(), u"Format", {Of(VT_BYREF | VT_VARIANT, &five)}), S_OK);
    Var format;
    ASSERT_EQ(Get(d.get(), u"Format", {}, &format.v), S_OK);
    EXPECT_EQ(format.v.ulVal, 5u);
}

// Arguments of other types convert to ULONG, BSTR and VARIANT_BOOL parameters as the platform
// converts them; a conversion that fails names the argument's place in rgvarg.
TEST_F(Host, TypedParametersConvertArgumentsOrNameTheOneThatFails) {
    ZQ_STAND_IN_DISPATCH_ONLY();
    Ref<IZqData> obj = NewObject<IZqData>(cf.get(), IID_IZqData);
    IDispatch* d = obj.get();
    auto make = [](VARTYPE vt, auto set) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        set(v);
        return v;
    };
    VARIANT i2 = make(VT_I2, [](VARIANT& v) { v.iVal = 3; });
    VARIANT ui1 = make(VT_UI1, [](VARIANT& v) { v.bVal = 5; });
    VARIANT half = make(VT_R8, [](VARIANT& v) { v.dblVal = 2.5; });
    VARIANT threeHalves = make(VT_R8, [](VARIANT& v) { v.dblVal = 1.5; });
    VARIANT quarter = make(VT_R8, [](VARIANT& v) { v.dblVal = 0.25; });
    VARIANT yes = make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; });
    VARIANT null = make(VT_NULL, [](VARIANT&) {});
    VARIANT empty = make(VT_EMPTY, [](VARIANT&) {});

    enum Target { Format, MapKey, FlagValue, FlagBit };
    struct Case {
        Target target;
        VARIANT arg;
        HRESULT hr;
        UINT argErr;         // where a failed conversion points; UINT(-1) when untouched
        LONG number;         // Format and the flag, as read back
        const char16_t* key; // the map key, as read back
    };
    Case cases[] = {
        {Format, i2, S_OK, UINT(-1), 3, nullptr},
        {Format, I4(2), S_OK, UINT(-1), 2, nullptr},
        {Format, ui1, S_OK, UINT(-1), 5, nullptr},
        {Format, half, S_OK, UINT(-1), 2, nullptr}, // half to even
        {Format, Text(u" 4 "), S_OK, UINT(-1), 4, nullptr},
        {Format, empty, S_OK, UINT(-1), 0, nullptr},
        {Format, yes, S_OK, UINT(-1), 255, nullptr}, // VARIANT_TRUE as ULONG: all bits
        {Format, I4(-1), DISP_E_OVERFLOW, 0, 1, nullptr},
        {Format, Text(u"4294967296"), DISP_E_OVERFLOW, 0, 1, nullptr},
        {Format, Text(u"x"), DISP_E_TYPEMISMATCH, 0, 1, nullptr},
        {Format, null, DISP_E_TYPEMISMATCH, 0, 1, nullptr},
        {MapKey, I4(12), S_OK, UINT(-1), 0, u"12"},
        {MapKey, make(VT_I2, [](VARIANT& v) { v.iVal = -3; }), S_OK, UINT(-1), 0, u"-3"},
        {MapKey, threeHalves, S_OK, UINT(-1), 0, u"1.5"},
        {MapKey, empty, E_INVALIDARG, UINT(-1), 0, nullptr}, // the empty key, refused by put_Map
        {MapKey, null, DISP_E_TYPEMISMATCH, 1, 0, nullptr},  // rgvarg: value (named), key
        {FlagValue, I4(5), S_OK, UINT(-1), VARIANT_TRUE, nullptr},
        {FlagValue, ui1, S_OK, UINT(-1), VARIANT_TRUE, nullptr}, // non-zero is VARIANT_TRUE
        {FlagValue, quarter, S_OK, UINT(-1), VARIANT_TRUE, nullptr},
        {FlagValue, Text(u"True"), S_OK, UINT(-1), VARIANT_TRUE, nullptr},
        {FlagValue, Text(u"0"), S_OK, UINT(-1), VARIANT_FALSE, nullptr},
        {FlagValue, empty, S_OK, UINT(-1), VARIANT_FALSE, nullptr},
        {FlagValue, yes, S_OK, UINT(-1), VARIANT_TRUE, nullptr},
        {FlagValue, make(VT_I2, [](VARIANT& v) { v.iVal = 0; }), S_OK, UINT(-1), VARIANT_FALSE,
         nullptr},
        {FlagValue, Text(u"x"), DISP_E_TYPEMISMATCH, 0, VARIANT_FALSE, nullptr},
        {FlagBit, Text(u"x"), DISP_E_TYPEMISMATCH, 1, VARIANT_FALSE, nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target << ", vt " << c.arg.vt);
        ASSERT_EQ(obj->put_Format(1), S_OK);
        ASSERT_EQ(obj->Clear(), S_OK);
        ASSERT_EQ(obj->put_Flag(2, VARIANT_FALSE), S_OK);
        Call call;
        switch (c.target) {
        case Format:
            Invoke(call, d, u"Format", DISPATCH_PROPERTYPUT, {c.arg});
            break;
        case MapKey:
            Invoke(call, d, u"Map", DISPATCH_PROPERTYPUT, {c.arg, I4(1)});
            break;
        case FlagValue:
            Invoke(call, d, u"Flag", DISPATCH_PROPERTYPUT, {I4(2), c.arg});
            break;
        case FlagBit:
            Invoke(call, d, u"Flag", DISPATCH_PROPERTYPUT, {c.arg, yes});
            break;
        }
        EXPECT_EQ(call.hr, c.hr);
        EXPECT_EQ(call.argErr, c.argErr);
        if (c.target == Format) {
            ULONG format = 0;
            ASSERT_EQ(obj->get_Format(&format), S_OK);
            EXPECT_EQ(LONG(format), c.number);
        } else if (c.target == MapKey && c.key) {
            BSTR key = nullptr;
            ASSERT_EQ(obj->MapGetKey(0, &key), S_OK);
            EXPECT_EQ(Wide(key), c.key);
            SysFreeString(key);
        } else if (c.target == FlagValue) {
            VARIANT_BOOL set = 1;
            ASSERT_EQ(obj->get_Flag(2, &set), S_OK);
            EXPECT_EQ(set, VARIANT_BOOL(c.number));
        }
    }
}

// Script hosts that cannot tell a property from a method send both flags; a property with
// arguments is read like a call. A null result variant still runs the member and frees what
// it returned (the lock count shows a sub-object left behind).
TEST_F(Host, PropertyGetsWithArgumentsAnswerEitherFlagAndANullResult) {
    Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
    ASSERT_EQ(Put(d.get(), u"Map", {Text(u"k"), Text(u"abc")}), S_OK);
    for (WORD flags : {WORD(DISPATCH_PROPERTYGET), WORD(DISPATCH_METHOD | DISPATCH_PROPERTYGET)}) {
        Call call;
        Invoke(call, d.get(), u"Map", flags, {Text(u"k")});
        ASSERT_EQ(call.hr, S_OK) << flags;
        ASSERT_EQ(call.result.v.vt, VT_DISPATCH);
        Var text;
        ASSERT_EQ(Get(call.result.v.pdispVal, u"Value", {}, &text.v), S_OK);
        EXPECT_EQ(Wide(text.v.bstrVal), u"abc");
    }
    Call method;
    Invoke(method, d.get(), u"IsEqual", DISPATCH_METHOD, {I4(1)});
    EXPECT_EQ(method.hr, S_OK);
    EXPECT_EQ(method.result.v.vt, VT_BOOL);

    VARIANT key = Text(u"k");
    DISPPARAMS dp = {&key, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(IdOf(d.get(), u"Map"), IID_NULL, 0, DISPATCH_PROPERTYGET, &dp, nullptr,
                        nullptr, nullptr),
              S_OK);
    VariantClear(&key);
    VARIANT index = I4(0);
    dp = {&index, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(IdOf(d.get(), u"MapGetKey"), IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr,
                        nullptr, nullptr),
              S_OK);
    VARIANT two = I4(2);
    dp = {&two, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(IdOf(d.get(), u"List"), IID_NULL, 0, DISPATCH_PROPERTYGET, &dp, nullptr,
                        nullptr, nullptr),
              S_OK);
    Var size;
    ASSERT_EQ(Get(d.get(), u"Size", {}, &size.v), S_OK);
    EXPECT_EQ(size.v.ulVal, 3u) << "List(2) grew the list";
}

TEST_F(Host, InvokeReportsThePlatformsErrors) {
    ZQ_STAND_IN_DISPATCH_ONLY();
    Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    Var r;
    UINT argErr = 99;
    EXPECT_EQ(d->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &none, &r.v, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(d->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND)
        << "Size has no put";
    EXPECT_EQ(d->Invoke(1, IID_IZqData, 0, DISPATCH_PROPERTYGET, &none, &r.v, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);

    struct Case {
        const char16_t* name;
        WORD flags;
        std::vector<VARIANT> args; // natural order
        HRESULT hr;
        UINT argErr; // UINT(-1): untouched
    };
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    VARIANT real;
    VariantInit(&real);
    real.vt = VT_R8;
    real.dblVal = 1e20;
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 15; // no variant type
    Case cases[] = {
        {u"Map", DISPATCH_PROPERTYGET, {}, DISP_E_BADPARAMCOUNT, UINT(-1)},
        {u"Clear", DISPATCH_METHOD, {I4(1)}, DISP_E_BADPARAMCOUNT, UINT(-1)},
        {u"MapInsert", DISPATCH_METHOD, {Text(u"x"), Text(u"k"), I4(1)}, DISP_E_TYPEMISMATCH, 2},
        {u"MapInsert", DISPATCH_METHOD, {I4(0), missing, I4(1)}, DISP_E_PARAMNOTOPTIONAL, 1},
        {u"Format", DISPATCH_PROPERTYPUT, {I4(-1)}, DISP_E_OVERFLOW, 0},
        {u"Format", DISPATCH_PROPERTYPUT, {real}, DISP_E_OVERFLOW, 0},
        {u"Format", DISPATCH_PROPERTYPUT, {bad}, DISP_E_BADVARTYPE, 0},
        {u"Type", DISPATCH_PROPERTYPUT, {I4(0)}, E_INVALIDARG, UINT(-1)}, // the member's own
        {u"MapErase", DISPATCH_METHOD, {Text(u"nosuch")}, E_INVALIDARG, UINT(-1)},
        // Native members go only as far as variants carry their parameters.
        {u"CppSetText", DISPATCH_METHOD, {Text(u"abc")}, DISP_E_TYPEMISMATCH, 0},
        {u"CppGetBuffer", DISPATCH_METHOD, {I4(0), I4(0)}, DISP_E_TYPEMISMATCH, 1},
        {u"CppIsMapKeyExist", DISPATCH_METHOD, {Text(u"k")}, DISP_E_TYPEMISMATCH, 0},
    };
    for (Case& k : cases) {
        std::vector<VARIANT> rev(k.args.rbegin(), k.args.rend());
        DISPID put = DISPID_PROPERTYPUT;
        bool is_put = k.flags & DISPATCH_PROPERTYPUT;
        DISPPARAMS dp = {rev.data(), is_put ? &put : nullptr, UINT(rev.size()), is_put ? 1u : 0u};
        argErr = UINT(-1);
        Var result;
        EXPECT_EQ(d->Invoke(IdOf(d.get(), k.name), IID_NULL, 0, k.flags, &dp, &result.v, nullptr,
                            &argErr),
                  k.hr)
            << std::string(k.name, k.name + std::char_traits<char16_t>::length(k.name));
        EXPECT_EQ(argErr, k.argErr);
        for (VARIANT& v : rev) VariantClear(&v);
    }

    // A put names its value DISPID_PROPERTYPUT; other named arguments must name parameters.
    VARIANT one = I4(1);
    DISPPARAMS unnamed = {&one, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(30, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr),
              DISP_E_PARAMNOTFOUND);
    DISPID wrong = 7;
    DISPPARAMS badName = {&one, &wrong, 1, 1};
    argErr = UINT(-1);
    EXPECT_EQ(d->Invoke(23, IID_NULL, 0, DISPATCH_METHOD, &badName, nullptr, nullptr, &argErr),
              DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(argErr, 0u);
}

TEST_F(Host, NativeMembersTakeReferencesByName) {
    Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
    BYTE bytes[] = {'4', '2'};
    ASSERT_EQ(Get(d.get(), u"CppSetBuffer", {Of(VT_BYREF | VT_UI1, bytes), I4(2)}), S_OK);
    EXPECT_EQ(Get(d.get(), u"CppIsEqualBuffer", {Of(VT_BYREF | VT_UI1, bytes), I4(2)}), S_OK);
#if !defined(_WIN32) // the platform's own Invoke turns every success into S_OK
    BYTE other[] = {'4', '3'};
    // S_FALSE, the member's "no", comes back as it is.
    EXPECT_EQ(Get(d.get(), u"CppIsEqualBuffer", {Of(VT_BYREF | VT_UI1, other), I4(2)}), S_FALSE);
#endif

    ASSERT_EQ(Put(d.get(), u"Format", {I4(3)}), S_OK);
    Ref<IZqSelfCoding> coding;
    ASSERT_EQ(d->QueryInterface(IID_IZqSelfCoding, coding.put_void()), S_OK);
    BYTE json[] = {'[', '1', ']', ' '};
    ULONG used = 0;
    EXPECT_EQ(Get(coding.get(), u"Decode",
                  {Of(VT_BYREF | VT_UI1, json), I4(4), Of(VT_BYREF | VT_UI4, &used)}),
              S_OK);
    EXPECT_EQ(used, 3u);
}

TEST_F(Host, EveryMemberIsReachedByNameAsFarAsVariantsCarryItsParameters) {
    Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
    VARIANT yes;
    VariantInit(&yes);
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    BSTR key = nullptr, text = nullptr;
    ULONGLONG n = 0;
    BYTE byte = 'q';
    BYTE buf[16] = {};
    ULONG size = sizeof buf;
    BYTE json[] = {'7'};
    ULONG json_size = 1;
    constexpr WORD get = DISPATCH_METHOD | DISPATCH_PROPERTYGET, put = DISPATCH_PROPERTYPUT,
                   putref = DISPATCH_PROPERTYPUTREF, call = DISPATCH_METHOD;
    struct Row {
        const char16_t* name;
        WORD flags;
        std::vector<VARIANT> args;
        HRESULT hr;
    };
    // One row per member of IZqData in slot order, each after the one before on one object.
    Row rows[] = {
        {u"Value", get, {}, S_OK},
        {u"Value", put, {I4(5)}, S_OK},
        {u"Value", putref, {Text(u"t")}, S_OK},
        {u"Type", get, {}, S_OK},
        {u"Type", put, {I4(4)}, S_OK},
        {u"Size", get, {}, S_OK},
        {u"IsEqual", call, {I4(1)}, S_OK},
        {u"Clear", call, {}, S_OK},
        {u"Map", get, {Text(u"a")}, S_OK},
        {u"Map", put, {Text(u"a"), I4(1)}, S_OK},
        {u"Map", putref, {Text(u"b"), I4(2)}, S_OK},
        {u"MapInsert", call, {I4(0), Text(u"c"), I4(3)}, S_OK},
        {u"MapErase", call, {Text(u"b")}, S_OK},
        {u"MapGetKey", call, {I4(0)}, S_OK},
        {u"MapGetItem", call, {I4(0), Of(VT_BYREF | VT_BSTR, &key)}, S_OK},
        {u"MapIsKeyExist", call, {Text(u"a")}, S_OK},
        {u"List", get, {I4(1)}, S_OK},
        {u"List", put, {I4(1), I4(1)}, S_OK},
        {u"List", putref, {I4(0), I4(2)}, S_OK},
        {u"ListItemType", get, {}, S_OK},
        {u"ListItemType", put, {I4(0)}, S_OK},
        {u"ListItemType", putref, {I4(0)}, S_OK},
        {u"ListInsert", call, {I4(0), I4(9)}, S_OK},
        {u"ListErase", call, {I4(0)}, S_OK},
        {u"Format", get, {}, S_OK},
        {u"Format", put, {I4(3)}, S_OK},
        {u"Flag", get, {I4(1)}, S_OK},
        {u"Flag", put, {I4(1), yes}, S_OK},
        {u"CppGetInt", call, {Of(VT_BYREF | VT_UI8, &n)}, E_UNEXPECTED}, // a list
        {u"CppSetInt", call, {I4(7)}, S_OK},
        {u"CppGetBuffer", call, {I4(0), I4(0)}, DISP_E_TYPEMISMATCH},
        {u"CppSetBuffer", call, {Of(VT_BYREF | VT_UI1, &byte), I4(1)}, S_OK},
        {u"CppGetText", call, {Of(VT_BYREF | VT_BSTR, &text)}, S_OK},
        {u"CppSetText", call, {Text(u"x")}, DISP_E_TYPEMISMATCH},
        {u"CppIsEqualBuffer", call, {Of(VT_BYREF | VT_UI1, &byte), I4(1)}, S_OK},
        {u"CppIsEqualText", call, {Text(u"q")}, DISP_E_TYPEMISMATCH},
        {u"CppGetMapItem", call, {Text(u"k")}, DISP_E_TYPEMISMATCH},
        {u"CppSetMapItem", call, {Text(u"k"), I4(1)}, DISP_E_TYPEMISMATCH},
        {u"CppIsMapKeyExist", call, {Text(u"k")}, DISP_E_TYPEMISMATCH},
        {u"CppEncode", call, {Of(VT_BYREF | VT_UI1, buf), Of(VT_BYREF | VT_UI4, &size)}, S_OK},
        {u"CppDecode",
         call,
         {Of(VT_BYREF | VT_UI1, json), Of(VT_BYREF | VT_UI4, &json_size)},
         S_OK},
    };
    for (Row& r : rows) {
        std::vector<VARIANT> rev(r.args.rbegin(), r.args.rend());
        DISPID named = DISPID_PROPERTYPUT;
        bool is_put = r.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
        DISPPARAMS dp = {rev.data(), is_put ? &named : nullptr, UINT(rev.size()), is_put ? 1u : 0u};
        Var result;
        HRESULT hr = d->Invoke(IdOf(d.get(), r.name), IID_NULL, 0, r.flags, &dp, &result.v, nullptr,
                               nullptr);
#if defined(_WIN32) // the platform's own Invoke reports failures in its own terms
        hr = SUCCEEDED(hr) ? hr : r.hr;
#endif
        EXPECT_EQ(hr, r.hr) << std::string(r.name,
                                           r.name + std::char_traits<char16_t>::length(r.name))
                            << " " << r.flags;
        for (VARIANT& v : rev)
            if (!(v.vt & VT_BYREF)) VariantClear(&v);
    }
    EXPECT_EQ(Wide(key), u"c");
    EXPECT_EQ(Wide(text), u"q");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), "\"q\"");
    EXPECT_EQ(json_size, 1u);
    SysFreeString(key);
    SysFreeString(text);
    Var value;
    ASSERT_EQ(Get(d.get(), u"Value", {}, &value.v), S_OK);
    EXPECT_EQ(value.v.vt, VT_UI8) << "decoded from JSON";
    EXPECT_EQ(value.v.ullVal, 7u);
}

TEST_F(Host, TypeInformationListsTheMembers) {
    ZQ_STAND_IN_DISPATCH_ONLY();
    Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
    Ref<ITypeInfo> ti;
    EXPECT_EQ(d->GetTypeInfo(1, 0, ti.put_typed()), DISP_E_BADINDEX);
    ASSERT_EQ(d->GetTypeInfo(0, 0, ti.put_typed()), S_OK);

    TYPEATTR* attr = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IZqData));
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_EQ(attr->cFuncs, 41);
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                                    TYPEFLAG_FDISPATCHABLE);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    ti->ReleaseTypeAttr(attr);

    FUNCDESC* fd = nullptr;
    ASSERT_EQ(ti->GetFuncDesc(14, &fd), S_OK); // MapGetItem
    EXPECT_EQ(fd->memid, 14);
    EXPECT_EQ(fd->invkind, INVOKE_FUNC);
    EXPECT_EQ(fd->cParams, 3);
    EXPECT_EQ(fd->oVft, SHORT(21 * sizeof(void*)));
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
    EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_UI4);
    EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.vt, VT_PTR);
    EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_BSTR);
    EXPECT_EQ(fd->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT);
    EXPECT_EQ(fd->lprgelemdescParam[2].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    ti->ReleaseFuncDesc(fd);
    EXPECT_EQ(ti->GetFuncDesc(41, &fd), TYPE_E_ELEMENTNOTFOUND);

    BSTR names[4] = {};
    UINT count = 0;
    ASSERT_EQ(ti->GetNames(14, names, 4, &count), S_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(Wide(names[0]), u"MapGetItem");
    EXPECT_EQ(Wide(names[3]), u"pVal");
    for (BSTR b : names) SysFreeString(b);

    BSTR name = nullptr, help = nullptr;
    ASSERT_EQ(ti->GetDocumentation(31, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Wide(name), u"Flag");
    EXPECT_EQ(Wide(help), u"属性 EncodeFlag");
    SysFreeString(name);
    SysFreeString(help);
    ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Wide(help), u"IZqData 接口");
    SysFreeString(help);

    LPOLESTR lookup[] = {Name(u"cppencode")};
    MEMBERID id = 0;
    EXPECT_EQ(ti->GetIDsOfNames(lookup, 1, &id), S_OK);
    EXPECT_EQ(id, 140);
}

TEST_F(Host, TheLibraryDescribesTheClassTheInterfacesAndTheEnumerations) {
    ZQ_STAND_IN_DISPATCH_ONLY();
    Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
    Ref<ITypeInfo> ti;
    ASSERT_EQ(d->GetTypeInfo(0, 0, ti.put_typed()), S_OK);
    Ref<ITypeLib> lib;
    UINT index = 99;
    ASSERT_EQ(ti->GetContainingTypeLib(reinterpret_cast<ITypeLib**>(lib.put_void()), &index), S_OK);
    EXPECT_EQ(index, 1u);

    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_zq_dataLib));
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(attr);

    ASSERT_EQ(lib->GetTypeInfoCount(), 6u);
    struct Entry {
        const char16_t* name;
        const char16_t* help; // null: none
        TYPEKIND kind;
    };
    const Entry entries[] = {
        {u"ZqData", u"ZqData Class", TKIND_COCLASS},
        {u"IZqData", u"IZqData 接口", TKIND_INTERFACE},
        {u"IZqSelfCoding",
         u"IZqEncodable. It means object can encode & decode itself to default format text.",
         TKIND_INTERFACE},
        {u"ZQDATA_TYPE", nullptr, TKIND_ENUM},
        {u"ZQDATA_FORMAT", nullptr, TKIND_ENUM},
        {u"ZQDATA_FLAG", nullptr, TKIND_ENUM},
    };
    for (UINT i = 0; i < 6; ++i) {
        BSTR name = nullptr, help = nullptr;
        ASSERT_EQ(lib->GetDocumentation(INT(i), &name, &help, nullptr, nullptr), S_OK);
        EXPECT_EQ(Wide(name), entries[i].name);
        if (entries[i].help)
            EXPECT_EQ(Wide(help), entries[i].help);
        else
            EXPECT_EQ(help, nullptr);
        TYPEKIND kind;
        EXPECT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, entries[i].kind);
        SysFreeString(name);
        SysFreeString(help);
    }
    BSTR name = nullptr, help = nullptr;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Wide(name), u"zq_dataLib");
    EXPECT_EQ(Wide(help), u"zq_data 1.0 类型库");
    SysFreeString(name);
    SysFreeString(help);

    // The coclass implements both interfaces, IZqData by default.
    Ref<ITypeInfo> coclass;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_ZqData, coclass.put_typed()), S_OK);
    INT flags = 0;
    HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &ref), S_OK);
    Ref<ITypeInfo> second;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, second.put_typed()), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(second->GetTypeAttr(&ta), S_OK);
    EXPECT_TRUE(IsEqualGUID(ta->guid, IID_IZqSelfCoding));
    second->ReleaseTypeAttr(ta);

    // An enumeration's constants and their values.
    Ref<ITypeInfo> flagsEnum;
    ASSERT_EQ(lib->GetTypeInfo(5, flagsEnum.put_typed()), S_OK);
    ASSERT_EQ(flagsEnum->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_ENUM);
    EXPECT_EQ(ta->cVars, 6);
    flagsEnum->ReleaseTypeAttr(ta);
    VARDESC* vd = nullptr;
    ASSERT_EQ(flagsEnum->GetVarDesc(5, &vd), S_OK);
    EXPECT_EQ(vd->varkind, VAR_CONST);
    EXPECT_EQ(vd->lpvarValue->vt, VT_I4);
    EXPECT_EQ(vd->lpvarValue->lVal, -1);
    BSTR names[1] = {};
    UINT count = 0;
    ASSERT_EQ(flagsEnum->GetNames(vd->memid, names, 1, &count), S_OK);
    EXPECT_EQ(Wide(names[0]), u"ZQDATA_FLAG_ALL");
    SysFreeString(names[0]);
    flagsEnum->ReleaseVarDesc(vd);

    // Names across the library, in any letter case.
    char16_t buf[] = u"zqdata_xml_trim";
    BOOL found = FALSE;
    ASSERT_EQ(lib->IsName(reinterpret_cast<LPOLESTR>(buf), 0, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(std::u16string(buf), u"ZQDATA_XML_TRIM");
    ITypeInfo* holders[2] = {};
    MEMBERID ids[2] = {};
    USHORT n = 2;
    char16_t format[] = u"format";
    ASSERT_EQ(lib->FindName(reinterpret_cast<LPOLESTR>(format), 0, holders, ids, &n), S_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(ids[0], 30);
    holders[0]->Release();
}

// ---- where the module lives ----

TEST(Path, AModuleInADeepFolderServesCallsByName) {
#if defined(_WIN32)
    GTEST_SKIP() << "the folders and the copy would need extended-length paths on Windows";
#endif
    std::string dir = testing::TempDir() + "zq_deep";
    while (dir.size() < 320) dir += "/a_folder_of_forty_characters_in_length_";
    std::string made;
    for (size_t at = 0; (at = dir.find('/', at + 1)) != std::string::npos || made != dir;) {
        made = at == std::string::npos ? dir : dir.substr(0, at);
        mkdir(made.c_str(), 0700);
        if (at == std::string::npos) break;
    }
    std::string path = dir + "/zq_data.so";
    ASSERT_GT(path.size(), 300u);
    {
        std::ifstream in(ModulePath(), std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
    }
    Module deep(path);
    ASSERT_TRUE(deep.Loaded()) << dlerror();
    {
        Ref<IClassFactory> cf(deep.Factory());
        Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
        EXPECT_EQ(Put(d.get(), u"Map", {Text(u"k"), I4(1)}), S_OK);
        Var size;
        EXPECT_EQ(Get(d.get(), u"Size", {}, &size.v), S_OK);
        EXPECT_EQ(size.v.ulVal, 1u);
        Ref<ITypeInfo> ti;
        EXPECT_EQ(d->GetTypeInfo(0, 0, ti.put_typed()), S_OK);
    }
    EXPECT_EQ(deep.CanUnloadNow(), S_OK);
    std::remove(path.c_str());
}

// ---- resources ----

TEST(Resources, TheRegistryScriptsAreInTheModuleFile) {
    std::ifstream in(ModulePath(), std::ios::binary);
    std::string module((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* script : {"zq_data.rgs", "ZqData.rgs"}) {
        std::ifstream src(std::string(ZQ_SERVER_SOURCE_DIR) + "/" + script, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(src)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty()) << script;
        EXPECT_NE(module.find(text), std::string::npos) << script;
    }
}
