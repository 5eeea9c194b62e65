// Marks a stretch of a source file whose functions may use extra processor
// instructions (PCLMULQDQ, AVX-512, SHA). Code inside runs only after the
// caller has checked the processor; everything outside stays baseline x86-64.
// GCC takes a target pragma, clang an attribute applied to every function.
#pragma once

#define DULO_PRAGMA(x) _Pragma(#x)

#if defined(__clang__)
#define DULO_BEGIN_TARGET(features) \
  DULO_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define DULO_END_TARGET() DULO_PRAGMA(clang attribute pop)
#else
#define DULO_BEGIN_TARGET(features) DULO_PRAGMA(GCC push_options) DULO_PRAGMA(GCC target(features))
#define DULO_END_TARGET() DULO_PRAGMA(GCC pop_options)
#endif
