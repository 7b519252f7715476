// The trace options of the real program on the real device library: the file
// named gets the library's lines, whichever way it was asked for, including
// the menu's trace action as the desktop runs it.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Limit for one run of the program; start() kills a run that exceeds it and hands back a Run that
// still has its defaults.
constexpr int kRunTimeoutMs = 30000;
const QString kProbe = QStringLiteral(VESK_TRACE_PROBE);
// What the window's port refresh leaves in the trace.
const QByteArray kRefreshLine = QByteArrayLiteral(" result listPorts ");
const QString kCannotWrite = QStringLiteral("跟踪文件无法写入");

// What one finished run left behind. The defaults stand for failure: a run that timed out, did not
// start or crashed keeps exit code -1, so the callers' comparison with 0 fails.
struct Run
{
    int exitCode = -1;
    QJsonObject state;
    QByteArray errors;
};

// A file that is missing or unreadable gives the same empty array as an empty one, so callers look
// for an expected line instead of testing for success.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The [Desktop Action NAME] group's Exec, or the entry's own for an empty name.
QString desktopExec(const QString &action)
{
    const QString group = action.isEmpty() ? QStringLiteral("[Desktop Entry]")
                                           : QStringLiteral("[Desktop Action %1]").arg(action);
    // The group header last passed. Both the entry and its actions have an Exec line, so a line
    // counts only while this equals the wanted group. It starts empty and matches nothing before
    // the first header.
    QString current;
    for (const QString &line : QString::fromUtf8(contents(VESK_DESKTOP_FILE)).split('\n')) {
        if (line.startsWith(QLatin1Char('[')))
            current = line.trimmed();
        else if (current == group && line.startsWith(QLatin1String("Exec=")))
            return line.mid(5).trimmed();
    }
    // No such group, or a group without Exec; desktopAction() rejects an empty program.
    return QString();
}
} // namespace

// Each data row runs the program as a process of its own, because the library settles on its trace
// file at its first call. The rows name paths with {work}, which is replaced only when the test
// runs, since init() makes a new folder for every row.
class TestE2eTrace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void options_data();
    void options();
    void desktopAction_data();
    void desktopAction();
    void startMessages_data();
    void startMessages();

private:
    Run start(const QString &program, const QStringList &arguments, const QStringList &environment);
    // Takes its text by value because replace() changes it in place; text without {work} comes
    // back as it was.
    QString expand(QString text) const { return text.replace("{work}", m_work->path()); }

    std::unique_ptr<QTemporaryDir> m_work;
};

void TestE2eTrace::init()
{
    // Replacing the pointer deletes the previous row's folder, so no trace file of an earlier row
    // can satisfy a later one.
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    QVERIFY(QDir(m_work->path()).mkdir(QStringLiteral("home")));
}

// environment: NAME=VALUE sets, NAME alone removes; HOME is {work}/home.
Run TestE2eTrace::start(
    const QString &program, const QStringList &arguments, const QStringList &environment)
{
    // The order matters: inherited variables first, then the fixed ones, then the row's changes,
    // which can therefore override or remove any of them.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VESK_PROBE_REFRESH"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), expand(QStringLiteral("{work}/home")));
    // A VESK_TRACE set for the test run itself would otherwise reach rows that are meant to start
    // without one.
    env.remove(QStringLiteral("VESK_TRACE"));
    for (const QString &change : environment) {
        // Only the first equals sign separates. In "XDG_STATE_HOME={work}/state" it is at index
        // 14: the 14 characters before it are the name, and the text from 15 on is the value to
        // expand.
        const int equals = change.indexOf(QLatin1Char('='));
        if (equals < 0)
            env.remove(change);
        else
            env.insert(change.left(equals), expand(change.mid(equals + 1)));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_work->path());
    process.start(program, arguments);
    Run run;
    // Also false when the program could not be started, not only on timeout. The second wait lets
    // the killed process end before QProcess is destroyed.
    if (!process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.errors = process.readAllStandardError();
    // After a crash exitCode() means nothing, so -1 is kept.
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    // Only the first line of standard output is parsed as the state; text that is not a JSON
    // object gives an empty one.
    run.state
        = QJsonDocument::fromJson(process.readAllStandardOutput().split('\n').value(0)).object();
    return run;
}

void TestE2eTrace::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("traced"); // the file that gets the lines; empty for none
    QTest::addColumn<QString>("untouched"); // a file that must not come into being
    QTest::addColumn<bool>("debug");

    // Neither the folder nor its parents' blanks are prepared: the row passes only if the folder
    // gets created and the path stays one argument.
    const QString file = QStringLiteral("{work}/no folder yet/t.log");
    const QString inherited = QStringLiteral("{work}/inherited.log");
    QTest::newRow("--trace FILE") << QStringList {"--trace", file} << QStringList() << file
                                  << QString() << false;
    QTest::newRow("-debug --trace FILE")
        << QStringList {"-debug", "--trace", file} << QStringList() << file << QString() << true;
    QTest::newRow("over an inherited VESK_TRACE")
        << QStringList {"--trace", file} << QStringList {"VESK_TRACE=" + inherited} << file
        << inherited << false;
    QTest::newRow("--support-trace, XDG_STATE_HOME")
        << QStringList {"--support-trace"} << QStringList {"XDG_STATE_HOME={work}/state"}
        << "{work}/state/vesk/vesk-trace.log" << QString() << false;
    // The bare name removes the variable, so the path has to come from HOME.
    QTest::newRow("--support-trace, home folder")
        << QStringList {"--support-trace"} << QStringList {"XDG_STATE_HOME"}
        << "{work}/home/.local/state/vesk/vesk-trace.log" << QString() << false;
    // A file where the folder should be: nothing can be made there.
    QTest::newRow("cannot be written") << QStringList {"--trace", "{work}/plain/t.log"}
                                       << QStringList() << QString() << QString() << false;
}

void TestE2eTrace::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, traced);
    QFETCH(QString, untouched);
    QFETCH(bool, debug);

    // A regular file, so that {work}/plain/t.log cannot be created even by a privileged user.
    QFile plain(expand(QStringLiteral("{work}/plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (QString &argument : arguments)
        argument = expand(argument);

    const Run run = start(kProbe, arguments, environment);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.state.value("debugVisible").toBool(), debug);
    // An empty path marks the row whose trace cannot be opened. The program must still exit with
    // 0, and report the failure both in its message and on standard error.
    if (traced.isEmpty()) {
        QCOMPARE(run.state.value("message").toString(), kCannotWrite);
        QVERIFY2(run.errors.contains("cannot open the trace file"), run.errors.constData());
    } else {
        const QByteArray trace = contents(expand(traced));
        QVERIFY2(trace.contains(kRefreshLine), trace.constData());
        QCOMPARE(run.state.value("message").toString(), QString());
    }
    if (!untouched.isEmpty())
        QVERIFY(!QFile::exists(expand(untouched)));
}

void TestE2eTrace::desktopAction_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("traced");

    QTest::newRow("XDG_STATE_HOME unset")
        << QStringList {"XDG_STATE_HOME"} << "{work}/home/.local/state/vesk/vesk-trace.log";
    // The blank is in the variable's value, not in the command, so splitting the command at blanks
    // must not affect it.
    QTest::newRow("XDG_STATE_HOME set")
        << QStringList {"XDG_STATE_HOME={work}/my state"} << "{work}/my state/vesk/vesk-trace.log";
}

// The action's command as the desktop runs it: split at blanks, no shell, no
// variables expanded; the installed program's path stands for this probe.
void TestE2eTrace::desktopAction()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, traced);

    const QString program = desktopExec(QString());
    const QStringList command = desktopExec(QStringLiteral("trace")).split(QLatin1Char(' '));
    // The action must start the same program as the entry. As program is the entry's whole Exec
    // text, this also requires that the entry has no arguments.
    QVERIFY2(!program.isEmpty() && command.value(0) == program, qPrintable(command.join(' ')));
    // The first word is the installed program, replaced by the probe; the rest are passed on
    // unchanged.
    const Run run = start(kProbe, command.mid(1), environment);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.state.value("message").toString(), QString());
    const QByteArray trace = contents(expand(traced));
    QVERIFY2(trace.contains(kRefreshLine), trace.constData());
}

void TestE2eTrace::startMessages_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("messages");

    // On Linux /dev/full can be opened but every write fails for lack of space, so these rows
    // expect the message about lost lines, not the one about a file that cannot be written.
    const QString losing = QStringLiteral("跟踪记录有丢失");
    // Not one line fits: the port watcher's first calls already lose theirs.
    QTest::newRow("VESK_TRACE=/dev/full")
        << QStringList() << QStringList {"VESK_TRACE=/dev/full"} << QStringList {losing};
    QTest::newRow("--trace /dev/full")
        << QStringList {"--trace", "/dev/full"} << QStringList() << QStringList {losing};
    QTest::newRow("trace cannot be made, unknown argument")
        << QStringList {"--trace", "{work}/plain/t.log", "--bogus"} << QStringList()
        << QStringList {kCannotWrite, QStringLiteral("无法识别的参数：--bogus")};
    // Here the unknown argument comes first on the command line, yet the trace message is still
    // expected first.
    QTest::newRow("full trace, unknown argument")
        << QStringList {"--bogus", "--trace", "/dev/full"} << QStringList()
        << QStringList {losing, QStringLiteral("无法识别的参数：--bogus")};
}

// Every message start-up has for the user is shown, one after the other.
void TestE2eTrace::startMessages()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, messages);

    QFile plain(expand(QStringLiteral("{work}/plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (QString &argument : arguments)
        argument = expand(argument);
    const Run run = start(kProbe, arguments, environment);
    QCOMPARE(run.exitCode, 0);
    QStringList shown;
    for (const QJsonValue &message : run.state.value("messages").toArray())
        shown << message.toString();
    // Compares the whole list, so a missing, repeated, additional or reordered message fails.
    // Without a "messages" array the list is empty, which no row expects.
    QCOMPARE(shown, messages);
}

// The test itself opens no window; those belong to the child processes, which use the offscreen
// platform, so no display is needed.
QTEST_GUILESS_MAIN(TestE2eTrace)
#include "tst_e2e_trace.moc"
