// The simulator for the end-to-end tests: options written as Qt strings, its
// standard error kept for the tests' messages.
#ifndef VESK_E2E_E2ESIM_H
#define VESK_E2E_E2ESIM_H

#include "simprocess.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

namespace vesktest {

// Started, or not: SimProcess::started() and errors() tell.
inline std::unique_ptr<SimProcess> startSimulator(const QStringList &arguments)
{
    std::vector<std::string> args;
    for (const QString &argument : arguments)
        args.push_back(QFile::encodeName(argument).toStdString()); // file names among them
    return std::make_unique<SimProcess>(args, SimProcess::Errors::Kept);
}

inline QString portName(const SimProcess &sim) { return QFile::decodeName(sim.name().c_str()); }

} // namespace vesktest

#endif
