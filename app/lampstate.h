#ifndef LAMPSTATE_H
#define LAMPSTATE_H

#include <QString>

// Lamp image shown in label_state.
using LampState = int;

constexpr LampState kLampGray = 1;
constexpr LampState kLampGreen = 2;
// Waiting for a removed port's device to come back (config.ini's reconnect).
constexpr LampState kLampYellow = 3;
constexpr LampState kLampRed = 4;

// The lamp's style sheet for state, empty for a value that is no lamp.
inline QString lampStyleSheet(LampState state)
{
    const char *image = nullptr;
    switch (state) {
    case kLampGray:
        image = "grayPot.png";
        break;
    case kLampGreen:
        image = "greenPot.png";
        break;
    case kLampYellow:
        image = "yellowPot.png";
        break;
    case kLampRed:
        image = "redPot.png";
        break;
    default:
        return QString();
    }
    return QStringLiteral("border-image: url(:/image/%1);").arg(QLatin1String(image));
}

#endif // LAMPSTATE_H
