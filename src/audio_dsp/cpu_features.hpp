#pragma once

// The hot loops are compiled twice, once for any x86-64 and once for AVX2,
// and pick their version at run time. Never with fused multiply-add: results
// are bit-identical whichever version runs.

#if defined(__x86_64__) || defined(__i386__)
#define QUILLMARK_HAVE_AVX2_VERSION 1
#define QUILLMARK_TARGET_AVX2 [[gnu::target("avx2")]]
#else
#define QUILLMARK_HAVE_AVX2_VERSION 0
#define QUILLMARK_TARGET_AVX2
#endif

namespace quillmark {

inline bool cpu_has_avx2() {
#if QUILLMARK_HAVE_AVX2_VERSION
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
#else
  return false;
#endif
}

}  // namespace quillmark
