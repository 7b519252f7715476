// Texts a device sends are drawn in the program's own font, which holds only
// the program's texts and Latin-1: every other character must come from a font
// of the system that has it. Run (run-with-fonts.sh) on fonts of DejaVu and of
// the packages the Linux package depends on, and nothing else.
#include "findchild.h"
#include "programfont.h"
#include "veskstub.h"
#include "veskwidget.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QTextCodec>
#include <QTextLayout>
#include <QtTest>

#include <memory>

namespace {
using vesktest::kFontPixelSize;
// The most characters a device's text can hold in UTF-8 (63 bytes).
constexpr int kDeviceTextChars = 21;
// Enough missing characters to tell what is wrong.
constexpr int kMaxListed = 40;

// The characters of text that no font draws: Qt gives them glyph 0, the box.
QString undrawn(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QString missing;
    const QVector<uint> characters = text.toUcs4();
    int position = 0;
    for (uint character : characters) {
        const int length = QChar::requiresSurrogates(character) ? 2 : 1;
        const QList<QGlyphRun> runs = layout.glyphRuns(position, length);
        bool drawn = !runs.isEmpty();
        for (const QGlyphRun &run : runs) {
            drawn = drawn && !run.glyphIndexes().contains(0)
                && run.rawFont().supportsCharacter(character);
        }
        if (!drawn)
            missing += QString::fromUcs4(&character, 1);
        position += length;
    }
    return missing;
}

// A window connected to the stand-in's device, which reports these texts.
std::unique_ptr<VeskWidget> connectedWindow(const QByteArray &firmware, const QByteArray &serial)
{
    VeskStub::reset();
    VeskStub::setBuffer("listPorts", "ttyUSB0");
    VeskStub::setResult("getHolePos", 5);
    VeskStub::setBuffer("getDeviceSoftVersion", firmware.toStdString());
    VeskStub::setBuffer("getSerialNumber", serial.toStdString());
    auto window = std::make_unique<VeskWidget>();
    window->setDebugEnabled(false);
    window->show();
    QTest::mouseClick(
        vesktest::requireChild<QPushButton>(window.get(), "pushButton_refreshDevList"),
        Qt::LeftButton);
    QTest::mouseClick(
        vesktest::requireChild<QPushButton>(window.get(), "pushButton_openDevice"), Qt::LeftButton);
    return window;
}
} // namespace

class TestDeviceFont : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deviceTexts_data();
    void deviceTexts();
    void everyChineseCharacter();
};

void TestDeviceFont::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("FONTCONFIG_FILE"), "run by run-with-fonts.sh");
    QCOMPARE(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));

    // As the program's start-up does.
    QVERIFY2(vesktest::useProgramFont(QStringLiteral(VESK_BIN_DIR "/font.ttf")),
        "the application font is missing beside the tests");

    // Else nothing here would need a font other than the program's own.
    const QRawFont own = QRawFont(QStringLiteral(VESK_BIN_DIR "/font.ttf"), kFontPixelSize);
    QVERIFY(own.supportsCharacter(QChar(0x56FA))); // 固, one of the program's texts
    QVERIFY(!own.supportsCharacter(QChar(0x4E8C))); // 二
}

void TestDeviceFont::deviceTexts_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("serial");

    QTest::newRow("Chinese beside the program's own")
        << QStringLiteral("固件二代-测试版") << QStringLiteral("批号甲乙-0042");
    QTest::newRow("traditional Chinese")
        << QStringLiteral("韌體第二版") << QStringLiteral("序號-龜鑑");
    QTest::newRow("Japanese and Korean")
        << QStringLiteral("ファームウェア第二版") << QStringLiteral("펌웨어-일련번호");
    QTest::newRow("Cyrillic and Greek")
        << QStringLiteral("Прошивка β-2") << QStringLiteral("Серия-ΩΣ");
}

void TestDeviceFont::deviceTexts()
{
    QFETCH(QString, firmware);
    QFETCH(QString, serial);

    auto window = connectedWindow(firmware.toUtf8(), serial.toUtf8());
    const auto *firmwareLabel = vesktest::requireChild<QLabel>(window.get(), "label_devVersion");
    const auto *serialLabel = vesktest::requireChild<QLabel>(window.get(), "label_serialNumber");
    // A text too long for its label is cut with "…", which must be drawn too.
    QCOMPARE(firmwareLabel->accessibleName(), firmware);
    QCOMPARE(serialLabel->accessibleName(), serial);
    for (const QLabel *label : {firmwareLabel, serialLabel}) {
        QCOMPARE(undrawn(label->accessibleName(), label->font()), QString());
        QCOMPARE(undrawn(label->text(), label->font()), QString());
    }
}

// A Chinese device's texts come in GBK (or its UTF-8 form): each character
// GBK can carry, in the firmware label's font.
void TestDeviceFont::everyChineseCharacter()
{
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    QVERIFY(gbk);
    QString all;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const char bytes[] = {char(lead), char(trail)};
            const QString character = gbk->toUnicode(bytes, 2);
            // A pair that is one character, and not one of the codes left to the user.
            if (character.size() == 1 && character.at(0) != QChar::ReplacementCharacter
                && character.at(0).category() != QChar::Other_PrivateUse)
                all += character;
        }
    }
    QVERIFY2(all.size() > 20000, qPrintable(QString::number(all.size())));

    auto window = connectedWindow("FW 1.0", "SN-1");
    const QFont font = vesktest::requireChild<QLabel>(window.get(), "label_devVersion")->font();
    QString missing;
    for (int i = 0; i < all.size(); i += kDeviceTextChars)
        missing += undrawn(all.mid(i, kDeviceTextChars), font);
    QVERIFY2(missing.isEmpty(),
        qPrintable(QStringLiteral("%1 of %2 characters undrawn: %3")
                       .arg(missing.size())
                       .arg(all.size())
                       .arg(missing.left(kMaxListed))));
}

QTEST_MAIN(TestDeviceFont)
#include "tst_devicefont.moc"
