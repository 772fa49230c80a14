// Difference data applied by ApplyModify to a small old file, stored plainly
// or as a zlib section. The first input byte chooses: bit 0 compressed, bit 1
// (with bit 0) the rest is taken as the section itself instead of being
// deflated here. Whenever the update succeeds, the new file must be what the
// same applier makes over memory (the builder's form) of the old file and
// data: the file, section and memory adapters must agree.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/file_stream.h"
#include "patch/file_ops.h"
#include "tools/encoder/diff_encoder.h"

using namespace wym;

namespace {

// 64 bytes with every block of 4 distinct, so that wrong copy positions show.
std::string OldFile() {
  std::string s;
  for (int i = 0; i < 64; ++i) s += char('!' + i);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool compressed = data[0] & 1;
  const bool rawSection = compressed && (data[0] & 2);
  const uint8_t* diff = data + 1;
  const size_t diffSize = size - 1;

  std::vector<uint8_t> stored =
      compressed && !rawSection ? fuzz::Deflate(diff, diffSize, 6) : std::vector<uint8_t>(diff, diff + diffSize);
  // Foreign bytes on both sides of the package's data; a stand-in digest.
  std::vector<uint8_t> file = {'P', 'R', 'E'};
  file.insert(file.end(), stored.begin(), stored.end());
  file.insert(file.end(), 16, 'D');
  file.insert(file.end(), 32, 'Z');
  fuzz::ResetInstallation();
  fuzz::WriteScratchFile("diff.bin", file.data(), file.size());
  const std::string old = OldFile();
  fuzz::WriteScratchFile("app/f.bin", old.data(), old.size());

  fuzz::Run run;
  CopyText(run.State.TargetFolder, (fuzz::Root() + "app/").c_str());
  TableOptions options;
  options.DataCompressed = compressed ? 1 : 0;
  run.State.Packages.resize(1);
  PackageRecord& package = run.State.Packages[0];
  package.OldVersionName = "1.0";
  package.Offset = 3;
  package.Size = stored.size() + 16;
  FileEntry entry;
  entry.Name = "f.bin";
  entry.DataOffset = 0;
  entry.DataSize = stored.size();

  ResultCode result;
  {
    FileStream container(run.Sys);
    if (container.OpenRead((fuzz::Root() + "diff.bin").c_str(), kShareRead, kAttrNormal) != 0) std::abort();
    result = ApplyModify(container, entry, options, package, run.State);
  }
  fuzz::CheckHandlesClosed("the update");
  if (result == kResultOk) {
    std::vector<uint8_t> expected;
    std::string error;
    if (!encoder::ApplyDiffInMemory(reinterpret_cast<const uint8_t*>(old.data()), old.size(), stored.data(),
                                    stored.size(), compressed, &expected, &error)) {
      std::fprintf(stderr, "the update succeeded, the reference refuses: %s\n", error.c_str());
      std::abort();
    }
    const fuzz::Tree after = fuzz::ReadInstallation();
    auto it = after.find("f.bin");
    if (it == after.end() || it->second != std::string(expected.begin(), expected.end())) {
      std::fprintf(stderr, "the updated file differs from the reference (%zu bytes expected)\n", expected.size());
      std::abort();
    }
  }
  return 0;
}
