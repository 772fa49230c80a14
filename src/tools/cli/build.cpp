// wym build: walks the old and the new folder, pairs their files and writes
// one package (and its self-extracting file).
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "model/package_format.h"
#include "patch/diff_format.h"
#include "platform/md5.h"
#include "model/run_state.h"
#include "tools/cli/codepage.h"
#include "tools/cli/commands.h"
#include "tools/cli/files.h"
#include "tools/cli/description.h"
#include "tools/cli/host.h"
#include "tools/cli/inputs.h"
#include "tools/cli/package_layouts.h"
#include "tools/cli/progress.h"
#include "tools/cli/archive.h"
#include "tools/cli/build_pair.h"
#include "tools/writer/pe_resources.h"

namespace wym::cli {

namespace fs = std::filesystem;
using encoder::Bytes;
using tools::Digest;
using tools::EntryDescription;
using FileInfo = InputFile;

namespace {

// A file read in pieces of 64 KiB, each handed to use (false stops);
// false with *error set when it cannot be read.
template <typename Use>
bool ReadInPieces(const FileInfo& f, std::string* error, Use use) {
  const std::string path = Utf8Of(f.Path);
  FILE* file = OpenFileUtf8(path, "rb");
  if (!file) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> piece(1u << 16);
  size_t n;
  bool going = true;
  while (going && (n = std::fread(piece.data(), 1, piece.size(), file)) > 0) going = use(piece.data(), n);
  // fread gives 0 at the end of the file as well as on an error, so ferror decides, and it must be
  // asked before fclose. A stop asked for by use is no failure: the result is still true.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) *error = path + ": read failed";
  return !failed;
}

// Compared piece by piece, so that neither file is held whole.
bool SameContent(const FileInfo& a, const FileInfo& b, std::string* error) {
  // Files of different size are told apart without opening either. False can mean "different" or
  // "unreadable", and only *error separates the two, so it has to be empty when this is called.
  if (a.Size != b.Size) return false;
  const std::string other = Utf8Of(b.Path);
  FILE* file = OpenFileUtf8(other, "rb");
  if (!file) {
    *error = other + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> piece(1u << 16);
  bool same = true;
  const bool read = ReadInPieces(a, error, [&](const uint8_t* data, size_t n) {
    // The second file is read in pieces of the first one's length, which never exceeds the 64 KiB
    // buffer. A short read counts as a difference here; the ferror test below makes it a failure
    // if an error was the cause.
    same = std::fread(piece.data(), 1, n, file) == n && std::memcmp(piece.data(), data, n) == 0;
    return same;
  });
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed && error->empty()) *error = other + ": read failed";
  return read && !failed && same;
}

// Method 0 is the MD5 of the content. Any other method ignores the content and fills the 16 bytes
// with the write time (low half, then high half) and the size, each low byte first: a size of
// 0x1234 puts 0x34 into byte 8, 0x12 into byte 9 and zeros behind them.
Digest Fingerprint(const FileInfo& f, const Bytes& content, uint8_t method) {
  Digest d{};
  if (method == 0) return tools::Md5Of(content.data(), content.size());
  for (int i = 0; i < 4; ++i) d[size_t(i)] = uint8_t(f.WriteTime.Low >> (8 * i));
  for (int i = 0; i < 4; ++i) d[size_t(4 + i)] = uint8_t(f.WriteTime.High >> (8 * i));
  for (int i = 0; i < 8; ++i) d[size_t(8 + i)] = uint8_t(f.Size >> (8 * i));
  return d;
}

}  // namespace

// The same for a file that is not held in memory: its MD5 read in pieces.
bool FileFingerprint(const FileInfo& f, uint8_t method, Digest* out, std::string* error) {
  // Only method 0 looks at the bytes, so for the others an empty content will do and the file is
  // not opened.
  if (method != 0) {
    *out = Fingerprint(f, Bytes(), method);
    return true;
  }
  // MD5 gives the same digest in pieces as over the whole, so this result can be compared with one
  // made by Fingerprint.
  Md5 md5;
  if (!ReadInPieces(f, error, [&](const uint8_t* data, size_t n) {
        md5.Update(data, n);
        return true;
      }))
    return false;
  md5.Final(out->data());
  return true;
}

namespace {

// The encoder's file form, with names opened as UTF-8 on every system.
bool EncodeFilesUtf8(const std::string& oldPath, const std::string& newPath, const encoder::EncodeOptions& options,
                     Bytes* out, std::string* error, encoder::EncodeStats* stats) {
  Bytes old;
  if (!ReadWholeFile(oldPath, &old, error)) return false;
  encoder::OldIndex index;
  if (!index.Build(std::move(old), error)) {
    *error = oldPath + ": " + *error;
    return false;
  }
  FILE* f = OpenFileUtf8(newPath, "rb");
  if (!f) {
    *error = newPath + ": " + std::strerror(errno);
    return false;
  }
  encoder::FileSource src;
  if (!src.Attach(f, newPath, error)) return false;
  encoder::EncodeOptions once = options;
  once.LastUse = true;  // the index goes with this call
  if (!encoder::EncodeDiff(index, src, once, out, stats, error)) {
    *error = newPath + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace

int Fail(const std::string& message) {
  std::fprintf(stderr, "wym: %s\n", message.c_str());
  return 1;
}

// Errors end the build; warnings too when strict. Each is one line.
bool Report(const Findings& findings, const CommonOptions& options) {
  for (const std::string& e : findings.Errors) std::fprintf(stderr, "wym: %s\n", e.c_str());
  for (const std::string& w : findings.Warnings)
    std::fprintf(stderr, options.Strict ? "wym: %s (an error with --strict)\n" : "wym: warning: %s\n", w.c_str());
  return findings.Errors.empty() && (!options.Strict || findings.Warnings.empty());
}

// The stub to put in front: the one named, or the Windows updater that
// lies beside this tool (wymupd-x.exe when the container holds extended
// difference data); checked to be an updater program of this version that
// reads what the container holds.
bool LoadStub(const std::string& named, bool extended, Bytes* stub, std::string* error) {
  const std::string path = named.empty() ? DefaultStub(extended) : named;
  // Only DefaultStub can have given an empty path, which is why the message names the file that
  // was looked for.
  if (path.empty()) {
    *error = std::string("no updater program: none named with --stub, and no ") + StubFileName(extended) +
             " beside this tool or in ../lib/wym";
    if (extended) *error += " (the package holds extended difference data; --layout standard needs wymupd.exe)";
    return false;
  }
  return ReadWholeFile(path, stub, error) && CheckStub(path, *stub, extended, error);
}

// The numbers of a version name ("1.10b2" gives 1, 10, 2), compared as numbers.
std::vector<uint64_t> VersionNumbers(const std::string& name) {
  // Anything but a digit merely separates numbers: "v2.0-rc1" gives 2, 0, 1. Leading zeros vanish,
  // so "1.02" equals "1.2", and a name without digits gives an empty list.
  std::vector<uint64_t> numbers;
  for (size_t i = 0; i < name.size();) {
    if (name[i] < '0' || name[i] > '9') {
      ++i;
      continue;
    }
    uint64_t n = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) n = n * 10 + uint64_t(name[i] - '0');
    numbers.push_back(n);
  }
  return numbers;
}

// A package that takes the installation back to an older version is
// buildable but seldom meant: the new version's name is older than the old
// one's, or every changed file of the new folder is older than in the old
// one (the two folders swapped).
void CheckDirection(const LoadedDescription& d, const InputTree& oldTree, const InputTree& newTree,
                    const PairPlan& plan, Findings* findings) {
  const std::vector<uint64_t> from = VersionNumbers(d.Package.OldVersionName),
                              to = VersionNumbers(d.Package.NewVersionName);
  // The lists are compared number by number, so going from 1.9 to 1.10 is no step back, as it
  // would be when compared as text. A list that is the beginning of the other counts as the older
  // one: going from 1.2.0 to 1.2 warns. If either name holds no number, nothing is compared.
  if (!from.empty() && !to.empty() && to < from)
    findings->Warnings.push_back(d.Path + ": new_version " + d.Package.NewVersionName + " is older than old_version " +
                                 d.Package.OldVersionName + ": the package takes the installation back");
  size_t compared = 0, older = 0;
  for (const PairWork& w : plan.Work) {
    // Only a changed file exists in both trees; for an added or a deleted one, one of the two at()
    // calls below would throw.
    if (w.kind != PairWork::Modify) continue;
    ++compared;
    if (newTree.Files.at(w.name).WriteTime.Value() < oldTree.Files.at(w.name).WriteTime.Value()) ++older;
  }
  // A single changed file with an equal or newer time is enough to suppress the warning. Without
  // the test for zero, a package that changes no file would warn, since 0 equals 0.
  if (compared > 0 && older == compared)
    findings->Warnings.push_back(d.NewFolder + ": every changed file is older here than in the old folder " +
                                 d.OldFolder + ": are old and new swapped?");
}

// The two letters open every DOS and PE program. A stub without them is given no identity and no
// image checksum, and CheckSignable refuses to have it signed.
bool IsWindowsProgram(const Bytes& b) { return b.size() >= 2 && b[0] == 'M' && b[1] == 'Z'; }

// Returns nothing: a failure is added to findings, and the caller has to look there before it uses
// the stub.
void PrepareStub(const std::string& named, bool extended, const LoadedDescription& d, Bytes* stub, Findings* findings) {
  std::string error;
  if (!LoadStub(named, extended, stub, &error)) {
    findings->Errors.push_back(error);
    return;
  }
  if (!IsWindowsProgram(*stub)) return;
  Bytes made;
  std::vector<std::string> warnings;
  // The result goes into a second buffer, so the loaded stub is replaced only when this succeeds.
  // Warnings are passed on before the result is tested and so are not lost with a failure.
  const bool applied = tools::ApplyIdentity(*stub, d.Identity, kSelfExtractOffset, &made, &warnings, &error);
  for (const std::string& w : warnings) findings->Warnings.push_back(d.Path + ": " + w);
  if (!applied) {
    findings->Errors.push_back(d.Path + ": " + error);
    return;
  }
  *stub = std::move(made);
}

bool MakeUpdateFile(const Bytes& stub, const Bytes& container, Bytes* out, std::string* error) {
  if (!tools::MakeSelfExtract(stub, container, out, error)) return false;
  // Must follow the joining: the checksum in a PE header covers the whole file, the appended
  // container included.
  if (IsWindowsProgram(stub)) tools::UpdateImageChecksum(out);
  return true;
}

bool CheckSignable(const BuildArgs& args, const Bytes& stub, Findings* findings) {
  // An empty stub is not judged here: it belongs to a build of the package alone, or to a failed
  // load that has reported its own error.
  if (!args.Sign.Wanted() || stub.empty() || IsWindowsProgram(stub)) return true;
  findings->Errors.push_back(args.Stub +
                             ": a native updater cannot be signed; sign an update with wymupd.exe in front");
  return false;
}

// False comes in two forms: with *error set when signing failed, and with *error empty when Report
// has already printed the warnings that stop a strict build. The caller must tell them apart, or
// it would print an empty message. The output is replaced only on success.
bool SignIfAsked(const BuildArgs& args, const LoadedDescription& d, Bytes* output, std::string* error) {
  if (!args.Sign.Wanted()) return true;
  Bytes signedOutput;
  // A list of its own, because the build's findings have been printed by now and Report would
  // print them a second time.
  Findings signing;
  if (!SignFile(args.Sign, *output, args.Output, d.Identity.Description, &signedOutput, &signing.Warnings, error))
    return false;
  if (!Report(signing, args.Common)) {
    error->clear();
    return false;
  }
  *output = std::move(signedOutput);
  return true;
}

// False means only that a file could not be read. Problems with names or folders go into findings
// and still return true, so the caller must test findings->Errors before it uses the plan, which
// may then be incomplete.
bool PlanPair(const LoadedDescription& d, const InputTree& oldTree, const InputTree& newTree, PairPlan* plan,
              Findings* findings, std::string* error) {
  CheckTrees(oldTree, newTree, findings);
  // A name that is a file on one side and a folder on the other cannot be
  // turned over: files are added before others are deleted.
  for (const auto& [name, f] : oldTree.Files)
    if (newTree.Folders.count(name))
      findings->Errors.push_back(newTree.Root + "/" + name + ": a file of the old version is a folder in the new one");
  for (const auto& [name, f] : newTree.Files)
    if (oldTree.Folders.count(name))
      findings->Errors.push_back(newTree.Root + "/" + name + ": a folder of the old version is a file in the new one");
  // Leaves before the comparison below, which may have to read both trees in full.
  if (!findings->Errors.empty()) return true;

  std::vector<PairWork>& work = plan->Work;
  for (const auto& [name, f] : newTree.Files) {
    // NewTotal counts every file of the new version, WorkBytes only those that have to be encoded:
    // with 10 MB unchanged and 2 MB changed they come to 12 MB and 2 MB.
    plan->NewTotal += f.Size;
    auto o = oldTree.Files.find(name);
    if (o == oldTree.Files.end()) {
      work.push_back({PairWork::Add, name, ""});
      plan->WorkBytes += f.Size;
    } else {
      // Cleared because SameContent returns false for a failed read too, and the test behind the
      // call relies on *error alone.
      error->clear();
      bool same = SameContent(o->second, f, error);
      if (!error->empty()) return false;
      // An unchanged file gets no work entry at all, so the package does not mention it.
      if (!same) {
        work.push_back({PairWork::Modify, name, ""});
        plan->WorkBytes += f.Size;
      }
    }
  }
  for (const auto& [name, f] : oldTree.Files)
    if (!newTree.Files.count(name)) work.push_back({PairWork::Delete, name, ""});

  for (PairWork& w : work) {
    // A deleted file exists only in the old folder, so messages about it must point there.
    const std::string& root = w.kind == PairWork::Delete ? oldTree.Root : newTree.Root;
    // Works on a copy: w.name keeps its slashes, because it is the key for later lookups in both
    // trees, while w.packaged receives the form that the package stores.
    std::string backslashed = w.name;
    for (char& c : backslashed)
      if (c == '/') c = '\\';
    // The length is judged after the conversion and in bytes: 130 characters that take two bytes
    // each make 260 and are refused. Only names that pass both tests enter plan->Names.
    if (!FromUtf8(backslashed, d.CodePage, &w.packaged))
      findings->Errors.push_back(root + "/" + w.name + ": the name has characters that code page " +
                                 std::to_string(d.CodePage) + " cannot hold");
    else if (w.packaged.size() > 255)
      findings->Errors.push_back(root + "/" + w.name + ": the name is longer than 255 bytes in the package");
    else
      plan->Names.push_back(root + "/" + w.name);
  }
  // Only changed files carry difference data, so this flag tells the caller whether the layout of
  // that data matters for the choice of the updater.
  plan->HoldsUpdates =
      std::any_of(work.begin(), work.end(), [](const PairWork& w) { return w.kind == PairWork::Modify; });
  return true;
}

// The plan must have been made from these same trees, because names are looked up with at(), which
// throws when one is missing. DataCompressed and VerifyMethod must be set in the description
// beforehand. Entries are appended as the plan lists them, and a failure leaves those already
// made, so the description must not be written after false.
bool EncodePair(const LoadedDescription& d, const InputTree& oldTree, const InputTree& newTree, const PairPlan& plan,
                bool extendedLayout, const CommonOptions& options, tools::PackageDescription* description,
                std::string* error) {
  const bool compressed = description->DataCompressed == 1;
  Progress progress(Progress::Wanted(options.Quiet), plan.Work.size(), plan.WorkBytes);
  for (size_t i = 0; i < plan.Work.size(); ++i) {
    const PairWork& w = plan.Work[i];
    EntryDescription e;
    e.Name = w.packaged;

    if (w.kind == PairWork::Delete) {
      // A deletion carries no data, only the digest of the old file.
      if (!FileFingerprint(oldTree.Files.at(w.name), description->VerifyMethod, &e.OldDigest, error)) return false;
      description->Delete.push_back(std::move(e));
      if (options.Verbose) progress.Note("delete " + w.name);
      continue;
    }
    const FileInfo& nf = newTree.Files.at(w.name);
    progress.StartFile(w.kind == PairWork::Add ? "adding" : "updating", w.name, nf.Size);
    e.WriteTime = nf.WriteTime;
    uint64_t stored = 0;
    if (w.kind == PairWork::Add) {
      Bytes newContent;
      if (!ReadWholeFile(Utf8Of(nf.Path), &newContent, error)) return false;
      e.NewDigest = Fingerprint(nf, newContent, description->VerifyMethod);
      // Compressed bytes go into Stored and leave Data empty, so the plain length has to be kept
      // in DataSize. A file of 1000 bytes packed to 300 has a DataSize of 1000, while the verbose
      // note shows 300.
      if (compressed) {
        Bytes packed;
        if (!encoder::ZlibCompress(newContent.data(), newContent.size(), d.Level, &packed, error)) return false;
        e.Stored = std::move(packed);
        e.DataSize = newContent.size();  // an added file is read up to its own length
        stored = e.Stored->size();
      } else {
        stored = newContent.size();
        e.Data = std::move(newContent);
      }
      description->Add.push_back(std::move(e));
    } else {
      // The new file is read from the disk as the encoder goes and never
      // held whole: beside the old file's index (its bytes and their
      // suffix array) memory holds little more than the encoded data.
      if (!FileFingerprint(nf, description->VerifyMethod, &e.NewDigest, error)) return false;
      const FileInfo& of = oldTree.Files.at(w.name);
      encoder::OldIndex index;
      Bytes oldContent;
      if (!ReadWholeFile(Utf8Of(of.Path), &oldContent, error)) return false;
      // The digest must be taken before the next statement moves the bytes into the index, after
      // which oldContent can no longer be relied on.
      e.OldDigest = Fingerprint(of, oldContent, description->VerifyMethod);
      if (!index.Build(std::move(oldContent), error)) {
        *error = Utf8Of(of.Path) + ": " + *error;
        return false;
      }
      encoder::EncodeOptions opt;
      opt.Layout = extendedLayout ? kExeDiffVersion : encoder::kLayoutSmallestStandard;
      opt.Compress = compressed;
      opt.Level = d.Level;
      // Each changed file builds its own index and encodes from it once, so nothing needs it after
      // this call.
      opt.LastUse = true;
      opt.Progress = [&](uint64_t done) { progress.Advance(done); };
      const std::string newPath = Utf8Of(nf.Path);
      FILE* newFile = OpenFileUtf8(newPath, "rb");
      if (!newFile) {
        *error = newPath + ": " + std::strerror(errno);
        return false;
      }
      encoder::FileSource src;
      if (!src.Attach(newFile, newPath, error)) return false;
      Bytes data;
      if (!encoder::EncodeDiff(index, src, opt, &data, nullptr, error)) {
        *error = newPath + ": " + *error;
        return false;
      }
      // Read before data is moved into the entry; the verbose note below still needs the size.
      stored = data.size();
      if (compressed)
        e.Stored = std::move(data);
      else
        e.Data = std::move(data);
      description->Modify.push_back(std::move(e));
    }
    progress.FileDone();
    if (options.Verbose)
      progress.Note(std::string(w.kind == PairWork::Add ? "add " : "update ") + w.name + ": " + FormatBytes(nf.Size) +
                    " -> " + FormatBytes(stored));
  }
  progress.Finish();
  return true;
}

bool FinishPackage(const LoadedDescription& d, tools::PackageDescription* description, Bytes* package,
                   std::string* error) {
  // Counts the bytes that will really lie in the package: Stored where an entry has it, else Data.
  // Deletions have neither and are left out.
  uint64_t storedTotal = 0;
  for (const auto* table : {&description->Modify, &description->Add})
    for (const EntryDescription& e : *table) storedTotal += e.Stored ? e.Stored->size() : e.Data.size();
  // 32-bit offsets and sizes end at 4 GiB; beyond that the package needs kWideEntriesVersion or later.
  const uint64_t kRoom = 0xFFFFFFFFull - (1u << 20);
  // The limit is 4,293,918,719 bytes, 1 MiB below the largest 32-bit value, which leaves that much
  // for whatever the package holds beside the stored data. A version that is already wide enough
  // is never changed.
  if (description->Version < kWideEntriesVersion && storedTotal > kRoom) {
    std::fprintf(stderr, "wym: %s: the data needs 64-bit offsets; writing package version %u instead of %u\n",
                 d.Path.c_str(), unsigned(kWideEntriesVersion), unsigned(description->Version));
    description->Version = kWideEntriesVersion;
  }
  if (!tools::WritePackage(*description, package, error)) {
    *error = d.Path + ": " + *error;
    return false;
  }
  return true;
}

int RunBuild(const BuildArgs& args) {
  const CommonOptions& options = args.Common;
  // Everything is read and judged before the first byte is encoded or
  // written: the output's place first, then every problem of the
  // description at once.
  Findings findings;
  std::string error;
  // A bad output path does not end the build yet: its error waits in findings, so that it is
  // printed together with the description's problems.
  if (!CheckOutputTarget(args.Output, &error)) findings.Errors.push_back(error);
  LoadedDescription d;
  if (!LoadDescription(args.Description, &d, &findings.Errors) || !findings.Errors.empty()) {
    Report(findings, options);
    return 1;
  }
  // Such a description leaves before any folder is walked; so far only the output's place and the
  // description itself have been checked.
  if (!d.From.empty()) return RunBatchBuild(args, d);
  tools::PackageDescription& description = d.Package;
  findings.Warnings = d.Warnings;
  // A layout given on the command line wins over the description, and any value but "extended"
  // turns the extended layout off.
  const bool extendedLayout = args.Layout.empty() ? d.ExtendedLayout : args.Layout == "extended";

  // Must live until the function returns: its destructor removes the unpacked folder, and the
  // paths in newTree point into it until the last file is encoded.
  UnpackedArchive newArchive;
  if (!d.NewArchive.empty()) {
    if (!newArchive.Unpack(d.NewArchive, &error)) return Fail(error);
    d.NewFolder = newArchive.Root();
  }
  InputTree oldTree, newTree;
  WalkTree(d.OldFolder, &oldTree, &findings);
  WalkTree(d.NewFolder, &newTree, &findings);
  // Both folders are walked before this test, so one run shows the problems of both. Report
  // returns false whenever there are errors, so this exit and the one after PlanPair give 1.
  if (!findings.Errors.empty()) return Report(findings, options) ? 0 : 1;
  PairPlan plan;
  if (!PlanPair(d, oldTree, newTree, &plan, &findings, &error)) return Fail(error);
  if (!findings.Errors.empty()) return Report(findings, options) ? 0 : 1;
  CheckDirection(d, oldTree, newTree, plan, &findings);

  // The extended layout needs the extended updater, only where there is an update.
  const bool holdsExtended = extendedLayout && plan.HoldsUpdates;
  Bytes stubBytes;
  if (!args.PackageOnly) PrepareStub(args.Stub, holdsExtended, d, &stubBytes, &findings);
  // The result can be ignored, since a refusal is also an error in findings, which Report judges
  // below.
  CheckSignable(args, stubBytes, &findings);
  CheckNamesAreAscii(plan.Names, d.CodePage, &findings);
  if (plan.Work.empty() && !newTree.Files.empty())
    findings.Warnings.push_back(d.NewFolder +
                                ": the old and the new folder hold the same files; the package changes nothing");
  // The last gate before the long work: all findings are printed here in one go, and later
  // failures come back through error instead.
  if (!Report(findings, options)) return 1;

  if (!EncodePair(d, oldTree, newTree, plan, extendedLayout, options, &description, &error)) return Fail(error);
  Bytes package;
  if (!FinishPackage(d, &description, &package, &error)) return Fail(error);
  Bytes output;
  if (args.PackageOnly) {
    output = std::move(package);
  } else {
    // Signing pads the file to 8 bytes before it appends its certificate
    // table; a package that already ends on that boundary keeps its digest
    // at the very end of the signed image.
    if (!tools::PadForSigning(&package)) return Fail(d.Path + ": the package is too short to seal");
    if (!MakeUpdateFile(stubBytes, package, &output, &error)) return Fail(error);
  }
  if (!SignIfAsked(args, d, &output, &error)) return error.empty() ? 1 : Fail(error);
  // Taken after the padding, so the figure matches what `wym info` reports.
  const uint64_t packageSize = args.PackageOnly ? output.size() : package.size();
  if (!WriteWholeFile(args.Output, output, &error, !args.PackageOnly)) return Fail(error);

  // With 250 package bytes for 1000 bytes of new files this prints 25.0%; an empty new folder
  // gives 0.0% instead of a division by zero.
  if (!options.Quiet)
    std::printf("%s: %zu updated, %zu added, %zu deleted; package %llu bytes, new folder %llu bytes (%.1f%%)\n",
                args.Output.c_str(), description.Modify.size(), description.Add.size(), description.Delete.size(),
                (unsigned long long)packageSize, (unsigned long long)plan.NewTotal,
                plan.NewTotal ? 100.0 * double(packageSize) / double(plan.NewTotal) : 0.0);
  return 0;
}

int RunBatch(const BatchArgs& args) {
  std::vector<Bytes> packages;
  std::string error;
  for (const std::string& p : args.Packages) {
    Bytes b;
    if (!ReadWholeFile(p, &b, &error)) return Fail(error);
    // A self-extracting file is taken apart to its single package.
    if (b.size() > kSelfExtractOffset + 4 && std::memcmp(b.data() + kSelfExtractOffset, "WYM ", 4) == 0)
      b.erase(b.begin(), b.begin() + ptrdiff_t(kSelfExtractOffset));
    // Both kinds of input begin with the package by now. The size is tested first: 22 bytes
    // guarantee that the four compared here and the 16 digest bytes at the end exist and do not
    // overlap.
    if (b.size() < 22 || std::memcmp(b.data(), "WYM ", 4) != 0)
      return Fail(p + ": not a package (no \"WYM \" at its start)");
    Digest stored;
    // The last 16 bytes are the MD5 of everything before them: in a package of 1000 bytes, bytes 0
    // to 983 are hashed and compared with bytes 984 to 999.
    std::memcpy(stored.data(), b.data() + b.size() - 16, 16);
    if (tools::Md5Of(b.data(), b.size() - 16) != stored)
      return Fail(p + ": the package's digest does not match its bytes");
    packages.push_back(std::move(b));
  }
  Bytes container, output, stubBytes;
  if (!tools::WriteBatch(packages, args.Lmp2, &container, &error)) return Fail(error);
  // One updater serves the whole batch, so a single package with extended data is enough to
  // require the extended one.
  const bool extended = std::any_of(packages.begin(), packages.end(),
                                    [](const Bytes& b) { return PackageHoldsExtendedData(b.data(), b.size()); });
  // The stub is used as it was loaded: a batch has no description here from which an identity
  // could be applied.
  if (!LoadStub(args.Stub, extended, &stubBytes, &error)) return Fail(error);
  if (!MakeUpdateFile(stubBytes, container, &output, &error)) return Fail(error);
  if (!WriteWholeFile(args.Output, output, &error, true)) return Fail(error);
  // The container is not text with a zero at its end, so the format limits the output to its first
  // four bytes.
  if (!args.Common.Quiet)
    std::printf("%s: batch \"%.4s\" of %zu packages, %llu bytes\n", args.Output.c_str(),
                reinterpret_cast<const char*>(container.data()), packages.size(), (unsigned long long)output.size());
  return 0;
}

int RunDiff(const DiffArgs& args) {
  encoder::EncodeOptions opt;
  opt.Layout = args.Layout;
  opt.BlockSize = args.BlockSize;
  opt.Compress = args.Zlib;
  opt.Level = args.Level;
  opt.Breakdown = args.Breakdown;
  std::error_code ec;
  // The size serves the progress display alone. If it cannot be told, 0 is used and the work goes
  // on; a file that cannot be read is reported by the encoder call.
  const uint64_t total = fs::file_size(PathFromUtf8(args.New), ec);
  Progress progress(Progress::Wanted(args.Common.Quiet), 1, ec ? 0 : total);
  progress.StartFile("encoding", args.New, ec ? 0 : total);
  opt.Progress = [&](uint64_t done) { progress.Advance(done); };
  Bytes data;
  std::string error;
  encoder::EncodeStats stats;
  auto start = std::chrono::steady_clock::now();
  bool ok = EncodeFilesUtf8(args.Old, args.New, opt, &data, &error, &stats);
  // Ends the display before anything else is printed, whether the encoding succeeded or not.
  progress.Finish();
  if (!ok) return Fail(error);
  if (!WriteWholeFile(args.Output, data, &error)) return Fail(error);
  // Taken after the output was written, so the time covers reading, encoding and writing.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!args.Common.Quiet)
    std::printf(
        "%s: %llu bytes (%llu before compression), %llu operations, %llu bytes copied, %llu literal, "
        "block size %u, %.2f s\n",
        args.Output.c_str(), (unsigned long long)data.size(), (unsigned long long)stats.RawSize,
        (unsigned long long)stats.Operations, (unsigned long long)stats.CopiedBytes,
        (unsigned long long)stats.LiteralBytes, stats.BlockSize, secs);
  // The order of the tests matters: a whole-file form is named as such even if Predicted is set,
  // and LZMA is named even when zlib was asked for.
  if (!args.Common.Quiet && IsExeDiffVersion(args.Layout)) {
    std::printf("  form: %s, %s\n",
                stats.Whole       ? "the whole file after the old one"
                : stats.Predicted ? "references predicted"
                                  : "old file as it is",
                stats.Lzma ? "LZMA" : (args.Zlib ? "deflate" : "plain"));
    if (args.Breakdown && !stats.Whole)
      std::printf("  parts, each coded alone: references %llu, regions %llu, add bytes %llu, literals %llu\n",
                  (unsigned long long)stats.Parts.References, (unsigned long long)stats.Parts.Regions,
                  (unsigned long long)stats.Parts.Adds, (unsigned long long)stats.Parts.Literals);
  }
  return 0;
}

bool ParseLayout(const std::string& name, uint16_t* layout) {
  if (name == "extended") {
    *layout = kExeDiffVersion;
    return true;
  }
  if (name == "standard") {
    *layout = encoder::kLayoutSmallestStandard;
    return true;
  }
  // At most three digits get through, so std::stoi cannot throw, and 999, the largest value, fits
  // into 16 bits. A sign or a space fails the digit test, and *layout is left as it was.
  if (name.empty() || name.size() > 3 || name.find_first_not_of("0123456789") != std::string::npos) return false;
  int v = std::stoi(name);
  // Every number up to kDiffVersion is taken, 0 included; above it only those that
  // IsExtendedDiffVersion accepts.
  if (v > kDiffVersion && !IsExtendedDiffVersion(v)) return false;
  *layout = uint16_t(v);
  return true;
}

}  // namespace wym::cli
