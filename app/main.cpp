#include "commandline.h"
#include "fontcheck.h"
#include "inisettings.h"
#include "shippedfont.h"
#include "veskwidget.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>
#include <QTranslator>

#include <cstdio>

namespace {
constexpr int kFontPixelSize = 16;
// Far above any font with the Chinese and Latin glyphs the program shows.
constexpr qint64 kMaxFontBytes = 64 * 1024 * 1024;
} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // Windows leaves display scaling to the program: follow it, so the
    // fixed-pixel form is not tiny on a 150 % screen. Pass the factor through
    // unrounded, or 1.5 would become 2. Other systems keep Qt's defaults.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
    // Nothing here draws with OpenGL: without this, Qt prepares every window
    // for it and the X11 platform loads the system's OpenGL driver at start.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    // Windows takes the version from the executable's version record.
    QCoreApplication::setApplicationVersion(QStringLiteral(VESK_VERSION));
#endif
    // The framework has already taken its own options (-style, ...) out. The
    // trace is set before the window makes the first library call: the
    // library reads VESK_TRACE only then.
    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments());
    if (!commandLine.traceFile.isEmpty())
        useTraceFile(commandLine.traceFile);
    if (commandLine.problem == CommandLine::Problem::NoSupportTraceFolder) {
        // The support trace stands in for an inherited one, as it would have.
        qunsetenv("VESK_TRACE");
        std::fputs("VESK: --support-trace: no home folder to keep the trace in (HOME is unset "
                   "or relative, and the password database names none); tracing is off\n",
            stderr);
    } else if (commandLine.problem != CommandLine::Problem::None) {
        std::fprintf(stderr,
            "VESK: %s %s (usage: VESK [-debug] [--trace FILE | --support-trace])\n",
            commandLine.problem == CommandLine::Problem::MissingTraceFile ? "no file name after"
                                                                          : "unknown argument",
            commandLine.badArgument.toLocal8Bit().constData());
    }

    // Every file is looked up beside the executable, never in the working folder.
    const QString appDir = QCoreApplication::applicationDirPath();

    QTranslator translator;
    const QString language = iniValue(appDir + QStringLiteral("/config.ini"),
        QStringLiteral("language"), QStringLiteral("language"));
    if (language == QLatin1String("EN")) {
        // The framework's own fallbacks (trans_en.qm, trans.qm, ...) apply here.
        translator.load(appDir + QStringLiteral("/trans_en_US.qm"));
        app.installTranslator(&translator);
    }

    // Only the font this build shipped is used: a damaged one (an interrupted
    // unzip leaves one cut short, a broken copy changes a table) counts as
    // missing, and the system font is used.
    const QString fontPath = appDir + QStringLiteral("/font.ttf");
    const int fontId = isReadableAppFile(fontPath, kMaxFontBytes)
            && isShippedFont(fontPath, kShippedFontSize, kShippedFontSha256)
        ? QFontDatabase::addApplicationFont(fontPath)
        : -1;
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    if (!families.isEmpty()) {
        QFont font = QApplication::font();
        font.setFamily(families.first());
        font.setPixelSize(kFontPixelSize);
        QApplication::setFont(font);
    }

    VeskWidget window;
    window.setDebugEnabled(false);
    // Matched as the language key is; only "true" turns it on.
    window.setReconnectEnabled(iniValue(appDir + QStringLiteral("/config.ini"),
                                   QStringLiteral("connection"), QStringLiteral("reconnect"))
        == QLatin1String("true"));
    window.show();

    if (commandLine.debug)
        window.setDebugEnabled(true);
    // Started from a menu, the program has no other place to say it.
    window.showCommandLineProblem(commandLine.problem, commandLine.badArgument);

    return app.exec();
}
