// The yardstick for the program's start-up: a bare Qt window with three labels
// and two buttons, built with the same first-paint probe as the measured program.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(650, 310);
    const char *texts[] = {"Device", "Position", "Version"};
    int y = 20;
    for (const char *text : texts) {
        auto *label = new QLabel(QString::fromLatin1(text), &window);
        label->setGeometry(20, y, 200, 30);
        y += 40;
    }
    auto *connect = new QPushButton(QStringLiteral("Connect"), &window);
    connect->setGeometry(350, 40, 80, 30);
    auto *disconnect = new QPushButton(QStringLiteral("Disconnect"), &window);
    disconnect->setGeometry(440, 40, 80, 30);
    window.show();
    return app.exec();
}
