/* The LZMA decoder of the public-domain LZMA SDK (Debian's lzma-dev), built
   here as it ships, for the size-optimised form (_LZMA_SIZE_OPT, set by the
   build). Its Types.h would include the Windows header on Windows only for
   a result type that this decoder does not use: the C library's headers
   come first, then the SDK's sources see no _WIN32, so the core still
   includes no OS header. */
#include <stddef.h>
#include <string.h>
#undef _WIN32
#include "LzmaDec.c"
