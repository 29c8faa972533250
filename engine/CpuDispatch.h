#pragma once

// Hot loops are also built for AVX2 and picked at load time where the processor has it. No fused
// multiply-add is generated either way, so both versions give identical results. Sanitizer builds
// leave it out: the load-time resolvers run before the sanitizer runtime is ready.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(SORVANTI_NO_CPU_CLONES)
#define SORVANTI_AVX2_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
#define SORVANTI_AVX2_CLONES
#endif
