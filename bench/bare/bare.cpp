// The yardsticks for the program's start-up, built with the same first-paint
// probe as the measured program: a bare Qt window with three labels and two
// buttons; with --visuals, the same window with what the program's form needs
// and cannot go without: frameless and translucent, a panel with a drop shadow
// and a dark style sheet, and the program's font.ttf (beside this executable)
// as the application font; like the program, it draws without OpenGL.
// Built with VESK_BENCH_FORM, it shows the program's own form with those same
// visuals and nothing else: what the program takes beyond it is its own work.
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#ifdef VESK_BENCH_FORM
#include "ui_veskwidget.h"
#endif

namespace {
constexpr int kFontPixelSize = 16;
constexpr qreal kShadowBlurRadius = 5.0;

void useFontBesideProgram()
{
    const int id = QFontDatabase::addApplicationFont(
        QCoreApplication::applicationDirPath() + QStringLiteral("/font.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return;
    QFont font = QApplication::font();
    font.setFamily(families.first());
    font.setPixelSize(kFontPixelSize);
    QApplication::setFont(font);
}

// Frameless and translucent, with the panel's drop shadow, as the program's window.
void dressLikeProgram(QWidget *window, QWidget *panel)
{
    window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    auto *shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(kShadowBlurRadius);
    shadow->setOffset(0.0, 0.0);
    shadow->setColor(Qt::gray);
    panel->setGraphicsEffect(shadow);
}
} // namespace

int main(int argc, char *argv[])
{
    bool visuals = false;
    for (int i = 1; i < argc; ++i)
        visuals = visuals || qstrcmp(argv[i], "--visuals") == 0;
#ifdef VESK_BENCH_FORM
    visuals = true;
#endif
    if (visuals)
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    if (visuals)
        useFontBesideProgram();

    QWidget window;
#ifdef VESK_BENCH_FORM
    Ui::VeskWidget form;
    form.setupUi(&window);
    window.setWindowTitle(QCoreApplication::applicationName());
    dressLikeProgram(&window, form.widget_content);
    window.show();
    return app.exec();
#endif
    window.resize(650, 310);
    QWidget *panel = &window;
    if (visuals) {
        panel = new QWidget(&window);
        panel->setObjectName(QStringLiteral("panel"));
        panel->setGeometry(10, 10, 630, 291);
        panel->setStyleSheet(QStringLiteral(".QWidget#panel { background-color: #3D3D3D; }"
                                            ".QLabel { color: #FFFFFF; }"
                                            ".QPushButton { border: 2px solid #FFFFFF; "
                                            "border-radius: 4px; color: #FFFFFF; "
                                            "background-color: rgb(120, 120, 120); }"));
        dressLikeProgram(&window, panel);
    }
    const char *texts[] = {"Device", "Position", "Version"};
    int y = 20;
    for (const char *text : texts) {
        auto *label = new QLabel(QString::fromLatin1(text), panel);
        label->setGeometry(20, y, 200, 30);
        y += 40;
    }
    auto *connect = new QPushButton(QStringLiteral("Connect"), panel);
    connect->setGeometry(350, 40, 80, 30);
    auto *disconnect = new QPushButton(QStringLiteral("Disconnect"), panel);
    disconnect->setGeometry(440, 40, 80, 30);
    window.show();
    return app.exec();
}
