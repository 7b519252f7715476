#ifndef FINDCHILD_H
#define FINDCHILD_H

#include <QLatin1String>
#include <QObject>
#include <QtGlobal>

namespace vesktest {

// A named child of a window. A missing one means the form changed under the
// test, so the run stops there instead of crashing on a null pointer later.
template <typename T> T *requireChild(const QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

} // namespace vesktest

#endif // FINDCHILD_H
