// The trailing digest of a package, read in pieces from a container file.
#include <gtest/gtest.h>

#include <string>

#include "io/file_stream.h"
#include "package/integrity.h"
#include "model/run_state.h"
#include "model/worker_event.h"
#include "support/fault_layer.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "tools/writer/package_writer.h"

namespace wym {
namespace {

class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.Sys = &sys;
    state.Ui = &ui;
  }
  // body + its MD5, after three foreign bytes; the stream stands elsewhere.
  ResultCode Check(std::string body, uint64_t size = 0, bool damage = false) {
    tools::Digest d = tools::Md5Of(body.data(), body.size());
    std::string package = body + std::string(d.begin(), d.end());
    if (damage) package.back() ^= 0x40;
    stream.Close();  // Windows refuses to rewrite a file that is open
    dir.WriteFile("c.bin", "xyz" + package + "next package");
    EXPECT_EQ(kErrSuccess, stream.OpenRead((dir / "c.bin").c_str(), kShareRead, kAttrNormal));
    stream.Seek(1, kSeekBegin);
    return CheckPackageIntegrity(stream, 3, size ? size : package.size(), state);
  }

  test::TempDir dir;
  test::FaultLayer sys;
  test::ScriptedUi ui;
  RunState state;
  FileStream stream{sys};
};

TEST_F(IntegrityTest, MatchReadsAtThePackagesOffsetsAndLeavesThePosition) {
  // Two full pieces of 64 KB and a short one.
  EXPECT_EQ(kResultOk, Check(std::string(2 * 65536 + 300, 'p')));
  EXPECT_EQ(1u, stream.Seek(0, kSeekCurrent));
  // The driver tells the check once it knows in which texts.
  EXPECT_TRUE(ui.Codes().empty());
  EXPECT_EQ(3 + 1, sys.Calls(test::Op::ReadAt));  // the pieces, then the stored digest
  EXPECT_EQ(0, sys.Calls(test::Op::Read));
  EXPECT_EQ(kResultOk, Check(""));  // a package of its digest alone
}

TEST_F(IntegrityTest, Failures) {
  EXPECT_EQ(kResultIntegrityMismatch, Check(std::string(600, 'p'), 0, true));
  // A size that reaches past the file.
  EXPECT_EQ(kResultReadFailed, Check("abc", 1000));
  // Too small to hold a digest.
  EXPECT_EQ(kResultReadFailed, Check("abc", 15));
  // The size says the digest begins one byte early.
  EXPECT_EQ(kResultIntegrityMismatch, Check("abc", 3 + 16 - 1));
}

TEST_F(IntegrityTest, CancelIsNoticedBeforeEveryPiece) {
  state.CancelRequested = 1;
  EXPECT_EQ(kResultCancelled, Check(std::string(100, 'p')));
  EXPECT_EQ(0, sys.Calls(test::Op::ReadAt));
  state.CancelRequested = 0;
  sys.BeforeCall = [this](test::Op op, int n) {
    if (op == test::Op::ReadAt && n == 2) state.CancelRequested = 1;
  };
  sys.ResetCounts();
  EXPECT_EQ(kResultCancelled, Check(std::string(5 * 65536, 'p')));
  EXPECT_EQ(2, sys.Calls(test::Op::ReadAt));
}

}  // namespace
}  // namespace wym
