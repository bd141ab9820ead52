// Kernel services: last-error value, code-page conversion, interlocked counters, locks, modules.
#include "platform/kernel.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "value/utf16.h"

namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;

bool is_utf8_code_page(UINT cp) {
    return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8;
}

int fail(DWORD code) {
    t_last_error = code;
    return 0;
}

size_t wide_length(const WCHAR* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Copies the converted units out under the size-query and buffer-size rules both
// conversions share.
template <typename Unit, typename String>
int deliver(const String& converted, Unit* dst, int capacity) {
    if (converted.size() > size_t(INT_MAX)) return fail(ERROR_ARITHMETIC_OVERFLOW);
    int needed = int(converted.size());
    if (capacity == 0) return needed;
    if (needed > capacity) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(dst, converted.data(), converted.size() * sizeof(Unit));
    return needed;
}

std::recursive_mutex& lock_of(LPCRITICAL_SECTION cs) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(cs->Opaque));
}
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::Opaque),
              "CRITICAL_SECTION holds the lock");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION aligns the lock");

} // namespace

extern "C" {

void WINAPI SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

DWORD WINAPI GetLastError(void) { return t_last_error; }

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if (!is_utf8_code_page(CodePage)) return fail(ERROR_INVALID_PARAMETER);
    // The ANSI code pages take the default form's flag too: UTF-8 text is converted as it is.
    DWORD allowed = MB_ERR_INVALID_CHARS | (CodePage == CP_UTF8 ? 0u : MB_PRECOMPOSED);
    if ((dwFlags & ~allowed) != 0) return fail(ERROR_INVALID_FLAGS);
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && lpWideCharStr == nullptr) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))
        return fail(ERROR_INVALID_PARAMETER);
    size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
    try {
        std::u16string wide;
        zq::encoding::utf8_to_utf16(lpMultiByteStr, n, wide);
        if (dwFlags & MB_ERR_INVALID_CHARS) {
            // Valid input is exactly what converting back gives.
            std::string back;
            zq::encoding::utf16_to_utf8(wide.data(), wide.size(), back);
            if (back.size() != n || std::memcmp(back.data(), lpMultiByteStr, n) != 0)
                return fail(ERROR_NO_UNICODE_TRANSLATION);
        }
        return deliver(wide, lpWideCharStr, cchWideChar);
    } catch (const std::bad_alloc&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::length_error&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    if (!is_utf8_code_page(CodePage)) return fail(ERROR_INVALID_PARAMETER);
    if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0) return fail(ERROR_INVALID_FLAGS);
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr) || lpDefaultChar != nullptr ||
        lpUsedDefaultChar != nullptr ||
        static_cast<const void*>(lpWideCharStr) == static_cast<const void*>(lpMultiByteStr))
        return fail(ERROR_INVALID_PARAMETER);
    size_t n = cchWideChar == -1 ? wide_length(lpWideCharStr) + 1 : size_t(cchWideChar);
    try {
        std::string narrow;
        zq::encoding::utf16_to_utf8(lpWideCharStr, n, narrow);
        if (dwFlags & WC_ERR_INVALID_CHARS) {
            std::u16string back;
            zq::encoding::utf8_to_utf16(narrow.data(), narrow.size(), back);
            if (back.size() != n || std::memcmp(back.data(), lpWideCharStr, n * sizeof(WCHAR)) != 0)
                return fail(ERROR_NO_UNICODE_TRANSLATION);
        }
        return deliver(narrow, lpMultiByteStr, cbMultiByte);
    } catch (const std::bad_alloc&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::length_error&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

LONG WINAPI InterlockedIncrement(LONG volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand) {
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comperand;
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    new (lpCriticalSection->Opaque) std::recursive_mutex();
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    lock_of(lpCriticalSection).lock();
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return lock_of(lpCriticalSection).try_lock() ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    lock_of(lpCriticalSection).unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    lock_of(lpCriticalSection).~recursive_mutex();
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (lpFilename == nullptr && nSize != 0) return DWORD(fail(ERROR_INVALID_PARAMETER));
    std::string path;
    try {
        const char* name = nullptr;
        if (hModule != nullptr) {
            Dl_info info;
            link_map* map = nullptr;
            if (dladdr1(hModule, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
                map == nullptr)
                return DWORD(fail(ERROR_MOD_NOT_FOUND));
            name = map->l_name; // empty for the program itself
        }
        if (name != nullptr && name[0] != '\0') {
            char* full = realpath(name, nullptr);
            path = full != nullptr ? full : name;
            std::free(full);
        } else {
            char buf[PATH_MAX];
            ssize_t got = readlink("/proc/self/exe", buf, sizeof buf);
            if (got <= 0) return DWORD(fail(ERROR_FILE_NOT_FOUND));
            path.assign(buf, size_t(got));
        }
        std::u16string wide;
        zq::encoding::utf8_to_utf16(path.data(), path.size(), wide);
        if (wide.size() + 1 > nSize) {
            if (nSize > 0) {
                std::memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(WCHAR));
                lpFilename[nSize - 1] = 0;
            }
            t_last_error = ERROR_INSUFFICIENT_BUFFER;
            return nSize;
        }
        std::memcpy(lpFilename, wide.data(), wide.size() * sizeof(WCHAR));
        lpFilename[wide.size()] = 0;
        return DWORD(wide.size());
    } catch (const std::bad_alloc&) {
        return DWORD(fail(ERROR_NOT_ENOUGH_MEMORY));
    }
}

} // extern "C"
