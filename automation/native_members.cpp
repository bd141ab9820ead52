// The native members of CZqData: raw integers, byte buffers, wide text and narrow keys.
#include <cstring>
#include <string>

#include "automation/conversions.h"
#include "automation/zq_data_object.h"

using namespace zq::encoding;

namespace {

// The UTF-8 form of the text before its NUL; empty for a null pointer.
std::string utf8_of(const OLECHAR* text) {
    std::string out;
    if (text) wide_to_utf8(text, std::char_traits<OLECHAR>::length(text), out);
    return out;
}

} // namespace

HRESULT CZqData::CppGetInt(ULONGLONG* pullValue) {
    if (!pullValue) return E_POINTER;
    const zq_data& v = *m_value;
    if (v.type != ZQDATA_INT && v.type != ZQDATA_STR) {
        *pullValue = 0;
        return E_UNEXPECTED;
    }
    // A STR is read as the C runtime's signed 64-bit conversion reads it: beyond that range
    // the result saturates (INT64_MAX, or INT64_MIN's pattern for negative numbers).
    *pullValue = v.get_int();
    return S_OK;
}

HRESULT CZqData::CppSetInt(ULONGLONG ullValue) {
    m_value->set_uint64(ullValue);
    return S_OK;
}

HRESULT CZqData::CppGetBuffer(BYTE** ppBufPtr, ULONG* pulBufSize) {
    if (!ppBufPtr || !pulBufSize) return E_POINTER;
    zq_data& v = *m_value;
    if (v.type != ZQDATA_STR) {
        *ppBufPtr = nullptr;
        *pulBufSize = 0;
        return E_UNEXPECTED;
    }
    std::string& bytes = v.as_string(); // already a STR: nothing changes
    *ppBufPtr = reinterpret_cast<BYTE*>(&bytes[0]);
    *pulBufSize = static_cast<ULONG>(bytes.size());
    return S_OK;
}

HRESULT CZqData::CppSetBuffer(BYTE* pBufPtr, ULONG ulBufSize) {
    if (!pBufPtr && ulBufSize) return E_POINTER;
    return ZqGuardedCall([&]() -> HRESULT {
        // The copy is made before the value changes: the bytes may be the value's own (from
        // CppGetBuffer), and a copy that cannot be made leaves the value as it was.
        std::string bytes;
        if (ulBufSize) bytes.assign(reinterpret_cast<const char*>(pBufPtr), ulBufSize);
        zq_data& v = *m_value;
        v.as_string().swap(bytes);
        v.subtype = subtype_narrow;
        return S_OK;
    });
}

HRESULT CZqData::CppGetText(BSTR* ppText) {
    if (!ppText) return E_POINTER;
    *ppText = nullptr;
    const zq_data& v = *m_value;
    if (v.type != ZQDATA_STR) return E_UNEXPECTED;
    return ZqGuardedCall([&]() -> HRESULT {
        const std::string& bytes = v.get_string();
        ole_string text;
        utf8_to_wide(bytes.data(), bytes.size(), text);
        BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!b) return E_OUTOFMEMORY;
        *ppText = b;
        return S_OK;
    });
}

HRESULT CZqData::CppSetText(const OLECHAR* pText) {
    return ZqGuardedCall([&]() -> HRESULT {
        std::string bytes = utf8_of(pText);
        zq_data& v = *m_value;
        v.as_string().swap(bytes);
        v.subtype = subtype_wide;
        return S_OK;
    });
}

HRESULT CZqData::CppIsEqualBuffer(BYTE* pBufPtr, ULONG ulBufSize) {
    if (!pBufPtr && ulBufSize) return E_POINTER;
    const zq_data& v = *m_value;
    if (v.type != ZQDATA_STR) return S_FALSE;
    const std::string& bytes = v.get_string();
    if (bytes.size() != ulBufSize) return S_FALSE;
    if (ulBufSize == 0) return S_OK;
    // A bounded C-string comparison: bytes after a zero byte that both hold are not compared.
    return std::strncmp(reinterpret_cast<const char*>(pBufPtr), bytes.data(), ulBufSize) == 0
               ? S_OK
               : S_FALSE;
}

HRESULT CZqData::CppIsEqualText(const OLECHAR* pText) {
    const zq_data& v = *m_value;
    if (v.type != ZQDATA_STR) return S_FALSE;
    return ZqGuardedCall(
        [&]() -> HRESULT { return utf8_of(pText) == v.get_string() ? S_OK : S_FALSE; });
}

HRESULT CZqData::CppGetMapItem(const char* szKey, VARIANT* pVal) {
    if (!szKey || !pVal) return E_POINTER;
    return ZqGuardedCall([&]() -> HRESULT {
        const std::string key(szKey); // the key may lie in the value's own bytes
        ordered_map& map = m_value->as_map();
        map.get_or_create(key);
        return WrapValue(*map.find(key), pVal);
    });
}

HRESULT CZqData::CppSetMapItem(const char* szKey, VARIANT newVal) {
    if (!szKey) return E_POINTER;
    return ZqGuardedCall([&]() -> HRESULT {
        const std::string key(szKey); // the key may lie in the value's own bytes
        ordered_map& map = m_value->as_map();
        map.get_or_create(key);
        return AssignVariant(*map.find(key), newVal);
    });
}

HRESULT CZqData::CppIsMapKeyExist(const char* szKey) {
    if (!szKey) return E_POINTER;
    return m_value->has_key(szKey) ? S_OK : S_FALSE;
}
