// The CPUs of a batch shared among the pipe tools it runs at once: each sizes its pool by the
// CPUs the process may use, and N tools with a full pool each would only take turns.
#pragma once

namespace skalora::cli {

// The threads each of `toolsAtOnce` tools gets of `availableCpus`; at least 1.
int threadsPerTool(int availableCpus, int toolsAtOnce);

// With more than one tool at once, gives each its share through SKALORA_THREADS, which the
// tools inherit. A value the user has set stays as it is: it is meant for each tool.
void shareCpusAmongTools(int toolsAtOnce);

} // namespace skalora::cli
