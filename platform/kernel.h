// Kernel services of the platform stand-in: the thread's last-error value, code-page
// conversion, interlocked counters, critical sections and the module file name.
#pragma once

#include "platform/types.h"

// Code pages. The system ANSI code page (CP_ACP) is UTF-8 on this platform.
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

// Conversion flags: fail with ERROR_NO_UNICODE_TRANSLATION instead of substituting U+FFFD.
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u
// Precomposed characters (the default form). Accepted with the ANSI code pages, where it
// changes nothing; CP_UTF8 itself takes no flag but the one above.
#define MB_PRECOMPOSED 0x00000001u
// Further forms that the UTF-8 code pages refuse with ERROR_INVALID_FLAGS.
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_COMPOSITECHECK 0x00000200u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

// A recursive lock owned by one thread at a time; the storage is managed by the library.
struct CRITICAL_SECTION {
    alignas(16) unsigned char Opaque[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

// The platform's customary path buffer length, in units.
#define MAX_PATH 260

// A loaded module; any address inside the module identifies it, a null handle the program.
typedef void* HMODULE;
typedef void* HINSTANCE;

extern "C" {

// Sets the calling thread's last-error value.
ZQ_PLATFORM_API void WINAPI SetLastError(DWORD dwErrCode);
// The calling thread's last-error value (0 in a new thread).
ZQ_PLATFORM_API DWORD WINAPI GetLastError(void);

// Converts cbMultiByte bytes (-1: up to and including the NUL) in CodePage (CP_ACP, CP_OEMCP,
// CP_THREAD_ACP or CP_UTF8, all UTF-8 here) to UTF-16; invalid sequences become U+FFFD.
// dwFlags: MB_ERR_INVALID_CHARS, and MB_PRECOMPOSED with the ANSI code pages.
// cchWideChar 0 asks for the size in units. Returns the units written or needed, or 0 with
// the last error ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER (the
// buffer is left untouched) or ERROR_NO_UNICODE_TRANSLATION (MB_ERR_INVALID_CHARS given).
ZQ_PLATFORM_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr,
                                               int cbMultiByte, LPWSTR lpWideCharStr,
                                               int cchWideChar);
// Converts cchWideChar UTF-16 units (-1: up to and including the NUL) to CodePage; unpaired
// surrogates become U+FFFD. cbMultiByte 0 asks for the size in bytes. lpDefaultChar and
// lpUsedDefaultChar must be null, as for UTF-8. Returns and fails as MultiByteToWideChar.
ZQ_PLATFORM_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr,
                                               int cchWideChar, LPSTR lpMultiByteStr,
                                               int cbMultiByte, LPCCH lpDefaultChar,
                                               LPBOOL lpUsedDefaultChar);

// Atomically adds one to *Addend; returns the new value.
ZQ_PLATFORM_API LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
// Atomically subtracts one from *Addend; returns the new value.
ZQ_PLATFORM_API LONG WINAPI InterlockedDecrement(LONG volatile* Addend);
// Atomically stores Value in *Target; returns the previous value.
ZQ_PLATFORM_API LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value);
// Atomically stores Exchange in *Destination if it holds Comperand; returns the previous value.
ZQ_PLATFORM_API LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange,
                                                       LONG Comperand);

// Prepares a critical section for use.
ZQ_PLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// Waits for and takes the critical section; the owning thread may take it again.
ZQ_PLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// Takes the critical section if that needs no wait; TRUE when taken.
ZQ_PLATFORM_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// Releases one hold of the critical section by its owner.
ZQ_PLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// Releases the resources of an unowned critical section.
ZQ_PLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Writes the full path of the module containing hModule (null: the program), NUL-terminated,
// into lpFilename. Returns its length in units without the NUL; when nSize is too small, the
// path is cut to nSize - 1 units plus NUL, nSize is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND for an address in no module.
ZQ_PLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

} // extern "C"
