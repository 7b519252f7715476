/* Broadcasts a serial-port arrival or removal the way Windows does when a
 * device is plugged in or pulled out. Wine sends no WM_DEVICECHANGE of its
 * own, so the tests send it with this.
 *
 * Usage: vesk-devicechange arrival|removal COMn
 *        vesk-devicechange volume-removal     (a record of another device type)
 *        vesk-devicechange nodes-changed      (event code without a record)
 * Exits 0 when the broadcast was delivered, 1 otherwise, 2 on bad usage. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <dbt.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

/* Every top-level window gets it; a hung one must not hold the test. */
enum { kBroadcastTimeoutMs = 3000 };

/* The record ends with the port name; room for any COM name. */
typedef struct
{
    DEV_BROADCAST_PORT_W port;
    WCHAR rest[32];
} PortRecord;

static int broadcast(WPARAM event, LPARAM record)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, event, record, SMTO_ABORTIFHUNG,
            kBroadcastTimeoutMs, &result)) {
        fprintf(stderr, "broadcast failed: error %lu\n", GetLastError());
        return 1;
    }
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && (wcscmp(argv[1], L"arrival") == 0 || wcscmp(argv[1], L"removal") == 0)) {
        const size_t length = wcslen(argv[2]);
        PortRecord record;
        if (length == 0 || length >= sizeof record.rest / sizeof record.rest[0])
            return 2;
        memset(&record, 0, sizeof record);
        /* As Windows fills it: the size covers the name and its NUL. */
        record.port.dbcp_size
            = (DWORD)(offsetof(DEV_BROADCAST_PORT_W, dbcp_name) + (length + 1) * sizeof(WCHAR));
        record.port.dbcp_devicetype = DBT_DEVTYP_PORT;
        wcscpy(record.port.dbcp_name, argv[2]);
        const WPARAM event
            = wcscmp(argv[1], L"arrival") == 0 ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
        return broadcast(event, (LPARAM)&record);
    }
    if (argc == 2 && wcscmp(argv[1], L"volume-removal") == 0) {
        DEV_BROADCAST_VOLUME volume;
        memset(&volume, 0, sizeof volume);
        volume.dbcv_size = sizeof volume;
        volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        volume.dbcv_unitmask = 1u << ('E' - 'A');
        return broadcast(DBT_DEVICEREMOVECOMPLETE, (LPARAM)&volume);
    }
    if (argc == 2 && wcscmp(argv[1], L"nodes-changed") == 0)
        return broadcast(DBT_DEVNODES_CHANGED, 0);
    fputs(
        "usage: vesk-devicechange arrival|removal COMn | volume-removal | nodes-changed\n", stderr);
    return 2;
}
