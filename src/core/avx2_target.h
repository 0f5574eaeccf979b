#pragma once
// Code between COKMAP_AVX2_BEGIN and COKMAP_AVX2_END is compiled for AVX2
// alone, which brings no fused multiply-add, so its arithmetic rounds as
// the rest of the program's does. It must only be called where the
// processor has AVX2 (__builtin_cpu_supports("avx2")).

#if defined(__clang__)
#define COKMAP_AVX2_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define COKMAP_AVX2_END _Pragma("clang attribute pop")
#else
#define COKMAP_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define COKMAP_AVX2_END _Pragma("GCC pop_options")
#endif
