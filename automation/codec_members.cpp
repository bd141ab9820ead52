// The format, flag and coding members of CZqData: the codec frame behind IZqData and
// IZqSelfCoding, with the codec's error code left as the thread's last-error value.
#include <cstdint>
#include <cstring>
#include <string>

#include "automation/zq_data_object.h"
#include "base/byte_stream.h"
#include "base/errors.h"

using namespace zq::encoding;

namespace {

// Runs a coding member's body so that no exception leaves it. The last error then tells
// what went wrong: 20100008 when memory ran out, 20100001 for anything else.
template <class Body> HRESULT guarded_coding(Body&& body) noexcept {
    bool returned = false;
    const HRESULT hr = ZqGuardedCall([&]() -> HRESULT {
        const HRESULT r = body();
        returned = true;
        return r;
    });
    if (!returned) SetLastError(hr == E_OUTOFMEMORY ? ZQDATA_E_ARRAY_CREATE : ZQDATA_E_INVALID_ARG);
    return hr;
}

// An argument refused by a coding member's own check.
HRESULT refuse(HRESULT hr) {
    SetLastError(ZQDATA_E_INVALID_ARG);
    return hr;
}

} // namespace

// ---- format and flags ----

HRESULT CZqData::get_Format(ULONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_value->get_format();
    return S_OK;
}

HRESULT CZqData::put_Format(ULONG value) {
    return m_value->set_format(static_cast<uint8_t>(value & 0xFFu)) ? S_OK : E_INVALIDARG;
}

HRESULT CZqData::get_Flag(ULONG ulFlag, VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_value->has_flag(ulFlag) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CZqData::put_Flag(ULONG ulFlag, VARIANT_BOOL value) {
    m_value->set_flag(ulFlag, value == VARIANT_TRUE);
    return S_OK;
}

// ---- native coding members: the last error is always set ----

HRESULT CZqData::CppEncode(BYTE* pBufPtr, ULONG* pulBufSize) {
    if (!pulBufSize) return refuse(E_POINTER);
    return guarded_coding([&]() -> HRESULT {
        uint32_t length = *pulBufSize;
        uint32_t rc;
        if (pBufPtr) {
            rc = m_value->encode_to_buffer(pBufPtr, length);
        } else {
            // Without a buffer only the size can be learnt: an encoding that would have to
            // be copied to the null pointer is refused, with nothing written.
            uint32_t needed = 0;
            rc = m_value->encode_to_buffer(nullptr, needed);
            if (rc == ZQDATA_E_BUFFER_TOO_SMALL && needed <= length) return refuse(E_POINTER);
            if (rc == ZQDATA_OK || rc == ZQDATA_E_BUFFER_TOO_SMALL) length = needed;
        }
        *pulBufSize = length;
        SetLastError(rc);
        return rc == ZQDATA_OK ? S_OK : E_FAIL;
    });
}

HRESULT CZqData::CppDecode(BYTE* pBufPtr, ULONG* pulBufSize) {
    if (!pulBufSize) return refuse(E_POINTER);
    if (!pBufPtr && *pulBufSize) return refuse(E_POINTER);
    // The frame reads exactly the bytes given (up to the first zero byte for 0) for sizes of
    // any 32-bit value, 2^31 and more included, so nothing outside the caller's buffer is read.
    uint32_t used = 0; // what a decoding that does not finish reports
    const HRESULT hr = guarded_coding([&]() -> HRESULT {
        uint32_t length = *pulBufSize;
        const uint32_t rc = m_value->decode_from_buffer(pBufPtr, length);
        used = length;
        SetLastError(rc);
        return rc == ZQDATA_OK ? S_OK : E_FAIL;
    });
    *pulBufSize = used;
    return hr;
}

// ---- IZqSelfCoding: the last error is set on failure only ----

HRESULT CZqData::Encode(SAFEARRAY** byteData) {
    if (!byteData) return refuse(E_INVALIDARG);
    return guarded_coding([&]() -> HRESULT {
        byte_ostream out;
        const uint32_t rc = m_value->encode(out);
        if (rc != ZQDATA_OK) {
            SetLastError(rc);
            return E_FAIL;
        }
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(out.size()));
        void* data = nullptr;
        if (array && FAILED(SafeArrayAccessData(array, &data))) {
            SafeArrayDestroy(array);
            array = nullptr;
        }
        if (!array) {
            *byteData = nullptr;
            SetLastError(ZQDATA_E_ARRAY_CREATE);
            return E_OUTOFMEMORY;
        }
        if (out.size()) std::memcpy(data, out.data(), out.size());
        SafeArrayUnaccessData(array);
        *byteData = array;
        return S_OK;
    });
}

HRESULT CZqData::Decode(BYTE* pBufPtr, ULONG ulBufSize, ULONG* pulUsedBytes) {
    if (!pulUsedBytes || !pBufPtr || ulBufSize == 0) return refuse(E_INVALIDARG);
    uint32_t used = 0; // what a decoding that does not finish reports
    const HRESULT hr = guarded_coding([&]() -> HRESULT {
        uint32_t length = ulBufSize;
        const uint32_t rc = m_value->decode_from_buffer(pBufPtr, length);
        used = length;
        if (rc == ZQDATA_OK) return S_OK;
        SetLastError(rc);
        return E_FAIL;
    });
    *pulUsedBytes = used;
    return hr;
}

HRESULT CZqData::Decode2(SAFEARRAY* byteData, ULONG* pulUsedBytes) {
    // Only a vector of single bytes is read as bytes; anything else would be misread.
    if (!byteData || SafeArrayGetDim(byteData) != 1 || SafeArrayGetElemsize(byteData) != 1)
        return refuse(E_INVALIDARG);
    // The array is read in place under its data-access lock, as its bound describes it.
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(byteData, &data))) return refuse(E_INVALIDARG);
    const HRESULT hr =
        Decode(static_cast<BYTE*>(data), byteData->rgsabound[0].cElements, pulUsedBytes);
    SafeArrayUnaccessData(byteData);
    return hr;
}
