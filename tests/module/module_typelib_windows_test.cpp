// The type library embedded in zq_data.dll as the platform reads it, and IZqSelfCoding called
// by name through the platform's own dispatch: Windows only, run under Wine.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host_support.h"

using namespace zq::host;

namespace {

std::wstring ModuleFile() {
    const std::string narrow = ModulePath();
    std::wstring path(32768, L'\0');
    DWORD n = GetFullPathNameW(std::wstring(narrow.begin(), narrow.end()).c_str(),
                               DWORD(path.size()), path.data(), nullptr);
    path.resize(n);
    return path;
}

std::wstring Str(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// A help string as the library holds it. The library's strings are 8-bit text, which the
// platform decodes in its ANSI code page: the help strings were written as UTF-8, and read
// back as such only where that code page is UTF-8. Elsewhere the bytes still come back
// unchanged through the same code page.
std::string Help(BSTR b) {
    std::string out(SysStringLen(b) * 3 + 1, '\0');
    int n = WideCharToMultiByte(CP_ACP, 0, b, int(SysStringLen(b)), out.data(), int(out.size()),
                                nullptr, nullptr);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

// The name, help string and kind of every type description.
struct TypeRow {
    std::string help; // UTF-8
    TYPEKIND kind;
    WORD flags;
};

class TypeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadTypeLibEx(ModuleFile().c_str(), REGKIND_NONE, &lib), S_OK);
    }
    void TearDown() override {
        if (lib) lib->Release();
    }
    ITypeLib* lib = nullptr;
};

} // namespace

TEST_F(TypeLibrary, LibraryAttributes) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_zq_dataLib));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
    lib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, help = nullptr;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Str(name), L"zq_dataLib");
    EXPECT_EQ(Help(help), "zq_data 1.0 \xE7\xB1\xBB\xE5\x9E\x8B\xE5\xBA\x93"); // 类型库
    SysFreeString(name);
    SysFreeString(help);
}

TEST_F(TypeLibrary, SixTypeDescriptions) {
    const std::map<std::wstring, TypeRow> expected = {
        {L"ZqData", {"ZqData Class", TKIND_COCLASS, TYPEFLAG_FCANCREATE}},
        {L"IZqData",
         {"IZqData \xE6\x8E\xA5\xE5\x8F\xA3", TKIND_DISPATCH, // 接口
          TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE}},
        {L"IZqSelfCoding",
         {"IZqEncodable. It means object can encode & decode itself to default format text.",
          TKIND_DISPATCH, TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE}},
        {L"ZQDATA_TYPE", {"", TKIND_ENUM, 0}},
        {L"ZQDATA_FORMAT", {"", TKIND_ENUM, 0}},
        {L"ZQDATA_FLAG", {"", TKIND_ENUM, 0}},
    };
    ASSERT_EQ(lib->GetTypeInfoCount(), expected.size());
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        BSTR name = nullptr, help = nullptr;
        ASSERT_EQ(lib->GetDocumentation(INT(i), &name, &help, nullptr, nullptr), S_OK);
        auto row = expected.find(Str(name));
        ASSERT_NE(row, expected.end()) << i;
        EXPECT_EQ(Help(help), row->second.help);
        ITypeInfo* ti = nullptr;
        ASSERT_EQ(lib->GetTypeInfo(i, &ti), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, row->second.kind) << i;
        EXPECT_EQ(attr->wTypeFlags & row->second.flags, row->second.flags) << i;
        ti->ReleaseTypeAttr(attr);
        ti->Release();
        SysFreeString(name);
        SysFreeString(help);
    }
}

TEST_F(TypeLibrary, EnumerationValuesAndMemberHelpStrings) {
    ITypeInfo* ti = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IZqData, &ti), S_OK);
    struct {
        MEMBERID id;
        const wchar_t* name;
        const char* help; // UTF-8: 属性 is a property, 方法 a method
    } members[] = {
        {1, L"Value", "\xE5\xB1\x9E\xE6\x80\xA7 Value"},
        {31, L"Flag", "\xE5\xB1\x9E\xE6\x80\xA7 EncodeFlag"},
        {5, L"IsEqual",
         "\xE6\x96\xB9\xE6\xB3\x95"
         "IsEqual"},
        {100, L"CppGetInt",
         "\xE6\x96\xB9\xE6\xB3\x95"
         "CppGetInt"},
        {141, L"CppDecode",
         "\xE6\x96\xB9\xE6\xB3\x95"
         "CppDecode"},
    };
    for (auto& m : members) {
        BSTR name = nullptr, help = nullptr;
        ASSERT_EQ(ti->GetDocumentation(m.id, &name, &help, nullptr, nullptr), S_OK) << m.id;
        EXPECT_EQ(Str(name), m.name);
        EXPECT_EQ(Help(help), m.help);
        SysFreeString(name);
        SysFreeString(help);
    }
    ti->Release();

    // ZQDATA_FLAG: its values, the last one all bits.
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        BSTR name = nullptr;
        ASSERT_EQ(lib->GetDocumentation(INT(i), &name, nullptr, nullptr, nullptr), S_OK);
        bool flags = Str(name) == L"ZQDATA_FLAG";
        SysFreeString(name);
        if (!flags) continue;
        ASSERT_EQ(lib->GetTypeInfo(i, &ti), S_OK);
        const LONG values[] = {1, 2, 4096, 16777216, 33554432, -1};
        for (UINT v = 0; v < 6; ++v) {
            VARDESC* vd = nullptr;
            ASSERT_EQ(ti->GetVarDesc(v, &vd), S_OK);
            Var value;
            ASSERT_EQ(VariantChangeType(&value.v, vd->lpvarValue, 0, VT_I4), S_OK);
            EXPECT_EQ(value.v.lVal, values[v]) << v;
            ti->ReleaseVarDesc(vd);
        }
        ti->Release();
    }
}

TEST(SelfCodingByName, EncodeAndDecode2ThroughThePlatformsDispatch) {
    Module m(ModulePath());
    ASSERT_TRUE(m.Loaded());
    {
        Ref<IClassFactory> cf(m.Factory());
        Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
        ASSERT_EQ(Put(d.get(), u"Map", {Text(u"name"), Text(u"abc")}), S_OK);
        ASSERT_EQ(Put(d.get(), u"Format", {I4(3)}), S_OK);
        Ref<IDispatch> coding;
        ASSERT_EQ(d->QueryInterface(IID_IZqSelfCoding, coding.put_void()), S_OK);
        // The coding interface names its own members; IZqData's are not among them.
        EXPECT_EQ(IdOf(coding.get(), u"Encode"), 1);
        EXPECT_EQ(IdOf(coding.get(), u"Decode2"), 3);
        EXPECT_EQ(IdOf(coding.get(), u"Map"), DISPID_UNKNOWN);
        EXPECT_EQ(IdOf(d.get(), u"Encode"), DISPID_UNKNOWN);

        SAFEARRAY* bytes = nullptr;
        ASSERT_EQ(Get(coding.get(), u"Encode", {Of(VT_BYREF | VT_ARRAY | VT_UI1, &bytes)}), S_OK);
        ASSERT_NE(bytes, nullptr);
        void* data = nullptr;
        ASSERT_EQ(SafeArrayAccessData(bytes, &data), S_OK);
        EXPECT_EQ(std::string(static_cast<char*>(data), bytes->rgsabound[0].cElements),
                  R"({"name":"abc"})");
        SafeArrayUnaccessData(bytes);

        // Decode2 reads the array back into a fresh object, reporting the bytes used.
        Ref<IDispatch> other = NewObject<IDispatch>(cf.get(), IID_IDispatch);
        ASSERT_EQ(Put(other.get(), u"Format", {I4(3)}), S_OK);
        Ref<IDispatch> otherCoding;
        ASSERT_EQ(other->QueryInterface(IID_IZqSelfCoding, otherCoding.put_void()), S_OK);
        ULONG used = 0;
        VARIANT arr;
        VariantInit(&arr);
        arr.vt = VT_ARRAY | VT_UI1;
        arr.parray = bytes; // handed over: the call clears it
        ASSERT_EQ(Get(otherCoding.get(), u"Decode2", {arr, Of(VT_BYREF | VT_UI4, &used)}), S_OK);
        EXPECT_EQ(used, 14u);
        Var equal;
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_DISPATCH;
        self.pdispVal = d.get();
        d->AddRef();
        ASSERT_EQ(Get(other.get(), u"IsEqual", {self}, &equal.v), S_OK);
        EXPECT_EQ(equal.v.boolVal, VARIANT_TRUE);

        // A coding failure reaches a late-bound caller as the platform reports it, with the
        // codec's code as the thread's last error.
        Ref<IDispatch> empty = NewObject<IDispatch>(cf.get(), IID_IZqSelfCoding);
        SAFEARRAY* none = nullptr;
        Call c;
        Invoke(c, empty.get(), u"Encode", DISPATCH_METHOD,
               {Of(VT_BYREF | VT_ARRAY | VT_UI1, &none)});
        EXPECT_TRUE(FAILED(c.hr));
        EXPECT_EQ(GetLastError(), 25000001u);
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(m.CanUnloadNow(), S_OK);
}

TEST(LongPath, AModuleDeeperThanMaxPathServesCallsByName) {
    // The module's own path, however long, reaches the type library loader whole.
    std::wstring temp(MAX_PATH, L'\0');
    temp.resize(GetTempPathW(DWORD(temp.size()), temp.data()));
    std::wstring dir = L"\\\\?\\" + temp + L"zq_long";
    std::vector<std::wstring> made;
    while (dir.size() < 320) {
        CreateDirectoryW(dir.c_str(), nullptr);
        made.push_back(dir);
        dir += L"\\a_folder_of_forty_characters_in_length_";
    }
    CreateDirectoryW(dir.c_str(), nullptr);
    made.push_back(dir);
    const std::wstring path = dir + L"\\zq_data.dll";
    ASSERT_GT(path.size(), size_t(MAX_PATH) + 4);
    ASSERT_TRUE(CopyFileW((L"\\\\?\\" + ModuleFile()).c_str(), path.c_str(), FALSE));
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    {
        auto get = reinterpret_cast<Module::GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        ASSERT_NE(get, nullptr);
        Ref<IClassFactory> cf;
        ASSERT_EQ(get(CLSID_ZqData, IID_IClassFactory, cf.put_void()), S_OK);
        Ref<IDispatch> d = NewObject<IDispatch>(cf.get(), IID_IDispatch);
        EXPECT_EQ(Put(d.get(), u"Map", {Text(u"k"), I4(1)}), S_OK);
        Var size;
        EXPECT_EQ(Get(d.get(), u"Size", {}, &size.v), S_OK);
        EXPECT_EQ(size.v.ulVal, 1u);
    }
    FreeLibrary(module);
    DeleteFileW(path.c_str());
    for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(it->c_str());
}
