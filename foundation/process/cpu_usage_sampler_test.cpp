#include "foundation/process/cpu_usage_sampler.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace Vesk {
namespace {

TEST(CpuUsageSamplerTest, ReferenceIndexes)
{
    struct Row {
        uint32_t sampleCount;
        uint32_t historyLength;
        uint32_t total;
        uint32_t recent;
    };
    const Row rows[] = {
        {0, 4, 0, 0}, {1, 4, 0, 0}, {2, 4, 0, 0}, {3, 4, 0, 1}, {4, 4, 1, 2},
        {5, 4, 2, 3}, {6, 4, 3, 0}, {7, 4, 0, 1}, {0, 1, 0, 0}, {5, 1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.sampleCount << "/" << row.historyLength);
        EXPECT_EQ(CpuUsageSampler::TotalReferenceIndex(row.sampleCount, row.historyLength), row.total);
        EXPECT_EQ(CpuUsageSampler::RecentReferenceIndex(row.sampleCount, row.historyLength), row.recent);
    }
}

// Each call of the fake returns the next sample: the process gains 10 units and the machine 100
// units (40 of them busy) per call, so a figure against a sample k calls old reads 10k / 100k.
uint64_t gCalls = 0;
CpuTimesSample CountingSample(uint32_t)
{
    ++gCalls;
    CpuTimesSample sample;
    sample.processUser = 6 * gCalls;
    sample.processKernel = 4 * gCalls;
    sample.systemUser = 30 * gCalls;
    sample.systemKernelBusy = 10 * gCalls;
    sample.systemIdle = 60 * gCalls;
    return sample;
}

CpuTimesSample FrozenSample(uint32_t)
{
    CpuTimesSample sample;
    sample.processUser = 5;
    sample.systemUser = 50;
    sample.systemIdle = 500;
    return sample;
}

TEST(CpuUsageSamplerTest, FiguresUseTheRightHistoryEntries)
{
    gCalls = 0;
    CpuUsageSampler sampler(&CountingSample);
    sampler.Init(0, 4);
    EXPECT_EQ(sampler.ProcessId(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(sampler.History().size(), 4u);
    for (int i = 0; i < 6; ++i)
        sampler.AddSample();  // calls 2..7 land in entries 0,1,2,3,0,1
    EXPECT_EQ(sampler.SampleCount(), 6u);
    // History: entry 0 = call 6, 1 = call 7, 2 = call 4, 3 = call 5. The fresh sample is call 8.
    const float processors = static_cast<float>(sampler.ProcessorCount());
    EXPECT_FLOAT_EQ(sampler.GetProcessCpuUsage(), 10.0f * processors);  // against entry 3 (call 5)
    EXPECT_EQ(gCalls, 8u);
    EXPECT_FLOAT_EQ(sampler.GetRecentProcessCpuUsage(), 10.0f * processors);  // against entry 0 (call 6)
    // Against entry 3 (call 5), fresh call 10: 40 % busy whatever the distance.
    EXPECT_FLOAT_EQ(sampler.GetSystemCpuUsage(), 40.0f);
}

TEST(CpuUsageSamplerTest, ZeroHistoryKeepsOneEntryAndNoElapsedTimeGivesZero)
{
    CpuUsageSampler sampler(&FrozenSample);
    sampler.Init(123, 0);
    EXPECT_EQ(sampler.History().size(), 1u);
    EXPECT_EQ(sampler.ProcessId(), 123u);
    sampler.AddSample();
    EXPECT_EQ(sampler.GetProcessCpuUsage(), 0.0f);
    EXPECT_EQ(sampler.GetRecentProcessCpuUsage(), 0.0f);
    EXPECT_EQ(sampler.GetSystemCpuUsage(), 0.0f);
}

TEST(CpuUsageSamplerTest, RealSamples)
{
    const CpuTimesSample own = SampleCpuTimes(static_cast<uint32_t>(getpid()));
    EXPECT_GT(own.systemUser + own.systemKernelBusy + own.systemIdle, 0u);
    // Burn a little processor time so the own counters move.
    volatile uint64_t sink = 0;
    for (uint64_t i = 0; i < 50'000'000; ++i)
        sink = sink + i;
    const CpuTimesSample later = SampleCpuTimes(static_cast<uint32_t>(getpid()));
    EXPECT_GT(later.processUser + later.processKernel, 0u);
    EXPECT_GE(later.systemIdle, own.systemIdle);

    const CpuTimesSample missing = SampleCpuTimes(0x7FFFFFF0u);
    EXPECT_EQ(missing.processUser + missing.processKernel + missing.systemUser + missing.systemKernelBusy +
                  missing.systemIdle,
              0u);

    CpuUsageSampler sampler;
    sampler.Init(0, 2);
    sampler.AddSample();
    const float usage = sampler.GetSystemCpuUsage();
    EXPECT_GE(usage, 0.0f);
    EXPECT_LE(usage, 100.0f);
}

}  // namespace
}  // namespace Vesk
