// A host of the automation object: store a text under a key, pick JSON, encode into a buffer.
#include <cstdio>

#include "automation/zq_data_object.h"

int main() {
    IZqData* obj = nullptr;
    if (FAILED(CZqData::CreateInstance(IID_IZqData, reinterpret_cast<void**>(&obj)))) return 1;
    BSTR key = SysAllocString(OLESTR("name"));
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(OLESTR("abc"));
    obj->put_Map(key, text); // the entry becomes wide text, held as UTF-8
    obj->put_Format(3);      // JSON; changing the format clears the flags
    BYTE buf[64];
    ULONG size = sizeof buf;
    HRESULT hr = obj->CppEncode(buf, &size); // the codec's code is left as the last error
    std::printf("CppEncode: 0x%08x, %u bytes: %.*s, last error %u\n", unsigned(hr), unsigned(size),
                int(size), reinterpret_cast<const char*>(buf), unsigned(GetLastError()));
    VariantClear(&text);
    SysFreeString(key);
    obj->Release();
    return hr == S_OK ? 0 : 1;
}
