// The window's images as compiled into the program: every file the style sheet
// and the form name is in the resource, in the pixel format, size and colours
// the layout was made for.

#include <QFile>
#include <QImage>
#include <QRect>
#include <QtTest>

namespace {

// PNG colour types from the IHDR chunk.
constexpr int kPngPalette = 3;
constexpr int kPngRgba = 6;

QImage load(const QString &name)
{
    return QImage(QStringLiteral(":/image/") + name).convertToFormat(QImage::Format_ARGB32);
}

// Smallest rectangle holding every pixel that is not fully transparent.
QRect inkBox(const QImage &image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void format_data();
    void format();
    void singleColour_data();
    void singleColour();
    void lamps_data();
    void lamps();
    void radioIndicators_data();
    void radioIndicators();
};

void TestImages::format_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<int>("colourType");
    QTest::addColumn<bool>("paletteTransparency");

    QTest::newRow("title") << "title.png" << QSize(125, 28) << 8 << kPngPalette << true;
    QTest::newRow("minSize") << "minSize.png" << QSize(40, 40) << 1 << kPngPalette << true;
    QTest::newRow("close") << "close.png" << QSize(40, 40) << 8 << kPngPalette << true;
    QTest::newRow("refresh") << "refresh.png" << QSize(22, 27) << 8 << kPngRgba << false;
    QTest::newRow("downArrow") << "downArrow.png" << QSize(30, 60) << 8 << kPngRgba << false;
    QTest::newRow("grayPot") << "grayPot.png" << QSize(30, 30) << 8 << kPngRgba << false;
    QTest::newRow("greenPot") << "greenPot.png" << QSize(30, 30) << 8 << kPngRgba << false;
    QTest::newRow("yellowPot") << "yellowPot.png" << QSize(30, 30) << 8 << kPngRgba << false;
    QTest::newRow("redPot") << "redPot.png" << QSize(30, 30) << 8 << kPngRgba << false;
    QTest::newRow("radioChecked") << "radioChecked.png" << QSize(31, 31) << 8 << kPngRgba << false;
    QTest::newRow("radioUnchecked")
        << "radioUnchecked.png" << QSize(31, 31) << 8 << kPngRgba << false;
}

// The exact PNG format, read from the header: a palette image stays one after
// an editor round trip only if someone checks.
void TestImages::format()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(int, bitDepth);
    QFETCH(int, colourType);
    QFETCH(bool, paletteTransparency);

    QFile file(QStringLiteral(":/image/") + name);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name + " is not in the resource"));
    const QByteArray data = file.readAll();
    QVERIFY(data.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(data.mid(12, 4), QByteArray("IHDR"));
    const auto byteAt = [&data](int i) { return static_cast<unsigned char>(data.at(i)); };
    const int width = (byteAt(16) << 24) | (byteAt(17) << 16) | (byteAt(18) << 8) | byteAt(19);
    const int height = (byteAt(20) << 24) | (byteAt(21) << 16) | (byteAt(22) << 8) | byteAt(23);
    QCOMPARE(QSize(width, height), size);
    QCOMPARE(int(byteAt(24)), bitDepth);
    QCOMPARE(int(byteAt(25)), colourType);
    QCOMPARE(data.contains("tRNS"), paletteTransparency);

    const QImage image(file.fileName());
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

void TestImages::singleColour_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<QRect>("box"); // where the drawing must lie
    QTest::addColumn<QSize>("minInk"); // the least it must cover

    const QRgb white = qRgb(255, 255, 255);
    // Bar 16 x 4 exactly, at the centre.
    QTest::newRow("minSize") << "minSize.png" << white << QRect(12, 18, 16, 4) << QSize(16, 4);
    // Cross about 16 x 16 at the centre.
    QTest::newRow("close") << "close.png" << white << QRect(11, 11, 18, 18) << QSize(15, 15);
    // Chevron in the lower half only.
    QTest::newRow("downArrow") << "downArrow.png" << white << QRect(0, 30, 30, 30) << QSize(8, 4);
    QTest::newRow("refresh") << "refresh.png" << white << QRect(0, 0, 22, 27) << QSize(14, 14);
    QTest::newRow("title") << "title.png" << qRgb(0xD6, 0xD6, 0xD6) << QRect(0, 0, 125, 28)
                           << QSize(60, 14);
}

// One colour on transparent, inside its area, corners clear.
void TestImages::singleColour()
{
    QFETCH(QString, name);
    QFETCH(QRgb, colour);
    QFETCH(QRect, box);
    QFETCH(QSize, minInk);

    const QImage image = load(name);
    QVERIFY(!image.isNull());
    const QRect ink = inkBox(image);
    QVERIFY2(box.contains(ink),
        qPrintable(QString("ink at %1,%2 %3x%4")
                       .arg(ink.x())
                       .arg(ink.y())
                       .arg(ink.width())
                       .arg(ink.height())));
    QVERIFY(ink.width() >= minInk.width() && ink.height() >= minInk.height());

    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            if (qAlpha(px) == 0)
                continue;
            QCOMPARE(qRgb(qRed(px), qGreen(px), qBlue(px)), colour);
            opaque += qAlpha(px) == 255;
        }
    }
    QVERIFY2(opaque > 0, "nothing drawn at full opacity");
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
}

void TestImages::lamps_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRgb>("colour");

    QTest::newRow("gray") << "grayPot.png" << qRgb(0x80, 0x80, 0x80);
    QTest::newRow("green") << "greenPot.png" << qRgb(50, 177, 108);
    QTest::newRow("yellow") << "yellowPot.png" << qRgb(0xFF, 0xF2, 0x00);
    QTest::newRow("red") << "redPot.png" << qRgb(0xED, 0x1C, 0x24);
}

// A filled, antialiased disc of the lamp colour filling the image.
void TestImages::lamps()
{
    QFETCH(QString, name);
    QFETCH(QRgb, colour);

    const QImage image = load(name);
    QVERIFY(!image.isNull());
    for (const QPoint p : {QPoint(15, 15), QPoint(15, 3), QPoint(3, 15), QPoint(26, 15)})
        QCOMPARE(image.pixel(p), colour | 0xFF000000u);
    for (const QPoint p : {QPoint(0, 0), QPoint(29, 0), QPoint(0, 29), QPoint(29, 29)})
        QCOMPARE(qAlpha(image.pixel(p)), 0);

    bool partial = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            partial |= qAlpha(px) > 0 && qAlpha(px) < 255;
            if (qAlpha(px) > 0)
                QCOMPARE(qRgb(qRed(px), qGreen(px), qBlue(px)), colour);
        }
    QVERIFY2(partial, "edge is not antialiased");
    QVERIFY(inkBox(image).width() >= 27);
}

void TestImages::radioIndicators_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRgb>("centre");

    QTest::newRow("checked") << "radioChecked.png" << qRgb(50, 177, 108);
    QTest::newRow("unchecked") << "radioUnchecked.png" << qRgb(0x2A, 0x2A, 0x2A);
}

// White ring around a dark disc, with a green centre when checked.
void TestImages::radioIndicators()
{
    QFETCH(QString, name);
    QFETCH(QRgb, centre);

    const QImage image = load(name);
    QVERIFY(!image.isNull());
    QCOMPARE(image.pixel(15, 15), centre | 0xFF000000u);
    // Ring: 2 pixels just inside the outer edge on each side.
    for (const QPoint p : {QPoint(15, 2), QPoint(15, 28), QPoint(2, 15), QPoint(28, 15)})
        QCOMPARE(image.pixel(p), 0xFFFFFFFFu);
    // Between ring and centre: the dark disc.
    for (const QPoint p : {QPoint(15, 5), QPoint(25, 15)})
        QCOMPARE(image.pixel(p), 0xFF2A2A2Au);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(30, 30)), 0);
}

QTEST_GUILESS_MAIN(TestImages)
#include "tst_images.moc"
