// The English catalogue and the shipped font against the texts the program
// really shows: every translatable source text (as lupdate finds it in the
// sources) has an English translation, the font has a glyph for every
// character of every text, and each text fits the widget that shows it.
#include "devdebugwidget.h"
#include "veskstub.h"
#include "veskwidget.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {
// The catalogue and the font are both loaded from this folder, so the files under test are the
// built ones.
const QString kBinDir = QStringLiteral(VESK_BIN_DIR);
const QString kAppSources = QStringLiteral(VESK_APP_SOURCE_DIR);
constexpr int kFontPixelSize = 16;

// One text to look up. Context and source together form the key, because the same source text may
// be translated differently in another context.
struct Message
{
    QString context;
    QString source;
};
} // namespace

// Qt Test calls initTestCase once before the other slots, and they depend on what it leaves
// behind: the extracted messages, the literals, the loaded translator and the application font.
// The first two tests work on those texts alone, while the last two build a window first.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everySourceTextTranslated();
    void fontHasEveryGlyph();
    void textsFitTheirWidgets_data();
    void textsFitTheirWidgets();
    void englishWindowShowsNoSourceText();

private:
    void buildWindow(bool english);

    QList<Message> m_messages;
    QStringList m_literals;
    // Loaded once but installed only by buildWindow; the catalogue and glyph tests query it
    // directly.
    QTranslator m_english;
    std::unique_ptr<VeskWidget> m_window;
};

void TestTranslations::initTestCase()
{
    // What lupdate extracts from the window sources and forms is what the
    // program asks the catalogue for.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ts = dir.filePath(QStringLiteral("extracted.ts"));
    QProcess lupdate;
    // The inputs are listed by hand. A further source file with translatable texts must be added
    // here, or its texts go unchecked.
    lupdate.start(QStringLiteral(VESK_LUPDATE),
        {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
            kAppSources + "/veskwidget.ui", kAppSources + "/veskwidget.cpp",
            kAppSources + "/devDebug/devdebugwidget.ui",
            kAppSources + "/devDebug/devdebugwidget.cpp", kAppSources + "/failurereason.cpp",
            QStringLiteral("-ts"), ts});
    QVERIFY(lupdate.waitForFinished(30000));
    QCOMPARE(lupdate.exitCode(), 0);

    QFile file(ts);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // A context's name comes before its messages, so the last name read applies to each source
        // until the next one. After a name of VeskWidget, for example, the sources that follow are
        // stored with VeskWidget.
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            m_messages.append({context, xml.readElementText()});
    }
    // A parse error also ends the loop above, so without this check a truncated file would pass as
    // a short list.
    QVERIFY(!xml.hasError());
    // The later tests loop over this list and would pass without checking anything if extraction
    // found nothing.
    QVERIFY(m_messages.size() > 20);

    // Texts shown untranslated (formats, service window messages).
    // Placeholders (%1) are replaced before showing.
    const QRegularExpression literal(QStringLiteral("QStringLiteral\\(\"([^\"]*)\"\\)"));
    // The pattern takes a single quoted string standing directly between the parentheses. Strings
    // that are never displayed may be collected too; they merely have to pass the glyph check as
    // well.
    for (const char *name : {"/veskwidget.cpp", "/devDebug/devdebugwidget.cpp"}) {
        QFile source(kAppSources + QLatin1String(name));
        QVERIFY(source.open(QIODevice::ReadOnly));
        auto matches = literal.globalMatch(QString::fromUtf8(source.readAll()));
        while (matches.hasNext())
            m_literals << matches.next().captured(1).remove(QStringLiteral("%1"));
    }
    // A known text guards against the pattern silently matching nothing.
    QVERIFY(m_literals.contains(QStringLiteral("读取失败:")));

    QVERIFY(m_english.load(kBinDir + QStringLiteral("/trans_en_US.qm")));
    const int fontId = QFontDatabase::addApplicationFont(kBinDir + QStringLiteral("/font.ttf"));
    // A font that failed to load has the id -1, which yields no families, so this one check covers
    // loading as well.
    QVERIFY(!QFontDatabase::applicationFontFamilies(fontId).isEmpty());
    QFont font = QApplication::font();
    font.setFamily(QFontDatabase::applicationFontFamilies(fontId).first());
    font.setPixelSize(kFontPixelSize);
    // Set before any window is built, because the width checks measure with the font each widget
    // ends up with.
    QApplication::setFont(font);
}

void TestTranslations::everySourceTextTranslated()
{
    for (const Message &message : qAsConst(m_messages)) {
        // Asking the translator itself gives an empty result for a missing entry.
        // QCoreApplication::translate would return the source text instead and hide the gap.
        const QString english = m_english.translate(
            message.context.toUtf8().constData(), message.source.toUtf8().constData());
        QVERIFY2(
            !english.isEmpty(), qPrintable(message.context + QLatin1String(": ") + message.source));
    }
}

void TestTranslations::fontHasEveryGlyph()
{
    // A raw font reads just this file. A QFont could borrow missing glyphs from other installed
    // fonts and so hide them.
    const QRawFont font(kBinDir + QStringLiteral("/font.ttf"), kFontPixelSize);
    QVERIFY(font.isValid());
    QStringList texts = m_literals;
    for (const Message &message : qAsConst(m_messages)) {
        texts << message.source
              << m_english.translate(
                     message.context.toUtf8().constData(), message.source.toUtf8().constData());
    }
    // Characters that appear only once values are filled in, such as digits, the minus sign and
    // the decimal point.
    texts << QStringLiteral("0123456789-.") << QStringLiteral("读取失败:-10");
    for (const QString &text : qAsConst(texts)) {
        for (const QChar c : text) {
            if (c.isSpace())
                continue;
            QVERIFY2(font.supportsCharacter(c),
                qPrintable(QStringLiteral("no glyph for %1 in \"%2\"").arg(c).arg(text)));
        }
    }
}

// The translator is switched before the window is constructed, so texts looked up during
// construction come from the wanted language. Removing it first keeps the Chinese row free of it
// and avoids installing it twice. The previous window is destroyed only after the new one has been
// constructed.
void TestTranslations::buildWindow(bool english)
{
    QCoreApplication::removeTranslator(&m_english);
    if (english)
        QCoreApplication::installTranslator(&m_english);
    VeskStub::reset();
    m_window = std::make_unique<VeskWidget>();
}

void TestTranslations::textsFitTheirWidgets_data()
{
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

void TestTranslations::textsFitTheirWidgets()
{
    QFETCH(bool, english);
    buildWindow(english);

    // Messages are shown in label_message, which label_3 covers from x = 300.
    QStringList messages;
    // With no translator installed, translate returns the source, so the same list serves both
    // rows. It is kept by hand: a new message for this label has to be added here to be measured.
    for (const char *source : {"连接设备失败", "连接设备成功", "读取设备参数失败", "设备断开连接",
             "检测到串口设备插入", "串口设备被移除", "跟踪文件无法写入", "跟踪记录有丢失",
             "--trace 缺少文件名", "无用户主目录，跟踪已关闭", "无法识别的参数：%1"}) {
        messages << QCoreApplication::translate("VeskWidget", source);
    }
    auto *message = m_window->findChild<QLabel *>(QStringLiteral("label_message"));
    // The label's own width is not the limit here. At x = 20, for instance, 280 pixels would
    // remain before the covering label.
    const int messageRoom = 300 - message->x();
    for (const QString &text : qAsConst(messages)) {
        QVERIFY2(message->fontMetrics().horizontalAdvance(text) <= messageRoom, qPrintable(text));
    }

    // The search is recursive, so labels nested in child widgets are measured too. Rich text is
    // skipped because its markup would be counted as visible width.
    for (QLabel *label : m_window->findChildren<QLabel *>()) {
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText
            || Qt::mightBeRichText(label->text()))
            continue;
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
            qPrintable(label->objectName() + ": " + label->text()));
    }
    // Buttons lose their 2-pixel border on each side.
    for (QPushButton *button : m_window->findChildren<QPushButton *>()) {
        // A button 100 pixels wide therefore has 96 for its text.
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) <= button->width() - 4,
            qPrintable(button->objectName() + ": " + button->text()));
    }
    // The service window's one translated message, in its message line.
    auto *debugMessage = m_window->findChildren<DevDebugWidget *>().first()->findChild<QLabel *>(
        QStringLiteral("label_msg"));
    const QString unconfirmed
        = QCoreApplication::translate("DevDebugWidget", "已发送，设备未确认，请读取核对");
    QVERIFY2(debugMessage->fontMetrics().horizontalAdvance(unconfirmed) <= debugMessage->width(),
        qPrintable(unconfirmed));
    // It names the button to read with as the window shows it.
    QVERIFY2(unconfirmed.contains(QCoreApplication::translate("DevDebugWidget", "读")),
        qPrintable(unconfirmed));
    // Reading the text property covers labels, buttons and other widgets in one loop. A widget
    // without that property gives an empty string, which has no width and passes.
    for (QWidget *widget :
        m_window->findChildren<DevDebugWidget *>().first()->findChildren<QWidget *>()) {
        const QString text = widget->property("text").toString();
        QVERIFY2(widget->fontMetrics().horizontalAdvance(text) <= widget->width(),
            qPrintable(widget->objectName() + ": " + text));
    }
}

void TestTranslations::englishWindowShowsNoSourceText()
{
    buildWindow(true);
    const QRegularExpression han(QStringLiteral("\\p{Han}"));
    QList<QWidget *> widgets = m_window->findChildren<QWidget *>();
    // findChildren leaves out the window itself, whose title has to be checked too.
    widgets << m_window.get();
    for (QWidget *widget : qAsConst(widgets)) {
        // What a screen reader says counts as shown.
        const QString text = widget->property("text").toString() + widget->windowTitle()
            + widget->accessibleName() + widget->accessibleDescription();
        // The help link's target contains a Chinese file name that is not displayed. Cutting after
        // the first '>' leaves "Help" from the text expected below; without a '>', indexOf gives
        // -1 and the whole text is kept.
        const QString shown = widget->objectName() == QLatin1String("label_help")
            ? text.mid(text.indexOf(QLatin1Char('>')) + 1)
            : text;
        QVERIFY2(!han.match(shown).hasMatch(), qPrintable(widget->objectName() + ": " + shown));
    }
    QCOMPARE(m_window->windowTitle(), QStringLiteral("VESK"));
    // Compared in full because the check above ignores the tag: the translation may change the
    // link's wording but must keep its target.
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("label_help"))->text(),
        QStringLiteral("<a style='color: red; text-decoration: none' href = "
                       "/help/VESK软件使用说明书.pdf ?type=lately>Help"));
}

// The tests create widgets, so they need the full QApplication that this macro sets up.
QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
