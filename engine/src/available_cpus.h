// How many CPUs this process may really use. A run confined by taskset, a Slurm task, a
// container's CPU quota or systemd's CPUQuota gets far fewer than the machine has, and a pool
// sized by the machine would only make its threads take turns.
#pragma once

#include <string>
#include <vector>

namespace skalora::engine {

// The smaller of the CPUs in this thread's affinity mask and the CPU quota of the process's
// cgroup and of every cgroup above it (cgroup v2, or v1's cpu controller); at least 1.
int availableCpus();

// The counting behind availableCpus(): `affinityCpus` is the number of CPUs in the mask,
// `cpuMaxTexts` the contents of the cpu.max files along the cgroup's path ("max 100000", or
// "<quota> <period>" in microseconds). A quota of a CPU and a half counts as two. Texts that
// cannot be read as either form limit nothing.
int countAvailableCpus(int affinityCpus, const std::vector<std::string>& cpuMaxTexts);

} // namespace skalora::engine
