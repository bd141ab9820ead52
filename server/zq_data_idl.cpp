// Writes the type library table as IDL.
#include "server/zq_data_idl.h"

#include <cstdio>

#include "server/zq_data_typelib.h"

namespace {

std::string GuidText(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::string TypeText(const ZqParamType& t) {
    std::string base;
    switch (t.vt) {
    case VT_VARIANT:
        base = "VARIANT";
        break;
    case VT_UI4:
        base = "ULONG";
        break;
    case VT_UI8:
        base = "ULONGLONG";
        break;
    case VT_BOOL:
        base = "VARIANT_BOOL";
        break;
    case VT_BSTR:
        base = "BSTR";
        break;
    case VT_UI1:
        base = "BYTE";
        break;
    case VT_LPWSTR:
        return "const OLECHAR*";
    case VT_LPSTR:
        return "const char*";
    case VT_SAFEARRAY:
        base = "SAFEARRAY(BYTE)";
        break;
    default:
        base = "?";
    }
    return base + std::string(t.pointers, '*');
}

std::string ParamText(const ZqParamInfo& p) {
    std::string attrs = (p.flags & PARAMFLAG_FIN) ? "in" : "";
    if (p.flags & PARAMFLAG_FOUT) attrs += attrs.empty() ? "out" : ", out";
    if (p.flags & PARAMFLAG_FRETVAL) attrs += ", retval";
    if (p.type.vt == VT_LPWSTR || p.type.vt == VT_LPSTR) attrs += ", string";
    // The compiler keeps no name for a put's value; IDL wants one.
    return "[" + attrs + "] " + TypeText(p.type) + " " + (p.name ? p.name : "newVal");
}

void Interface(std::string& out, const ZqInterfaceInfo& itf) {
    out += "[\n    object,\n    uuid(" + GuidText(*itf.iid) + "),\n";
    if (itf.typeFlags & TYPEFLAG_FDUAL) out += "    dual,\n";
    if (itf.typeFlags & TYPEFLAG_FNONEXTENSIBLE) out += "    nonextensible,\n";
    if (itf.typeFlags & TYPEFLAG_FOLEAUTOMATION) out += "    oleautomation,\n";
    out += "    helpstring(\"" + std::string(itf.help) + "\"),\n    pointer_default(unique)\n]\n";
    out += "interface " + std::string(itf.name) + " : IDispatch {\n";
    for (WORD i = 0; i < itf.cFuncs; ++i) {
        const ZqFuncInfo& f = itf.funcs[i];
        const char* kind = f.invkind == INVOKE_PROPERTYGET      ? "propget, "
                           : f.invkind == INVOKE_PROPERTYPUT    ? "propput, "
                           : f.invkind == INVOKE_PROPERTYPUTREF ? "propputref, "
                                                                : "";
        out += "    [" + std::string(kind) + "id(" + std::to_string(f.memid) + "), helpstring(\"" +
               f.help + "\")] HRESULT " + f.name + "(";
        for (SHORT p = 0; p < f.cParams; ++p) out += (p ? ", " : "") + ParamText(f.params[p]);
        out += ");\n";
    }
    out += "};\n\n";
}

} // namespace

std::string ZqTypeLibIdl() {
    const ZqTypeLibInfo& lib = ZqTypeLib;
    std::string out = "// Written from the type library table (server/zq_data_typelib.h).\n"
                      "import \"oaidl.idl\";\nimport \"ocidl.idl\";\n\n";
    for (UINT i = 0; i < lib.cInterfaces; ++i) Interface(out, *lib.interfaces[i]);
    char lcid[16];
    std::snprintf(lcid, sizeof lcid, "0x%X", unsigned(lib.lcid));
    out += "[\n    uuid(" + GuidText(*lib.libid) + "),\n    version(" +
           std::to_string(lib.majorVersion) + "." + std::to_string(lib.minorVersion) +
           "),\n    lcid(" + lcid + "),\n    helpstring(\"" + lib.help + "\")\n]\n";
    out +=
        "library " + std::string(lib.name) + " {\n    importlib(\"" + lib.importedLib + "\");\n\n";
    for (WORD e = 0; e < lib.cEnums; ++e) {
        const ZqEnumInfo& en = lib.enums[e];
        out += "    typedef enum " + std::string(en.name) + " {\n";
        for (WORD v = 0; v < en.cValues; ++v)
            out += "        " + std::string(en.values[v].name) + " = " +
                   std::to_string(en.values[v].value) + (v + 1 < en.cValues ? ",\n" : "\n");
        out += "    } " + std::string(en.name) + ";\n\n";
    }
    const ZqCoclassInfo& c = *lib.coclass;
    out += "    [\n        uuid(" + GuidText(*c.clsid) + "),\n        helpstring(\"" + c.help +
           "\")\n    ]\n    coclass " + c.name + " {\n";
    for (WORD i = 0; i < c.cImplTypes; ++i)
        out += std::string("        ") +
               ((c.impls[i].implTypeFlags & IMPLTYPEFLAG_FDEFAULT) ? "[default] " : "") +
               "interface " + c.impls[i].itf->name + ";\n";
    out += "    };\n};\n";
    return out;
}
