// What Narrator or NVDA would be told, recorded inside the test-only build.
// Qt's bridge raises UI Automation events only while UiaClientsAreListening()
// says a client listens, and Wine has none to listen. So the entry points of
// UIAutomationCore.dll that the bridge calls to tell clients of focus changes,
// property changes and notifications are redirected here: a jump written over
// their first bytes (the originals are never called again), the same code the
// bridge reaches through the addresses it looked up itself. A screen reader
// speaks a notification's text and the name of what takes the focus; a Qt
// event that the bridge passes on as neither is not heard.
#include "uiaclientprobe.h"

#include <QJsonObject>
#include <QString>

#include <cstring>

#include <windows.h>

#include <oleauto.h>
#include <uiautomationcore.h>

namespace {
// Identifiers of UIAutomationClient.h that MinGW's headers lack.
constexpr EVENTID kFocusChangedEvent = 20005;
constexpr PROPERTYID kNameProperty = 30005;
constexpr int kMaxTold = 2000;

QJsonArray &toldSoFar()
{
    static QJsonArray told;
    return told;
}

void tell(QJsonObject entry)
{
    QJsonArray &told = toldSoFar();
    if (told.size() >= kMaxTold)
        return;
    entry[QStringLiteral("seq")] = told.size();
    told.append(entry);
}

QString fromBstr(BSTR text)
{
    return text ? QString::fromWCharArray(text, int(SysStringLen(text))) : QString();
}

QString nameOf(IRawElementProviderSimple *provider)
{
    if (!provider)
        return QString();
    VARIANT value;
    VariantInit(&value);
    QString name;
    if (SUCCEEDED(provider->GetPropertyValue(kNameProperty, &value)) && value.vt == VT_BSTR)
        name = fromBstr(value.bstrVal);
    VariantClear(&value);
    return name;
}

BOOL WINAPI clientsAreListening() { return TRUE; }

HRESULT WINAPI raiseAutomationEvent(IRawElementProviderSimple *provider, EVENTID id)
{
    QJsonObject entry;
    entry[QStringLiteral("kind")]
        = id == kFocusChangedEvent ? QStringLiteral("focus") : QStringLiteral("event %1").arg(id);
    entry[QStringLiteral("name")] = nameOf(provider);
    tell(entry);
    return S_OK;
}

HRESULT WINAPI raisePropertyChanged(
    IRawElementProviderSimple *provider, PROPERTYID id, VARIANT, VARIANT newValue)
{
    QJsonObject entry;
    entry[QStringLiteral("kind")] = QStringLiteral("property %1").arg(id);
    entry[QStringLiteral("name")] = nameOf(provider);
    if (newValue.vt == VT_BSTR)
        entry[QStringLiteral("text")] = fromBstr(newValue.bstrVal);
    tell(entry);
    return S_OK;
}

HRESULT WINAPI raiseNotification(
    IRawElementProviderSimple *provider, int, int, BSTR displayString, BSTR)
{
    QJsonObject entry;
    entry[QStringLiteral("kind")] = QStringLiteral("notification");
    entry[QStringLiteral("name")] = nameOf(provider);
    entry[QStringLiteral("text")] = fromBstr(displayString);
    tell(entry);
    return S_OK;
}

// Writes "mov rax, to; jmp rax" over the start of the exported function.
bool redirect(HMODULE module, const char *name, const void *to)
{
    auto *from = reinterpret_cast<unsigned char *>(GetProcAddress(module, name));
    if (!from)
        return false;
    unsigned char jump[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
    std::memcpy(jump + 2, &to, sizeof to);
    DWORD protection = 0;
    if (!VirtualProtect(from, sizeof jump, PAGE_EXECUTE_READWRITE, &protection))
        return false;
    std::memcpy(from, jump, sizeof jump);
    VirtualProtect(from, sizeof jump, protection, &protection);
    FlushInstructionCache(GetCurrentProcess(), from, sizeof jump);
    return true;
}
} // namespace

bool UiaClientProbe::install()
{
    // The module the bridge loads from the system folder, by the same name.
    const HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
    if (!core)
        return false;
    bool all
        = redirect(core, "UiaClientsAreListening", reinterpret_cast<void *>(clientsAreListening));
    all = redirect(core, "UiaRaiseAutomationEvent", reinterpret_cast<void *>(raiseAutomationEvent))
        && all;
    all = redirect(core, "UiaRaiseAutomationPropertyChangedEvent",
              reinterpret_cast<void *>(raisePropertyChanged))
        && all;
    // Only from Windows 10 1709 on, and not in Wine 8: without it, the bridge
    // tells a changed text as a change of the Value property instead.
    redirect(core, "UiaRaiseNotificationEvent", reinterpret_cast<void *>(raiseNotification));
    return all;
}

QJsonArray UiaClientProbe::told() { return toldSoFar(); }
