// The program's own font as its start-up sets it, for the tests that draw the
// window: font.ttf beside the tests, at the window's pixel size.
#ifndef VESK_TESTS_PROGRAMFONT_H
#define VESK_TESTS_PROGRAMFONT_H

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace vesktest {

constexpr int kFontPixelSize = 16;

// False when the font is missing beside the tests.
inline bool useProgramFont(const QString &path)
{
    const int fontId = QFontDatabase::addApplicationFont(path);
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    if (families.isEmpty())
        return false;
    QFont font = QApplication::font();
    font.setFamily(families.first());
    font.setPixelSize(kFontPixelSize);
    QApplication::setFont(font);
    return true;
}

} // namespace vesktest

#endif
