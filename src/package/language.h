// A package's language texts and documents, taken into the run.
//
// Contract: runs on the worker thread inside ApplyPackage, reading through
// the driver's PackageReader where the header has got to. ReadLanguageBlock
// writes a LanguageChoice that the driver owns and keeps aside: a package's
// texts reach RunState (InstallLanguage) only once its digest has been
// checked, so that a damaged package is never reported in texts of its own.
// ReadDocuments fills the package's Documents, which own their texts until
// Release or destruction.
#pragma once

#include <cstdint>

#include "model/result_code.h"
#include "model/run_state.h"

namespace wym {

class PackageReader;

// The code page, font and texts that a package's language blocks choose,
// beginning as a copy of the run's (CodePage 0: no block taken yet), so that
// the slots a block does not supply keep what the run held.
struct LanguageChoice {
  int32_t CodePage = 0;
  char FontFace[kTextSize] = {};
  int32_t FontSize = 0;
  char Texts[kTextCount][kTextSize] = {};

  // The run's font and texts, with no block taken.
  void StartFrom(const RunState& state);
};

// Reads one block and takes it when it is the first candidate
// (choice.CodePage 0) or its code page is the system's. Below version 130
// the last texts come from the built-in table. What a block that ends early
// did hold is taken as well. 0 or kResultReadFailed.
ResultCode ReadLanguageBlock(PackageReader& reader, LanguageChoice& choice, uint32_t systemCodePage, uint16_t version);

// Copies a choice that took a block into the run: code page, font and all
// 74 texts. False (and nothing copied) when no block was taken.
bool InstallLanguage(const LanguageChoice& choice, RunState& state);

// Owned documents of one package (null = absent), released with delete[].
struct Documents {
  char* Doc[3] = {nullptr, nullptr, nullptr};
  ~Documents();
  void Release();
};

// The document sets at the early (from kDisplayModeVersion) or late
// (kRunningRuleVersion..kLastLateDocumentsVersion) place. The
// documents of a set of code page 0 or of the system's replace those read
// before them as they are read; an empty one keeps the earlier. The other
// sets are passed over. 0 or kResultReadFailed.
ResultCode ReadDocuments(PackageReader& reader, RunState& state, uint16_t version, Documents& docs);

}  // namespace wym
