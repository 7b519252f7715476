#ifndef FITTEXT_H
#define FITTEXT_H

#include <QFontMetrics>
#include <QPushButton>

namespace {
// A style-sheet border of 2 pixels on each side.
constexpr int kButtonBorders = 4;
// Smaller than this is no longer readable beside the others.
constexpr int kSmallestButtonPixels = 12;
} // namespace

// A translation longer than its fixed-size button ("Disconnect" in 80 pixels)
// is drawn a pixel or two smaller rather than over the button's border.
inline void fitButtonText(QPushButton *button)
{
    QFont font = button->font();
    while (QFontMetrics(font).horizontalAdvance(button->text()) > button->width() - kButtonBorders
        && font.pixelSize() > kSmallestButtonPixels) {
        font.setPixelSize(font.pixelSize() - 1);
    }
    if (font != button->font())
        button->setFont(font);
}

#endif // FITTEXT_H
