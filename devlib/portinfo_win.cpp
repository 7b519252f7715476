// A Windows port's description, from the device records of class Ports
// (SetupAPI): the record whose device key's PortName is the port. Only the
// record is read here; what it says is worked out in portdescription.cpp.
#include "portdescription.h"
#include "serialport.h"
#include "veskLibrary.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <vector>

namespace vesk {

namespace {

// The setup class of serial and parallel ports ({4D36E978-E325-11CE-BFC1-08002BE10318}).
const GUID kPortsClass
    = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// Longer IDs and names than this are no device's (a bound on a damaged record).
constexpr DWORD kMaxPropertyBytes = 4096;

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int n = WideCharToMultiByte(
        CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// A text property of a device (the first string of a list), or "".
std::wstring property(HDEVINFO set, SP_DEVINFO_DATA &info, DWORD which)
{
    std::vector<wchar_t> buf(kMaxPropertyBytes / sizeof(wchar_t) + 2, L'\0');
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, which, &type,
            reinterpret_cast<PBYTE>(buf.data()), kMaxPropertyBytes, nullptr))
        return std::wstring();
    if (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)
        return std::wstring();
    return std::wstring(buf.data()); // the buffer has two NULs past what it was given
}

std::wstring instanceId(HDEVINFO set, SP_DEVINFO_DATA &info)
{
    std::vector<wchar_t> buf(kMaxPropertyBytes / sizeof(wchar_t) + 1, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(set, &info, buf.data(), DWORD(buf.size() - 1), nullptr))
        return std::wstring();
    return std::wstring(buf.data());
}

// The port name the device's key gives it ("COM3"), or "".
std::wstring portNameOf(HDEVINFO set, SP_DEVINFO_DATA &info)
{
    const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return std::wstring();
    wchar_t value[256] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = RegQueryValueExW(
        key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && type == REG_SZ ? std::wstring(value) : std::wstring();
}

bool sameName(const std::wstring &a, const std::wstring &b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(),
            [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

std::wstring wide(const std::string &text)
{
    std::wstring out;
    for (unsigned char c : text)
        out += wchar_t(c); // port names are ASCII
    return out;
}

// The record of class Ports for a device name ("COM3"); false when there is none.
int findPortRecord(const std::string &device, PortRecord &record, bool &found, int &osError)
{
    found = false;
    const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        osError = int(GetLastError());
        return VESK_E_SYSTEM;
    }
    const std::wstring wanted = wide(device);
    SP_DEVINFO_DATA info = {};
    info.cbSize = sizeof info;
    for (DWORD index = 0; !found && SetupDiEnumDeviceInfo(set, index, &info); ++index) {
        if (!sameName(portNameOf(set, info), wanted))
            continue;
        found = true;
        record.friendlyName = utf8(property(set, info, SPDRP_FRIENDLYNAME));
        if (record.friendlyName.empty())
            record.friendlyName = utf8(property(set, info, SPDRP_DEVICEDESC));
        record.hardwareId = utf8(property(set, info, SPDRP_HARDWAREID));
        record.instanceId = utf8(instanceId(set, info));
        record.manufacturer = utf8(property(set, info, SPDRP_MFG));
        record.location = utf8(property(set, info, SPDRP_LOCATION_INFORMATION));
        record.service = utf8(property(set, info, SPDRP_SERVICE));
    }
    SetupDiDestroyDeviceInfoList(set);
    return VESK_OK;
}

} // namespace

int describePortName(
    const std::string & /*name*/, const std::string &path, PortFields &fields, int &osError)
{
    fields = PortFields();
    // Only a port of the system's list has a description: a made-up name has none.
    std::vector<std::string> names;
    const int listed = listPortNames(names, osError);
    if (listed < 0)
        return listed;
    const bool known = std::any_of(names.begin(), names.end(), [&path](const std::string &name) {
        std::string resolved;
        int ignored = 0;
        return resolvePort(name, resolved, ignored) == VESK_OK && resolved == path;
    });
    if (!known)
        return VESK_E_NO_SUCH_PORT;
    constexpr char kDevicePrefix[] = "\\\\.\\";
    const std::string device = path.substr(path.compare(0, 4, kDevicePrefix) == 0 ? 4 : 0);
    PortRecord record;
    bool found = false;
    const int r = findPortRecord(device, record, found, osError);
    if (r < 0)
        return r;
    if (found)
        fields = fieldsFromRecord(record);
    return VESK_OK;
}

} // namespace vesk
