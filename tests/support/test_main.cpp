// The main of every C++ test program: GoogleTest's, except that a run in
// which every test passed but some were skipped (GTEST_SKIP) exits with
// STA_SKIPPED_EXIT, which CTest reports as skipped (SKIP_RETURN_CODE, set
// from the same CMake variable), so that a case that could not run here is
// not counted as passed. A failure still exits 1 and is reported as failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    if (failed == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return STA_SKIPPED_EXIT;
    return failed;
}
