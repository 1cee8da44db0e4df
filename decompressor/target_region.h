#pragma once
// A stretch of code built for an instruction set the baseline lacks ("ssse3", "avx2"): every
// function between ZUB_TARGET_REGION_BEGIN(isa) and ZUB_TARGET_REGION_END, the headers included
// there too, so that the painters' inlined helpers are built for the same set. Only called where
// the processor has it.

#define ZUB_TARGET_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define ZUB_TARGET_REGION_BEGIN(isa) ZUB_TARGET_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define ZUB_TARGET_REGION_END ZUB_TARGET_PRAGMA(clang attribute pop)
#else
#define ZUB_TARGET_REGION_BEGIN(isa) ZUB_TARGET_PRAGMA(GCC push_options) ZUB_TARGET_PRAGMA(GCC target(isa))
#define ZUB_TARGET_REGION_END ZUB_TARGET_PRAGMA(GCC pop_options)
#endif
