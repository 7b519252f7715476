// The main window as it really appears on an X screen with a compositing
// manager: transparent margin with its shadow, and the colours the style sheet
// gives the panel and its controls, in Chinese and in English; and a position
// that changes is repainted exactly as the window drawn whole would show it.
#include "findchild.h"
#include "programfont.h"
#include "veskstub.h"
#include "veskwidget.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
using vesktest::kFontPixelSize;
// Long enough for the compositor's first frames, short against the test timeout.
constexpr int kSettleMs = 5000;
constexpr int kSettlePollMs = 50;
// Antialiasing and the 24-bit screen shift flat colours by a step or two.
constexpr int kFlatTolerance = 4;
// Within a press of the window, nowhere near the screen's edges.
const QPoint kWindowPos(120, 90);
const QSize kWindowSize(650, 310);
constexpr int kBackdropExtra = 20;
// widget_content in window coordinates: a 10-pixel margin, 9 at the bottom.
const QRect kPanel(10, 10, 630, 291);

QPoint inPanel(int x, int y) { return kPanel.topLeft() + QPoint(x, y); }

bool near(QRgb pixel, QColor want, int tolerance)
{
    return qAbs(qRed(pixel) - want.red()) <= tolerance
        && qAbs(qGreen(pixel) - want.green()) <= tolerance
        && qAbs(qBlue(pixel) - want.blue()) <= tolerance;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

int countPixels(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &match)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (match(image.pixel(x, y)))
                ++count;
        }
    }
    return count;
}

// What the screen shows where the window is, in window coordinates.
QImage grabWindowArea(const QWidget &window)
{
    const QPixmap screen = window.screen()->grabWindow(0);
    return screen.toImage().copy(window.geometry()).convertToFormat(QImage::Format_RGB32);
}

// xcompmgr paints its own gray wherever the root window has no background
// picture set, whatever the server's root colour: a plain white window behind
// ours gives the margin something known to show through.
void showBackdrop(QWidget *backdrop)
{
    backdrop->setWindowFlags(Qt::FramelessWindowHint);
    QPalette backdropPalette = backdrop->palette();
    backdropPalette.setColor(QPalette::Window, Qt::white);
    backdrop->setPalette(backdropPalette);
    backdrop->setAutoFillBackground(true);
    backdrop->setGeometry(
        QRect(kWindowPos, kWindowSize)
            .adjusted(-kBackdropExtra, -kBackdropExtra, kBackdropExtra, kBackdropExtra));
    backdrop->show();
}

const QColor kBody(0x3D, 0x3D, 0x3D);
const QPoint kBodySpot = inPanel(560, 160);

// Exposed is not yet on screen: the shot once the compositor has put the
// painted panel over the white backdrop (without one the margin stays black).
QImage settledShot(const QWidget &window)
{
    QImage shot;
    QDeadlineTimer settle(kSettleMs);
    do {
        QTest::qWait(kSettlePollMs);
        shot = grabWindowArea(window);
    } while (!(near(shot.pixel(0, 0), Qt::white, kFlatTolerance)
                 && near(shot.pixel(kBodySpot), kBody, kFlatTolerance))
        && !settle.hasExpired());
    return shot;
}
} // namespace

class TestScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void panel_data();
    void panel();
    void connected();
    void positionChange();
};

void TestScreen::initTestCase()
{
    // Only a real window system composites; elsewhere the grab shows nothing.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(QDir(QStringLiteral(VESK_SHOT_DIR)).exists());

    // As the program's start-up does.
    QVERIFY2(vesktest::useProgramFont(QStringLiteral(VESK_BIN_DIR "/font.ttf")),
        "the application font is missing beside the tests");
}

void TestScreen::panel_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("shotName");

    QTest::newRow("Chinese") << QString() << QStringLiteral("panel-zh.png");
    QTest::newRow("English") << QStringLiteral(VESK_BIN_DIR "/trans_en_US.qm")
                             << QStringLiteral("panel-en.png");
}

void TestScreen::panel()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, shotName);

    QTranslator translator;
    if (!catalogue.isEmpty()) {
        QVERIFY2(translator.load(catalogue), qPrintable(catalogue));
        QApplication::installTranslator(&translator);
    }

    QWidget backdrop;
    showBackdrop(&backdrop);
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop));

    VeskStub::reset();
    auto window = std::make_unique<VeskWidget>();
    window->setDebugEnabled(false);
    window->move(kWindowPos);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->geometry(), QRect(kWindowPos, kWindowSize));

    const QImage shot = settledShot(*window);
    const QPoint bodySpot = kBodySpot;
    const QColor body = kBody;

    const QString shotPath = QStringLiteral(VESK_SHOT_DIR "/") + shotName;
    QVERIFY2(shot.save(shotPath), qPrintable(shotPath));

    struct Spot
    {
        const char *what;
        QPoint pos;
        QColor colour;
        int tolerance;
    };
    const QColor title(0x32, 0x32, 0x32);
    const QColor buttonFace(120, 120, 120);
    const Spot spots[] = {
        // The margin shows the white backdrop, beyond the shadow's reach.
        {"top-left window corner", {0, 0}, Qt::white, kFlatTolerance},
        {"top-right window corner", {649, 0}, Qt::white, kFlatTolerance},
        {"bottom-left window corner", {0, 309}, Qt::white, kFlatTolerance},
        {"bottom-right window corner", {649, 309}, Qt::white, kFlatTolerance},
        {"panel body", bodySpot, body, kFlatTolerance},
        {"panel body left of the labels", inPanel(20, 110), body, kFlatTolerance},
        {"title bar", inPanel(450, 15), title, kFlatTolerance},
        {"message bar", inPanel(620, 275), title, kFlatTolerance},
        {"lamp centre (gray)", inPanel(20, 275), QColor(0x80, 0x80, 0x80), kFlatTolerance},
        {"connect button face", inPanel(390, 43), buttonFace, kFlatTolerance},
        {"connect button top border", inPanel(390, 40), Qt::white, kFlatTolerance},
        {"connect button left border", inPanel(350, 55), Qt::white, kFlatTolerance},
        {"disabled disconnect button face", inPanel(480, 43), QColor(200, 200, 200),
            kFlatTolerance},
        {"disconnect button top border", inPanel(480, 41), Qt::white, kFlatTolerance},
        {"device list inside", inPanel(150, 55), Qt::white, kFlatTolerance},
        {"device list top border", inPanel(150, 40), QColor(170, 170, 170), kFlatTolerance},
        {"device list left border", inPanel(101, 55), QColor(170, 170, 170), kFlatTolerance},
    };

    QStringList wrong;
    for (const Spot &spot : spots) {
        const QRgb pixel = shot.pixel(spot.pos);
        if (!near(pixel, spot.colour, spot.tolerance)) {
            wrong << QStringLiteral("%1 at (%2, %3): %4, expected %5")
                         .arg(QLatin1String(spot.what))
                         .arg(spot.pos.x())
                         .arg(spot.pos.y())
                         .arg(describe(pixel), describe(spot.colour.rgb()));
        }
    }

    // The soft shadow: just outside the panel edge darker than the backdrop,
    // lighter than the panel.
    const QPoint shadowSpots[] = {{kPanel.left() - 1, 150}, {kPanel.right() + 1, 150},
        {300, kPanel.top() - 1}, {300, kPanel.bottom() + 1}};
    for (const QPoint &pos : shadowSpots) {
        const QRgb pixel = shot.pixel(pos);
        const int level = qGray(pixel);
        if (level >= 250 || level <= body.red() + 20) {
            wrong << QStringLiteral("shadow at (%1, %2): %3, expected between panel and white")
                         .arg(pos.x())
                         .arg(pos.y())
                         .arg(describe(pixel));
        }
    }

    // The help link's red text, and the position's white text.
    const int red = countPixels(shot, QRect(inPanel(50, 230), QSize(120, 30)),
        [](QRgb p) { return qRed(p) >= 160 && qGreen(p) <= 90 && qBlue(p) <= 90; });
    if (red < 10)
        wrong << QStringLiteral("help link: %1 red pixels").arg(red);
    const int white = countPixels(shot, QRect(inPanel(100, 90), QSize(420, 40)),
        [](QRgb p) { return near(p, Qt::white, 20); });
    if (white < 30)
        wrong << QStringLiteral("position: %1 white pixels").arg(white);

    QApplication::removeTranslator(&translator);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n')) + "\nsee " + shotPath));
}

// The window as the user sees it once connected, in English: the picture the
// README shows (docs/vesk-connected.png is a copy of connected-en.png).
void TestScreen::connected()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(VESK_BIN_DIR "/trans_en_US.qm")));
    QApplication::installTranslator(&translator);

    QWidget backdrop;
    showBackdrop(&backdrop);
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop));

    VeskStub::reset();
    VeskStub::setBuffer("listPorts", "COM3");
    VeskStub::setResult("getHolePos", 5);
    VeskStub::setBuffer("getDeviceSoftVersion", "FW 2.4.1");
    VeskStub::setBuffer("getSerialNumber", "VESK-000123");
    // As the program's start-up gives it, so the picture shows the version too.
    QCoreApplication::setApplicationVersion(QStringLiteral(VESK_VERSION));
    auto window = std::make_unique<VeskWidget>();
    window->setDebugEnabled(false);
    window->move(kWindowPos);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // As the user does it: refresh the list, then Connect on the port it shows.
    QTest::mouseClick(
        vesktest::requireChild<QPushButton>(window.get(), "pushButton_refreshDevList"),
        Qt::LeftButton);
    QTest::mouseClick(
        vesktest::requireChild<QPushButton>(window.get(), "pushButton_openDevice"), Qt::LeftButton);
    QCOMPARE(VeskStub::callsTo("openSerial").size(), size_t(1));

    const QImage shot = settledShot(*window);
    const QString shotPath = QStringLiteral(VESK_SHOT_DIR "/connected-en.png");
    QVERIFY2(shot.save(shotPath), qPrintable(shotPath));

    QStringList wrong;
    const QRgb lamp = shot.pixel(inPanel(20, 275));
    if (!(qGreen(lamp) >= qRed(lamp) + 60 && qGreen(lamp) >= qBlue(lamp) + 30))
        wrong << QStringLiteral("lamp centre: %1, expected green").arg(describe(lamp));
    // Connect is disabled now, Disconnect enabled: their faces have swapped.
    const QRgb connectFace = shot.pixel(inPanel(390, 43));
    if (!near(connectFace, QColor(200, 200, 200), kFlatTolerance))
        wrong << QStringLiteral("disabled connect button face: %1").arg(describe(connectFace));
    const QRgb disconnectFace = shot.pixel(inPanel(480, 43));
    if (!near(disconnectFace, QColor(120, 120, 120), kFlatTolerance))
        wrong << QStringLiteral("enabled disconnect button face: %1").arg(describe(disconnectFace));
    // The position is written in white on the panel.
    const int white = countPixels(shot, QRect(inPanel(100, 90), QSize(420, 40)),
        [](QRgb p) { return near(p, Qt::white, 20); });
    if (white < 30)
        wrong << QStringLiteral("position: %1 white pixels").arg(white);

    window.reset();
    QCoreApplication::setApplicationVersion(QString());
    QApplication::removeTranslator(&translator);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n')) + "\nsee " + shotPath));
}

// A window connected to the stand-in's device at the given position, on screen.
std::unique_ptr<VeskWidget> connectedWindow(int position)
{
    VeskStub::reset();
    VeskStub::setBuffer("listPorts", "COM3");
    VeskStub::setResult("getHolePos", position);
    VeskStub::setBuffer("getDeviceSoftVersion", "FW 2.4.1");
    VeskStub::setBuffer("getSerialNumber", "VESK-000123");
    auto window = std::make_unique<VeskWidget>();
    window->setDebugEnabled(false);
    window->move(kWindowPos);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    QTest::mouseClick(
        vesktest::requireChild<QPushButton>(window.get(), "pushButton_refreshDevList"),
        Qt::LeftButton);
    QTest::mouseClick(
        vesktest::requireChild<QPushButton>(window.get(), "pushButton_openDevice"), Qt::LeftButton);
    return window;
}

void TestScreen::positionChange()
{
    QWidget backdrop;
    showBackdrop(&backdrop);
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop));

    // What a window drawn whole at the new position shows.
    auto window = connectedWindow(8);
    QVERIFY(window);
    const QImage drawnWhole = settledShot(*window);
    window.reset();

    // A window whose position then moves to it repaints the position only, and
    // must come to show exactly the same, shadow and all.
    window = connectedWindow(5);
    QVERIFY(window);
    settledShot(*window);
    VeskStub::setResult("getHolePos", 8);
    QImage moved;
    QDeadlineTimer settle(kSettleMs);
    do {
        QTest::qWait(kSettlePollMs);
        moved = grabWindowArea(*window);
    } while (moved != drawnWhole && !settle.hasExpired());
    window.reset();

    if (moved != drawnWhole) {
        const QString wholePath = QStringLiteral(VESK_SHOT_DIR "/position-whole.png");
        const QString movedPath = QStringLiteral(VESK_SHOT_DIR "/position-moved.png");
        drawnWhole.save(wholePath);
        moved.save(movedPath);
        int differ = 0;
        for (int y = 0; y < moved.height() && y < drawnWhole.height(); ++y) {
            for (int x = 0; x < moved.width() && x < drawnWhole.width(); ++x)
                differ += moved.pixel(x, y) != drawnWhole.pixel(x, y);
        }
        QFAIL(qPrintable(QStringLiteral("after the position moved, %1 pixels differ from the "
                                        "window drawn whole: see %2 and %3")
                             .arg(differ)
                             .arg(movedPath, wholePath)));
    }
}

QTEST_MAIN(TestScreen)
#include "tst_screen.moc"
