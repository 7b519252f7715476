// CPU the program spends while connected to a device and polling its position,
// against the same window left idle (no device) for the same time.
#include "simprocess.h"
#include "veskwidget.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {
constexpr int kMeasureMs = 10000;
constexpr int kSettleMs = 1000;

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runFor(int ms)
{
    QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
    qApp->exec();
}

// Lets the window settle (first paint, pending work), then runs the event loop
// for kMeasureMs; returns the share of one core used.
double measure()
{
    runFor(kSettleMs);
    QElapsedTimer wall;
    wall.start();
    const double before = cpuSeconds();
    runFor(kMeasureMs);
    return (cpuSeconds() - before) / (wall.nsecsElapsed() / 1e9);
}

template <typename T> T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir portDir;
    qputenv("VESK_PORT_DIR", portDir.path().toLocal8Bit());

    SimProcess sim(portDir.path());
    if (!sim.start({QStringLiteral("--name"), QStringLiteral("bench0"),
            QStringLiteral("--position"), QStringLiteral("7")})) {
        std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(sim.errors()));
        return 1;
    }

    VeskWidget window;
    window.show();
    const double idle = measure();

    child<QPushButton>(&window, "pushButton_refreshDevList")->click();
    auto *list = child<QComboBox>(&window, "comboBox_deviceList");
    list->setCurrentIndex(list->findText(sim.portName()));
    child<QPushButton>(&window, "pushButton_openDevice")->click();
    if (!child<QPushButton>(&window, "pushButton_closeDevice")->isEnabled()) {
        std::fprintf(stderr, "could not connect to %s\n", qPrintable(sim.portName()));
        return 1;
    }
    const double polling = measure();
    const QString lastPosition = child<QLabel>(&window, "label_pos")->text();
    // The same with the position changing once a second, so the display repaints.
    QTimer stepper;
    int position = 0;
    QObject::connect(&stepper, &QTimer::timeout,
        [&] { sim.command(QStringLiteral("pos %1").arg(++position % 12 + 1)); });
    stepper.start(1000);
    const double moving = measure();
    stepper.stop();

    std::printf("CPU over %d s, share of one core:\n", kMeasureMs / 1000);
    std::printf("  idle window (floor):        %6.3f %%\n", idle * 100);
    std::printf("  connected, polling 100 ms:  %6.3f %%   (target <= 0.5 %%)\n", polling * 100);
    std::printf("  polling minus idle:         %6.3f %%\n", (polling - idle) * 100);
    std::printf("  polling, position moving:   %6.3f %%   (one change a second)\n", moving * 100);
    std::printf("  last position shown: %s\n", qPrintable(lastPosition));
    return 0;
}
