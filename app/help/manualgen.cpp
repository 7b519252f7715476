// Build-time generator of the user manual PDF.
//
//   vesk-manualgen --font <ttf> --images <dir> --version <a.b.c.d> <manual.html> <output.pdf>
//
// Lays the HTML source out with QTextDocument and prints it through QPdfWriter, so the
// manual is reproducible from the text kept in the repository. Runs without a display.

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int kResolutionDpi = 300;
constexpr qreal kMarginMm = 18.0;
constexpr qreal kBodyPointSize = 10.5;

// "lamp:<colour>" in the source names the window's own lamp images.
constexpr struct
{
    const char *name;
    const char *file;
} kLampImages[] = {
    {"lamp:gray", "grayPot.png"},
    {"lamp:green", "greenPot.png"},
    {"lamp:yellow", "yellowPot.png"},
    {"lamp:red", "redPot.png"},
};

int fail(const QString &message)
{
    std::fprintf(stderr, "vesk-manualgen: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Runs during the build, where there may be no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription("Generates the user manual PDF from its HTML source.");
    parser.addHelpOption();
    const QCommandLineOption fontOption("font", "TrueType font with Chinese glyphs.", "ttf");
    const QCommandLineOption imagesOption("images", "Folder of the window images.", "dir");
    const QCommandLineOption versionOption(
        "version", "Program version shown in the manual.", "version");
    parser.addOption(fontOption);
    parser.addOption(imagesOption);
    parser.addOption(versionOption);
    parser.addPositionalArgument("source", "Manual source (HTML, UTF-8).");
    parser.addPositionalArgument("output", "PDF to write.");
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2 || !parser.isSet(fontOption) || !parser.isSet(versionOption))
        return fail("usage: --font <ttf> --version <v> [--images <dir>] <source> <output>");

    // The Chinese text needs a font that has its glyphs; a fallback chosen by
    // the system would silently print empty boxes on a machine without one.
    const int fontId = QFontDatabase::addApplicationFont(parser.value(fontOption));
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    if (families.isEmpty())
        return fail(QString("cannot load font %1").arg(parser.value(fontOption)));

    QFile source(args.at(0));
    if (!source.open(QIODevice::ReadOnly))
        return fail(QString("cannot read %1").arg(args.at(0)));
    QString html = QString::fromUtf8(source.readAll());
    html.replace("{{VERSION}}", parser.value(versionOption));

    QTextDocument document;
    QFont font(families.first());
    font.setPointSizeF(kBodyPointSize);
    document.setDefaultFont(font);
    if (parser.isSet(imagesOption)) {
        const QDir images(parser.value(imagesOption));
        for (const auto &lamp : kLampImages) {
            const QImage image(images.filePath(lamp.file));
            if (image.isNull())
                return fail(QString("cannot read image %1").arg(images.filePath(lamp.file)));
            document.addResource(QTextDocument::ImageResource, QUrl(lamp.name), image);
        }
    }
    document.setHtml(html);

    const QString outputPath = args.at(1);
    QDir().mkpath(QFileInfo(outputPath).absolutePath());
    // Write beside the target and rename, so an interrupted build leaves no half PDF.
    const QString partialPath = outputPath + ".part";
    {
        QPdfWriter writer(partialPath);
        writer.setResolution(kResolutionDpi);
        writer.setTitle(QStringLiteral("VESK软件使用说明书"));
        writer.setCreator(QStringLiteral("VESK ") + parser.value(versionOption));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
            QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
        // print() paginates and numbers the pages.
        document.print(&writer);
    }
    if (QFileInfo(partialPath).size() == 0)
        return fail(QString("nothing written to %1").arg(partialPath));
    QFile::remove(outputPath);
    if (!QFile::rename(partialPath, outputPath))
        return fail(QString("cannot write %1").arg(outputPath));
    return 0;
}
