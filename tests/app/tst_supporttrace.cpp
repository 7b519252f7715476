// --support-trace where the home folder is not to be had from HOME: the XDG
// rules' fallback to the password database, tracing off when that has none
// either, and the folders made for the trace being the user's alone. The
// program runs as users without a usable home (nobody, a uid with no entry),
// so no real home folder is touched.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kRunTimeoutMs = 20000;
// A user id that the password database does not name (checked before use).
constexpr uid_t kUnlistedUid = 54321;
// What the window's message line says when there is no home to trace in.
const QString kNoHome = QStringLiteral("无用户主目录，跟踪已关闭");

struct Run
{
    int exitCode = -1;
    QString traceVariable;
    QStringList messages; // the message line's, one after the other
    QByteArray errors;
};

int modeOf(const QString &path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

class TestSupportTrace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void homeFallback_data();
    void homeFallback();
    void foldersAreTheUsersAlone_data();
    void foldersAreTheUsersAlone();

private:
    // user: empty for this one, else a uid to run as (through setpriv).
    Run start(const QString &user, const QStringList &environment);

    std::unique_ptr<QTemporaryDir> m_appDir;
    std::unique_ptr<QTemporaryDir> m_workDir;
};

void TestSupportTrace::init()
{
    m_appDir = std::make_unique<QTemporaryDir>();
    m_workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appDir->isValid() && m_workDir->isValid());
    // Another user must be able to start the program, wherever the build is.
    QCOMPARE(chmod(QFile::encodeName(m_appDir->path()).constData(), 0755), 0);
    QVERIFY(QFile::copy(QStringLiteral(VESK_PROBE), m_appDir->filePath(QStringLiteral("vesk"))));
}

Run TestSupportTrace::start(const QString &user, const QStringList &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("XDG_STATE_HOME"));
    for (const QString &change : environment) {
        const int equals = change.indexOf(QLatin1Char('='));
        if (equals < 0)
            env.remove(change);
        else
            env.insert(change.left(equals), change.mid(equals + 1));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_workDir->path());
    const QString probe = m_appDir->filePath(QStringLiteral("vesk"));
    if (user.isEmpty())
        process.start(probe, {QStringLiteral("--support-trace")});
    else
        process.start(QStringLiteral("setpriv"),
            {"--reuid=" + user, "--regid=" + user, QStringLiteral("--clear-groups"), probe,
                QStringLiteral("--support-trace")});
    Run run;
    if (!process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.errors = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    const QByteArray state = process.readAllStandardOutput().split('\n').value(0);
    const QJsonObject shown = QJsonDocument::fromJson(state).object();
    run.traceVariable = shown.value(QStringLiteral("traceVariable")).toString();
    for (const QJsonValue message : shown.value(QStringLiteral("messages")).toArray())
        run.messages << message.toString();
    return run;
}

// {home} is the password database's home of the user the row runs as.
void TestSupportTrace::homeFallback_data()
{
    QTest::addColumn<QString>("user"); // nobody, or the unlisted uid
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("traceFile"); // empty: tracing off, and said
    const QString fallback = QStringLiteral("{home}/.local/state/vesk/vesk-trace.log");
    const QString unlisted = QString::number(kUnlistedUid);

    QTest::newRow("HOME unset") << "nobody" << QStringList {"HOME"} << fallback;
    QTest::newRow("HOME empty") << "nobody" << QStringList {"HOME="} << fallback;
    QTest::newRow("relative HOME") << "nobody" << QStringList {"HOME=relative/home"} << fallback;
    QTest::newRow("relative HOME and XDG_STATE_HOME")
        << "nobody" << QStringList {"HOME=.", "XDG_STATE_HOME=state"} << fallback;
    QTest::newRow("no home at all, an inherited trace too")
        << unlisted << QStringList {"HOME", "VESK_TRACE=/tmp/inherited.log"} << QString();
    QTest::newRow("relative HOME, no entry") << unlisted << QStringList {"HOME=h"} << QString();
}

void TestSupportTrace::homeFallback()
{
    QFETCH(QString, user);
    QFETCH(QStringList, environment);
    QFETCH(QString, traceFile);

    if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to start the program as another user");
    const passwd *entry
        = user == QLatin1String("nobody") ? getpwnam("nobody") : getpwuid(uid_t(user.toUInt()));
    if (user == QLatin1String("nobody")) {
        if (!entry)
            QSKIP("no user nobody");
        user = QString::number(entry->pw_uid);
        traceFile.replace(QStringLiteral("{home}"), QFile::decodeName(entry->pw_dir));
    } else if (entry) {
        QSKIP("the password database names the unlisted uid");
    }

    // Where the system's root folder is closed to other users (a container
    // made in a private folder), they can start no program at all.
    QProcess trial;
    trial.start(QStringLiteral("setpriv"),
        {"--reuid=" + user, "--regid=" + user, QStringLiteral("--clear-groups"),
            QStringLiteral("true")});
    if (!trial.waitForFinished(kRunTimeoutMs) || trial.exitStatus() != QProcess::NormalExit
        || trial.exitCode() != 0)
        QSKIP("another user can start no program on this system");

    const Run run = start(user, environment);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.traceVariable, traceFile);
    QCOMPARE(run.errors.contains("tracing is off"), traceFile.isEmpty());
    // Started from a menu, only the window can tell the user.
    QCOMPARE(run.messages, traceFile.isEmpty() ? QStringList {kNoHome} : QStringList());
}

// Every folder made on the way to the trace is mode 0700; the program's umask
// would leave them readable by all.
void TestSupportTrace::foldersAreTheUsersAlone_data()
{
    QTest::addColumn<QStringList>("environment"); // {work} is a scratch folder
    QTest::addColumn<QStringList>("made");

    QTest::newRow("under HOME") << QStringList {"HOME={work}/home"}
                                << QStringList {"home/.local", "home/.local/state",
                                       "home/.local/state/vesk"};
    QTest::newRow("under XDG_STATE_HOME") << QStringList {"HOME={work}/home",
        "XDG_STATE_HOME={work}/xdg state"} << QStringList {"xdg state", "xdg state/vesk"};
}

void TestSupportTrace::foldersAreTheUsersAlone()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, made);

    const QString work = m_workDir->path();
    const QString home = work + QStringLiteral("/home");
    QVERIFY(QDir(work).mkdir(QStringLiteral("home")));
    QCOMPARE(chmod(QFile::encodeName(home).constData(), 0755), 0);
    const Run run = start(QString(), environment.replaceInStrings(QStringLiteral("{work}"), work));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.traceVariable.startsWith(work), qPrintable(run.traceVariable));
    for (const QString &folder : made)
        QCOMPARE(QString::number(modeOf(work + '/' + folder), 8), QStringLiteral("700"));
    // A folder that was there keeps its mode.
    QCOMPARE(QString::number(modeOf(home), 8), QStringLiteral("755"));
}

QTEST_GUILESS_MAIN(TestSupportTrace)
#include "tst_supporttrace.moc"
