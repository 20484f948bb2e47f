/*
 * Divides the CPUs among the tools through this process's environment, so it must run before they
 * start.
 */
#include "cli/ToolThreads.h"

#include "engine/src/available_cpus.h"

#include <QByteArray>
#include <algorithm>

namespace skalora::cli {

int threadsPerTool(int availableCpus, int toolsAtOnce) {
    // The inner max avoids dividing by zero; the outer lifts 4 / 8 = 0 to 1.
    return std::max(1, availableCpus / std::max(1, toolsAtOnce));
}

void shareCpusAmongTools(int toolsAtOnce) {
    if (toolsAtOnce <= 1 || qEnvironmentVariableIsSet("SKALORA_THREADS"))
        return;
    const int threads = threadsPerTool(engine::availableCpus(), toolsAtOnce);
    qputenv("SKALORA_THREADS", QByteArray::number(threads));
}

} // namespace skalora::cli
