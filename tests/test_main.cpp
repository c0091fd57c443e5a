// The entry of every GoogleTest program that ctest runs. GoogleTest's own main answers 0 when
// some cases were skipped and none failed, so ctest would count a program whose cases could not
// run here as passed. This one answers KIV_TEST_SKIPPED_EXIT_CODE in that case, which the tests'
// SKIP_RETURN_CODE turns into ctest's "Skipped"; a failure still answers 1, whatever was skipped
// beside it. (ctest's SKIP_REGULAR_EXPRESSION on GoogleTest's "[  SKIPPED ]" line would not do:
// it takes precedence over the exit code, so a program with a skipped case and a failed one would
// be reported as skipped.)
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (RUN_ALL_TESTS() != 0) return 1;
    return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? KIV_TEST_SKIPPED_EXIT_CODE : 0;
}
