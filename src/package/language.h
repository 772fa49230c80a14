// Language blocks and documents of a package header.
#pragma once

#include <cstdint>

#include "model/result_code.h"

namespace wym {

class ByteStream;
struct RunState;

// One block: taken when it is the first candidate (RunState.CodePage 0) or
// its code page is the system's. 0 or kResultReadFailed.
ResultCode ReadLanguageBlock(ByteStream& stream, RunState& state, uint16_t version);

// count blocks after checking that they can fit in what remains of the
// stream (RemainingBytes). 0 or kResultReadFailed.
ResultCode ReadLanguageBlocks(ByteStream& stream, RunState& state, uint16_t version, uint16_t count);

// Owned documents of one package (null = absent), released with delete[].
struct Documents {
  char* Doc[3] = {nullptr, nullptr, nullptr};
  ~Documents();
  void Release();
};

// The early (v >= 152) or late (110..150) document place. 0 or kResultReadFailed;
// a length or count that cannot fit in what remains of the stream is a
// failure before anything is allocated.
ResultCode ReadDocuments(ByteStream& stream, RunState& state, uint16_t version, Documents& docs);

}  // namespace wym
