// Calling convention of the bit-exact float routines (half and 8-bit floats, soft-float).
//
// On 32-bit x86 the standard convention returns float and double through the x87 register
// stack, and loading a signalling NaN there quiets it. These routines promise NaNs bit for bit,
// so on that target they take and return their floating-point values in SSE registers instead.
#pragma once

#if defined(__i386__) && defined(__SSE2__)
#define UTIL_FLOAT_ABI __attribute__((sseregparm))
#else
#define UTIL_FLOAT_ABI
#endif
