// Linux has no port broadcasts: inotify watches on the device folders and on
// the library's virtual-port folder tell when to look again, and comparing the
// library's port list with the previous one tells what changed. Comparing
// states makes a burst of events for one plug give one signal.
#include "serialportchangefilter.h"

#include "portlist.h"
#include "veskLibrary.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Serial device nodes appear in /dev; pseudo-terminals behind virtual ports
// vanish from /dev/pts when their owner closes them.
const char *const kDeviceFolders[] = {"/dev", "/dev/pts"};

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO;

constexpr int kPathBufferSize = 4096;
constexpr int kEventBufferSize = 16 * 1024;

// The library's port list, read as the window reads it: a port it could not
// list is never reported. False when it could not be read (or is too long), so
// that a passing failure is not taken for the removal of every port.
bool readPortNames(QStringList *ports)
{
    std::string list;
    if (vesk::readPortList(&list) < 0)
        return false;
    *ports = QString::fromLocal8Bit(list.data(), int(list.size()))
                 .split(QLatin1Char(','), Qt::SkipEmptyParts);
    ports->removeDuplicates();
    return true;
}

QString virtualPortFolder()
{
    char buffer[kPathBufferSize] = {};
    if (veskPortDirectory(buffer, sizeof buffer) < 0)
        return QString();
    return QString::fromLocal8Bit(buffer, int(qstrnlen(buffer, sizeof buffer)));
}

} // namespace

struct SerialPortChangeFilter::PortWatch
{
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QByteArray portFolder; // empty when the library has none
    int portFolderWatch = -1;
    int parentWatch = -1; // set while the port folder does not exist yet
    QStringList ports;

    // Watches the port folder if it exists, else its parent for its creation.
    void armPortFolder()
    {
        if (portFolder.isEmpty() || portFolderWatch >= 0)
            return;
        portFolderWatch = inotify_add_watch(fd, portFolder.constData(), kFolderEvents | IN_ONLYDIR);
        if (portFolderWatch >= 0) {
            if (parentWatch >= 0) {
                inotify_rm_watch(fd, parentWatch);
                parentWatch = -1;
            }
            return;
        }
        if (parentWatch < 0) {
            const QByteArray parent
                = QFile::encodeName(QFileInfo(QFile::decodeName(portFolder)).path());
            parentWatch = inotify_add_watch(fd, parent.constData(), kParentEvents | IN_ONLYDIR);
        }
    }

    // Reads every queued event; returns whether any arrived.
    bool drain()
    {
        alignas(inotify_event) char buffer[kEventBufferSize];
        bool any = false;
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return any;
            }
            any = true;
            for (ssize_t pos = 0; pos + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + pos);
                // The folder went away or moved: fall back to waiting for it.
                if (event->wd == portFolderWatch
                    && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
                    if (!(event->mask & IN_IGNORED))
                        inotify_rm_watch(fd, portFolderWatch);
                    portFolderWatch = -1;
                }
                if (event->wd == parentWatch && (event->mask & IN_IGNORED))
                    parentWatch = -1;
                pos += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }
};

void SerialPortChangeFilter::startWatching()
{
    if (m_portWatch)
        return;
    auto *watch = new PortWatch;
    watch->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->fd < 0) {
        qDebug() << "Serial port changes are not watched:" << strerror(errno);
        delete watch;
        return;
    }
    m_portWatch = watch;
    for (const char *folder : kDeviceFolders)
        inotify_add_watch(watch->fd, folder, kFolderEvents | IN_ONLYDIR);
    watch->portFolder = QFile::encodeName(virtualPortFolder());
    watch->armPortFolder();
    readPortNames(&watch->ports);

    watch->notifier = new QSocketNotifier(watch->fd, QSocketNotifier::Read, this);
    connect(watch->notifier, &QSocketNotifier::activated, this, [this] {
        PortWatch *watch = m_portWatch;
        if (!watch || !watch->drain())
            return;
        watch->armPortFolder();
        QStringList now;
        if (!readPortNames(&now))
            return;
        const QStringList before = watch->ports;
        watch->ports = now;
        bool arrived = false;
        for (const QString &name : now)
            arrived = arrived || !before.contains(name);
        QStringList removed;
        for (const QString &name : before) {
            if (!now.contains(name))
                removed << name;
        }
        // The receivers may do anything, even destroy this filter.
        const QPointer<SerialPortChangeFilter> self(this);
        if (arrived)
            reportInserted();
        for (const QString &name : qAsConst(removed)) {
            if (!self)
                return;
            reportRemoved(name);
        }
    });
}

void SerialPortChangeFilter::stopWatching()
{
    if (!m_portWatch)
        return;
    // This may run inside the notifier's own signal: let it go later, but
    // silence it before its descriptor is closed.
    m_portWatch->notifier->setEnabled(false);
    m_portWatch->notifier->deleteLater();
    close(m_portWatch->fd);
    delete m_portWatch;
    m_portWatch = nullptr;
}

bool SerialPortChangeFilter::nativeEventFilter(const QByteArray &, void *, long *)
{
    // The port changes come from the watcher above, not from window messages.
    return false;
}
