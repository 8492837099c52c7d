// The memory the system has available, against Python's reading of the
// same kernel figure (it moves while the machine works, so within 10 %).
#include "Core/Memory/SystemMemory.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(SystemMemory, AvailableBytesMatchTheKernelsFigure)
{
    std::string text = OracleProcess::RunPython("mem_available.py", R"(
for line in open('/proc/meminfo'):
    if line.startswith('MemAvailable:'):
        print(int(line.split()[1]) * 1024)
)");
    ASSERT_FALSE(text.empty());
    double python = std::strtod(text.c_str(), nullptr);
    double ours = double(Memory::AvailableSystemBytes());
    ASSERT_GT(python, 0.0);
    EXPECT_NEAR(ours, python, python * 0.1);
}
