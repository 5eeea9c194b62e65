/*
 * Checks that the error types can be told apart by catch clauses and keep their texts, and that
 * the cancel flag decides whether `Cancel::check` throws. The flag is shared by the whole process,
 * so the test that sets it here clears it again before it ends. Signals are raised only in a child
 * process, which reports what it saw through its exit code.
 */
#include "engine/io/cancel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "engine/io/error.h"

namespace dulo {
namespace {

TEST(Errors, KindsAndTexts) {
  try {
    throw Cancelled();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "canceled");
  }
  try {
    // The Cancelled handler stands first, so a UsageError derived from Cancelled would land in it
    // and fail.
    throw UsageError("Unknown option: --x");
  } catch (const Cancelled&) {
    FAIL() << "a usage error is not a cancellation";
  } catch (const Error& e) {
    EXPECT_NE(dynamic_cast<const UsageError*>(&e), nullptr);
    EXPECT_EQ(std::string(e.what()), "Unknown option: --x");
  }
  const std::runtime_error& asStandard = Error("read error");
  EXPECT_EQ(std::string(asStandard.what()), "read error");
}

TEST(Cancel, CheckThrowsOnlyWhileTheFlagIsSet) {
  ASSERT_FALSE(Cancel::flag().load());
  EXPECT_NO_THROW(Cancel::check());
  Cancel::flag().store(true);
  EXPECT_THROW(Cancel::check(), Cancelled);
  Cancel::flag().store(false);
  EXPECT_NO_THROW(Cancel::check());
}

// In a child process, so the test program keeps its own signal handling.
TEST(CancelDeathTest, SignalsOnlySetTheFlagAndStayHandled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Code 42 needs the flag seen after the first SIGINT and set again by the later signals after it
  // was cleared.
  EXPECT_EXIT(
      {
        Cancel::installHandlers();
        std::raise(SIGINT);
        const bool afterInterrupt = Cancel::flag().load();
        Cancel::flag().store(false);
        std::raise(SIGINT);  // a second interrupt does not end the process
        std::raise(SIGTERM);
#ifdef SIGHUP  // none on Windows
        std::raise(SIGHUP);
#endif
        std::exit(afterInterrupt && Cancel::flag().load() ? 42 : 1);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace dulo
