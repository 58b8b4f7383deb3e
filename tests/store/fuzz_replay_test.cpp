/*
 * fuzz_replay_test.cpp --
 *
 *	Replays the inputs kept in fuzz-regressions/ (inputs that once broke
 *	the engine, and hand-made hostile files) through the fuzz target.
 *	The target aborts on a violated check; the sanitizer build also
 *	catches any out-of-bounds access or undefined behaviour.
 */

#include <cstdint>
#include <filesystem>
#include <vector>

#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(FuzzRegressions, KeptInputsRunCleanly)
{
    std::vector<std::filesystem::path> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(FUZZ_REGRESSION_DIR)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
            inputs.push_back(entry.path());
        }
    }
    ASSERT_FALSE(inputs.empty()) << "no inputs in " << FUZZ_REGRESSION_DIR;
    for (const auto &path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::string bytes = sdbmtest::ReadFile(path.string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
    }
}
