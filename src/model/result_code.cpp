#include "model/result_code.h"

namespace wym {

int ResultTextIds(ResultCode code, int ids[2]) {
  if (code >= kResultReadFailed && code <= kResultOldReadFailed) {
    ids[0] = 1041 + int(code - 0x10001);
    return 1;
  }
  if (code == kResultFolderNotFound) {
    ids[0] = 1048;
    ids[1] = 1049;
    return 2;
  }
  if (code >= kResultOldMd5Differs && code <= kResultAddExists) {
    ids[0] = 1042 + int(code - 0x10001);
    return 1;
  }
  return 0;
}

}  // namespace wym
