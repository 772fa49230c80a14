#include "package/dialog_logic.h"

#include <cstring>

#include "package/package.h"
#include "platform/md5.h"
#include "platform/platform.h"
#include "model/run_state.h"

namespace wym {

bool PasswordMatches(const PackageValues& state, const char* typed) {
  // The dialog takes at most 259 characters from its edit; so does this.
  size_t length = typed ? std::strlen(typed) : 0;
  if (length > size_t(kTextSize - 1)) length = kTextSize - 1;
  uint8_t digest[16];
  Md5::Digest(typed ? typed : "", length, digest);
  return std::memcmp(digest, state.PasswordDigest, sizeof digest) == 0;
}

FolderVerdict AcceptFolder(RunState& state, const char* typed) {
  CopyText(state.TargetFolder, typed);
  if (state.TargetFolder[0] == 0) return FolderVerdict::kEmpty;
  // One trailing backslash goes; the driver appends it again. A double-byte
  // character whose second byte is 0x5C is part of the name and stays.
  if (EndsWithBackslash(state.Sys, state.TargetFolder)) state.TargetFolder[std::strlen(state.TargetFolder) - 1] = 0;
  if (state.Sys == nullptr) return FolderVerdict::kMissing;
  // A relative folder is taken relative to the updater's own folder.
  state.Sys->SetCurrentDir(state.OwnFolder);
  return state.Sys->FindFirst(state.TargetFolder) ? FolderVerdict::kAccepted : FolderVerdict::kMissing;
}

}  // namespace wym
