// The type library zq_dataLib 1.0 as data: the one description of the coclass, both dual
// interfaces and the enumerations, from which names are resolved and calls dispatched.
#pragma once

#include <cstddef>
#include <iterator>

#include "platform/platform.h"
#include "server/zq_data_ids.h"

// A parameter's type: vt behind `pointers` levels of VT_PTR; VT_SAFEARRAY carries its
// element type in `element`.
struct ZqParamType {
    unsigned char pointers;
    VARTYPE vt;
    VARTYPE element;
};

constexpr bool operator==(const ZqParamType& a, const ZqParamType& b) {
    return a.pointers == b.pointers && a.vt == b.vt && a.element == b.element;
}

// One parameter: its name (null: unnamed, as a put's value), type and PARAMFLAG_ flags.
struct ZqParamInfo {
    const char* name;
    ZqParamType type;
    USHORT flags;
};

// One function of a dual interface: every one returns an HRESULT.
struct ZqFuncInfo {
    const char* name;
    MEMBERID memid;
    INVOKEKIND invkind;
    SHORT slot; // in the interface's slot table, IUnknown's three and IDispatch's four first
    const char* help;
    SHORT cParams;
    ZqParamInfo params[3];
};

struct ZqInterfaceInfo {
    const char* name;
    const IID* iid;
    const char* help;
    WORD typeFlags;
    WORD cFuncs;
    const ZqFuncInfo* funcs;
};

struct ZqConstInfo {
    const char* name;
    LONG value;
};

struct ZqEnumInfo {
    const char* name;
    WORD cValues;
    const ZqConstInfo* values;
};

struct ZqImplInfo {
    const ZqInterfaceInfo* itf;
    INT implTypeFlags;
};

struct ZqCoclassInfo {
    const char* name;
    const CLSID* clsid;
    const char* help;
    WORD typeFlags;
    WORD cImplTypes;
    const ZqImplInfo* impls;
};

struct ZqTypeLibInfo {
    const char* name;
    const GUID* libid;
    WORD majorVersion;
    WORD minorVersion;
    LCID lcid;
    SYSKIND syskind;
    const char* help;
    const char* importedLib; // the standard OLE library, which supplies IDispatch
    const GUID* importedLibid;
    const ZqCoclassInfo* coclass;
    WORD cInterfaces;
    const ZqInterfaceInfo* const* interfaces;
    WORD cEnums;
    const ZqEnumInfo* enums;
};

namespace zq_typelib {

// Parameter types of the two interfaces.
inline constexpr ZqParamType tVariant{0, VT_VARIANT, 0};
inline constexpr ZqParamType tVariantPtr{1, VT_VARIANT, 0};
inline constexpr ZqParamType tUlong{0, VT_UI4, 0};
inline constexpr ZqParamType tUlongPtr{1, VT_UI4, 0};
inline constexpr ZqParamType tUlonglong{0, VT_UI8, 0};
inline constexpr ZqParamType tUlonglongPtr{1, VT_UI8, 0};
inline constexpr ZqParamType tBool{0, VT_BOOL, 0};
inline constexpr ZqParamType tBoolPtr{1, VT_BOOL, 0};
inline constexpr ZqParamType tBstr{0, VT_BSTR, 0};
inline constexpr ZqParamType tBstrPtr{1, VT_BSTR, 0};
inline constexpr ZqParamType tBytePtr{1, VT_UI1, 0};
inline constexpr ZqParamType tBytePtrPtr{2, VT_UI1, 0};
inline constexpr ZqParamType tWideText{0, VT_LPWSTR, 0};
inline constexpr ZqParamType tNarrowText{0, VT_LPSTR, 0};
inline constexpr ZqParamType tByteArray{0, VT_SAFEARRAY, VT_UI1};
inline constexpr ZqParamType tByteArrayPtr{1, VT_SAFEARRAY, VT_UI1};

inline constexpr USHORT In = PARAMFLAG_FIN;
inline constexpr USHORT Out = PARAMFLAG_FOUT;
inline constexpr USHORT InOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
inline constexpr USHORT RetVal = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

inline constexpr INVOKEKIND Get = INVOKE_PROPERTYGET;
inline constexpr INVOKEKIND Put = INVOKE_PROPERTYPUT;
inline constexpr INVOKEKIND PutRef = INVOKE_PROPERTYPUTREF;
inline constexpr INVOKEKIND Method = INVOKE_FUNC;

inline constexpr WORD DualFlags =
    TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;

// IZqData in slot order.
inline constexpr ZqFuncInfo IZqDataFuncs[] = {
    {"Value", 1, Get, 7, "属性 Value", 1, {{"pVal", tVariantPtr, RetVal}}},
    {"Value", 1, Put, 8, "属性 Value", 1, {{nullptr, tVariant, In}}},
    {"Value", 1, PutRef, 9, "属性 Value", 1, {{nullptr, tVariant, In}}},
    {"Type", 2, Get, 10, "属性 Type", 1, {{"pVal", tUlongPtr, RetVal}}},
    {"Type", 2, Put, 11, "属性 Type", 1, {{nullptr, tUlong, In}}},
    {"Size", 4, Get, 12, "属性 Size", 1, {{"pVal", tUlongPtr, RetVal}}},
    {"IsEqual",
     5,
     Method,
     13,
     "方法IsEqual",
     2,
     {{"newVal", tVariant, In}, {"pbIsEqual", tBoolPtr, RetVal}}},
    {"Clear", 6, Method, 14, "方法Clear", 0, {}},
    {"Map", 10, Get, 15, "属性 Map", 2, {{"bstrKey", tBstr, In}, {"pVal", tVariantPtr, RetVal}}},
    {"Map", 10, Put, 16, "属性 Map", 2, {{"bstrKey", tBstr, In}, {nullptr, tVariant, In}}},
    {"Map", 10, PutRef, 17, "属性 Map", 2, {{"bstrKey", tBstr, In}, {nullptr, tVariant, In}}},
    {"MapInsert",
     11,
     Method,
     18,
     "方法MapInsert",
     3,
     {{"ulIndex", tUlong, In}, {"bstrKey", tBstr, In}, {"newVal", tVariant, In}}},
    {"MapErase", 12, Method, 19, "方法MapErase", 1, {{"bstrKey", tBstr, In}}},
    {"MapGetKey",
     13,
     Method,
     20,
     "方法MapGetKey",
     2,
     {{"ulIndex", tUlong, In}, {"pbstrKey", tBstrPtr, RetVal}}},
    {"MapGetItem",
     14,
     Method,
     21,
     "方法MapGetItem",
     3,
     {{"ulIndex", tUlong, In}, {"pbstrKey", tBstrPtr, Out}, {"pVal", tVariantPtr, RetVal}}},
    {"MapIsKeyExist",
     15,
     Method,
     22,
     "方法MapIsKeyExist",
     2,
     {{"bstrKey", tBstr, In}, {"pbIsKeyExist", tBoolPtr, RetVal}}},
    {"List", 20, Get, 23, "属性 List", 2, {{"ulIndex", tUlong, In}, {"pVal", tVariantPtr, RetVal}}},
    {"List", 20, Put, 24, "属性 List", 2, {{"ulIndex", tUlong, In}, {nullptr, tVariant, In}}},
    {"List", 20, PutRef, 25, "属性 List", 2, {{"ulIndex", tUlong, In}, {nullptr, tVariant, In}}},
    {"ListItemType", 21, Get, 26, "属性 ListItemType", 1, {{"pVal", tVariantPtr, RetVal}}},
    {"ListItemType", 21, Put, 27, "属性 ListItemType", 1, {{nullptr, tVariant, In}}},
    {"ListItemType", 21, PutRef, 28, "属性 ListItemType", 1, {{nullptr, tVariant, In}}},
    {"ListInsert",
     22,
     Method,
     29,
     "方法ListInsert",
     2,
     {{"ulIndex", tUlong, In}, {"newVal", tVariant, In}}},
    {"ListErase", 23, Method, 30, "方法ListErase", 1, {{"ulIndex", tUlong, In}}},
    {"Format", 30, Get, 31, "属性 Format", 1, {{"pVal", tUlongPtr, RetVal}}},
    {"Format", 30, Put, 32, "属性 Format", 1, {{nullptr, tUlong, In}}},
    {"Flag",
     31,
     Get,
     33,
     "属性 EncodeFlag",
     2,
     {{"ulFlag", tUlong, In}, {"pVal", tBoolPtr, RetVal}}},
    {"Flag", 31, Put, 34, "属性 EncodeFlag", 2, {{"ulFlag", tUlong, In}, {nullptr, tBool, In}}},
    {"CppGetInt", 100, Method, 35, "方法CppGetInt", 1, {{"pullValue", tUlonglongPtr, Out}}},
    {"CppSetInt", 101, Method, 36, "方法CppSetInt", 1, {{"ullValue", tUlonglong, In}}},
    {"CppGetBuffer",
     110,
     Method,
     37,
     "方法CppGetBuffer",
     2,
     {{"ppBufPtr", tBytePtrPtr, Out}, {"pulBufSize", tUlongPtr, Out}}},
    {"CppSetBuffer",
     111,
     Method,
     38,
     "方法CppSetBuffer",
     2,
     {{"pBufPtr", tBytePtr, In}, {"ulBufSize", tUlong, In}}},
    {"CppGetText", 112, Method, 39, "方法CppGetText", 1, {{"ppText", tBstrPtr, Out}}},
    {"CppSetText", 113, Method, 40, "方法CppSetText", 1, {{"pText", tWideText, In}}},
    {"CppIsEqualBuffer",
     114,
     Method,
     41,
     "方法CppIsEqualBuffer",
     2,
     {{"pBufPtr", tBytePtr, In}, {"ulBufSize", tUlong, In}}},
    {"CppIsEqualText", 115, Method, 42, "方法CppIsEqualText", 1, {{"pText", tWideText, In}}},
    {"CppGetMapItem",
     120,
     Method,
     43,
     "方法CppGetMapItem",
     2,
     {{"szKey", tNarrowText, In}, {"pVal", tVariantPtr, RetVal}}},
    {"CppSetMapItem",
     121,
     Method,
     44,
     "方法CppSetMapItem",
     2,
     {{"szKey", tNarrowText, In}, {"newVal", tVariant, In}}},
    {"CppIsMapKeyExist", 130, Method, 45, "方法CppIsMapKeyExist", 1, {{"szKey", tNarrowText, In}}},
    {"CppEncode",
     140,
     Method,
     46,
     "方法CppEncode",
     2,
     {{"pBufPtr", tBytePtr, InOut}, {"pulBufSize", tUlongPtr, InOut}}},
    {"CppDecode",
     141,
     Method,
     47,
     "方法CppDecode",
     2,
     {{"pBufPtr", tBytePtr, In}, {"pulBufSize", tUlongPtr, InOut}}},
};

// IZqSelfCoding in slot order.
inline constexpr ZqFuncInfo IZqSelfCodingFuncs[] = {
    {"Encode", 1, Method, 7, "方法Encode", 1, {{"byteData", tByteArrayPtr, Out}}},
    {"Decode",
     2,
     Method,
     8,
     "方法Decode",
     3,
     {{"pBufPtr", tBytePtr, In}, {"ulBufSize", tUlong, In}, {"pulUsedBytes", tUlongPtr, Out}}},
    {"Decode2",
     3,
     Method,
     9,
     "方法Decode2",
     2,
     {{"byteData", tByteArray, In}, {"pulUsedBytes", tUlongPtr, Out}}},
};

inline constexpr ZqInterfaceInfo IZqDataInfo = {
    "IZqData",   &IID_IZqData, "IZqData 接口", DualFlags, WORD(std::size(IZqDataFuncs)),
    IZqDataFuncs};

inline constexpr ZqInterfaceInfo IZqSelfCodingInfo = {
    "IZqSelfCoding",
    &IID_IZqSelfCoding,
    "IZqEncodable. It means object can encode & decode itself to default format text.",
    DualFlags,
    WORD(std::size(IZqSelfCodingFuncs)),
    IZqSelfCodingFuncs};

inline constexpr ZqImplInfo ZqDataImpls[] = {
    {&IZqDataInfo, IMPLTYPEFLAG_FDEFAULT},
    {&IZqSelfCodingInfo, 0},
};

inline constexpr ZqCoclassInfo ZqDataClassInfo = {
    "ZqData",   &CLSID_ZqData, "ZqData Class", TYPEFLAG_FCANCREATE, WORD(std::size(ZqDataImpls)),
    ZqDataImpls};

inline constexpr ZqConstInfo TypeValues[] = {
    {"ZQDATA_NONE", 0}, {"ZQDATA_STR", 1}, {"ZQDATA_INT", 2}, {"ZQDATA_LIST", 3}, {"ZQDATA_MAP", 4},
};
inline constexpr ZqConstInfo FormatValues[] = {
    {"ZQDATA_FORMAT_BIN", 0},  {"ZQDATA_FORMAT_XML", 1},   {"ZQDATA_FORMAT_BEN", 2},
    {"ZQDATA_FORMAT_JSON", 3}, {"ZQDATA_FORMAT_LOG", 255},
};
inline constexpr ZqConstInfo FlagValues[] = {
    {"ZQDATA_BIN_NO_STRUCT_SIZE", 1},   {"ZQDATA_BIN_HEX_STRING", 2},  {"ZQDATA_XML_TRIM", 4096},
    {"ZQDATA_LOG_KEEP_TEXT", 16777216}, {"ZQDATA_LOG_IPV4", 33554432}, {"ZQDATA_FLAG_ALL", -1},
};

inline constexpr ZqEnumInfo Enums[] = {
    {"ZQDATA_TYPE", WORD(std::size(TypeValues)), TypeValues},
    {"ZQDATA_FORMAT", WORD(std::size(FormatValues)), FormatValues},
    {"ZQDATA_FLAG", WORD(std::size(FlagValues)), FlagValues},
};

inline constexpr const ZqInterfaceInfo* Interfaces[] = {&IZqDataInfo, &IZqSelfCodingInfo};

// {00020430-0000-0000-C000-000000000046}
inline constexpr GUID LIBID_StdOle = {
    0x00020430, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

} // namespace zq_typelib

// The whole library.
inline constexpr ZqTypeLibInfo ZqTypeLib = {
    "zq_dataLib",
    &LIBID_zq_dataLib,
    1,
    0,
    0x409,
    SYS_WIN32,
    "zq_data 1.0 类型库",
    "stdole2.tlb",
    &zq_typelib::LIBID_StdOle,
    &zq_typelib::ZqDataClassInfo,
    WORD(std::size(zq_typelib::Interfaces)),
    zq_typelib::Interfaces,
    WORD(std::size(zq_typelib::Enums)),
    zq_typelib::Enums,
};

// The description of an interface of the library; null for any other identifier.
constexpr const ZqInterfaceInfo* ZqInterfaceInfoOf(REFIID riid) {
    for (const ZqInterfaceInfo* itf : zq_typelib::Interfaces) {
        bool same = itf->iid->Data1 == riid.Data1 && itf->iid->Data2 == riid.Data2 &&
                    itf->iid->Data3 == riid.Data3;
        for (int i = 0; same && i < 8; ++i) same = itf->iid->Data4[i] == riid.Data4[i];
        if (same) return itf;
    }
    return nullptr;
}
