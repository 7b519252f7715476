// Main window: form, connection controller, message line, port events, frame,
// dragging, help link and version, driven through the scripted library.
#include "devdebugwidget.h"
#include "findchild.h"
#include "portlist.h"
#include "veskstub.h"
#include "veskwidget.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {
// The program's font size (app/main.cpp).
constexpr int kFontPixelSize = 16;
// The lamp images are checked as exact style sheet strings on label_state, so a change of spacing,
// resource path or final semicolon in the window's sheets has to be made here too, or the lamp
// checks fail.
const QString kGray = QStringLiteral("border-image: url(:/image/grayPot.png);");
const QString kGreen = QStringLiteral("border-image: url(:/image/greenPot.png);");
const QString kYellow = QStringLiteral("border-image: url(:/image/yellowPot.png);");
const QString kRed = QStringLiteral("border-image: url(:/image/redPot.png);");
// Opening tag of the help link, with no closing tag; tests append the visible text to it. The two
// literals join into one string, and the space before "?type" matters: the target is unquoted, so
// it ends there, as helpLink() verifies with a real click.
const QString kHelpMarkup = QStringLiteral(
    "<a style='color: red; text-decoration: none' href = /help/VESK软件使用说明书.pdf "
    "?type=lately>");

// Collects the handle of each recorded call in call order, so one comparison with a vector checks
// how often a function was called, in what order and with which handles. An empty vector means it
// was not called.
QVector<int> handlesOf(const std::string &function)
{
    QVector<int> handles;
    for (const auto &call : VeskStub::callsTo(function))
        handles << call.handle;
    return handles;
}

// Whether a label shows its text as written: as wide as the text itself and one
// line high, where markup would shrink to its rendering or grow to an image.
bool shownLiterally(const QLabel *label)
{
    // The size hint reveals how the label understood its text. Taken as markup, "<b>bold</b>"
    // would ask for the width of "bold" alone and fall below nine tenths of the written text's
    // width; an image 300 pixels high would break the limit of three line heights. The slack
    // leaves room for small differences in measuring.
    const QFontMetrics metrics(label->font());
    return label->sizeHint().width() >= metrics.horizontalAdvance(label->text()) * 9 / 10
        && label->sizeHint().height() < 3 * metrics.height();
}

// What a tooltip shows: Qt takes it for rich text when it looks like markup.
QString shownToolTip(const QWidget *widget)
{
    // Asks the same question that decides how a tooltip is drawn. Plain text is returned as it
    // stands; rich text is rendered to the characters a user would read, with non-breaking spaces
    // turned back into ordinary ones so that runs of spaces compare equal to the device's text.
    const QString tip = widget->toolTip();
    if (!Qt::mightBeRichText(tip))
        return tip;
    return QTextDocumentFragment::fromHtml(tip).toPlainText().replace(
        QChar::Nbsp, QLatin1Char(' '));
}

// A device text as its label shows it: whole when it fits, else cut at the
// label's edge with "…"; whole, in any case, in the tooltip and the
// accessible name.
void checkDeviceLabel(const QLabel *label, const QString &whole)
{
    // The room is measured inside the label's margins and frame, because that is where the text is
    // painted. The same width decides below whether the text had to be cut and whether the cut
    // text fits.
    const int room = label->contentsRect().width();
    const QFontMetrics metrics(label->font());
    const QString shown = label->text();
    if (metrics.horizontalAdvance(whole) <= room) {
        QCOMPARE(shown, whole);
    } else {
        // A cut text must be a true beginning of the whole plus the mark: for 64 times "V",
        // dropping the last character of "VVV…" leaves "VVV", which the whole starts with. The
        // width check counts the mark as well.
        QVERIFY2(shown.endsWith(QStringLiteral("…")), qPrintable(shown));
        QVERIFY2(whole.startsWith(shown.chopped(1)), qPrintable(shown));
        QVERIFY2(metrics.horizontalAdvance(shown) <= room, qPrintable(shown));
    }
    // These hold for short texts too, so even a text that fits carries its tooltip and accessible
    // name. A failing check returns from this helper alone: the test is marked failed, but the
    // caller goes on with its next line.
    QCOMPARE(shownToolTip(label), whole);
    QCOMPARE(label->accessibleName(), whole);
}

// Sends a mouse event at local in window, with the screen position a real
// one carries; returns whether the window took it.
bool sendMouse(QWidget *window, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
{
    // In Qt a move event has no button that caused it; a button held during the move is reported
    // through buttons alone. Press and release name the left button here.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // The local position is passed twice, as widget and as window position, because the receiver
    // is the window itself. The global position is worked out from where the window stands now, so
    // it follows a window that has already moved.
    QMouseEvent event(
        type, local, local, window->mapToGlobal(local), button, buttons, Qt::NoModifier);
    // Delivery is synchronous, so the event can live on the stack and the window's reaction is
    // complete on return. A mouse event starts out accepted and QWidget's own handlers ignore it,
    // so a result of true means that the window handled it.
    QApplication::sendEvent(window, &event);
    return event.isAccepted();
}

// A catalogue whose every main-window text carries markup.
class MarkupTranslator : public QTranslator
{
public:
    // Holds both a tag and an entity, so a label that renders markup and one that merely decodes
    // entities would each show something other than the written text.
    static QString prefix() { return QStringLiteral("<i>&amp;</i>"); }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // A null string means "no translation here", so Qt goes on to the source text. Texts of
        // other contexts, such as Qt's own, thus stay as they are.
        if (qstrcmp(context, "VeskWidget") != 0)
            return QString();
        return prefix() + QString::fromUtf8(sourceText);
    }
    // A translator with no catalogue loaded counts as empty, and installTranslator() then returns
    // false without announcing a language change. This one makes its texts in translate(), so it
    // has to say that it is not empty.
    bool isEmpty() const override { return false; }
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // The counter is a child of the widget it watches and dies with it, so tests create it with a
    // bare new and do not delete it.
    explicit PaintCounter(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    int paints = 0;

protected:
    // Counts before the widget sees the event and returns false, so that painting goes on as
    // usual. The count is of events delivered, not of areas painted.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Receives what the program hands to the desktop's default handler.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Filled by open() in the order of arrival; a test reads both the number of entries and the
    // address itself.
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this slot by its name, "open", at run time, and hands it one QUrl.
    // Renaming it or changing its parameter breaks the lookup without any complaint from the
    // compiler.
    void open(const QUrl &url) { urls << url; }
};
} // namespace

// Qt Test runs the private slots in the order of declaration, with init() and cleanup() around
// each row of each test. A function ending in _data runs once, before the init() of its first row,
// so m_window is not there for it to use. Tests script the library through VeskStub, act on the
// window's own buttons and slots, then compare the recorded calls and the widgets' state.
class TestVeskWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formTable_data();
    void formTable();
    void formDetails();
    void frame();
    void newPositionRepaintsOnlyItself();
    void keptShadowDrawsAsQtDoes();
    void textOutsideTheFontFallsBack();

    void refresh_data();
    void refresh();
    void refreshKeepsChoice_data();
    void refreshKeepsChoice();
    void longPortList_data();
    void longPortList();
    void connectDevice_data();
    void connectDevice();
    void deviceTextsShownLiterally_data();
    void deviceTextsShownLiterally();
    void catalogueTextsShownLiterally();
    void traceNotWrittenIsShown_data();
    void traceNotWrittenIsShown();
    void traceChangesAreShownOnce();
    void deviceTooltipsAreReadable();
    void connectWithEmptyList();
    void portNamesKeepTheirBytes();
    void failedOpenThenConnectSkipsClose();
    void reconnectClosesFirst();
    void disconnect_data();
    void disconnect();
    void pollingShowsNegativeValues();
    void pollingDeviceGoneActsAsRemoval();
    void lamp_data();
    void lamp();

    void messageClearsOnSeventhTick();
    void newerMessageRestartsCount();
    void portArrival();
    void portRemoval_data();
    void portRemoval();
    void serviceWindowHandle_data();
    void serviceWindowHandle();
    void debugButton();

    void drag_data();
    void drag();
    void dragThroughChildren();
    void releaseEndsDrag();
    void minimize();
    void closeWithServiceWindowOpen();
    void helpLink();
    void helpLinkOpensLocalFile_data();
    void helpLinkOpensLocalFile();
    void versionLabel_data();
    void versionLabel();

private:
    // Finds a widget of the current window by its object name, so the names in the form are part
    // of what the tests rely on. The pointer is good until cleanup() destroys the window, or until
    // a test rebuilds it.
    template <typename T> T *child(const char *name)
    {
        return vesktest::requireChild<T>(m_window.get(), name);
    }
    void fillList(const std::string &ports);
    void connectTo(const std::string &ports, int handle);
    void invoke(const char *slot);
    // Tells the window's timers apart by interval alone: 100 ms is the polling, 1000 ms the
    // message count. Only direct children are searched, which keeps out timers inside the service
    // window. With no match the result is null, so a changed interval shows up as a missing timer.
    QTimer *timer(int interval) const
    {
        for (QTimer *t : m_window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            if (t->interval() == interval)
                return t;
        return nullptr;
    }

    // Rebuilt for each test row, so that no connection, message or running timer passes from one
    // row to the next.
    std::unique_ptr<VeskWidget> m_window;
    // Made in the data function and kept here because the file is deleted together with its
    // QTemporaryFile. The test row holds no more than the path, and the image must still be on
    // disk when that row runs.
    std::unique_ptr<QTemporaryFile> m_image;
};

void TestVeskWidget::init()
{
    // The order counts: the library's script is reset before the window is built, since the
    // constructor may already call it. The application version is global and versionLabel()
    // changes it, so it is emptied before the constructor reads it for the label.
    VeskStub::reset();
    QCoreApplication::setApplicationVersion(QString());
    m_window = std::make_unique<VeskWidget>();
    // The port watcher may ask the library at construction; start each test clean.
    VeskStub::clearCalls();
}

// Runs after a failed row as well. Destroying the window takes its child widgets, timers and
// service window along, and with them the paint counters hung on its labels.
void TestVeskWidget::cleanup() { m_window.reset(); }

void TestVeskWidget::fillList(const std::string &ports)
{
    // The buffer is scripted before the click because the click reads the list at once. Going
    // through the button tests the same path a user takes, and leaves the first entry selected in
    // a list that was empty before.
    VeskStub::setBuffer("listPorts", ports);
    child<QPushButton>("pushButton_refreshDevList")->click();
}

void TestVeskWidget::connectTo(const std::string &ports, int handle)
{
    // The list comes first, since the window opens nothing while no port is chosen. The handle is
    // what openSerial will return, and a negative one plays a failed open. Clicking a disabled
    // button does nothing, so this helper connects an idle window; reconnecting while connected
    // has to go through invoke().
    fillList(ports);
    VeskStub::setResult("openSerial", handle);
    child<QPushButton>("pushButton_openDevice")->click();
}

void TestVeskWidget::invoke(const char *slot)
{
    // Calls a slot by name, which also reaches slots the class does not make public and works when
    // the button for it is disabled. The slot runs at once, in this thread. A misspelt or renamed
    // slot makes the call return false and fails the test.
    QVERIFY(QMetaObject::invokeMethod(m_window.get(), slot));
}

void TestVeskWidget::formTable_data()
{
    // The row's tag is the object name of the widget, which formTable() uses for the lookup.
    // Geometry is relative to the parent: widget_title at (0, 0) inside widget_content at (10, 10)
    // begins at (10, 10) in the window, the figure drag_data() builds on.
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    // Rows given {} for the text are plain widgets and the combo box, whose text formTable() does
    // not compare. Labels and buttons without text are given "" and are compared.
    auto row = [](const char *name, const char *cls, const char *parent, QRect rect,
                   const QString &text) { QTest::newRow(name) << cls << parent << rect << text; };
    row("widget_content", "QWidget", "VeskWidget", {10, 10, 630, 291}, {});
    row("widget_title", "QWidget", "widget_content", {0, 0, 630, 30}, {});
    row("pushButton_min", "QPushButton", "widget_title", {570, 0, 30, 30}, "");
    row("pushButton_close", "QPushButton", "widget_title", {600, 0, 30, 30}, "");
    row("label_title", "QLabel", "widget_title", {120, 0, 200, 30}, "VESK");
    row("label_titleLogo", "QLabel", "widget_title", {20, 5, 89, 20}, "");
    row("label", "QLabel", "widget_content", {20, 40, 80, 30}, "设备列表：");
    // The class name comes from the meta-object, so this row requires the window's own combo box
    // class and would not accept a plain QComboBox in its place.
    row("comboBox_deviceList", "PortComboBox", "widget_content", {100, 40, 200, 30}, {});
    row("pushButton_refreshDevList", "QPushButton", "widget_content", {310, 40, 30, 30}, "");
    row("widget_message", "QWidget", "widget_content", {0, 260, 630, 30}, {});
    row("label_state", "QLabel", "widget_message", {10, 5, 20, 20}, "");
    // This label covers x from 50 to 310 and label_3 starts at 300, so the two overlap by 11
    // pixels. Which one lies on top follows from the order of creation, which formDetails() pins
    // down.
    row("label_message", "QLabel", "widget_message", {50, 0, 261, 30}, "");
    row("label_serialNumber", "QLabel", "widget_message", {400, -1, 200, 30}, "");
    row("label_3", "QLabel", "widget_message", {300, 0, 100, 30}, "序列号：");
    row("pushButton_openDevice", "QPushButton", "widget_content", {350, 40, 80, 30}, "连接设备");
    row("pushButton_debug", "QPushButton", "widget_content", {530, 40, 80, 30}, "调试");
    // The form's first text says 孔位, while a position read from the device is shown with 位置. That
    // difference lets tests tell an untouched label from one that was set to position 0.
    row("label_pos", "QLabel", "widget_content", {100, 90, 420, 40}, "当前孔位：0");
    row("label_5", "QLabel", "widget_content", {50, 150, 80, 30}, "软件版本：");
    row("label_6", "QLabel", "widget_content", {50, 190, 80, 30}, "固件版本：");
    row("label_help", "QLabel", "widget_content", {50, 230, 120, 30}, kHelpMarkup + "帮助");
    row("label_appVersion", "QLabel", "widget_content", {130, 150, 150, 30}, "");
    row("label_devVersion", "QLabel", "widget_content", {130, 190, 150, 30}, "");
    row("pushButton_closeDevice", "QPushButton", "widget_content", {440, 40, 80, 30}, "断开设备");
}

void TestVeskWidget::formTable()
{
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    // A missing or renamed widget stops the row here, before the pointer is used. The class name
    // is compared exactly and not by inheritance.
    QWidget *widget = m_window->findChild<QWidget *>(QLatin1String(QTest::currentDataTag()));
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(widget->geometry(), geometry);
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
}

void TestVeskWidget::formDetails()
{
    // Creation order decides stacking: later siblings lie above earlier ones.
    QStringList order;
    // A std::function, because a lambda has no name of its own to call itself by. The walk notes a
    // widget before its children and passes over timers and effects, separate windows such as the
    // service window, and nameless widgets or those Qt names with "qt_".
    std::function<void(QWidget *)> walk = [&](QWidget *parent) {
        for (QObject *object : parent->children()) {
            auto *widget = qobject_cast<QWidget *>(object);
            if (!widget || widget->isWindow() || widget->objectName().isEmpty()
                || widget->objectName().startsWith(QLatin1String("qt_")))
                continue;
            order << widget->objectName();
            // A combo box is noted but not entered: the widgets inside it belong to Qt and may
            // differ between styles and versions.
            if (!qobject_cast<QComboBox *>(widget))
                walk(widget);
        }
    };
    walk(m_window.get());
    QCOMPARE(order,
        QStringList(
            {"widget_content", "widget_title", "pushButton_min", "pushButton_close", "label_title",
                "label_titleLogo", "label", "comboBox_deviceList", "pushButton_refreshDevList",
                "widget_message", "label_state", "label_message", "label_serialNumber", "label_3",
                "pushButton_openDevice", "pushButton_debug", "label_pos", "label_5", "label_6",
                "label_help", "label_appVersion", "label_devVersion", "pushButton_closeDevice"}));

    QCOMPARE(m_window->objectName(), QStringLiteral("VeskWidget"));
    QCOMPARE(m_window->size(), QSize(650, 310));
    QCOMPARE(child<QWidget>("widget_title")->minimumSize(), QSize(600, 30));
    // 16777215 is Qt's QWIDGETSIZE_MAX, that is, no limit on the width. The height is fixed, as
    // minimum and maximum are both 30.
    QCOMPARE(child<QWidget>("widget_title")->maximumSize(), QSize(16777215, 30));
    QCOMPARE(child<QWidget>("widget_message")->minimumSize(), QSize(600, 30));
    QCOMPARE(child<QWidget>("pushButton_close")->maximumSize(), QSize(30, 30));
    QCOMPARE(child<QLabel>("label_title")->font().pointSize(), 12);
    QCOMPARE(child<QLabel>("label_pos")->font().pointSize(), 15);
    QCOMPARE(child<QLabel>("label_pos")->alignment(), Qt::AlignCenter);
    QCOMPARE(child<QLabel>("label_3")->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    // Before any state is set the lamp carries the form's own sheet and none of the four images.
    // setStateLamp() replaces this sheet as a whole, so comparing the full string is enough to
    // tell the two apart.
    QCOMPARE(child<QLabel>("label_state")->styleSheet(),
        QStringLiteral("border-radius:15px;\nborder: inner 2px red;"));
    QCOMPARE(child<QComboBox>("comboBox_deviceList")->count(), 0);
    QVERIFY(!child<QComboBox>("comboBox_deviceList")->isEditable());
    QVERIFY(!child<QPushButton>("pushButton_refreshDevList")->icon().isNull());
    QVERIFY(child<QWidget>("widget_content")
                ->styleSheet()
                .contains(QLatin1String(".QWidget#widget_content{\nbackground-color: #3D3D3D;")));

    // Idle state: nothing polled, connect enabled, disconnect disabled.
    QVERIFY(child<QPushButton>("pushButton_openDevice")->isEnabled());
    // The two buttons start out opposite to each other, and connectDevice() finds them opposite
    // after each outcome as well. A tick of the polling slot without a device must then leave the
    // library alone.
    QVERIFY(!child<QPushButton>("pushButton_closeDevice")->isEnabled());
    invoke("slot_MonitorTimeout");
    QVERIFY(VeskStub::callsTo("getHolePos").empty());
    QVERIFY(VeskStub::callsTo("listPorts").empty());
}

void TestVeskWidget::frame()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("VESK0"));
    QVERIFY(m_window->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(m_window->windowFlags() & Qt::Window);
    // The window needs transparency because widget_content leaves a margin around itself for the
    // shadow: 10 pixels at the left, top and right of the 650 by 310 window, and 9 at the bottom
    // (310 - 10 - 291). A blur radius of 5 without offset stays within that.
    QVERIFY(m_window->testAttribute(Qt::WA_TranslucentBackground));
    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(
        child<QWidget>("widget_content")->graphicsEffect());
    QVERIFY(shadow);
    QCOMPARE(shadow->parent(), child<QWidget>("widget_content"));
    QCOMPARE(shadow->blurRadius(), 5.0);
    QCOMPARE(shadow->offset(), QPointF(0.0, 0.0));
    // The same value as Qt::gray, spelt out in its three channels.
    QCOMPARE(shadow->color(), QColor(0xA0, 0xA0, 0xA4));
}

void TestVeskWidget::newPositionRepaintsOnlyItself()
{
    // The window must really be on screen, since a hidden one gets no paint events and the counts
    // below would stay at zero for the wrong reason.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Position 5 is scripted before connecting, so the label already shows it when counting
    // starts. Timer ticks during the waits then read 5 again, and setting the same text on a
    // QLabel causes no repaint.
    VeskStub::setResult("getHolePos", 5);
    connectTo("COM3", 5);
    QTRY_COMPARE(child<QLabel>("label_pos")->text(), QStringLiteral("当前位置：5"));
    // Let the repaints of connecting go out first.
    QTest::qWait(200);

    // The counters go in after the window has settled, so that they see nothing but the effect of
    // the new position. The other two labels stand for the rest of the panel: one in its middle,
    // one in the message line.
    auto *position = new PaintCounter(child<QLabel>("label_pos"));
    auto *version = new PaintCounter(child<QLabel>("label_devVersion"));
    auto *lamp = new PaintCounter(child<QLabel>("label_state"));
    VeskStub::setResult("getHolePos", 6);
    invoke("slot_MonitorTimeout");
    QTRY_VERIFY(position->paints > 0);
    // Paints still queued are delivered now. Without this, a repaint of the other labels that came
    // slightly later than the position's would escape the count.
    QCoreApplication::processEvents();
    // Through the panel's shadow, a change must not paint the whole panel anew.
    QCOMPARE(version->paints, 0);
    QCOMPARE(lamp->paints, 0);
}

void TestVeskWidget::keptShadowDrawsAsQtDoes()
{
    // The window draws as Qt does at first, then keeps the shadow it drew.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Shown, a window has a focused button, which one never shown has not.
    if (QWidget *focused = m_window->focusWidget())
        focused->clearFocus();
    // Two draws bring this window into the state where it works from its kept shadow, while the
    // window made next has not been drawn at all. The focus was cleared before, because a focus
    // frame on one side would make the images differ.
    m_window->grab();
    m_window->grab();
    VeskWidget fresh;
    // Both windows get the same new message after the shadow was kept. The comparison thus also
    // shows that keeping the shadow does not keep old panel content with it.
    for (VeskWidget *window : {m_window.get(), &fresh})
        window->slot_showMsg(QStringLiteral("消息 message"));

    // Drawn whole, from the kept shadow and by Qt's own effect in a window
    // never drawn before: the margin's shadow and the panel's new content
    // come out pixel for pixel alike.
    const QImage kept = m_window->grab().toImage();
    const QImage whole = fresh.grab().toImage();
    // Sizes are compared first so that a mismatch is reported with its numbers; the comparison of
    // the images can say no more than that they differ.
    QCOMPARE(kept.size(), whole.size());
    QVERIFY(kept == whole);
}

void TestVeskWidget::textOutsideTheFontFallsBack()
{
    // A device may answer in characters the font was not cut for: a serial
    // number in ideographs the program never shows itself.
    const QString serial = QStringLiteral("龘鑫");
    const QString fontPath = QStringLiteral(VESK_BIN_DIR "/font.ttf");
    const QRawFont shipped(fontPath, kFontPixelSize);
    // An invalid font means the file was not found or could not be read. Checked first, because
    // such a font supports no character and would pass the next check for the wrong reason.
    QVERIFY(shipped.isValid());
    // This is the condition the whole test rests on: if the shipped font had these glyphs, no
    // fallback would be needed and the drawing below would show nothing about it.
    for (const QChar c : serial)
        QVERIFY2(!shipped.supportsCharacter(c), "the font is not a subset any more");
    // When loading fails the id is -1 and the family list is empty, which the check two lines down
    // catches before first() is called on it.
    const int fontId = QFontDatabase::addApplicationFont(fontPath);
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    QVERIFY(!families.isEmpty());

    // Draws each text the same way, with equal size, font, colours and alignment, so that two
    // images can differ through their text alone.
    const auto draw = [&](const QString &text) {
        QFont font(families.first());
        font.setPixelSize(kFontPixelSize);
        QImage image(80, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, text);
        return image;
    };
    // The glyphs come from a system font (Qt's fallback, or on Windows the
    // system's own font linking): neither nothing nor the empty boxes that
    // stand for characters no font has (U+0378 is unassigned).
    const QImage drawn = draw(serial);
    // The first comparison rules out a blank image. The second uses two unassigned characters
    // because the serial has two, so placeholder boxes would come out in the same number and
    // place.
    QVERIFY(drawn != draw(QString()));
    QVERIFY(drawn != draw(QString(2, QChar(0x0378))));
    QFontDatabase::removeApplicationFont(fontId);
}

void TestVeskWidget::refresh_data()
{
    // The columns hold the text the library leaves in the buffer, its return value, and the
    // entries expected in the list. The return value matters by its sign: the rows expect the
    // entries of the buffer for 0 and above, and the old list for a negative result.
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("two ports") << QByteArray("COM3,COM4") << 2 << QStringList {"COM3", "COM4"};
    QTest::newRow("empty buffer") << QByteArray() << 0 << QStringList {""};
    // Split at the commas this gives COM3, COM4, COM3 and an empty part. The second COM3 is
    // dropped and the first keeps its place, while the empty part stays as an entry of its own,
    // hence three entries.
    QTest::newRow("duplicate and trailing comma")
        << QByteArray("COM3,COM4,COM3,") << 3 << QStringList {"COM3", "COM4", ""};
    QTest::newRow("empty parts kept once") << QByteArray(",,A,,") << 1 << QStringList {"", "A"};
    // "COM1," takes 5 bytes, so with the remainder the text fills the first buffer completely and
    // leaves no room for a NUL. The reader has to stop at the buffer's size and not search for an
    // end mark.
    const int rest = vesk::kPortListFirstSize - 5;
    QTest::newRow("full to the last byte") << "COM1," + QByteArray(rest, 'x') << 2
                                           << QStringList {"COM1", QString(rest, QLatin1Char('x'))};
    QTest::newRow("failure keeps the list") << QByteArray("NEW") << -13 << QStringList {"OLD"};
}

void TestVeskWidget::refresh()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, result);
    QFETCH(QStringList, items);

    auto *combo = child<QComboBox>("comboBox_deviceList");
    // The old entry makes the two outcomes distinct: it must vanish when the list is replaced and
    // survive when the library reports a failure.
    combo->addItem(QStringLiteral("OLD"));
    VeskStub::setBuffer("listPorts", buffer.toStdString());
    VeskStub::setResult("listPorts", result);
    child<QPushButton>("pushButton_refreshDevList")->click();

    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    QCOMPARE(shown, items);
    QCOMPARE(combo->currentIndex(), 0);
    // One call with the first size shows that none of these results, the failure and the
    // completely full buffer included, makes the window ask again with a larger buffer.
    QCOMPARE(VeskStub::callsTo("listPorts").size(), size_t(1));
    QCOMPARE(VeskStub::callsTo("listPorts").front().size, vesk::kPortListFirstSize);
}

void TestVeskWidget::refreshKeepsChoice_data()
{
    // The event column is "arrival", "button", or else the name of a port reported as removed. The
    // position picked refers to the list before the event, the expected text to the list after it.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("picked");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("current");

    // The picked COM4 moves from position 1 to 2. Keeping the position instead of the name would
    // leave COM3 selected, and a later connect would open the wrong port.
    QTest::newRow("a port arrives ahead of it")
        << QByteArray("COM3,COM4") << 1 << "arrival" << QByteArray("COM1,COM3,COM4") << "COM4";
    QTest::newRow("refresh button, order changed")
        << QByteArray("COM3,COM4") << 1 << "button" << QByteArray("COM3,COM5,COM4") << "COM4";
    QTest::newRow("another port removed")
        << QByteArray("COM3,COM4,COM5") << 2 << "COM3" << QByteArray("COM4,COM5") << "COM5";
    // With the picked name gone there is nothing to keep, and the selection falls to the first
    // entry of the new list, COM5, rather than to the old position, where COM3 now stands.
    QTest::newRow("the picked port removed")
        << QByteArray("COM3,COM4") << 1 << "COM4" << QByteArray("COM5,COM3") << "COM5";
}

void TestVeskWidget::refreshKeepsChoice()
{
    QFETCH(QByteArray, before);
    QFETCH(int, picked);
    QFETCH(QString, event);
    QFETCH(QByteArray, after);
    QFETCH(QString, current);

    fillList(before.toStdString());
    auto *combo = child<QComboBox>("comboBox_deviceList");
    combo->setCurrentIndex(picked);
    // The new list is scripted after the pick and before the event, so it is the event's own
    // refresh that brings it in.
    VeskStub::setBuffer("listPorts", after.toStdString());
    if (event == QLatin1String("arrival"))
        m_window->slot_serialPortInserted();
    else if (event == QLatin1String("button"))
        child<QPushButton>("pushButton_refreshDevList")->click();
    else
        m_window->slot_serialPortRemoved(event);
    QCOMPARE(combo->currentText(), current);

    // The text shown is not enough: the port handed to the library must be the same one, so the
    // test connects and reads the name from the recorded call.
    child<QPushButton>("pushButton_openDevice")->click();
    const auto opened = VeskStub::callsTo("openSerial");
    QCOMPARE(opened.size(), size_t(1));
    QCOMPARE(QString::fromStdString(opened.front().text), current);
}

void TestVeskWidget::longPortList_data()
{
    // Each row gives a number of names of equal length, the buffer sizes the window should ask
    // with, in order, and whether the names end up in the list.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<QVector<int>>("sizes");
    QTest::addColumn<bool>("listed");

    // Each ask doubles the last, from the first size to the largest.
    const int first = vesk::kPortListFirstSize;
    const int last = vesk::kPortListMaxSize;
    QVector<int> allSizes;
    for (int size = first; size <= last; size *= 2)
        allSizes << size;
    // Used where the first buffer is too small but its double is enough. For the short names each
    // takes 57 bytes and one more for its comma or, after the last, the NUL. That is 58 bytes a
    // name, and first / 58 + 1 names come to more than first bytes.
    const QVector<int> firstTwo {first, 2 * first};
    // The list and its NUL fit exactly; one byte more does not.
    QTest::newRow("fits with its NUL") << 1 << first - 1 << QVector<int> {first} << true;
    QTest::newRow("one byte too many") << 1 << first << firstTwo << true;
    // Names of 57 bytes and their commas, just over the first size.
    QTest::newRow("many short names") << first / 58 + 1 << 57 << firstTwo << true;
    QTest::newRow("largest list, with its NUL") << 1 << last - 1 << allSizes << true;
    // The window tries each size up to the largest, then gives up without listing a part of the
    // names. The list from before stays, as after a failed read.
    QTest::newRow("one byte beyond the largest") << 1 << last << allSizes << false;
}

void TestVeskWidget::longPortList()
{
    QFETCH(int, count);
    QFETCH(int, nameLength);
    QFETCH(QVector<int>, sizes);
    QFETCH(bool, listed);

    QStringList names;
    for (int i = 0; i < count; ++i) {
        // Names are filled up with "p" in front of their number: for length 57, name 0 is 56 times
        // "p" and "0". The number keeps them distinct, otherwise the list would drop them as
        // duplicates.
        const QString number = QString::number(i);
        names << QString(nameLength - number.size(), QLatin1Char('p')) + number;
    }
    auto *combo = child<QComboBox>("comboBox_deviceList");
    combo->addItem(QStringLiteral("OLD"));
    // With strict buffers, a list as long as the buffer needs a second, larger ask. In refresh(),
    // where they are not switched on, the list that fills the buffer to the last byte is taken at
    // the first ask.
    VeskStub::setStrictBuffers(true);
    VeskStub::setBuffer("listPorts", names.join(QLatin1Char(',')).toStdString());
    child<QPushButton>("pushButton_refreshDevList")->click();

    QVector<int> asked;
    for (const auto &call : VeskStub::callsTo("listPorts"))
        asked << call.size;
    // Compares the whole sequence of sizes, so an ask too many, one left out or a wrong step shows
    // up even when the list comes out right in the end.
    QCOMPARE(asked, sizes);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    QCOMPARE(shown, listed ? names : QStringList {"OLD"});
}

void TestVeskWidget::connectDevice_data()
{
    // The first six columns script the library; the others say what the window must show, which
    // handles it closes, and which handle the next poll uses. An empty vector in the polled column
    // means that polling does not reach the library.
    QTest::addColumn<int>("openResult");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("versionResult");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<int>("serialResult");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("lamp");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("connectEnabled");
    QTest::addColumn<QVector<int>>("closed");
    QTest::addColumn<QString>("posText");
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("serialText");
    QTest::addColumn<QVector<int>>("polled");

    const QString ok = QStringLiteral("连接设备成功");
    const QString readFailed = QStringLiteral("读取设备参数失败");
    const QString initialPos = QStringLiteral("当前孔位：0");

    // The plain case: green lamp, connect disabled, nothing closed, and the handle 7 from
    // openSerial used again for polling.
    QTest::newRow("connected") << 7 << 12 << 0 << QByteArray("FW 1.2") << 0 << QByteArray("SN-1")
                               << kGreen << ok << false << QVector<int> {} << "当前位置：12"
                               << "FW 1.2"
                               << "SN-1" << QVector<int> {7};
    QTest::newRow("open failed") << -2 << 0 << 0 << QByteArray() << 0 << QByteArray() << kGray
                                 << "连接设备失败" << true << QVector<int> {} << initialPos << ""
                                 << "" << QVector<int> {};
    // A result of 0 counts as a successful open here, so the device is read and shown as
    // connected. The polling slot, however, treats 0 as having no device and makes no call.
    QTest::newRow("handle 0 is an open device, never polled")
        << 0 << 3 << 0 << QByteArray("FW") << 0 << QByteArray("SN") << kGreen << ok << false
        << QVector<int> {} << "当前位置：3"
        << "FW"
        << "SN" << QVector<int> {};
    // The device is read in the order position, version, serial number, and the first failure ends
    // the reading. Here the position fails, so both texts stay empty although the library would
    // have delivered them. The handle is closed at once, yet the connect button stays disabled
    // until the user disconnects.
    QTest::newRow("position fails")
        << 7 << -6 << 0 << QByteArray("FW") << 0 << QByteArray("SN") << kRed << readFailed << false
        << QVector<int> {7} << initialPos << ""
        << "" << QVector<int> {};
    // The position was read before the failure and stays on show; the serial number, next in
    // order, is not filled in.
    QTest::newRow("version fails")
        << 7 << 4 << -7 << QByteArray("FW") << 0 << QByteArray("SN") << kRed << readFailed << false
        << QVector<int> {7} << "当前位置：4"
        << ""
        << "" << QVector<int> {};
    QTest::newRow("serial fails") << 7 << 4 << 0 << QByteArray("FW") << -6 << QByteArray("SN")
                                  << kRed << readFailed << false << QVector<int> {7}
                                  << "当前位置：4"
                                  << "FW"
                                  << "" << QVector<int> {};
    // Success is any result that is not negative: 5 and 9 are accepted like 0. Position 0 is a
    // real value, shown with the wording of a read position and not that of the form.
    QTest::newRow("positive read results are success")
        << 7 << 0 << 5 << QByteArray("FW") << 9 << QByteArray("SN") << kGreen << ok << false
        << QVector<int> {} << "当前位置：0"
        << "FW"
        << "SN" << QVector<int> {7};
    // The two spaces after "build" are deliberate: the tooltip and accessible name must keep them,
    // though rich text would normally fold them into one.
    const QByteArray longVersion("VESK FW 2.10.3 build  20261130-rc7 (main board r4) xy");
    const QByteArray longSerial("VESK-SN-2026-000000123456789-AB");
    QTest::newRow("texts longer than their labels")
        << 7 << 2 << 0 << longVersion << 0 << longSerial << kGreen << ok << false << QVector<int> {}
        << "当前位置：2" << QString::fromLatin1(longVersion) << QString::fromLatin1(longSerial)
        << QVector<int> {7};
    // Both answers fill their 64 bytes and leave no NUL, so the text has to end at the buffer's
    // size. Exactly 64 characters are expected, neither one less nor anything beyond.
    QTest::newRow("buffers full to the last byte")
        << 7 << 1 << 0 << QByteArray(64, 'V') << 0 << QByteArray(64, 'S') << kGreen << ok << false
        << QVector<int> {} << "当前位置：1" << QString(64, QLatin1Char('V'))
        << QString(64, QLatin1Char('S')) << QVector<int> {7};
}

void TestVeskWidget::connectDevice()
{
    QFETCH(int, openResult);
    QFETCH(int, position);
    QFETCH(int, versionResult);
    QFETCH(QByteArray, version);
    QFETCH(int, serialResult);
    QFETCH(QByteArray, serial);
    QFETCH(QString, lamp);
    QFETCH(QString, message);
    QFETCH(bool, connectEnabled);
    QFETCH(QVector<int>, closed);
    QFETCH(QString, posText);
    QFETCH(QString, versionText);
    QFETCH(QString, serialText);
    QFETCH(QVector<int>, polled);

    // The answers are scripted before connectTo(), because its click opens the device and reads
    // the values in one go.
    VeskStub::setResult("getHolePos", position);
    VeskStub::setResult("getDeviceSoftVersion", versionResult);
    VeskStub::setBuffer("getDeviceSoftVersion", version.toStdString());
    VeskStub::setResult("getSerialNumber", serialResult);
    VeskStub::setBuffer("getSerialNumber", serial.toStdString());
    connectTo("COM3", openResult);

    QCOMPARE(VeskStub::callsTo("openSerial").size(), size_t(1));
    QCOMPARE(VeskStub::callsTo("openSerial").front().text, std::string("COM3"));
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), lamp);
    QCOMPARE(child<QLabel>("label_message")->text(), message);
    QCOMPARE(child<QPushButton>("pushButton_openDevice")->isEnabled(), connectEnabled);
    QCOMPARE(child<QPushButton>("pushButton_closeDevice")->isEnabled(), !connectEnabled);
    QCOMPARE(handlesOf("closeSerial"), closed);
    QCOMPARE(child<QLabel>("label_pos")->text(), posText);
    checkDeviceLabel(child<QLabel>("label_devVersion"), versionText);
    checkDeviceLabel(child<QLabel>("label_serialNumber"), serialText);
    // When the open failed, the version was not asked for and this loop has nothing to check.
    // Otherwise the call must carry the handle just opened and the real size of the buffer.
    for (const auto &call : VeskStub::callsTo("getDeviceSoftVersion")) {
        QCOMPARE(call.handle, openResult);
        QCOMPARE(call.size, 64);
    }
    for (const auto &call : VeskStub::callsTo("getSerialNumber"))
        QCOMPARE(call.size, 64);

    // The earlier position read is cleared away so that the record shows this one tick alone. No
    // event loop runs in this test, so the window's own timer cannot add a poll.
    VeskStub::clearCalls();
    invoke("slot_MonitorTimeout");
    QCOMPARE(handlesOf("getHolePos"), polled);
}

void TestVeskWidget::traceNotWrittenIsShown_data()
{
    // The state is what veskTraceState returns: the rows expect silence for 0 and 1, one message
    // for a trace that cannot be written, and another for state 2, where lines are being lost.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("message");
    QTest::newRow("no trace asked for") << 0 << QString();
    QTest::newRow("trace written") << 1 << QString();
    QTest::newRow("trace not written") << int(VESK_E_SYSTEM) << QStringLiteral("跟踪文件无法写入");
    // The port watcher's first library calls found no room for a line.
    QTest::newRow("losing lines from the start") << 2 << QStringLiteral("跟踪记录有丢失");
}

// A trace asked for but not written is said once, in the message line (the
// library's own line goes to a standard error output nobody may see).
void TestVeskWidget::traceNotWrittenIsShown()
{
    QFETCH(int, state);
    QFETCH(QString, message);
    // The window from init() was built before the state was scripted, and the question is asked at
    // construction. It is therefore replaced, and the library's record is emptied in between so
    // that the count of one belongs to the new window.
    m_window.reset();
    VeskStub::reset();
    VeskStub::setResult("veskTraceState", state);
    m_window = std::make_unique<VeskWidget>();
    QCOMPARE(VeskStub::callsTo("veskTraceState").size(), size_t(1));
    QCOMPARE(child<QLabel>("label_message")->text(), message);
}

// A trace that starts losing lines while the program runs (a disk filled) is
// said once when the polling notices, and again only after it had recovered;
// one that stops for good (a rotation refused) is said when it stops.
void TestVeskWidget::traceChangesAreShownOnce()
{
    const QString lost = QStringLiteral("跟踪记录有丢失");
    const QString stopped = QStringLiteral("跟踪文件无法写入");
    m_window.reset();
    VeskStub::reset();
    VeskStub::setResult("veskTraceState", 1);
    m_window = std::make_unique<VeskWidget>();
    // A connection is needed because the polling is what notices a change of the trace state.
    connectTo("COM3", 5);
    auto *message = child<QLabel>("label_message");
    // Each message has its time on the line; a notice waits for it.
    auto expire = [this] {
        // Seven ticks are what it takes to clear a message, as messageClearsOnSeventhTick() shows.
        // Calling the slot directly saves the seven seconds.
        for (int tick = 0; tick < 7; ++tick)
            m_window->slot_msgTimeout();
    };
    // The loss is noticed while the connect message still has its time, so the line does not
    // change yet. When that message runs out, the notice takes its place and gets seven ticks of
    // its own.
    VeskStub::setResult("veskTraceState", 2);
    invoke("slot_MonitorTimeout");
    QCOMPARE(message->text(), QStringLiteral("连接设备成功"));
    expire();
    QCOMPARE(message->text(), lost);
    expire();
    QCOMPARE(message->text(), QString());

    // The state was already reported as 2, so the first row stays silent. Going back to 1 is
    // silent too, but it arms the notice again and the next 2 is said. The change from 2 to the
    // write error is news of its own; its repetition is not.
    const struct
    {
        int state;
        QString said;
    } polls[] = {{2, QString()}, {1, QString()}, {2, lost}, {2, QString()}, {1, QString()},
        {2, lost}, {VESK_E_SYSTEM, stopped}, {VESK_E_SYSTEM, QString()}};
    // The line is emptied after each poll, so a notice repeated by mistake would have a free line
    // to appear on and would fail the next comparison.
    for (const auto &poll : polls) {
        VeskStub::setResult("veskTraceState", poll.state);
        invoke("slot_MonitorTimeout");
        QCOMPARE(message->text(), poll.said);
        expire();
    }
}

// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(const QColor &a, const QColor &b)
{
    // Each channel is first turned from its stored sRGB value into linear light, then weighted by
    // how bright the eye finds it. The weights add up to 1, so black gives 0 and white gives 1.
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The tooltips that hold a long device text in whole are read, so their text
// stands out from their background as body text must.
void TestVeskWidget::deviceTooltipsAreReadable()
{
    // Both texts are meant to be too long for their labels, 150 and 200 pixels wide, yet shorter
    // than the 64-byte buffers. The tooltip is then the place where the user reads them whole.
    VeskStub::setBuffer("getDeviceSoftVersion", std::string(60, 'F'));
    VeskStub::setBuffer("getSerialNumber", std::string(30, 'S'));
    connectTo("COM3", 5);
    for (const char *name : {"label_devVersion", "label_serialNumber"}) {
        auto *label = child<QLabel>(name);
        QVERIFY(!label->toolTip().isEmpty());
        QToolTip::showText(label->mapToGlobal(QPoint(1, 1)), label->toolTip(), label);
        QWidget *tip = nullptr;
        // Qt's tooltip window has a private class, so it is looked for by class name among the
        // top-level widgets. The visibility check skips a hidden one left over from earlier.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QTipLabel") && widget->isVisible())
                tip = widget;
        }
        QVERIFY2(tip, name);
        const QColor text = tip->palette().color(tip->foregroundRole());
        const QColor background = tip->palette().color(tip->backgroundRole());
        // 4.5 to 1 is the minimum WCAG's level AA sets for text of normal size. A failure prints
        // both colours and the ratio, so that it can be judged from the log.
        QVERIFY2(contrast(text, background) >= 4.5,
            qPrintable(QStringLiteral("%1: %2 on %3, %4:1")
                           .arg(QLatin1String(name), text.name(), background.name())
                           .arg(contrast(text, background), 0, 'f', 1)));
        QToolTip::hideText();
    }
}

void TestVeskWidget::deviceTextsShownLiterally_data()
{
    // One text per row, sent as both version and serial number. Each would look clearly different
    // if a label took it for markup: tags vanish, entities turn into single characters, and a link
    // shrinks to its "x".
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("tags") << QByteArray("<b>bold</b><i>it</i><br><hr>");
    QTest::newRow("entities") << QByteArray("&lt;&amp;&#65;&quot;&nbsp;&gt;");
    QTest::newRow("link") << QByteArray("<a href=file:///etc/passwd>x</a>");
    // A small image of our own: as markup it would be loaded and shown.
    // Short name, so that the markup fits the 64-byte buffer.
    m_image = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/XXXXXX.png"));
    QVERIFY(m_image->open());
    // At 300 pixels the image is far higher than three lines of text, so a label that loaded it
    // would fail the height limit in shownLiterally(). Closing the file afterwards does not delete
    // it.
    QVERIFY(QImage(4, 300, QImage::Format_RGB32).save(m_image.get(), "PNG"));
    m_image->close();
    const QByteArray image = "<img src=" + QFile::encodeName(m_image->fileName()) + ">";
    // A path that is too long would be cut by the 64-byte buffer, and broken markup proves
    // nothing. A long temporary directory thus fails here, openly, instead of passing unnoticed.
    QVERIFY2(image.size() < 64, image.constData());
    QTest::newRow("image") << image;
}

void TestVeskWidget::deviceTextsShownLiterally()
{
    QFETCH(QByteArray, text);
    VeskStub::setBuffer("getDeviceSoftVersion", text.toStdString());
    VeskStub::setBuffer("getSerialNumber", text.toStdString());
    connectTo("COM3", 5);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    const QString literal = QString::fromLocal8Bit(text);
    for (const char *name : {"label_devVersion", "label_serialNumber"}) {
        auto *label = child<QLabel>(name);
        // First the text itself, its tooltip and its accessible name are compared with what the
        // device sent, then the size hint shows how the label treats it. Text alone is not enough,
        // since QLabel returns its markup unchanged even when it renders it.
        checkDeviceLabel(label, literal);
        QVERIFY2(shownLiterally(label), name);
    }
}

void TestVeskWidget::catalogueTextsShownLiterally()
{
    MarkupTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // A window of its own is needed, because the one from init() fetched its texts before the
    // translator was installed. The port arrival is reported while the translator is still active,
    // so that the message line gets a translated text too.
    VeskWidget window;
    window.slot_serialPortInserted();
    QCoreApplication::removeTranslator(&translator);

    // The prefix check proves that the label really went through the translator; without it an
    // untranslated label would pass as literal. label_help is left to the comparison below, since
    // it is meant to render markup.
    for (const char *name : {"label", "label_5", "label_title", "label_message"}) {
        auto *label = vesktest::requireChild<QLabel>(&window, name);
        QVERIFY2(label->text().startsWith(MarkupTranslator::prefix()), name);
        QVERIFY2(shownLiterally(label), name);
    }
    // The help link keeps its own markup around the text, which is escaped.
    QCOMPARE(vesktest::requireChild<QLabel>(&window, "label_help")->text(),
        kHelpMarkup + MarkupTranslator::prefix().toHtmlEscaped() + QStringLiteral("帮助"));
}

void TestVeskWidget::portNamesKeepTheirBytes()
{
    // Not valid UTF-8, and two names that decode to the same text.
    fillList("COM3,tty\xE9,tty\xE8,tty\xE9");
    // Four names go in and three stay: the repeated one is dropped, while the two that differ in
    // their last byte are both kept. Duplicates are thus told apart by bytes, not by the text
    // shown.
    auto *combo = child<QComboBox>("comboBox_deviceList");
    QCOMPARE(combo->count(), 3);

    // Entry 2 is the name ending in byte E8. Where both odd names decode to the same text, the
    // right port can be opened only if the entry keeps its original bytes.
    combo->setCurrentIndex(2);
    child<QPushButton>("pushButton_openDevice")->click();
    const auto opened = VeskStub::callsTo("openSerial");
    QCOMPARE(opened.size(), size_t(1));
    QCOMPARE(QByteArray::fromStdString(opened.front().text), QByteArray("tty\xE8"));
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), kGreen);

    // The port watcher names a removed port in the same local decoding.
    VeskStub::setBuffer("listPorts", "COM3");
    // The removal arrives as decoded text and must still be matched to the open port. The handle
    // expected below is 1, since this test scripts no result for openSerial.
    m_window->slot_serialPortRemoved(QString::fromLocal8Bit("tty\xE8"));
    QCOMPARE(handlesOf("closeSerial"), QVector<int> {1});
    QCOMPARE(child<QLabel>("label_message")->text(), QStringLiteral("串口设备被移除"));
}

void TestVeskWidget::connectWithEmptyList()
{
    // Two kinds of empty are tried. The slot is first called with no entry in the list at all;
    // then an empty answer from the library leaves one entry with empty text, and the button is
    // clicked. Neither may open anything or show a message.
    invoke("on_pushButton_openDevice_clicked");
    fillList("");
    child<QPushButton>("pushButton_openDevice")->click();
    QVERIFY(VeskStub::callsTo("openSerial").empty());
    QVERIFY(child<QLabel>("label_message")->text().isEmpty());
    QVERIFY(child<QPushButton>("pushButton_openDevice")->isEnabled());
}

void TestVeskWidget::failedOpenThenConnectSkipsClose()
{
    // After the failed open, -4 must not be kept as a handle: the tick that follows would
    // otherwise poll with it, and the next connect would try to close it. The connect button stays
    // enabled, so the second try can be a click.
    connectTo("COM3", -4);
    invoke("slot_MonitorTimeout");
    QVERIFY(VeskStub::callsTo("getHolePos").empty());

    VeskStub::setResult("openSerial", 5);
    child<QPushButton>("pushButton_openDevice")->click();
    QVERIFY(VeskStub::callsTo("closeSerial").empty());
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), kGreen);
}

void TestVeskWidget::reconnectClosesFirst()
{
    connectTo("COM3,COM4", 5);
    child<QComboBox>("comboBox_deviceList")->setCurrentIndex(1);
    VeskStub::clearCalls();
    VeskStub::setResult("openSerial", 6);
    // The button is disabled while connected and would swallow a click, so the slot is called
    // directly. It has to cope with an open device by itself.
    invoke("on_pushButton_openDevice_clicked");

    const auto &calls = VeskStub::calls();
    // The size is checked before the first two entries are read. The old handle must be released
    // before the new port is opened; later calls, such as the reads that follow, are not looked at
    // here.
    QVERIFY(calls.size() >= 2);
    QCOMPARE(calls[0].function, std::string("closeSerial"));
    QCOMPARE(calls[0].handle, 5);
    QCOMPARE(calls[1].function, std::string("openSerial"));
    QCOMPARE(calls[1].text, std::string("COM4"));
}

void TestVeskWidget::disconnect_data()
{
    // A negative position makes connecting end in the read failure. That row expects a close call
    // with 0: disconnecting calls the library even when no handle is left.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("closedHandle");

    QTest::newRow("from connected") << 8 << 5;
    // Read failed already closed the device and cleared the handle.
    QTest::newRow("from read failed") << -6 << 0;
}

// Inside this class the test's name hides QObject::disconnect(), so code added here that needs the
// latter must qualify it.
void TestVeskWidget::disconnect()
{
    QFETCH(int, position);
    QFETCH(int, closedHandle);

    VeskStub::setBuffer("getSerialNumber", "SN-9");
    VeskStub::setResult("getHolePos", position);
    connectTo("COM3", 5);
    // Remembered so that the test can show that disconnecting leaves the last values on display;
    // the lamp, message and buttons are what tells the user that they are no longer live.
    const QString posText = child<QLabel>("label_pos")->text();
    const QString serialText = child<QLabel>("label_serialNumber")->text();
    VeskStub::clearCalls();

    child<QPushButton>("pushButton_closeDevice")->click();

    QCOMPARE(handlesOf("closeSerial"), QVector<int> {closedHandle});
    QVERIFY(child<QPushButton>("pushButton_openDevice")->isEnabled());
    QVERIFY(!child<QPushButton>("pushButton_closeDevice")->isEnabled());
    QCOMPARE(child<QLabel>("label_message")->text(), QStringLiteral("设备断开连接"));
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), kGray);
    QCOMPARE(child<QLabel>("label_pos")->text(), posText);
    QCOMPARE(child<QLabel>("label_serialNumber")->text(), serialText);

    VeskStub::clearCalls();
    invoke("slot_MonitorTimeout");
    QVERIFY(VeskStub::callsTo("getHolePos").empty());
}

void TestVeskWidget::pollingShowsNegativeValues()
{
    connectTo("COM3", 5);
    // Queued after connecting, because connecting reads the position once itself and would use up
    // the first value. Each poll below then takes one result, in order.
    VeskStub::queueResults("getHolePos", {17, VESK_E_TIMEOUT});
    invoke("slot_MonitorTimeout");
    QCOMPARE(child<QLabel>("label_pos")->text(), QStringLiteral("当前位置：17"));
    invoke("slot_MonitorTimeout");
    // An error code such as the timeout is shown as a number in place of the position. VESK_E_GONE
    // is the exception, treated in pollingDeviceGoneActsAsRemoval().
    QCOMPARE(
        child<QLabel>("label_pos")->text(), QStringLiteral("当前位置：%1").arg(VESK_E_TIMEOUT));
    // A failing poll does not end the connection.
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), kGreen);

    const QTimer *monitor = timer(100);
    QVERIFY(monitor);
    QVERIFY(monitor->isActive());
}

void TestVeskWidget::pollingDeviceGoneActsAsRemoval()
{
    connectTo("COM3,COM4", 5);
    // The first poll shows 17, which gives the label a known value before the device vanishes. The
    // record is cleared between the polls, so the close found below comes from the second one.
    VeskStub::queueResults("getHolePos", {17, VESK_E_GONE});
    invoke("slot_MonitorTimeout");
    VeskStub::clearCalls();
    VeskStub::setBuffer("listPorts", "COM4");

    invoke("slot_MonitorTimeout");
    // The position keeps its last value, the device is closed once, as on removal.
    QCOMPARE(child<QLabel>("label_pos")->text(), QStringLiteral("当前位置：17"));
    // Exactly one close with handle 5, then the same message, lamp and buttons as when the port's
    // removal is reported. The list has also been read again, which leaves COM4 as its one entry.
    QCOMPARE(handlesOf("closeSerial"), QVector<int>({5}));
    QCOMPARE(child<QLabel>("label_message")->text(), QStringLiteral("串口设备被移除"));
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), kGray);
    QVERIFY(child<QPushButton>("pushButton_openDevice")->isEnabled());
    QVERIFY(!child<QPushButton>("pushButton_closeDevice")->isEnabled());
    QCOMPARE(child<QComboBox>("comboBox_deviceList")->count(), 1);

    // Polling has stopped, and the notice that follows only refreshes the list.
    VeskStub::clearCalls();
    invoke("slot_MonitorTimeout");
    QVERIFY(VeskStub::callsTo("getHolePos").empty());
    // The removal notice for the same port may still come after the poll has noticed the loss. The
    // handle is gone by then, so a second close must not follow; the list is read once, as for any
    // removal.
    m_window->slot_serialPortRemoved(QStringLiteral("COM3"));
    QVERIFY(VeskStub::callsTo("closeSerial").empty());
    QCOMPARE(VeskStub::callsTo("listPorts").size(), size_t(1));
}

void TestVeskWidget::lamp_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("sheet");

    // States 1 to 4 each have an image. The rows with 0 and 5, just outside that range, expect the
    // sheet to stay as it was.
    QTest::newRow("1 gray") << 1 << kGray;
    QTest::newRow("2 green") << 2 << kGreen;
    QTest::newRow("3 yellow") << 3 << kYellow;
    QTest::newRow("4 red") << 4 << kRed;
    QTest::newRow("0 unchanged") << 0 << QStringLiteral("before");
    QTest::newRow("5 unchanged") << 5 << QStringLiteral("before");
}

void TestVeskWidget::lamp()
{
    QFETCH(int, state);
    QFETCH(QString, sheet);

    // A marker that belongs to none of the lamps. It proves that a valid state replaces the sheet
    // and that an unknown one does not touch it.
    child<QLabel>("label_state")->setStyleSheet(QStringLiteral("before"));
    m_window->setStateLamp(state);
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), sheet);
}

void TestVeskWidget::messageClearsOnSeventhTick()
{
    auto *label = child<QLabel>("label_message");
    m_window->slot_showMsg(QStringLiteral("A"));
    QTimer *msgTimer = timer(1000);
    QVERIFY(msgTimer);
    QCOMPARE(msgTimer->interval(), 1000);
    QVERIFY(msgTimer->isActive());

    // The slot is called in place of the timer, so the test needs no waiting. Six ticks leave the
    // text alone; the seventh empties the line and stops the timer until the next message.
    for (int tick = 1; tick <= 6; ++tick) {
        m_window->slot_msgTimeout();
        QCOMPARE(label->text(), QStringLiteral("A"));
    }
    m_window->slot_msgTimeout();
    QVERIFY(label->text().isEmpty());
    QVERIFY(!msgTimer->isActive());
}

void TestVeskWidget::newerMessageRestartsCount()
{
    auto *label = child<QLabel>("label_message");
    m_window->slot_showMsg(QStringLiteral("first"));
    // Three ticks pass for the first message and six for the second, nine in all. Had the count
    // not begun anew, the second message would have gone at its fourth tick; it stays for six and
    // goes at its seventh.
    for (int tick = 0; tick < 3; ++tick)
        m_window->slot_msgTimeout();
    m_window->slot_showMsg(QStringLiteral("second"));
    for (int tick = 0; tick < 6; ++tick)
        m_window->slot_msgTimeout();
    QCOMPARE(label->text(), QStringLiteral("second"));
    m_window->slot_msgTimeout();
    QVERIFY(label->text().isEmpty());
}

void TestVeskWidget::portArrival()
{
    QTimer *msgTimer = timer(1000);
    VeskStub::setBuffer("listPorts", "COM5,COM6");
    // An arrival reads the list and selects the first port in a list that was empty, but leaves
    // connecting to the user.
    m_window->slot_serialPortInserted();

    QCOMPARE(child<QComboBox>("comboBox_deviceList")->count(), 2);
    QCOMPARE(child<QComboBox>("comboBox_deviceList")->currentText(), QStringLiteral("COM5"));
    QCOMPARE(child<QLabel>("label_message")->text(), QStringLiteral("检测到串口设备插入"));
    // The arrival text is set directly: it does not start the clearing count.
    QVERIFY(!msgTimer->isActive());
    QVERIFY(VeskStub::callsTo("openSerial").empty());
}

void TestVeskWidget::portRemoval_data()
{
    QTest::addColumn<QString>("removed");
    QTest::addColumn<int>("position");
    QTest::addColumn<QVector<int>>("closed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("lamp");

    // Losing the port in use closes its handle, resets the lamp and says so. In the other rows the
    // connection's own message and lamp must stay. After a read failure the handle was closed
    // while connecting, so the removal has nothing left to close.
    QTest::newRow("own port") << "COM3" << 1 << QVector<int> {5} << "串口设备被移除" << kGray;
    QTest::newRow("other port") << "COM4" << 1 << QVector<int> {} << "连接设备成功" << kGreen;
    QTest::newRow("name compared exactly")
        << "com3" << 1 << QVector<int> {} << "连接设备成功" << kGreen;
    QTest::newRow("after read failed")
        << "COM3" << -6 << QVector<int> {} << "读取设备参数失败" << kRed;
}

void TestVeskWidget::portRemoval()
{
    QFETCH(QString, removed);
    QFETCH(int, position);
    QFETCH(QVector<int>, closed);
    QFETCH(QString, message);
    QFETCH(QString, lamp);

    VeskStub::setResult("getHolePos", position);
    connectTo("COM3,COM4", 5);
    QTimer *msgTimer = timer(1000);
    VeskStub::clearCalls();
    // Set for each row alike, whatever port is reported: the list is read again on any removal, so
    // one call and one entry are expected even where the connection is not affected.
    VeskStub::setBuffer("listPorts", "COM4");

    m_window->slot_serialPortRemoved(removed);

    QCOMPARE(handlesOf("closeSerial"), closed);
    QCOMPARE(child<QLabel>("label_message")->text(), message);
    QCOMPARE(child<QLabel>("label_state")->styleSheet(), lamp);
    QCOMPARE(VeskStub::callsTo("listPorts").size(), size_t(1));
    QCOMPARE(child<QComboBox>("comboBox_deviceList")->count(), 1);
    // The message set while connecting has started the clearing count, and the removal must not
    // stop it, whether or not it changes the text.
    QVERIFY(msgTimer->isActive());
}

void TestVeskWidget::serviceWindowHandle_data()
{
    // An empty close column means that nothing is done after connecting. With position -6 the
    // device is closed even so, by the read failure.
    QTest::addColumn<QString>("close");
    QTest::addColumn<int>("position");

    QTest::newRow("still connected") << "" << 1;
    QTest::newRow("disconnect") << "disconnect" << 1;
    QTest::newRow("read failed") << "" << -6;
    QTest::newRow("port removed") << "removal" << 1;
}

void TestVeskWidget::serviceWindowHandle()
{
    QFETCH(QString, close);
    QFETCH(int, position);

    auto *service = m_window->findChild<DevDebugWidget *>();
    QVERIFY(service);
    VeskStub::setResult("getHolePos", position);
    connectTo("COM3", 5);
    if (close == QLatin1String("disconnect"))
        child<QPushButton>("pushButton_closeDevice")->click();
    else if (close == QLatin1String("removal"))
        m_window->slot_serialPortRemoved(QStringLiteral("COM3"));

    // Whether a valid handle should be left: no closing action and no read failure. The value
    // picks the scripted answer, the expected handle and the expected message below.
    const bool open = close.isEmpty() && position >= 0;
    VeskStub::clearCalls();
    VeskStub::setResult("getSerialNumber", open ? 0 : VESK_E_BAD_HANDLE);
    // The service window's own button is pressed, not a function of the main window. This shows
    // that it uses the present handle at the time of the click and not one remembered from the
    // time of connecting.
    service->findChild<QPushButton *>(QStringLiteral("pushButton_readSerial"))->click();

    // The service window never passes on a handle the main window closed.
    QCOMPARE(handlesOf("getSerialNumber"), QVector<int> {open ? 5 : 0});
    // The error text carries the library's result, -10, which is the value of VESK_E_BAD_HANDLE.
    QCOMPARE(service->findChild<QLabel *>(QStringLiteral("label_msg"))->text(),
        open ? QStringLiteral("读取成功") : QStringLiteral("读取失败:-10"));
}

void TestVeskWidget::debugButton()
{
    auto *service = m_window->findChild<DevDebugWidget *>();
    QVERIFY(service);
    QCOMPARE(service->parentWidget(), m_window.get());
    // Although a child of the main window, it has to be a window in its own right and not a panel
    // drawn inside its parent.
    QVERIFY(service->isWindow());

    m_window->setDebugEnabled(false);
    // The window is shown before visibility is tested: a child of a hidden window reports itself
    // invisible whatever its own setting is.
    m_window->show();
    QVERIFY(!child<QPushButton>("pushButton_debug")->isVisible());
    m_window->setDebugEnabled(true);
    QVERIFY(child<QPushButton>("pushButton_debug")->isVisible());
    QVERIFY(!service->isVisible());

    child<QPushButton>("pushButton_debug")->click();
    QVERIFY(service->isVisible());
    // The second click must neither hide the service window nor move it nor create another, so its
    // geometry and the number of such windows are compared afterwards.
    const QRect shown = service->geometry();
    child<QPushButton>("pushButton_debug")->click();
    QVERIFY(service->isVisible());
    QCOMPARE(service->geometry(), shown);
    QCOMPARE(m_window->findChildren<DevDebugWidget *>().size(), 1);
}

void TestVeskWidget::drag_data()
{
    // Press points are in window coordinates. The title bar is 630 by 30 at (10, 10), so it
    // reaches from x 10 to 639 and from y 10 to 39. The rows test both corners and a point just
    // beyond the right, upper and lower edges.
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<bool>("fullScreen");
    QTest::addColumn<bool>("drags");

    QTest::newRow("inside the title bar") << QPoint(200, 20) << false << true;
    QTest::newRow("top-left edge") << QPoint(10, 10) << false << true;
    QTest::newRow("bottom-right edge") << QPoint(639, 39) << false << true;
    QTest::newRow("right of it") << QPoint(640, 20) << false << false;
    QTest::newRow("above it, in the margin") << QPoint(200, 9) << false << false;
    QTest::newRow("content below it") << QPoint(200, 40) << false << false;
    QTest::newRow("full screen") << QPoint(200, 20) << true << false;
}

void TestVeskWidget::drag()
{
    QFETCH(QPoint, press);
    QFETCH(bool, fullScreen);
    QFETCH(bool, drags);

    if (fullScreen)
        m_window->showFullScreen();
    else
        m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Read after the window is on screen, since the window system may place it somewhere else
    // while showing it.
    const QPoint start = m_window->pos();

    // The window accepts a press exactly where a drag may begin. In full screen a point inside the
    // title bar is refused as well.
    QCOMPARE(sendMouse(m_window.get(), QEvent::MouseButtonPress, press, Qt::LeftButton), drags);

    const QPoint delta(25, 15);
    // The window has not moved yet, so the event's screen position is the press point plus (25,
    // 15), and the window has to follow by the same distance. Where no drag began, it must stay.
    sendMouse(m_window.get(), QEvent::MouseMove, press + delta, Qt::LeftButton);
    QCOMPARE(m_window->pos(), drags ? start + delta : start);
}

void TestVeskWidget::dragThroughChildren()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QPoint start = m_window->pos();
    // Takes the press point in window coordinates, because the move goes to the window itself and
    // not to the child that was pressed.
    auto moveBy = [this](QPoint from, QPoint delta) {
        sendMouse(m_window.get(), QEvent::MouseMove, from + delta, Qt::LeftButton);
    };

    // Presses on the title labels reach the window and start a drag.
    QTest::mousePress(child<QLabel>("label_title"), Qt::LeftButton, {}, QPoint(5, 5));
    // label_title starts at x 120 in a title bar that itself starts at (10, 10), so the point (5,
    // 5) inside the label is (135, 15) in the window.
    moveBy(QPoint(135, 15), QPoint(10, 10));
    QCOMPARE(m_window->pos(), start + QPoint(10, 10));
    // Ends the first drag. Left open, it would let the window follow the next move, and the button
    // check below would fail.
    QTest::mouseRelease(child<QLabel>("label_title"), Qt::LeftButton, {}, QPoint(5, 5));

    // The title buttons keep their presses.
    const QPoint before = m_window->pos();
    // The button sits at x 570 in the title bar, so its point (5, 5) is (585, 15) in the window.
    // It consumes the press, and the move that follows finds no drag to continue.
    QTest::mousePress(child<QPushButton>("pushButton_min"), Qt::LeftButton, {}, QPoint(5, 5));
    moveBy(QPoint(585, 15), QPoint(10, 10));
    QCOMPARE(m_window->pos(), before);
    // Released at (50, 50), outside the button's 30 by 30 pixels, so the press does not become a
    // click and the window is not minimised.
    QTest::mouseRelease(child<QPushButton>("pushButton_min"), Qt::LeftButton, {}, QPoint(50, 50));
}

void TestVeskWidget::releaseEndsDrag()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    sendMouse(m_window.get(), QEvent::MouseButtonPress, QPoint(200, 20), Qt::LeftButton);
    // At the release no button is held any more, so the set of buttons is empty. The move sent
    // afterwards has none either, like a mouse passing over the window.
    sendMouse(m_window.get(), QEvent::MouseButtonRelease, QPoint(200, 20), Qt::NoButton);

    const QPoint start = m_window->pos();
    sendMouse(m_window.get(), QEvent::MouseMove, QPoint(260, 60), Qt::NoButton);
    QCOMPARE(m_window->pos(), start);
}

void TestVeskWidget::minimize()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    child<QPushButton>("pushButton_min")->click();
    QVERIFY(m_window->windowState() & Qt::WindowMinimized);
}

void TestVeskWidget::closeWithServiceWindowOpen()
{
    m_window->setDebugEnabled(true);
    m_window->show();
    child<QPushButton>("pushButton_debug")->click();
    auto *service = m_window->findChild<DevDebugWidget *>();
    QVERIFY(service->isVisible());

    // The service window, owned by the main window, must not keep the event
    // loop running once the main window is closed.
    QTimer::singleShot(0, this, [this] { child<QPushButton>("pushButton_close")->click(); });
    // A way out should the loop keep running: after five seconds it ends with 2, and the
    // comparison fails instead of the test hanging. A normal end returns 0.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!m_window->isVisible());
}

void TestVeskWidget::helpLink()
{
    auto *help = child<QLabel>("label_help");
    QCOMPARE(help->text(), kHelpMarkup + QStringLiteral("帮助"));
    // The label must not open the link on its own. It reports the click through linkActivated, and
    // the window turns the relative target into a local file.
    QVERIFY(!help->openExternalLinks());
    QVERIFY(help->textInteractionFlags() & Qt::LinksAccessibleByMouse);

    // The unquoted target ends at the first space; the rest is an ignored attribute.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QSignalSpy activated(help, &QLabel::linkActivated);
    UrlCatcher catcher;
    // Takes over the "file" scheme for the length of the click, so that no viewer opens on the
    // machine running the tests.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // Aims at the middle of the first character, halfway down the label. The text is 帮助, so half
    // the width of 帮 is certain to lie on the link and not in the empty space after it.
    const QPoint onLink(
        help->fontMetrics().horizontalAdvance(QStringLiteral("帮")) / 2, help->height() / 2);
    QTest::mouseClick(help, Qt::LeftButton, {}, onLink);
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("/help/VESK软件使用说明书.pdf"));
    // The handler is removed before the catcher goes out of scope, because QDesktopServices would
    // otherwise keep pointing to it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The address reaches the desktop only if the file exists, as the "manual missing" row of the
    // next test shows. This count therefore needs the manual to lie beside the test program.
    QCOMPARE(catcher.urls.size(), 1);
}

void TestVeskWidget::helpLinkOpensLocalFile_data()
{
    QTest::addColumn<bool>("present");
    QTest::newRow("manual present") << true;
    QTest::newRow("manual missing") << false;
}

void TestVeskWidget::helpLinkOpensLocalFile()
{
    QFETCH(bool, present);
    // A file of our own beside the test stands in for the manual.
    const QString link = QStringLiteral("/tst_veskwidget_手册.pdf");
    // The link begins with a slash, so it can be appended directly to the program's directory. The
    // name contains Chinese characters, so the path also has to survive the change into a URL and
    // back.
    const QString path = QCoreApplication::applicationDirPath() + link;
    QFile::remove(path);
    if (present) {
        // An empty file is enough, since its existence is all that counts. It is closed at the end
        // of the block, before the window looks for it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    m_window->show();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    m_window->slot_linkActivated(link);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Deleted before the first check, because a failing check leaves the function at once and
    // would leave the file behind.
    QFile::remove(path);

    if (present) {
        QCOMPARE(catcher.urls.size(), 1);
        const QUrl url = catcher.urls.first();
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.toLocalFile(), path);
    } else {
        // Nothing reaches the desktop, so nothing at all is shown.
        QVERIFY(catcher.urls.isEmpty());
    }
    QVERIFY(child<QLabel>("label_message")->text().isEmpty());
    // Counts visible top-level windows of the whole program. The main window is the one expected,
    // so an error box or any other dialog would raise the number.
    int visibleWindows = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        visibleWindows += widget->isVisible() ? 1 : 0;
    QCOMPARE(visibleWindows, 1);
}

void TestVeskWidget::versionLabel_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("1.0.1.0") << "1.0.1.0";
    QTest::newRow("no version record") << "";
}

void TestVeskWidget::versionLabel()
{
    QFETCH(QString, version);
    // The version is set before a second window is built, since the one from init() has already
    // filled its label with the empty version. Without a version the label stays empty and shows
    // no substitute text.
    QCoreApplication::setApplicationVersion(version);
    VeskWidget window;
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("label_appVersion"))->text(), version);
}

// Creates the QApplication that the widgets need and runs the test slots. The generated moc file
// is included below it because classes with Q_OBJECT are defined in this source file and not in a
// header.
QTEST_MAIN(TestVeskWidget)
#include "tst_veskwidget.moc"
