// Invariants of the core, each stated once where it is relied on.
//
// Builds with ENVPATCH_CHECKED (the tests, the fuzzer, debug and sanitizer
// builds) trap at once when one is broken, so that a fault shows as a
// failing test instead of as undefined behaviour. A release build drops
// ENVPATCH_ASSERT; ENVPATCH_ASSUME becomes a hint for the optimiser there,
// and is used only where the benchmark shows that the hint pays.
#ifndef ENVPATCH_CHECK_H
#define ENVPATCH_CHECK_H

#if defined(ENVPATCH_CHECKED)
#define ENVPATCH_ASSERT(c) ((c) ? (void)0 : __builtin_trap())
#define ENVPATCH_ASSUME(c) ENVPATCH_ASSERT(c)
#else
#define ENVPATCH_ASSERT(c) ((void)0)
#define ENVPATCH_ASSUME(c) ((c) ? (void)0 : __builtin_unreachable())
#endif

#endif
