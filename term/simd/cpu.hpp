#pragma once

// Where the emulator's vector code is switched on and which processor features it may use.
//
// Every kernel in this folder has a scalar form, which any processor runs, and a vector form
// with the same signature. A build with BALGIN_PORTABLE defined compiles only the scalar forms,
// as a build for a processor without these instruction sets would.

#if defined(__SSE2__) && !defined(BALGIN_PORTABLE)
// SSE2 is part of x86-64 itself: its forms need no check at run time.
#define BALGIN_SIMD_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(BALGIN_PORTABLE)
// AVX-512 forms are compiled for x86-64 and chosen at run time from `cpu`.
#define BALGIN_SIMD_AVX512 1
#endif

namespace balgin_term::simd {

// What this processor offers the vector forms, read once at start-up.
struct Cpu {
  bool avx512 = false;       // F, BW and VL: the cell writers
  bool avx512_vbmi = false;  // those plus VBMI and VBMI2: the number reader
};

// The one reading of the processor's features. Before start-up code has run (another static
// initialiser) it reads as a processor without them, which only picks the scalar forms.
extern const Cpu cpu;

Cpu detect_cpu();

}  // namespace balgin_term::simd
