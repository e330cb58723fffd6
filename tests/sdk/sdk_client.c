/*
 * A client of the installed SDK, as a Windows developer builds one: C, the published header, the
 * import library (MinGW's libtormeli.dll.a or the Microsoft linker's tormeli.lib) and tormeli.dll
 * beside the program. No card is present, so every call gets a null handle or finds no card.
 *
 * It checks that each function the import library resolves is the DLL's export of that ordinal,
 * that ordinals 46 to 99 are empty, and that calling every function by name (many times over)
 * leaves the stack pointer where it was: a wrong decoration fails the link, and a wrong calling
 * convention or argument count shows as a moved stack pointer or a crash.
 *
 * It uses no C runtime (so the Microsoft linker needs only kernel32), and its entry point is
 * sdk_client_main. Exit code 0 when every check passed.
 */
#include <windows.h>

#include "tormeli.h"

/* The object installs no exception handlers: mark it safe for /SAFESEH images. */
__asm__(".globl @feat.00\n.set @feat.00, 1");

/* ordinal, name, bytes of arguments, exported name */
#define TORMELI_EXPORTS(X)                                                   \
    X(1, TORMELI_Init, 0, "TORMELI_Init")                                    \
    X(2, TORMELI_Done, 4, "TORMELI_Done")                                    \
    X(3, TORMELI_Prepare, 8, "TORMELI_Prepare")                              \
    X(4, TORMELI_setInputChannel, 12, "TORMELI_setInputChannel")             \
    X(5, TORMELI_setBrightness, 8, "TORMELI_setBrightness")                  \
    X(6, TORMELI_setContrast, 8, "TORMELI_setContrast")                      \
    X(7, TORMELI_setSaturation, 8, "TORMELI_setSaturation")                  \
    X(8, TORMELI_setHue, 8, "TORMELI_setHue")                                \
    X(9, TORMELI_setGamma, 8, "TORMELI_setGamma")                            \
    X(10, TORMELI_getVideoStandard, 12, "TORMELI_getVideoStandard")          \
    X(11, TORMELI_SnapFrame, 4, "TORMELI_SnapFrame")                         \
    X(12, TORMELI_GetDIB, 8, "TORMELI_GetDIB")                               \
    X(13, TORMELI_LockBuffer, 12, "TORMELI_LockBuffer")                      \
    X(14, TORMELI_UnlockBuffer, 8, "TORMELI_UnlockBuffer")                   \
    X(15, TORMELI_ReleaseDIB, 8, "TORMELI_ReleaseDIB")                       \
    X(16, TORMELI_DrawDIB, 24, "TORMELI_DrawDIB")                            \
    X(17, TORMELI_SaveDIBToFile, 8, "TORMELI_SaveDIBToFile")                 \
    X(18, TORMELI_CardLastError, 0, "TORMELI_CardLastError")                 \
    X(19, TORMELI_SystemLastError, 0, "TORMELI_SystemLastError")             \
    X(20, TORMELI_DefaultConfig, 8, "TORMELI_DefaultConfig")                 \
    X(21, TORMELI_GetTriggerStatus, 16, "TORMELI_GetTriggerStatus")          \
    X(22, TORMELI_PrepareGrab, 8, "TORMELI_PrepareGrab")                     \
    X(23, TORMELI_StartGrab, 12, "TORMELI_StartGrab")                        \
    X(24, TORMELI_StopGrab, 4, "TORMELI_StopGrab")                           \
    X(25, TORMELI_ConvertPixels2DIB, 16, "TORMELI_ConvertPixels2DIB")        \
    X(26, TORMELI_GetVersions, 24, "TORMELI_GetVersions")                    \
    X(27, TORMELI_SetColorKiller, 8, "TORMELI_SetColorKiller")               \
    X(28, TORMELI_CopyDIB, 8, "TORMELI_CopyDIB")                             \
    X(29, TORMELI_IsVideoSource, 4, "TORMELI_IsVideoSource")                 \
    X(30, TORMELI_EnumClose, 4, "TORMELI_EnumClose")                         \
    X(31, TORMELI_EnumInit, 0, "TORMELI_EnumInit")                           \
    X(32, TORMELI_EnumNext, 8, "TORMELI_EnumNext")                           \
    X(33, TORMELI_InitByHandle, 4, "TORMELI_InitByHandle")                   \
    X(34, TORMELI_GetCurrentConfig, 8, "TORMELI_GetCurrentConfig")           \
    X(35, TORMELI_AutoCrop, 16, "TORMELI_AutoCrop")                          \
    X(36, TORMELI_GetDMATimeout, 8, "TORMELI_GetDMATimeout")                 \
    X(37, TORMELI_SetDMATimeout, 8, "TORMELI_SetDMATimeout")                 \
    X(38, TORMELI_ResetCapture, 4, "TORMELI_ResetCapture")                   \
    X(39, TORMELI_SetTriggerState, 12, "TORMELI_SetTriggerState")            \
    X(40, TORMELI_ContinuousSnap, 28, "TORMELI_ContinuousSnap")              \
    X(41, noexp_TORMELI_Init_NoCheck, 0, "_noexp_TORMELI_Init_NoCheck@0")    \
    X(42, noexp_TORMELI_ReadConf, 12, "_noexp_TORMELI_ReadConf@12")          \
    X(43, noexp_TORMELI_ReadI2C, 12, "_noexp_TORMELI_ReadI2C@12")            \
    X(44, noexp_TORMELI_WriteConf, 12, "_noexp_TORMELI_WriteConf@12")        \
    X(45, noexp_TORMELI_WriteI2C, 12, "_noexp_TORMELI_WriteI2C@12")          \
    X(100, lv_TORMELI_GetDIBits, 8, "lv_TORMELI_GetDIBits")

/* The import address table slot of each function, as the loader filled it from the import
 * library's entry for the decorated name. */
#define DECLARE_SLOT(ord, name, bytes, exported) \
    extern FARPROC slot_##name __asm__("__imp__" #name "@" #bytes);
/* Entry 2, for example, declares slot_TORMELI_Done under the linker symbol __imp__TORMELI_Done@4.
   The byte count is part of that symbol, so it must equal the argument size the import library was
   built with. The loader has filled the slots before the entry point runs; checkExportTable
   compares them later. */
TORMELI_EXPORTS(DECLARE_SLOT)

static HANDLE hOut;
/* Each finished check adds to one of these counters, and nFailed alone decides the exit code. */
static int nPassed, nFailed;

/* Needs hOut to be set. The result of WriteFile is ignored, so lost output changes neither the
   counters nor the exit code. */
static void put(const char *psz)
{
    /* WriteFile requires somewhere to store the byte count when no OVERLAPPED structure is passed. */
    DWORD n;
    WriteFile(hOut, psz, (DWORD)lstrlenA(psz), &n, NULL);
}

/* Fills the buffer from its end towards its start, then prints from the first character used. For
   -305 the digits 5, 0, 3 go to indexes 14, 13, 12 and the sign to 11, so the text starts at sz +
   11. */
static void putNumber(long v)
{
    /* A 32-bit long takes at most 11 characters with its sign, plus the terminating zero. */
    char sz[16];
    int i = 15;
    /* The negation is done in unsigned arithmetic because the most negative long has no positive
       counterpart: -2147483648 becomes 2147483648 here without signed overflow. */
    unsigned long u = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
    sz[i] = 0;
    /* The body runs before the test, so that zero still prints one digit. The bound on i keeps a
       place free for the sign. */
    do {
        sz[--i] = (char)('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (v < 0)
        sz[--i] = '-';
    put(sz + i);
}

/* Counts one failure and prints it on one line, such as "FAILED: <call>: expected a stack pointer
   move of 0, got -4". pszExpected is followed directly by nExpected, so it has to bring its own
   trailing space or be empty. Addresses arrive as long and are printed in decimal, negative from
   0x80000000 up. */
static void fail(const char *pszWhat, const char *pszExpected, long nExpected, long nGot)
{
    ++nFailed;
    put("FAILED: ");
    put(pszWhat);
    put(": expected ");
    put(pszExpected);
    putNumber(nExpected);
    put(", got ");
    putNumber(nGot);
    put("\r\n");
}

/* The export table: the import library's slot is the export of that ordinal and that name. */
static void checkExportTable(HMODULE hDll)
{
    int nOrdinal;
/* The lookup by ordinal, the lookup by name and the address the loader stored must all agree. The
   null test is there because two failed lookups would agree with each other. The name looked up is
   the table's last column, not the link name: ordinals 41 to 45 are exported with their underscore
   and byte count, the others under the plain name. */
#define CHECK_SLOT(ord, name, bytes, exported)                                                 \
    do {                                                                                       \
        FARPROC byOrdinal = GetProcAddress(hDll, MAKEINTRESOURCEA(ord));                       \
        FARPROC byName = GetProcAddress(hDll, exported);                                      \
        if (!byOrdinal || byOrdinal != byName || byOrdinal != slot_##name)                     \
            fail(#name " at its ordinal", "the imported address ", (long)slot_##name,          \
                 (long)byOrdinal);                                                             \
        else                                                                                   \
            ++nPassed;                                                                         \
    } while (0);
    /* Gives one result for each of the 46 table entries; a mismatch does not stop the entries
       after it. */
    TORMELI_EXPORTS(CHECK_SLOT)
    for (nOrdinal = 46; nOrdinal <= 99; ++nOrdinal) {
        /* GetProcAddress treats a name pointer whose high word is zero as an ordinal, which is
           what MAKEINTRESOURCEA produces. */
        FARPROC p = GetProcAddress(hDll, MAKEINTRESOURCEA(nOrdinal));
        /* The loop goes on after a stray export, so one run lists them all. */
        if (p)
            fail("empty ordinal", "null at ", nOrdinal, (long)p);
        else
            ++nPassed;
    }
}

/* Works on 32-bit x86 only. Without volatile the compiler could merge the two identical reads
   around a call into one, and the difference would be zero whatever the call did. */
#define READ_ESP(v) __asm__ volatile("movl %%esp, %0" : "=r"(v))
/* A CHECK_CALL adds a single pass, and only after all these rounds matched. The first bad round
   records one failure and leaves the loop, so a broken function is reported once rather than 2000
   times. */
enum { kRepeats = 2000 };

/* Calls `call` kRepeats times; each call must return `expected` and leave ESP unchanged. */
#define CHECK_CALL(expected, call)                                                             \
    do {                                                                                       \
        int i_;                                                                                \
        for (i_ = 0; i_ < kRepeats; ++i_) {                                                    \
            DWORD before_, after_;                                                             \
            long got_;                                                                         \
            READ_ESP(before_);                                                                 \
            got_ = (long)(call);                                                               \
            READ_ESP(after_);                                                                  \
            if (before_ != after_) {                                                           \
                fail(#call, "a stack pointer move of ", 0,                          \
                     (long)after_ - (long)before_);                                            \
                break;                                                                         \
            }                                                                                  \
            if (got_ != (long)(expected)) {                                                    \
                fail(#call, "", (long)(expected), got_);                                       \
                break;                                                                         \
            }                                                                                  \
        }                                                                                      \
        if (i_ == kRepeats)                                                                    \
            ++nPassed;                                                                         \
    } while (0)

/* Calls rarely: these search the system for cards. */
#define CHECK_CALL_ONCE(expected, call)                                                        \
    do {                                                                                       \
        DWORD before_, after_;                                                                 \
        long got_;                                                                             \
        READ_ESP(before_);                                                                     \
        got_ = (long)(call);                                                                   \
        READ_ESP(after_);                                                                      \
        if (before_ != after_)                                                                 \
            fail(#call, "a stack pointer move of ", 0, (long)after_ - (long)before_); \
        else if (got_ != (long)(expected))                                                     \
            fail(#call, "", (long)(expected), got_);                                           \
        else                                                                                   \
            ++nPassed;                                                                         \
    } while (0)

/* Calls each function of the export table at least once, with the arguments its prototype asks
   for. The order matters at the start: the two error getters must run before any call that can
   store a new error code. */
static void checkCallsByName(void)
{
    /* The code expected from nearly every call that is given a null handle. */
    const int bad = TORMELI_Err_InvalidParameter;
    /* Target for the output pointers; what the calls leave in it is not checked. */
    DWORD dw = 0;
    BYTE by = 0;

    /* The first call of the process reads the values the library starts with. */
    CHECK_CALL(TORMELI_Err_Failed, TORMELI_CardLastError());
    /* Repeating the getters also shows that reading a stored error does not reset it. */
    CHECK_CALL(0, TORMELI_SystemLastError());

    /* The expected 0 is a null handle cast to long, so this check and the next two hold only on a
       machine where no card is found. */
    CHECK_CALL_ONCE(0, TORMELI_Init());
    CHECK_CALL_ONCE(0, TORMELI_EnumInit());
    CHECK_CALL_ONCE(0, noexp_TORMELI_Init_NoCheck());
    /* Fails with a null handle instead of an error code, and is cheap enough here for the repeated
       form. */
    CHECK_CALL(0, TORMELI_InitByHandle(NULL));

    CHECK_CALL(bad, TORMELI_Done(NULL));
    CHECK_CALL(bad, TORMELI_Prepare(NULL, NULL));
    CHECK_CALL(bad, TORMELI_setInputChannel(NULL, 0, 1));
    /* Brightness, contrast, saturation and gamma get the same values that defaultConfig uses. */
    CHECK_CALL(bad, TORMELI_setBrightness(NULL, 128));
    CHECK_CALL(bad, TORMELI_setContrast(NULL, 68));
    CHECK_CALL(bad, TORMELI_setSaturation(NULL, 64));
    CHECK_CALL(bad, TORMELI_setHue(NULL, 0));
    /* The prototype matters here: without one, C would pass 1.0f as an 8-byte double, and the
       arguments would take 12 bytes instead of the table's 8. */
    CHECK_CALL(bad, TORMELI_setGamma(NULL, 1.0f));
    CHECK_CALL(bad, TORMELI_getVideoStandard(NULL, &dw, &dw));
    CHECK_CALL(bad, TORMELI_SnapFrame(NULL));
    CHECK_CALL(bad, TORMELI_GetDIB(NULL, NULL));
    CHECK_CALL(bad, TORMELI_LockBuffer(NULL, NULL, NULL));
    CHECK_CALL(bad, TORMELI_UnlockBuffer(NULL, NULL));
    CHECK_CALL(bad, TORMELI_ReleaseDIB(NULL, NULL));
    /* Six arguments of four bytes each make the 24 bytes of the table entry. */
    CHECK_CALL(bad, TORMELI_DrawDIB(NULL, NULL, 0, 0, 0, 0));
    CHECK_CALL(bad, TORMELI_SaveDIBToFile(NULL, NULL));
    /* The same getter that had to return TORMELI_Err_Failed at the start now has to report the
       failures above, so this line cannot move ahead of them. */
    CHECK_CALL(bad, TORMELI_CardLastError());
    CHECK_CALL(bad, TORMELI_DefaultConfig(NULL, NULL));
    CHECK_CALL(bad, TORMELI_GetTriggerStatus(NULL, &dw, &dw, &dw));
    CHECK_CALL(bad, TORMELI_PrepareGrab(NULL, NULL));
    CHECK_CALL(bad, TORMELI_StartGrab(NULL, NULL, NULL));
    CHECK_CALL(bad, TORMELI_StopGrab(NULL));
    CHECK_CALL(bad, TORMELI_ConvertPixels2DIB(NULL, NULL, 0, NULL));
    /* The exception in this group: six null pointers are accepted and the call returns 0. */
    CHECK_CALL(0, TORMELI_GetVersions(NULL, NULL, NULL, NULL, NULL, NULL));
    CHECK_CALL(bad, TORMELI_SetColorKiller(NULL, 0));
    CHECK_CALL(bad, TORMELI_CopyDIB(NULL, NULL));
    CHECK_CALL(bad, TORMELI_IsVideoSource(NULL));
    CHECK_CALL(bad, TORMELI_EnumClose(NULL));
    CHECK_CALL(bad, TORMELI_EnumNext(NULL, NULL));
    CHECK_CALL(bad, TORMELI_GetCurrentConfig(NULL, NULL));
    CHECK_CALL(bad, TORMELI_AutoCrop(NULL, NULL, TRUE, 40));
    CHECK_CALL(bad, TORMELI_GetDMATimeout(NULL, &dw));
    CHECK_CALL(bad, TORMELI_SetDMATimeout(NULL, 100));
    CHECK_CALL(bad, TORMELI_ResetCapture(NULL));
    CHECK_CALL(bad, TORMELI_SetTriggerState(NULL, 0, 0));
    /* The longest argument list in the table, 7 * 4 = 28 bytes. If the DLL removed only 24 of
       them, the stack pointer would end 4 lower and the check would report -4. */
    CHECK_CALL(bad, TORMELI_ContinuousSnap(NULL, NULL, 0, 0, 0, &dw, &dw));
    CHECK_CALL(bad, noexp_TORMELI_ReadConf(NULL, 0, &dw));
    CHECK_CALL(bad, noexp_TORMELI_ReadI2C(NULL, 0, &by));
    CHECK_CALL(bad, noexp_TORMELI_WriteConf(NULL, 0, 0));
    /* A stack argument takes at least four bytes even when its type is narrower, so three
       arguments count as 12. */
    CHECK_CALL(bad, noexp_TORMELI_WriteI2C(NULL, 0, 0));
    /* Ordinal 100, the last table entry. A function added to the table needs a line in this list
       too, as nothing here derives the calls from the table. */
    CHECK_CALL(bad, lv_TORMELI_GetDIBits(NULL, NULL));
}

/* The loader enters here directly with no C startup code before it, so nothing may rely on runtime
   initialisation. */
void sdk_client_main(void)
{
    HMODULE hDll;
    /* Comes first because every report, including a failure in the first check, writes through
       this handle. */
    hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    /* Runs before the export checks so that its opening lines really are the first calls this
       program makes into the library. */
    checkCallsByName();
    /* Only looks up a module that is already loaded; the program's imports brought the DLL in
       before this point. A null result is recorded as a failure and the export checks are skipped,
       since they need the handle. */
    hDll = GetModuleHandleA("tormeli.dll");
    if (!hDll)
        fail("tormeli.dll loaded", "a module handle ", 1, 0);
    else
        checkExportTable(hDll);
    put("sdk client: ");
    /* A run without failures reports 147: 47 call checks, 46 table entries and 54 empty ordinals. */
    putNumber(nPassed);
    put(" checks passed, ");
    putNumber(nFailed);
    put(" failed\r\n");
    /* Ends the process explicitly, as there is no runtime to turn a return value into an exit
       code. */
    ExitProcess(nFailed == 0 ? 0 : 1);
}
