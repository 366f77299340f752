// The J2534 integer width the probe's session is compiled for. The session
// is built once per width (tarvik_probe with the standard's long integers,
// tarvik_probe_int32 with TARVIK_J2534_FIXED32); each build lives in an
// inline namespace of its own, so that one program can hold both.
#pragma once

#ifdef TARVIK_J2534_FIXED32
#define TARVIK_PROBE_WIDTH int32
#else
#define TARVIK_PROBE_WIDTH native
#endif
