// Plain loops that the compiler vectorises, compiled once per instruction-set level and picked
// at load time by the processor's features. Their plain-C meaning is the reference; tests run
// them against slower reference code.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SKALORA_VECTOR_CLONES                                                                      \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define SKALORA_VECTOR_CLONES
#endif
