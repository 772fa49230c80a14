// A package's language texts and documents, taken into the run.
//
// Contract: runs on the worker thread inside ApplyPackage, reading through
// the driver's PackageReader where the header has got to. ReadLanguageBlock
// writes RunState's code page, font and texts; ReadDocuments fills the
// package's Documents, which own their texts until Release or destruction.
#pragma once

#include <cstdint>

#include "model/result_code.h"

namespace wym {

class PackageReader;
struct RunState;

// Reads one block and takes it when it is the first candidate
// (RunState.CodePage 0) or its code page is the system's. Below version 130
// the last texts come from the built-in table. What a block that ends early
// did hold is taken as well. 0 or kResultReadFailed.
ResultCode ReadLanguageBlock(PackageReader& reader, RunState& state, uint16_t version);

// Owned documents of one package (null = absent), released with delete[].
struct Documents {
  char* Doc[3] = {nullptr, nullptr, nullptr};
  ~Documents();
  void Release();
};

// The document sets at the early (v >= 152) or late (110..150) place. The
// documents of a set of code page 0 or of the system's replace those read
// before them as they are read; an empty one keeps the earlier. The other
// sets are passed over. 0 or kResultReadFailed.
ResultCode ReadDocuments(PackageReader& reader, RunState& state, uint16_t version, Documents& docs);

}  // namespace wym
