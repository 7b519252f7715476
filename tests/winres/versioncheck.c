/* Reads the version record and icon of its own executable and compares them
 * with what the program's record must hold.  Built for Windows with the
 * project's configured .rc linked in, and run under Wine by the test script.
 *
 * Usage: versioncheck <expected version a.b.c.d>
 * Prints every value it reads; exit code 0 when all match, 1 otherwise. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Failed checks add up here instead of ending the run, so one run reports as many mismatches as it
   can reach. */
static int g_failures = 0;

static void check(int ok, const char *what)
{
    printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++g_failures;
}

/* The query path holds the language and code page as eight hex digits, the same pair that main
   expects in the Translation entry. The value found points into the block, so it is not freed here
   and the block must outlive the call. The comparison is exact, including case. */
static void checkString(const void *block, const wchar_t *name, const wchar_t *expected)
{
    wchar_t query[128];
    wchar_t *value = NULL;
    UINT length = 0;
    char line[256];

    swprintf(query, 128, L"\\StringFileInfo\\000404B0\\%ls", name);
    if (!VerQueryValueW(block, query, (LPVOID *)&value, &length) || !value) {
        snprintf(line, sizeof line, "string %ls present", name);
        check(0, line);
        return;
    }
    snprintf(line, sizeof line, "%ls = \"%ls\" (expected \"%ls\")", name, value, expected);
    check(wcscmp(value, expected) == 0, line);
}

#pragma pack(push, 2)
/* The packing of 2 matches the resource layout: an entry takes 14 bytes, where natural alignment
   would pad it to 16 and misplace any entry after the first. */
typedef struct
{
    BYTE width;
    BYTE height;
    BYTE colorCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInRes;
    WORD id;
} GroupIconEntry;

/* The three words take 6 bytes and the first entry follows directly; without the packing it would
   start at offset 8. One entry is declared, so sizeof covers the header plus the first image, 20
   bytes in all. */
typedef struct
{
    WORD reserved;
    WORD type;
    WORD count;
    GroupIconEntry entries[1];
} GroupIconDir;
#pragma pack(pop)

/* Follows the icon in two steps: the named group gives an entry, and the id in that entry gives
   the image. Each step returns early when its data is absent, since the next one reads through
   that pointer. */
static void checkIcon(void)
{
    char line[256];
    HRSRC group = FindResourceW(NULL, L"IDI_ICON1", (LPCWSTR)RT_GROUP_ICON);
    check(group != NULL, "icon resource IDI_ICON1 present");
    if (!group)
        return;
    /* A NULL module means the running executable. The resource memory belongs to the loaded
       module, so nothing is freed. */
    const GroupIconDir *dir = (const GroupIconDir *)LockResource(LoadResource(NULL, group));
    if (!dir || SizeofResource(NULL, group) < sizeof(GroupIconDir)) {
        check(0, "icon group readable");
        return;
    }
    snprintf(line, sizeof line, "icon holds %u image(s) (expected 1)", dir->count);
    check(dir->count == 1, line);
    if (dir->count < 1)
        return;
    const GroupIconEntry *e = &dir->entries[0];
    /* In a group entry a width or height byte of 0 means 256. */
    snprintf(line, sizeof line, "icon image %ux%u, %u bits (expected 64x64, 32 bits)", e->width,
        e->height, e->bitCount);
    check(e->width == 64 && e->height == 64 && e->bitCount == 32, line);

    /* The group entry is only a directory; check the image data agrees. */
    HRSRC image = FindResourceW(NULL, MAKEINTRESOURCEW(e->id), (LPCWSTR)RT_ICON);
    const BITMAPINFOHEADER *bmp
        = image ? (const BITMAPINFOHEADER *)LockResource(LoadResource(NULL, image)) : NULL;
    if (!bmp || SizeofResource(NULL, image) < sizeof(BITMAPINFOHEADER)) {
        check(0, "icon image data readable");
        return;
    }
    /* Icon bitmaps store twice the height: colour rows plus the AND mask. */
    snprintf(line, sizeof line, "icon bitmap %ldx%ld, %u bits (expected 64x128, 32 bits)",
        (long)bmp->biWidth, (long)bmp->biHeight, bmp->biBitCount);
    /* The first field of the data must be the header's own size, 40. An image stored as PNG begins
       with its signature instead and fails here. */
    check(bmp->biSize == sizeof(BITMAPINFOHEADER) && bmp->biWidth == 64 && bmp->biHeight == 128
            && bmp->biBitCount == 32,
        line);
}

int main(int argc, char **argv)
{
    unsigned v[4];
    /* All four numbers must convert: "1.2.3" yields 3 and ends with code 2, which keeps a usage
       error apart from a failed check. */
    if (argc != 2 || sscanf(argv[1], "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) != 4) {
        fprintf(stderr, "usage: versioncheck a.b.c.d\n");
        return 2;
    }
    wchar_t expectedText[64];
    swprintf(expectedText, 64, L"%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    const DWORD expectedMS = MAKELONG(v[1], v[0]);
    const DWORD expectedLS = MAKELONG(v[3], v[2]);

    wchar_t path[MAX_PATH];
    GetModuleFileNameW(NULL, path, MAX_PATH);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    check(size > 0, "executable has a version record");
    /* Without a record there is nothing for the later checks to read, so the run ends here. */
    if (size == 0)
        return 1;
    void *block = malloc(size);
    if (!block || !GetFileVersionInfoW(path, 0, size, block)) {
        check(0, "version record readable");
        return 1;
    }

    char line[256];
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    /* The root path "\\" selects the fixed, binary part of the record. The length is tested before
       any field is read through the pointer. */
    if (VerQueryValueW(block, L"\\", (LPVOID *)&fixed, &length) && fixed
        && length >= sizeof(VS_FIXEDFILEINFO)) {
        check(fixed->dwSignature == 0xFEEF04BD, "fixed part signature");
        snprintf(line, sizeof line, "fixed file version %u.%u.%u.%u",
            HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
            HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
        check(fixed->dwFileVersionMS == expectedMS && fixed->dwFileVersionLS == expectedLS, line);
        /* The framework reports the numeric product version as the application version. */
        snprintf(line, sizeof line, "fixed product version %u.%u.%u.%u",
            HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
            HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
        check(fixed->dwProductVersionMS == expectedMS && fixed->dwProductVersionLS == expectedLS,
            line);
        check(fixed->dwFileType == VFT_APP, "file type is an application");
    } else {
        check(0, "fixed part present");
    }

    WORD *translation = NULL;
    /* The length is in bytes and one language and code page pair takes 4. At least 4 are needed to
       read the pair; the check below then wants exactly 4, so a second translation fails. */
    if (VerQueryValueW(block, L"\\VarFileInfo\\Translation", (LPVOID *)&translation, &length)
        && translation && length >= 2 * sizeof(WORD)) {
        snprintf(line, sizeof line, "Translation 0x%04X, 0x%04X (expected 0x0004, 0x04B0)",
            translation[0], translation[1]);
        check(length == 2 * sizeof(WORD) && translation[0] == 0x0004 && translation[1] == 0x04B0,
            line);
    } else {
        check(0, "Translation present");
    }

    checkString(block, L"FileDescription", L"VESK App");
    checkString(block, L"ProductName", L"VESK");
    checkString(block, L"OriginalFilename", L"VESK.exe");
    checkString(block, L"FileVersion", expectedText);
    checkString(block, L"ProductVersion", expectedText);

    checkIcon();

    /* Freed only after the last string check, because the queried values point into this block. */
    free(block);
    printf("%d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
