// CPU the program spends while connected to a device and polling its position,
// against the same window left idle (no device connected) for the same time.
#include "e2esim.h"
#include "veskwidget.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace {
// The three states take turns in short rounds, in reversed order every other
// round, so a machine that gets busier or quieter over the run weighs on all
// of them alike.
constexpr int kRounds = 4;
constexpr int kMeasureMs = 2000;
constexpr int kSettleMs = 500;
constexpr int kStepMs = 1000;

// Processor time of the whole process, to the nanosecond: the tick-sampled
// figures of getrusage() would round a 2 s window of a few milliseconds away.
double cpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void runFor(int ms)
{
    QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
    qApp->exec();
}

// Lets the window settle (repaints after a click, pending work), then runs the
// event loop for kMeasureMs; returns the share of one core used.
double measure()
{
    runFor(kSettleMs);
    QElapsedTimer wall;
    wall.start();
    const double before = cpuSeconds();
    runFor(kMeasureMs);
    return (cpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
}

template <typename T> T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

enum State { Idle, Polling, Moving, StateCount };
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir portDir;
    qputenv("VESK_PORT_DIR", portDir.path().toLocal8Bit());

    const auto sim = vesktest::startSimulator({"--name", "bench0", "--position", "7"});
    if (!sim->started()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", sim->errors().c_str());
        return 1;
    }

    VeskWidget window;
    window.show();
    child<QPushButton>(&window, "pushButton_refreshDevList")->click();
    auto *list = child<QComboBox>(&window, "comboBox_deviceList");
    list->setCurrentIndex(list->findText(vesktest::portName(*sim)));
    auto *open = child<QPushButton>(&window, "pushButton_openDevice");
    auto *close = child<QPushButton>(&window, "pushButton_closeDevice");

    // Moving: the position changes once a second, so the display repaints.
    QTimer stepper;
    int position = 0;
    QObject::connect(&stepper, &QTimer::timeout,
        [&] { sim->command("pos " + std::to_string(++position % 12 + 1)); });

    auto enter = [&](State state) {
        stepper.stop();
        if (state == Idle) {
            if (close->isEnabled())
                close->click();
            return true;
        }
        if (!close->isEnabled())
            open->click();
        if (state == Moving)
            stepper.start(kStepMs);
        return close->isEnabled();
    };

    std::vector<double> share[StateCount];
    std::vector<double> pollingOverIdle;
    std::vector<double> movingOverIdle;
    for (int round = 0; round < kRounds; ++round) {
        double inRound[StateCount] = {};
        for (int k = 0; k < StateCount; ++k) {
            const State state = State(round % 2 == 0 ? k : StateCount - 1 - k);
            if (!enter(state)) {
                std::fprintf(
                    stderr, "could not connect to %s\n", qPrintable(vesktest::portName(*sim)));
                return 1;
            }
            inRound[state] = measure();
            share[state].push_back(inRound[state]);
        }
        pollingOverIdle.push_back(inRound[Polling] - inRound[Idle]);
        movingOverIdle.push_back(inRound[Moving] - inRound[Idle]);
    }
    stepper.stop();
    const QString lastPosition = child<QLabel>(&window, "label_pos")->text();

    auto range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::make_pair(v.front() * 100, v.back() * 100);
    };
    std::printf("CPU as a share of one core: %d rounds of %d s in each state, order reversed "
                "every round; medians (lowest-highest):\n",
        kRounds, kMeasureMs / 1000);
    const char *names[StateCount] = {"idle window (floor):       ", "connected, polling 100 ms: ",
        "polling, position moving:  "};
    const char *targets[StateCount]
        = {"", "   (target <= 0.5 %)", "   (one change a second; target <= 0.40 %)"};
    for (int state = 0; state < StateCount; ++state) {
        const auto r = range(share[state]);
        std::printf("  %s %6.3f %% (%.3f-%.3f)%s\n", names[state], median(share[state]) * 100,
            r.first, r.second, targets[state]);
    }
    const auto r = range(pollingOverIdle);
    std::printf("  polling minus idle:         %6.3f %% (%.3f-%.3f, within each round)\n",
        median(pollingOverIdle) * 100, r.first, r.second);
    const auto m = range(movingOverIdle);
    std::printf("  moving minus idle:          %6.3f %% (%.3f-%.3f, within each round)\n",
        median(movingOverIdle) * 100, m.first, m.second);
    std::printf("  last position shown: %s\n", qPrintable(lastPosition));
    return 0;
}
