/*
 * Runs claim_instance on real files and checks its three outcomes: an InstanceClaim when the file
 * is free, a RunningInstance when another process holds it, and an error when the file cannot be
 * used. The record's text is tested both through record() and by writing the file directly. A
 * forked child plays the running instance, because a lock held by this process would not stand in
 * its own way.
 */
#include "nalvo_desktop/src/main/instance_claim.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace nalvo_desktop {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder. The instance file is only named here, not created, so a test
// starts without one unless it writes it.
class InstanceClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, which is why the pattern is a writable string that
    // afterwards holds the folder's real name.
    std::string pattern = (fs::temp_directory_path() / "nalvo-instance-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    file_ = folder_ / "instance";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  fs::path file_;
};

TEST_F(InstanceClaimTest, TheFirstStartClaimsAPrivateFileWithoutAPort) {
  auto check = claim_instance(file_);
  ASSERT_TRUE(check.has_value()) << check.error().message();
  auto* claim = std::get_if<InstanceClaim>(&*check);
  ASSERT_NE(claim, nullptr);
  EXPECT_EQ(claim->recorded_port(), std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(InstanceClaimTest, ARecordedPortIsReadBackByTheNextStart) {
  {
    // The inner scope ends the first claim before the file is claimed again, so the second claim
    // reads what was left on disk.
    auto check = claim_instance(file_);
    ASSERT_TRUE(check.has_value());
    const auto& claim = std::get<InstanceClaim>(*check);
    // record() gives back an error that is false on success.
    EXPECT_FALSE(claim.record(4460, RunMode::headless));
    EXPECT_EQ(claim.recorded_port(), 4460);
    EXPECT_FALSE(claim.record(4455, RunMode::window));  // a shorter text replaces it whole
  }
  auto again = claim_instance(file_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::get<InstanceClaim>(*again).recorded_port(), 4455);
}

TEST_F(InstanceClaimTest, TextThatIsNoPortIsNoRecord) {
  // The range ends are covered by 0 and 65536, one above the highest port; the others have a sign,
  // trailing characters, a space inside or no digits. The claim itself still succeeds.
  for (const char* text : {"", "\n", "0\n", "65536\n", "-1\n", "4455x\n", "44 55\n", "port\n"}) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the claim reads it.
    std::ofstream(file_, std::ios::trunc) << text;
    auto check = claim_instance(file_);
    ASSERT_TRUE(check.has_value()) << text;
    EXPECT_EQ(std::get<InstanceClaim>(*check).recorded_port(), std::nullopt) << text;
  }
  // An earlier version's record (the port alone) and this one's.
  for (const char* text : {"4470", "4470\n", "4470\nheadless\n", "4470\nwindow", "4470\n\n"}) {
    std::ofstream(file_, std::ios::trunc) << text;
    EXPECT_EQ(std::get<InstanceClaim>(*claim_instance(file_)).recorded_port(), 4470) << text;
  }
}

// Record locks are per process: the running instance is a child that claims
// the folder and waits; this process is the second start.
TEST_F(InstanceClaimTest, ASecondStartFindsTheRunningOneAndItsPort) {
  // `ready` carries the child's result to this process; `release` keeps the child, and with it the
  // lock, alive until this process writes a byte.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports failure as 'n' instead of asserting, and leaves through _exit so that it
    // never runs the rest of the test program.
    auto check = claim_instance(file_);
    const bool claimed = check.has_value() && std::holds_alternative<InstanceClaim>(*check) &&
                         !std::get<InstanceClaim>(*check).record(4457, RunMode::headless);
    const char byte = claimed ? 'y' : 'n';
    (void)::write(ready[1], &byte, 1);
    char ignored;
    (void)::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  auto second = claim_instance(file_);
  ASSERT_TRUE(second.has_value());
  const auto* running = std::get_if<RunningInstance>(&*second);
  ASSERT_NE(running, nullptr);
  // The pid is the child's, so it names the process that holds the claim and not the one asking.
  EXPECT_EQ(running->pid, child);
  EXPECT_EQ(running->port, 4457);
  EXPECT_EQ(running->mode, RunMode::headless);

  // How it runs, as the file says: an earlier version's file says nothing.
  const std::pair<const char*, std::optional<RunMode>> records[] = {
      {"4457\nwindow\n", RunMode::window}, {"4457\nheadless", RunMode::headless}, {"4457\n", std::nullopt},
      {"4457", std::nullopt},  {"4457\nHeadless\n", std::nullopt}, {"4457\nheadless2\n", std::nullopt},
  };
  for (const auto& [text, mode] : records) {
    // Truncating rewrites the same file rather than replacing it, so the child's lock still
    // applies. An unknown mode costs only the mode: "4457\nheadless2\n" still gives port 4457.
    std::ofstream(file_, std::ios::trunc) << text;
    auto found = claim_instance(file_);
    ASSERT_TRUE(found.has_value());
    const auto* other = std::get_if<RunningInstance>(&*found);
    ASSERT_NE(other, nullptr) << text;
    EXPECT_EQ(other->port, 4457) << text;
    EXPECT_EQ(other->mode, mode) << text;
  }

  // Once the running one ends, however it ends, the folder is free again.
  (void)::write(release[1], "x", 1);
  int status = 0;
  // Waiting for the child to end makes sure its lock is gone before the third claim.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  auto third = claim_instance(file_);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(std::holds_alternative<InstanceClaim>(*third));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(InstanceClaimTest, ALinkInThePlaceOfTheFileIsRefused) {
  // The link's target does not exist, so following the link while creating the file would make
  // "elsewhere" appear.
  fs::create_symlink(folder_ / "elsewhere", file_);
  auto check = claim_instance(file_);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().value(), ELOOP);
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
}

}  // namespace
}  // namespace nalvo_desktop
