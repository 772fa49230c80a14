#include "model/result_code.h"

namespace wym {

static_assert(int(TextId::kErrorOldReadFailed) - int(TextId::kErrorReadFailed) ==
              int(CodeOf(kResultOldReadFailed) - CodeOf(kResultReadFailed)));
static_assert(int(TextId::kErrorAddExists) - int(TextId::kErrorOldMd5Differs) ==
              int(CodeOf(kResultAddExists) - CodeOf(kResultOldMd5Differs)));

int ResultTextIds(ResultCode code, TextId ids[2]) {
  // The texts of the codes 0x10002 to 0x10012 stand in code order from
  // kErrorReadFailed on, with the second text of 0x10008 after its first.
  const int first = int(TextId::kErrorReadFailed);
  if (code >= kResultReadFailed && code <= kResultOldReadFailed) {
    ids[0] = TextId(first + int(CodeOf(code) - CodeOf(kResultReadFailed)));
    return 1;
  }
  if (code == kResultFolderNotFound) {
    ids[0] = TextId::kErrorFolderNotFound;
    ids[1] = TextId::kErrorMaybeNotInstalled;
    return 2;
  }
  if (code >= kResultOldMd5Differs && code <= kResultAddExists) {
    ids[0] = TextId(int(TextId::kErrorOldMd5Differs) + int(CodeOf(code) - CodeOf(kResultOldMd5Differs)));
    return 1;
  }
  return 0;
}

bool IsNotThisVersion(ResultCode code) {
  return code == kResultOldMissing || code == kResultOldMd5Differs || code == kResultOldDateSizeDiffers ||
         code == kResultAddExists || code == kResultNothingToDo;
}

}  // namespace wym
