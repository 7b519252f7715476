#ifndef FIRSTPAINTPROBE_H
#define FIRSTPAINTPROBE_H

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <ctime>

// Start-up measurement. When VESK_FIRST_PAINT_EXIT is set, the first painted
// frame of the watched window prints the monotonic clock (in nanoseconds, the
// clock a launcher can read before starting the program) and ends the program.
// Without the variable nothing is installed.
class FirstPaintProbe : public QObject
{
public:
    static void watch(QObject *window)
    {
        if (qEnvironmentVariableIsSet("VESK_FIRST_PAINT_EXIT"))
            window->installEventFilter(new FirstPaintProbe(window));
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // The frame reaches the screen when this paint pass is flushed;
            // a zero timer runs right after that.
            QTimer::singleShot(0, this, [] {
                timespec now {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("first-paint-ns %lld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    explicit FirstPaintProbe(QObject *parent)
        : QObject(parent)
    {
    }
    bool m_seen = false;
};

#endif // FIRSTPAINTPROBE_H
