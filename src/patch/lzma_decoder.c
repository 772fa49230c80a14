/* The LZMA decoder of the public-domain LZMA SDK (Debian's lzma-dev), built
   here as it ships: in its size-optimised form where the build optimises
   for size (the updaters, which have a bound on their size), in its fast
   one elsewhere (`wym apply-diff`, a third faster). Its Types.h would
   include the Windows header on Windows only for a result type that this
   decoder does not use: the C library's headers come first, then the SDK's
   sources see no _WIN32, so the core still includes no OS header. */
#if defined(__OPTIMIZE_SIZE__)
#define _LZMA_SIZE_OPT
#endif
#include <stddef.h>
#include <string.h>
#undef _WIN32
#include "LzmaDec.c"
