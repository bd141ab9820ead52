// The compiled-in type library against the interface header, and the module's registry
// scripts as the module gives them.
#include <gtest/gtest.h>

#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "server/table_type_info.h"
#include "server/zq_data_idl.h"
#include "server/zq_data_module.h"
#include "server/zq_data_typelib.h"

namespace {

std::string Expected(const ZqFuncInfo& f) {
    bool property = f.invkind != INVOKE_FUNC;
    if (!property) return std::string("方法") + f.name;
    return std::string("属性 ") + (std::string(f.name) == "Flag" ? "EncodeFlag" : f.name);
}

} // namespace

TEST(TypeLib, EveryRowSitsAtItsMembersSlotInTheHeader) {
#if defined(__x86_64__) || defined(__i386__)
    for (const ZqInterfaceInfo* itf : zq_typelib::Interfaces) {
        const ZqMemberBinding* b = ZqBindingsOf(*itf);
        ASSERT_NE(b, nullptr) << itf->name;
        for (WORD i = 0; i < itf->cFuncs; ++i) {
            EXPECT_EQ(b[i].slot(), size_t(itf->funcs[i].slot)) << itf->name << "::" << b[i].cppName;
            EXPECT_EQ(itf->funcs[i].slot, 7 + i) << "rows in slot order";
        }
    }
#else
    GTEST_SKIP() << "member pointers of this ABI are not read here";
#endif
}

TEST(TypeLib, MembersIdentifiersHelpStringsAndParameterNamesHoldTheirRules) {
    EXPECT_EQ(zq_typelib::IZqDataInfo.cFuncs, 41);
    EXPECT_EQ(zq_typelib::IZqSelfCodingInfo.cFuncs, 3);
    for (const ZqInterfaceInfo* itf : zq_typelib::Interfaces) {
        std::set<std::pair<MEMBERID, int>> seen;
        for (WORD i = 0; i < itf->cFuncs; ++i) {
            const ZqFuncInfo& f = itf->funcs[i];
            EXPECT_TRUE(seen.insert({f.memid, f.invkind}).second) << f.name;
            EXPECT_EQ(f.help, Expected(f)) << f.name;
            for (SHORT p = 0; p < f.cParams; ++p) {
                bool put_value = f.invkind != INVOKE_FUNC && f.invkind != INVOKE_PROPERTYGET &&
                                 p == f.cParams - 1;
                EXPECT_EQ(f.params[p].name == nullptr, put_value) << f.name << " parameter " << p;
                if (f.params[p].flags & PARAMFLAG_FRETVAL) {
                    EXPECT_EQ(p, f.cParams - 1) << "a result comes last: " << f.name;
                }
            }
        }
    }
    EXPECT_EQ(ZqTypeLib.lcid, 0x409u);
    EXPECT_STREQ(ZqTypeLib.help, "zq_data 1.0 类型库");
    EXPECT_EQ(ZqTypeLib.coclass->impls[0].implTypeFlags, IMPLTYPEFLAG_FDEFAULT);
    EXPECT_EQ(ZqInterfaceInfoOf(IID_IZqSelfCoding), &zq_typelib::IZqSelfCodingInfo);
    EXPECT_EQ(ZqInterfaceInfoOf(IID_IDispatch), nullptr);
    ASSERT_EQ(ZqTypeLib.cEnums, 3);
    EXPECT_EQ(ZqTypeLib.enums[2].values[5].value, -1) << "ZQDATA_FLAG_ALL";
}

TEST(Registry, ScriptsNameTheModulesPathAndAppId) {
    std::string script;
    ASSERT_EQ(g_zqModule.GetRegistryScript(102, script), S_OK);
    EXPECT_EQ(script.find("%MODULE%"), std::string::npos);
    EXPECT_NE(script.find("val AppID = s '{E1D56DDF-05D6-437E-B3B2-988B03840E8D}'"),
              std::string::npos);
    EXPECT_NE(script.find("InprocServer32 = s '/"), std::string::npos) << script;
    EXPECT_NE(script.find("server_typelib_test'"), std::string::npos) << "this program's path";
    ASSERT_EQ(g_zqModule.GetRegistryScript(101, script), S_OK);
    EXPECT_NE(script.find("'zq_data.DLL'"), std::string::npos);
    EXPECT_EQ(g_zqModule.GetRegistryScript(1, script), E_INVALIDARG);
}

namespace {

// An IZqSelfCoding of a host's own whose members raise exceptions.
struct Throwing : IZqSelfCoding {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Encode(SAFEARRAY**) override { throw std::runtime_error("boom"); }
    HRESULT STDMETHODCALLTYPE Decode(BYTE*, ULONG, ULONG*) override { throw std::bad_alloc(); }
    HRESULT STDMETHODCALLTYPE Decode2(SAFEARRAY*, ULONG* used) override {
        *used = 77;
        return E_ACCESSDENIED;
    }
};

} // namespace

TEST(TypeLib, InvokeReportsAMembersExceptionAndPassesItsFailure) {
    ITypeInfo* ti = nullptr;
    ASSERT_EQ(ZqCreateTableTypeInfo(zq_typelib::IZqSelfCodingInfo, &ti), S_OK);
    Throwing probe;
    SAFEARRAY* out = nullptr;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BYREF | VT_ARRAY | VT_UI1;
    arg.pparray = &out;
    DISPPARAMS dp = {&arg, nullptr, 1, 0};
    EXCEPINFO ei = {};
    EXPECT_EQ(ti->Invoke(static_cast<IZqSelfCoding*>(&probe), 1, DISPATCH_METHOD, &dp, nullptr, &ei,
                         nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(ei.scode, E_FAIL);
    EXPECT_EQ(std::u16string(ei.bstrDescription, SysStringLen(ei.bstrDescription)), u"boom");
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);

    BYTE bytes[1] = {};
    ULONG used = 0;
    VARIANT args[3];
    for (VARIANT& a : args) VariantInit(&a);
    args[2].vt = VT_BYREF | VT_UI1;
    args[2].pbVal = bytes;
    args[1].vt = VT_I4;
    args[1].lVal = 1;
    args[0].vt = VT_BYREF | VT_UI4;
    args[0].pulVal = &used;
    DISPPARAMS three = {args, nullptr, 3, 0};
    ei = {};
    EXPECT_EQ(ti->Invoke(static_cast<IZqSelfCoding*>(&probe), 2, DISPATCH_METHOD, &three, nullptr,
                         &ei, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(ei.scode, E_OUTOFMEMORY);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);

    // A failure the member returns is Invoke's result, with no exception information.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 1);
    args[1].vt = VT_ARRAY | VT_UI1;
    args[1].parray = array;
    DISPPARAMS two = {args, nullptr, 2, 0};
    ei = {};
    EXPECT_EQ(ti->Invoke(static_cast<IZqSelfCoding*>(&probe), 3, DISPATCH_METHOD, &two, nullptr,
                         &ei, nullptr),
              E_ACCESSDENIED);
    EXPECT_EQ(used, 77u);
    EXPECT_EQ(ei.bstrDescription, nullptr);
    SafeArrayDestroy(array);
    ti->Release();
}

TEST(TypeLib, TheIdlWrittenFromTheTableStatesEveryKindOfMember) {
    std::string idl = ZqTypeLibIdl();
    for (const char* line : {
             "    [propput, id(31), helpstring(\"属性 EncodeFlag\")] HRESULT Flag([in] ULONG "
             "ulFlag, "
             "[in] VARIANT_BOOL newVal);\n",
             "    [id(14), helpstring(\"方法MapGetItem\")] HRESULT MapGetItem([in] ULONG ulIndex, "
             "[out] BSTR* pbstrKey, [out, retval] VARIANT* pVal);\n",
             "    [id(110), helpstring(\"方法CppGetBuffer\")] HRESULT CppGetBuffer([out] BYTE** "
             "ppBufPtr, [out] ULONG* pulBufSize);\n",
             "    [id(113), helpstring(\"方法CppSetText\")] HRESULT CppSetText([in, string] const "
             "OLECHAR* pText);\n",
             "    [id(1), helpstring(\"方法Encode\")] HRESULT Encode([out] SAFEARRAY(BYTE)* "
             "byteData);\n",
             "interface IZqSelfCoding : IDispatch {\n",
             "    uuid(DD8C87C4-B681-4D5C-9EC3-ACB13124C6FB),\n    version(1.0),\n",
             "        ZQDATA_FLAG_ALL = -1\n",
             "        [default] interface IZqData;\n        interface IZqSelfCoding;\n",
         })
        EXPECT_NE(idl.find(line), std::string::npos) << line;
}
