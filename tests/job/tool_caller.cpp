// A caller of ToolProcess in a process of its own, for the test that kills it: starts the tool
// named by its arguments, prints the tool's process id and waits for it with the event loop.
#include "job/ToolProcess.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    skalora::job::ToolProcess tool;
    if (tool.start(arguments.takeFirst(), arguments) != 0)
        return 1;
    QObject::connect(&tool, &skalora::job::ToolProcess::finished, &app, &QCoreApplication::quit);
    std::printf("%d\n", int(tool.processId()));
    std::fflush(stdout);
    return app.exec();
}
