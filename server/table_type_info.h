// Type information served from the compiled-in type library table, with dispatch by name and
// by DISPID, for the platform stand-in: what the platform's type library loader and its
// ITypeInfo::Invoke give elsewhere.
#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "server/zq_data_typelib.h"

// A C++ member of an interface bound to one row of the table: calls it with arguments already
// made to the row's parameter types (args[i] for parameter i; pointers and arrays in byref).
struct ZqMemberBinding {
    const char* cppName;              // the member's name in the interface header
    HRESULT (*call)(void*, VARIANT*); // calls it on an interface pointer
    const ZqParamType* signature;     // the C++ parameter types as type library types
    size_t cParams;
    size_t (*slot)(); // the member's slot in the interface's slot table, from its C++ declaration
};

// The bindings of an interface of the table, in the order of its functions; null for another.
const ZqMemberBinding* ZqBindingsOf(const ZqInterfaceInfo& itf);

// A new ITypeInfo (one reference) describing itf. E_OUTOFMEMORY.
HRESULT ZqCreateTableTypeInfo(const ZqInterfaceInfo& itf, ITypeInfo** ppTInfo);

// The library as an ITypeLib (one reference). Its descriptions, by index: 0 the coclass, then
// the interfaces, then the enumerations. E_OUTOFMEMORY.
HRESULT ZqCreateTableTypeLib(ITypeLib** ppTLib);
// The index of an interface's description in the library.
UINT ZqLibraryIndexOf(const ZqInterfaceInfo& itf);
