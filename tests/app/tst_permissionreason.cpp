// A port the user may not open: the main window's reason names the node's
// owner, group and mode, and advises the dialout group only when it is the
// port's. The window's port, COM3, is a link to a node in the library's link
// folder, where the reason looks it up; the library is the scripted stand-in.
#include "findchild.h"
#include "veskLibrary.h"
#include "veskstub.h"
#include "veskwidget.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

// Each data row is one refused connection. namesPortNode() gives a node the row's group and mode,
// links COM3 to it, has the scripted openSerial fail with VESK_E_PERMISSION, and compares the
// whole reason text with the message label's tooltip and accessible description. initTestCase()
// loads the English catalogue once; an English row installs it before the window is built, and
// cleanup() takes it out again.
class TestPermissionReason : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void namesPortNode_data();
    void namesPortNode();

private:
    QTranslator m_english;
};

void TestPermissionReason::initTestCase()
{
    QVERIFY(m_english.load(QStringLiteral(VESK_BIN_DIR "/trans_en_US.qm")));
}

// Runs after a failed row as well, so English cannot leak into the next Chinese row. For a row
// that installed nothing, removeTranslator() just returns false.
void TestPermissionReason::cleanup() { QCoreApplication::removeTranslator(&m_english); }

void TestPermissionReason::namesPortNode_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("groupName");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("reason"); // {node} is the node's path

    QTest::newRow("root:root 0600")
        << false << "root" << 0600
        << "没有打开该串口的权限：{node} 的属主为 root，组为 root，权限为 0600";
    QTest::newRow("root:root 0600, English")
        << true << "root" << 0600
        << "permission denied on the serial port: {node} has owner root, group root, mode 0600";
    QTest::newRow("root:dialout 0660")
        << false << "dialout" << 0660
        << "没有打开该串口的权限：{node} 的属主为 root，组为 dialout，权限为 0660"
           "；请把用户加入 dialout 组，然后重新登录";
    QTest::newRow("root:dialout 0660, English")
        << true << "dialout" << 0660
        << "permission denied on the serial port: {node} has owner root, group dialout, mode "
           "0660; join the dialout group, then log in again";
}

void TestPermissionReason::namesPortNode()
{
    QFETCH(bool, english);
    QFETCH(QString, groupName);
    QFETCH(int, mode);
    QFETCH(QString, reason);

    // Handing the node to uid 0 and a chosen group needs root. The entry points to storage that a
    // later group lookup may overwrite, so gr_gid is used before any other.
    const group *entry = getgrnam(groupName.toUtf8().constData());
    if (geteuid() != 0 || !entry)
        QSKIP("needs root and the group to give the node its owner");
    QTemporaryDir links;
    QVERIFY(links.isValid());
    const QString node = links.filePath(QStringLiteral("ttyUSB9"));
    QFile file(node);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(chown(QFile::encodeName(node).constData(), 0, entry->gr_gid), 0);
    // The mode is set explicitly because the one given at creation depends on the umask.
    QCOMPARE(chmod(QFile::encodeName(node).constData(), mode_t(mode)), 0);
    QVERIFY(QFile::link(node, links.filePath(QStringLiteral("COM3"))));
    const QByteArray previous = qgetenv("VESK_PORT_DIR");
    qputenv("VESK_PORT_DIR", QFile::encodeName(links.path()));

    if (english)
        QVERIFY(QCoreApplication::installTranslator(&m_english));
    VeskStub::reset();
    VeskWidget window;
    VeskStub::setBuffer("listPorts", "COM3");
    vesktest::requireChild<QPushButton>(&window, "pushButton_refreshDevList")->click();
    // click() runs the connected slots before it returns, so the refusal has to be scripted before
    // the button is pressed.
    VeskStub::setResult("openSerial", VESK_E_PERMISSION);
    vesktest::requireChild<QPushButton>(&window, "pushButton_openDevice")->click();
    qputenv("VESK_PORT_DIR", previous);

    const auto *label = vesktest::requireChild<QLabel>(&window, "label_message");
    // The expected path is the resolved one, since the temporary folder may itself lie behind a
    // link. The text therefore ends in ttyUSB9, not COM3.
    reason.replace(QStringLiteral("{node}"), QFileInfo(node).canonicalFilePath());
    QCOMPARE(label->toolTip(), reason);
    QCOMPARE(label->accessibleDescription(), reason);
}

QTEST_MAIN(TestPermissionReason)
#include "tst_permissionreason.moc"
