#include "localtext.h"

#include <windows.h>

namespace {
// UTF-8 as the ANSI code page takes neither the no-best-fit flag nor a default
// character; it reports what it cannot encode (lone surrogates) as an error.
struct Encoder
{
    UINT codePage = GetACP();
    bool utf8 = codePage == CP_UTF8;
    DWORD flags = utf8 ? DWORD(WC_ERR_INVALID_CHARS) : DWORD(WC_NO_BEST_FIT_CHARS);

    // Bytes written (or needed, without output), 0 when a character has no form.
    int run(const QString &text, char *out, int outSize) const
    {
        BOOL usedDefault = FALSE;
        const int size
            = WideCharToMultiByte(codePage, flags, reinterpret_cast<LPCWCH>(text.utf16()),
                text.size(), out, outSize, nullptr, utf8 ? nullptr : &usedDefault);
        return usedDefault ? 0 : size;
    }
};
} // namespace

QString fromLocalBytes(const char *bytes, int size)
{
    if (size <= 0)
        return QString();
    const int wideSize = MultiByteToWideChar(CP_ACP, 0, bytes, size, nullptr, 0);
    if (wideSize <= 0)
        return QString();
    QString text(wideSize, Qt::Uninitialized);
    const int written = MultiByteToWideChar(
        CP_ACP, 0, bytes, size, reinterpret_cast<LPWSTR>(text.data()), wideSize);
    text.truncate(qMax(written, 0));
    return text;
}

bool toLocalBytes(const QString &text, QByteArray *bytes)
{
    bytes->clear();
    if (text.isEmpty())
        return true;
    // Without WC_NO_BEST_FIT_CHARS a character outside the code page would become
    // a look-alike or "?", and nothing would tell.
    const Encoder encoder;
    const int size = encoder.run(text, nullptr, 0);
    if (size <= 0)
        return false;
    bytes->resize(size);
    if (encoder.run(text, bytes->data(), size) != size) {
        bytes->clear();
        return false;
    }
    return true;
}
