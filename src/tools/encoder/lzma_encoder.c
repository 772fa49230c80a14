/* The LZMA encoder of the public-domain LZMA SDK (Debian's lzma-dev), built
   single-threaded (_7ZIP_ST, set by the build) for the builder. Its
   Types.h includes the Windows header on Windows, which the encoder does
   not need: it sees no _WIN32, as the updater's decoder does. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#undef _WIN32
#include "LzFind.c"
#include "LzmaEnc.c"
