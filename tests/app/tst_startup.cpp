// Start-up: language, catalogue, font, the -debug switch and the trace
// options, checked by running the program's real start-up from scratch folders.
#include "damagedfont.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {
// Every check here looks at a separate process. init() gives each row a fresh program folder
// holding a copy of the probe, and a different working folder. The test then places settings,
// catalogue or font beside the probe and calls start(), which runs it offscreen with the changes
// in m_environment. start() returns a Run with the exit code, both output streams and the JSON
// object from the first line of standard output, and the test compares that with the row's
// expectations. Files and environment must be in place before start(), as the probe is run once
// and waited for.
constexpr int kRunTimeoutMs = 20000;
// The connect button's text shows which language start-up chose: Chinese is the text without a
// catalogue, English the one from trans_en_US.qm.
const QString kChineseConnect = QStringLiteral("连接设备");
const QString kEnglishConnect = QStringLiteral("Connect");
// The message names the argument.
QString unknownArgument(const QString &argument)
{
    return QStringLiteral("无法识别的参数：") + argument;
}
const QString kNoTraceFile = QStringLiteral("--trace 缺少文件名");
const QString kBinDir = QStringLiteral(VESK_BIN_DIR);
#ifdef Q_OS_WIN
const QString kProbeName = QStringLiteral("vesk.exe"); // Windows runs only .exe files
#else
const QString kProbeName = QStringLiteral("vesk");
#endif

// The state is an empty object if the first line was no JSON, and then its values read as false, 0
// or an empty string. Tests therefore check exitCode first, or a row that expects false could pass
// on a program that reported nothing.
struct Run
{
    // -1 when it did not end by itself (a crash, or killed after the time out).
    int exitCode = -1;
    QJsonObject state;
    QByteArray output;
    QByteArray errors;
};
// What a start that did not end well said, for the failure's message.
const char *ranBadly(const Run &run)
{
    // Static so that the returned pointer outlives the call. The next call overwrites the text, so
    // use it at once, as QVERIFY2 does.
    static QByteArray said;
    said = "exit code " + QByteArray::number(run.exitCode) + ", stderr: " + run.errors;
    return said.constData();
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void settings_data();
    void settings();
    void reconnectSetting_data();
    void reconnectSetting();
    void catalogue_data();
    void catalogue();
    void debugSwitch_data();
    void debugSwitch();
    void traceOptions_data();
    void traceOptions();
    void font_data();
    void font();
    void version();
    void closeEndsProgramWithServiceWindowOpen();

private:
    void put(const QString &name, const QByteArray &content);
    Run start(const QStringList &arguments = {}, bool close = false);

    // Environment changes for the next start: NAME=VALUE sets, NAME alone removes.
    QStringList m_environment;
    // The first folder is the program's own, where put() writes; the second is only the current
    // directory the program is started in.
    std::unique_ptr<QTemporaryDir> m_appDir;
    std::unique_ptr<QTemporaryDir> m_workDir;
};

// Qt Test calls this before every data row, not just once for each test function, so no row sees
// the files or environment of the one before it.
void TestStartup::init()
{
    m_environment.clear();
    // Assigning a new folder destroys the previous QTemporaryDir, which deletes that row's files.
    m_appDir = std::make_unique<QTemporaryDir>();
    m_workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appDir->isValid() && m_workDir->isValid());
    // Decoys in the working folder: start-up must read only its own folder.
    QFile decoy(m_workDir->filePath(QStringLiteral("config.ini")));
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    // Together the two decoys would turn the window English. If start-up read the working folder,
    // the "no file" row of settings() would find this setting, and the "no catalogue" row of
    // catalogue() would find the translation; both expect Chinese.
    decoy.write("[language]\nlanguage=EN\n");
    decoy.close();
    QVERIFY(QFile::copy(kBinDir + "/trans_en_US.qm", m_workDir->filePath("trans_en_US.qm")));

    const QString probe = m_appDir->filePath(kProbeName);
    // The probe is copied, not run where it was built, so that "beside the program" means the
    // scratch folder. QFile::copy() carries the permissions over, which keeps the copy executable.
    QVERIFY(QFile::copy(QStringLiteral(VESK_PROBE), probe));
}

// Creates or overwrites a file beside the program. A failed check returns from put() only; the row
// is marked as failed, but the calling test goes on.
void TestStartup::put(const QString &name, const QByteArray &content)
{
    QFile file(m_appDir->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// Runs the probe to its end and gathers what it said. It makes no checks of its own: a timeout or
// a crash leaves exitCode at -1 and puts the details in errors, which the tests print through
// ranBadly().
Run TestStartup::start(const QStringList &arguments, bool close)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (close)
        env.insert(QStringLiteral("VESK_PROBE_CLOSE"), QStringLiteral("1"));
    // Applied last, so a row's changes win over both the inherited environment and the settings
    // above. Only the first equals sign splits: "HOME=/tmp/a=b" sets HOME to "/tmp/a=b", while
    // "VESK_TRACE" has none and is removed.
    for (const QString &change : qAsConst(m_environment)) {
        const int equals = change.indexOf(QLatin1Char('='));
        if (equals < 0)
            env.remove(change);
        else
            env.insert(change.left(equals), change.mid(equals + 1));
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_workDir->path());
    process.start(m_appDir->filePath(kProbeName), arguments);
    Run run;
    // This is also false when the program could not be started at all, so that case ends with
    // exitCode -1 too.
    if (!process.waitForFinished(kRunTimeoutMs)) {
        // Whether it had reported tells a hang at start from one on the way out.
        const QByteArray reported = process.readAllStandardOutput();
        // The second wait lets the killed process really end before its remaining error output is
        // read and the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        run.errors
            = "(did not end in time; stdout: " + reported + ") " + process.readAllStandardError();
        return run;
    }
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    // QProcess gives a meaningful exit code only after a normal exit; after a crash the same value
    // is shown as a raw status instead.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    else
        // The raw status names the fault (0xC0000005 access violation, ...).
        run.errors.prepend("(crashed, status 0x"
            + QByteArray::number(quint32(process.exitCode()), 16) + ": "
            + process.errorString().toUtf8() + "; stdout: " + run.output + ") ");
    // Only the first line is parsed, so anything printed after the state does not spoil the JSON.
    // It can still be searched in output.
    run.state = QJsonDocument::fromJson(run.output.split('\n').value(0)).object();
    return run;
}

// The config column holds the file's raw bytes, so encodings and line ends arrive exactly as
// written. The rows fix that group and key match in any case, while the value must be exactly EN.
void TestStartup::settings_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("english");

    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("EN") << QByteArray("[language]\nlanguage=EN\n") << true;
    QTest::newRow("en") << QByteArray("[language]\nlanguage=en\n") << false;
    QTest::newRow("En") << QByteArray("[language]\nlanguage=En\n") << false;
    QTest::newRow("group and key in other case") << QByteArray("[Language]\nLANGUAGE=EN\n") << true;
    QTest::newRow("other case, value En") << QByteArray("[Language]\nLANGUAGE=En\n") << false;
    QTest::newRow("key outside the group") << QByteArray("language=EN\n") << false;
    QTest::newRow("other group") << QByteArray("[lang]\nlanguage=EN\n") << false;
    QTest::newRow("Windows line ends") << QByteArray("[language]\r\nlanguage=EN\r\n") << true;
    QTest::newRow("key twice") << QByteArray("[language]\nlanguage=EN\nlanguage=EN\n") << true;
    QTest::newRow("empty file") << QByteArray("") << false;
    // As Notepad saves it: UTF-8 with a mark, "Unicode" and "Unicode big endian".
    const QString text = QStringLiteral("[language]\r\nlanguage=EN\r\n");
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << true;
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    // Each character becomes two bytes, low byte first in one array and high byte first in the
    // other: E, 0x0045, is 45 00 in le and 00 45 in be.
    for (const QChar c : text) {
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    QTest::newRow("UTF-16 LE with BOM") << le << true;
    QTest::newRow("UTF-16 BE with BOM") << be << true;
    QByteArray binary;
    // 7919 is odd, so every run of 256 steps gives each byte value once, NUL included. The
    // sequence starts 0, 239, 222 and is the same on every run.
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 7919) % 256));
    QTest::newRow("binary") << binary << false;
    // The file begins with a valid EN setting and goes on with 8 MiB of semicolons. Chinese is
    // expected, so a file of this size must not count even for its first lines.
    QTest::newRow("huge") << QByteArray("[language]\nlanguage=EN\n")
            + QByteArray(8 * 1024 * 1024, ';')
                          << false;
}

void TestStartup::settings()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, english);

    // "no file" and "empty file" carry the same empty bytes; only the row's name says whether
    // config.ini is created.
    if (QByteArray(QTest::currentDataTag()) != "no file")
        put(QStringLiteral("config.ini"), config);
    // The catalogue is present in every row, so the language depends on the settings file alone.
    QVERIFY(QFile::copy(kBinDir + "/trans_en_US.qm", m_appDir->filePath("trans_en_US.qm")));

    QElapsedTimer timer;
    timer.start();
    const Run run = start();
    QVERIFY2(run.exitCode == 0, ranBadly(run));
    QCOMPARE(run.state.value("connect").toString(), english ? kEnglishConnect : kChineseConnect);
    QCOMPARE(run.state.value("title").toString(), english ? "VESK" : "VESK0");
    QVERIFY(run.state.value("windowVisible").toBool());
    // Stricter than the limit in start(): a run that takes 12 seconds still ends with exit code 0,
    // but fails here, at 10.
    QVERIFY2(timer.elapsed() < kRunTimeoutMs / 2, "start-up stalled on the settings file");
}

// Language and reconnect are expected separately in each row, so that reading one group is shown
// not to disturb the other. As with the language, case matters in the value but not in the group
// or key.
void TestStartup::reconnectSetting_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<bool>("english");

    QTest::newRow("language only") << QByteArray("[language]\nlanguage=EN\n") << false << true;
    QTest::newRow("true") << QByteArray("[connection]\nreconnect=true\n") << true << false;
    QTest::newRow("group and key in other case")
        << QByteArray("[Connection]\nRECONNECT=true\n") << true << false;
    QTest::newRow("value True") << QByteArray("[connection]\nreconnect=True\n") << false << false;
    QTest::newRow("value 1") << QByteArray("[connection]\nreconnect=1\n") << false << false;
    QTest::newRow("key in the language group")
        << QByteArray("[language]\nreconnect=true\n") << false << false;
    QTest::newRow("both groups") << QByteArray(
        "[language]\nlanguage=EN\n[connection]\nreconnect=true\n")
                                 << true << true;
}

// Read beside the program as the language is; only "true" turns it on.
void TestStartup::reconnectSetting()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, reconnect);
    QFETCH(bool, english);

    put(QStringLiteral("config.ini"), config);
    QVERIFY(QFile::copy(kBinDir + "/trans_en_US.qm", m_appDir->filePath("trans_en_US.qm")));
    const Run run = start();
    QVERIFY2(run.exitCode == 0, ranBadly(run));
    // A missing entry would read as false too; the rows that expect true show that the probe does
    // report it.
    QCOMPARE(run.state.value("reconnect").toBool(), reconnect);
    QCOMPARE(run.state.value("connect").toString(), english ? kEnglishConnect : kChineseConnect);
}

// The fallback names follow QTranslator's search, which shortens the name at its underscores:
// trans_en_US, then trans_en, then trans. For an empty file name the valid column has no effect.
void TestStartup::catalogue_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("english");

    QTest::newRow("trans_en_US.qm") << "trans_en_US.qm" << true << true;
    QTest::newRow("fallback trans_en.qm") << "trans_en.qm" << true << true;
    QTest::newRow("fallback trans.qm") << "trans.qm" << true << true;
    QTest::newRow("unrelated name") << "other_en_US.qm" << true << false;
    QTest::newRow("no catalogue") << "" << true << false;
    QTest::newRow("not a catalogue") << "trans_en_US.qm" << false << false;
}

void TestStartup::catalogue()
{
    QFETCH(QString, fileName);
    QFETCH(bool, valid);
    QFETCH(bool, english);

    // English is asked for in every row, so a Chinese window can only come from the catalogue.
    put(QStringLiteral("config.ini"), "[language]\nlanguage=EN\n");
    if (!fileName.isEmpty()) {
        // The invalid catalogue has the right name but consists of 300 letters q. The program must
        // still start, in Chinese.
        if (valid)
            QVERIFY(QFile::copy(kBinDir + "/trans_en_US.qm", m_appDir->filePath(fileName)));
        else
            put(fileName, QByteArray(300, 'q'));
    }
    const Run run = start();
    QVERIFY2(run.exitCode == 0, ranBadly(run));
    QCOMPARE(run.state.value("connect").toString(), english ? kEnglishConnect : kChineseConnect);
    QCOMPARE(run.state.value("help").toString().endsWith(english ? "Help" : "帮助"), true);
}

// The switch counts only as the first argument and in exactly this spelling. An unknown argument
// is reported but stops neither the start nor a valid -debug before it.
void TestStartup::debugSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("shown");
    // What the window says about the command line; empty for nothing.
    QTest::addColumn<QString>("message");

    QTest::newRow("none") << QStringList() << false << QString();
    QTest::newRow("-debug") << QStringList {"-debug"} << true << QString();
    // Neither argument is accepted here, yet the message names only x, the first one.
    QTest::newRow("second argument")
        << QStringList {"x", "-debug"} << false << unknownArgument("x");
    QTest::newRow("-Debug") << QStringList {"-Debug"} << false << unknownArgument("-Debug");
    QTest::newRow("--debug") << QStringList {"--debug"} << false << unknownArgument("--debug");
    // QApplication takes its own options such as -style out of the argument list, which leaves
    // -debug in first place.
    QTest::newRow("after -style fusion")
        << QStringList {"-style", "fusion", "-debug"} << true << QString();
    QTest::newRow("followed by more")
        << QStringList {"-debug", "x"} << true << unknownArgument("x");
    // Here --trace and its file stay in front, so -debug is no longer first and is reported as
    // unknown.
    QTest::newRow("after --trace FILE")
        << QStringList {"--trace", "t.log", "-debug"} << false << unknownArgument("-debug");
}

void TestStartup::debugSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, shown);
    QFETCH(QString, message);

    const Run run = start(arguments);
    QVERIFY2(run.exitCode == 0, ranBadly(run));
    QCOMPARE(run.state.value("debugVisible").toBool(), shown);
    QCOMPARE(run.state.value("message").toString(), message);
    // On a terminal the argument itself is named.
    if (!message.isEmpty())
        QVERIFY2(run.errors.contains("unknown argument"), run.errors.constData());
}

// The trace file the program hands the library (the library itself is a
// stand-in here; tests/e2e runs the real one), and the folders it makes for it.
// In paths, {work} is a scratch folder, and HOME is {work}/home.
void TestStartup::traceOptions_data()
{
    // The environment column uses the form of m_environment. An empty traceFile means that the
    // program must end up with no trace variable, or an empty one.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("traceFile");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QString>("message");

    const QString inherited = QStringLiteral("VESK_TRACE={work}/inherited.log");
    // Two folder levels are missing, one name has a space and the other is not ASCII, so the row
    // covers nested creation and the encoding of the path together.
    const QString nested = QStringLiteral("{work}/new folder/追踪/t.log");
#ifdef Q_OS_WIN
    // The known folder behind %LOCALAPPDATA%; HOME and XDG_STATE_HOME do not count.
    const QString state = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/VESK/vesk-trace.log");
    const QString xdgState = state;
#else
    const QString state = QStringLiteral("{work}/home/.local/state/vesk/vesk-trace.log");
    const QString xdgState = QStringLiteral("{work}/xdg state/vesk/vesk-trace.log");
#endif

    QTest::newRow("--trace FILE, folders made")
        << QStringList {"--trace", nested} << QStringList() << nested << false << QString();
    QTest::newRow("-debug --trace FILE") << QStringList {"-debug", "--trace", nested}
                                         << QStringList() << nested << true << QString();
    QTest::newRow("wins over an inherited VESK_TRACE")
        << QStringList {"--trace", nested} << QStringList {inherited} << nested << false
        << QString();
    QTest::newRow("none keeps the inherited one")
        << QStringList() << QStringList {inherited} << "{work}/inherited.log" << false << QString();
    QTest::newRow("--trace without a file")
        << QStringList {"-debug", "--trace"} << QStringList {inherited} << "{work}/inherited.log"
        << true << kNoTraceFile;
    // VESK_TRACE is removed first; otherwise a value from the tester's own environment would be
    // inherited and reported.
    QTest::newRow("--trace with an empty name")
        << QStringList {"--trace", ""} << QStringList {"VESK_TRACE"} << QString() << false
        << kNoTraceFile;
    QTest::newRow("unknown argument, trace still set") << QStringList {"--trce", "x", "--trace",
        nested} << QStringList() << nested << false << unknownArgument("--trce");
    // The bare name removes the variable, so the path must come from HOME, whatever the tester's
    // session has set.
    QTest::newRow("--support-trace, no XDG_STATE_HOME")
        << QStringList {"--support-trace"} << QStringList {"XDG_STATE_HOME"} << state << false
        << QString();
    QTest::newRow("--support-trace, XDG_STATE_HOME")
        << QStringList {"-debug", "--support-trace"}
        << QStringList {"XDG_STATE_HOME={work}/xdg state"} << xdgState << true << QString();
    // The XDG rules accept absolute paths only, so the result is the same as with the variable
    // unset.
    QTest::newRow("--support-trace, relative XDG_STATE_HOME ignored")
        << QStringList {"--support-trace"} << QStringList {"XDG_STATE_HOME=relative/state"} << state
        << false << QString();
}

void TestStartup::traceOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, traceFile);
    QFETCH(bool, debug);
    QFETCH(QString, message);

    const QString work = m_workDir->path();
    // Only home itself is made. The folders below it, such as .local/state/vesk, are left for the
    // program to create, which the check on the file's folder relies on.
    QVERIFY(QDir(work).mkdir(QStringLiteral("home")));
    // The rows are built once, before init() makes this row's folders, so they can hold only a
    // placeholder. With /tmp/w as the folder, "{work}/inherited.log" becomes
    // "/tmp/w/inherited.log".
    arguments.replaceInStrings(QStringLiteral("{work}"), work);
    traceFile.replace(QStringLiteral("{work}"), work);
    m_environment = environment.replaceInStrings(QStringLiteral("{work}"), work);
    // Set in every row, so that a path derived from HOME ends up in the scratch folder and not in
    // the tester's home.
    m_environment << QStringLiteral("HOME=") + work + QStringLiteral("/home");

    const Run run = start(arguments);
    QVERIFY2(run.exitCode == 0, ranBadly(run));
    // Windows gets the name with its own separators.
    QCOMPARE(QDir::fromNativeSeparators(run.state.value("traceVariable").toString()), traceFile);
    QCOMPARE(run.state.value("debugVisible").toBool(), debug);
    QCOMPARE(run.state.value("message").toString(), message);
    // The library creates the file, but not its folder.
    if (!traceFile.isEmpty())
        QVERIFY2(QFileInfo(traceFile).dir().exists(), qPrintable(traceFile));
    if (message == kNoTraceFile)
        QVERIFY2(run.errors.contains("no file name after --trace"), run.errors.constData());
}

// The font column is a recipe that font() carries out, not a file name. "table:" with a table's
// name goes to damagedFont() as it is.
void TestStartup::font_data()
{
    QTest::addColumn<QString>("font");
    QTest::addColumn<bool>("installed");

    QTest::newRow("shipped font") << "shipped" << true;
    QTest::newRow("missing") << "" << false;
    QTest::newRow("not a font") << "text" << false;
    QTest::newRow("empty file") << "empty" << false;
    // Damaged fonts count as missing, never reach the font code.
    QTest::newRow("cut to 400 bytes") << "cut400" << false;
    QTest::newRow("cut in half") << "half" << false;
    QTest::newRow("collection of 0x7fffffff fonts") << "fonts" << false;
    QTest::newRow("font offset past the end") << "offset" << false;
    QTest::newRow("0xffff tables") << "tables" << false;
    // A sound directory over damaged tables: the platform's font code (Wine's)
    // crashes on a broken cmap, shows no text for broken glyphs.
    QTest::newRow("cmap zeroed") << "table:cmap" << false;
    QTest::newRow("loca zeroed") << "table:loca" << false;
    QTest::newRow("hhea zeroed") << "table:hhea" << false;
    // Neither may hold up start-up: opening a FIFO waits for a writer for ever.
    QTest::newRow("directory") << "directory" << false;
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO") << "fifo" << false;
#endif
}

void TestStartup::font()
{
    QFETCH(QString, font);
    QFETCH(bool, installed);

    // The empty recipe of the "missing" row matches no branch, so no font.ttf is created.
    if (font == QLatin1String("shipped"))
        QVERIFY(QFile::copy(kBinDir + "/font.ttf", m_appDir->filePath("font.ttf")));
    else if (font == QLatin1String("text"))
        put(QStringLiteral("font.ttf"), QByteArray("this is no font\n").repeated(100));
    else if (font == QLatin1String("empty"))
        put(QStringLiteral("font.ttf"), QByteArray());
    else if (QStringList {"cut400", "half", "fonts", "offset", "tables"}.contains(font)
        || font.startsWith(QLatin1String("table:"))) {
        const QByteArray damaged = damagedFont(kBinDir + QStringLiteral("/font.ttf"), font);
        // A source font that could not be read might give an empty result, and the row would then
        // pass without testing the damage. The smallest cut still has 400 bytes.
        QVERIFY(damaged.size() >= 400);
        put(QStringLiteral("font.ttf"), damaged);
    } else if (font == QLatin1String("directory"))
        QVERIFY(QDir(m_appDir->path()).mkdir(QStringLiteral("font.ttf")));
#ifdef Q_OS_UNIX
    else if (font == QLatin1String("fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(m_appDir->filePath("font.ttf")).constData(), 0600), 0);
#endif

    const Run run = start();
    // This check also catches a stalled start: a program waiting on the FIFO would be killed at
    // the time limit and leave -1.
    QVERIFY2(run.exitCode == 0, ranBadly(run));
    const QString family = run.state.value("fontFamily").toString();
    if (installed) {
        QCOMPARE(family, QStringLiteral("WenQuanYi Micro Hei"));
        QCOMPARE(run.state.value("fontPixelSize").toInt(), 16);
        // The window is built after the font is chosen, so its labels use it.
        QCOMPARE(run.state.value("labelFontFamily").toString(), family);
    } else {
        QVERIFY(family != QLatin1String("WenQuanYi Micro Hei"));
        // QFont::pixelSize() is -1 when the size was set in points, so this shows that the 16
        // pixels were not applied without the font.
        QCOMPARE(run.state.value("fontPixelSize").toInt(), -1);
    }
}

void TestStartup::version()
{
    const Run run = start();
    QVERIFY2(run.exitCode == 0, ranBadly(run));
    // The number is written out here, so a change of the program's version has to be made in this
    // line too.
    QCOMPARE(run.state.value("version").toString(), QStringLiteral("1.0.1.0"));
}

// With -debug the service window is open when the probe is told to close. The output check proves
// it was shown, without which a clean exit would say nothing. Were the program kept alive by that
// window, start() would run into its time limit and the test would fail.
void TestStartup::closeEndsProgramWithServiceWindowOpen()
{
    const Run run = start({QStringLiteral("-debug")}, true);
    QVERIFY(run.output.contains("service shown"));
    QVERIFY2(run.exitCode == 0, ranBadly(run));
}

// The windows live in the child process, so the test itself needs only a QCoreApplication and no
// display.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
