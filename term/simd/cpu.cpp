/*
 * Queries the processor's AVX-512 features once, during static initialisation, into the constant
 * the kernel dispatchers test.
 */
#include "term/simd/cpu.hpp"

namespace balgin_term::simd {

Cpu detect_cpu() {
  Cpu found;
#if defined(BALGIN_SIMD_AVX512)
  // Fills in the feature data that the __builtin_cpu_supports calls below read.
  __builtin_cpu_init();
  found.avx512 = __builtin_cpu_supports("avx512f") != 0 &&
                 __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
  found.avx512_vbmi = found.avx512 && __builtin_cpu_supports("avx512vbmi") != 0 &&
                      __builtin_cpu_supports("avx512vbmi2") != 0;
#endif
  return found;
}

const Cpu cpu = detect_cpu();

}  // namespace balgin_term::simd
