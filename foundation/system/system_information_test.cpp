// Machine description: the reference tables, the collector over a fake system tree (adapter
// selection, default route, log block, summary) and the live machine against lscpu and
// /proc/meminfo.
#include "foundation/system/system_information.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "foundation/log_message.h"
#include "foundation/system_info.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

using Testing::TempDir;

struct LoggedLine {
    uint32_t level;
    uint64_t categories;
    std::string text;
};
std::vector<LoggedLine> loggedLines;
std::mutex loggedLinesLock;

void CaptureLine(uint32_t level, uint64_t categories, const char* format, va_list args)
{
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> guard(loggedLinesLock);
    loggedLines.push_back({level, categories, buffer});
}

TEST(SystemInformationTablesTest, WindowsVersionNames)
{
    struct Row {
        uint32_t major, minor, build, productType, suiteMask, architecture, productCode;
        const char* name;
        const char* edition;
    };
    const Row rows[] = {
        {10, 0, 22000, 1, 0, 9, 48, "11", "Professional"},
        {10, 0, 19045, 1, 0, 9, 101, "10", "Home"},
        {10, 0, 19045, 3, 0, 9, 7, "10 Server Technical Preview", "Standard"},
        {10, 2, 1, 1, 0, 9, 4, "10.2", "Enterprise"},
        {10, 2, 1, 2, 0, 9, 4, "10.2 Server", "Enterprise"},
        {6, 0, 6002, 3, 0, 9, 8, "Server 2008 ", "Datacenter"},
        {6, 1, 7601, 1, 0, 9, 1, "7", "Ultimate"},
        {6, 3, 9600, 3, 0, 9, 57, "Server 2012 R2", ""},
        {6, 9, 0, 1, 0, 9, 200, "<Unknown Version 6.9>", ""},
        {5, 0, 2195, 3, 0x80, 0, 0, "2000", "Datacenter Server"},
        {5, 1, 2600, 1, 0x200, 0, 0, "XP", "Home"},
        {5, 2, 3790, 1, 0, 9, 0, "XP", "Professional"},
        {5, 2, 3790, 3, 0x4000, 0, 0, "Server 2003", "Compute Cluster"},
        {5, 2, 3790, 3, 0x2000 | 0x400, 0, 0, "Storage Server 2003", "Web"},
        {5, 7, 0, 1, 0, 0, 0, "<Unknown Version 5.7>", ""},
        {4, 0, 0, 1, 0, 0, 0, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.major) + "." + std::to_string(row.minor) + " " + row.name);
        const auto names = DescribeWindowsVersion(row.major, row.minor, row.build, row.productType,
                                                  row.suiteMask, row.architecture, row.productCode);
        EXPECT_EQ(names.name, row.name);
        EXPECT_EQ(names.edition, row.edition);
    }
    EXPECT_STREQ(WindowsProductEdition(54), "Server For SB Solutions EM");
    EXPECT_STREQ(WindowsProductEdition(55), "Server For SB Solutions EM");
    EXPECT_STREQ(WindowsProductEdition(133), "Mobile Enterprise");
    EXPECT_STREQ(WindowsProductEdition(134), "");
}

TEST(SystemInformationTablesTest, AdapterTypesArchitecturesAndSseLevels)
{
    EXPECT_STREQ(NetworkAdapterTypeName(71), "Wireless");
    EXPECT_STREQ(NetworkAdapterTypeName(24), "Software Lookback");
    EXPECT_STREQ(NetworkAdapterTypeName(2), "UNKNOWN");
    EXPECT_STREQ(NetworkAdapterTypeName(NetworkAdapterTypeFromLinux(1, false)), "Ethernet");
    EXPECT_STREQ(NetworkAdapterTypeName(NetworkAdapterTypeFromLinux(1, true)), "Wireless");
    EXPECT_STREQ(NetworkAdapterTypeName(NetworkAdapterTypeFromLinux(772, false)), "Software Lookback");
    EXPECT_STREQ(NetworkAdapterTypeName(NetworkAdapterTypeFromLinux(65534, false)),
                 "Tunnel type encapsulation");
    EXPECT_STREQ(ArchitectureName(0), "x64");
    EXPECT_STREQ(ArchitectureName(3), "Itanium");
    EXPECT_STREQ(ArchitectureName(9), "unknown");

    struct Row {
        uint32_t ecx, edx, level;
    };
    const Row rows[] = {
        {1u << 28, 0, 7}, {1u << 20, 1u << 26, 6}, {1u << 19, 0, 5}, {1u << 9, 0, 4},
        {1u << 0, 1u << 26, 3}, {0, 1u << 26, 2}, {0, 0, 1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SseLevelFromCpuid(row.ecx, row.edx), row.level) << row.ecx << " " << row.edx;
}

class FakeSystemTree {
public:
    FakeSystemTree()
    {
        dir.WriteFile("proc/cpuinfo",
                      "processor\t: 0\nvendor_id\t: GenuineTest\ncpu family\t: 6\nmodel\t\t: 158\n"
                      "model name\t: Test CPU @ 3.00GHz\nstepping\t: 10\ncpu MHz\t\t: 2999.871\n\n"
                      "processor\t: 1\nvendor_id\t: GenuineTest\nmodel name\t: Test CPU @ 3.00GHz\n");
        dir.WriteFile("proc/meminfo", "MemTotal:       16384000 kB\nMemFree:        1 kB\n");
        dir.WriteFile("etc/os-release", "NAME=\"Test OS\"\nPRETTY_NAME=\"Test OS 1 (first)\"\n");
        dir.WriteFile("sys/class/dmi/id/sys_vendor", "Test Maker\n");
        dir.WriteFile("sys/class/dmi/id/product_name", "Test Box\n");
        AddCard(0, "amdgpu", "1002:73BF", "8589934592", "");
        AddCard(1, "i915", "8086:3E92", "", "1.6.0");
        AddCard(10, "nouveau", "10DE:1C82", "", "");
        dir.WriteFile("sys/class/drm/card0-DP-1/status", "connected\n");
        dir.WriteFile("proc/net/route",
                      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
                      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\n"
                      "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\n"
                      "wlan1\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\n"
                      "wlan0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\n");
        dir.WriteFile("sys/class/net/wlan0/type", "1\n");
        ::mkdir((dir / "sys/class/net/wlan0/wireless").c_str(), 0755);
        dir.WriteFile("proc/self/mounts",
                      "/dev/vda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n"
                      "/dev/vdb /data\\040disk xfs rw 0 0\n");
        dir.WriteFile("sys/block/vdb/device/model", "Data Disk  \n");
    }
    void AddCard(int number, const char* driver, const char* pciId, const char* vram,
                 const char* version)
    {
        const std::string device = "sys/class/drm/card" + std::to_string(number) + "/device/";
        dir.WriteFile(device + "uevent", std::string("DRIVER=") + driver + "\nPCI_ID=" + pciId + "\n");
        if (*vram != '\0')
            dir.WriteFile(device + "mem_info_vram_total", std::string(vram) + "\n");
        if (*version != '\0')
            dir.WriteFile(std::string("sys/module/") + driver + "/version", std::string(version) + "\n");
    }
    TempDir dir;
};

TEST(SystemInformationTest, CollectsFromTheSystemTreeAndSelectsTheNamedAdapter)
{
    FakeSystemTree tree;
    SystemInformation info(tree.dir.Path());
    EXPECT_TRUE(info.IsHardwareInfoReady()) << "ready before any collection";
    EXPECT_EQ(info.GetCpuName(), "UNKNOWN");
    EXPECT_EQ(info.GetSelectedGpuDescription(), "UNKNOWN");
    EXPECT_EQ(info.GetPhysicalMemoryBytes(), 16384000ull * 1024);

    info.SetPreferredGpuName("i915 8086:3E92");
    info.SetHardwareInfoLogging(true);
    loggedLines.clear();
    SetLogWriter(&CaptureLine);
    info.StartHardwareInfoCollection(kCollectNetworkAdapter | kCollectAdaptersAndDiagnostics);
    const bool ended = info.WaitForCollection(30000);
    SetLogWriter(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(info.IsHardwareInfoReady());
    {
        std::lock_guard<std::mutex> guard(loggedLinesLock);
        ASSERT_EQ(loggedLines.size(), 12u);
        for (const auto& line : loggedLines) {
            EXPECT_EQ(line.level, kLogLevelAlways);
            EXPECT_EQ(line.categories, 1u);
        }
        EXPECT_EQ(loggedLines[6].text, "CPU Processor Name: Test CPU @ 3.00GHz\n");
    }

    EXPECT_EQ(info.GetCpuName(), "Test CPU @ 3.00GHz");
    EXPECT_EQ(info.GetSelectedGpuIndex(), 1u);
    EXPECT_EQ(info.GetSelectedGpuDescription(), "i915 8086:3E92");
    EXPECT_EQ(info.GetSelectedGpuDriverVersion(), "1.6.0");
    EXPECT_EQ(info.GetGpuSummary(), "i915 8086:3E92  1.6.0");
    EXPECT_EQ(info.GetGpuMemoryBytes(), 0u) << "no VRAM size exposed for this adapter";
    EXPECT_EQ(info.GetNetworkAdapterDescription(), "wlan0") << "lowest metric, first of equals";
    EXPECT_EQ(info.GetNetworkAdapterType(), "Wireless");

    const std::vector<std::string> block = info.HardwareInfoBlock();
    ASSERT_EQ(block.size(), 12u);
    EXPECT_EQ(block[0], "-----HARDWARE INFORMATION START-----\n");
    EXPECT_EQ(block[2], "GPU Manufacturer: i915 8086:3E92\n");
    EXPECT_EQ(block[3], "GPU Memory: \n");
    EXPECT_EQ(block[5], "CPU Brand: GenuineTest\n");
    EXPECT_EQ(block[7], "CPU Identifier: Family 6 Model 158 Stepping 10\n");
    EXPECT_EQ(block[8], "CPU Speed: 2999\n");
    EXPECT_EQ(block[9], "CPU Topology: " + std::to_string(GetProcessorCount()) + " Core\n");
    EXPECT_EQ(block[10], "Physical memory: 16777216000\n");
    EXPECT_EQ(block[11], "-----HARDWARE INFORMATION END-----\n");

    HardwareSummaryList summary;
    info.FillHardwareSummary(summary, "/data disk");
    struct Expected {
        const char* key;
        const char* value;
    };
    const Expected expected[] = {
        {"mullPhysicalMemory", "16777216000"}, {"mProcessorEnglish", "Test CPU @ 3.00GHz"},
        {"mSystemManufacturerEnglish", "Test Maker"}, {"mSystemModelEnglish", "Test Box"},
        {"mPhysicalMemoryEnglish", "16000MB RAM"}, {"mDirectXVersionLongEnglish", ""},
        {"mOSEnglish", "Test OS 1 (first)"}, {"mNumDisplayAdapters", "3"},
        {"mDescription00", "amdgpu 1002:73BF"}, {"mDisplayMemoryEnglish00", "8589934592"},
        {"mDescription02", "nouveau 10DE:1C82"}, {"mDisplayAvailability01", "0"},
        {"mDriveLetter00", "/"}, {"mDriveLetter01", "/data disk"}, {"mFileSystem01", "xfs"},
        {"mModel01", "Data Disk"}, {"mHardDriveIndex01", "1"}, {"mHDDModel", "Data Disk"},
        {"mHDDLetter", "/data disk"}, {"mHDDLogicalLetter", "/data disk"},
    };
    for (const auto& row : expected) {
        SCOPED_TRACE(row.key);
        const std::string* value = summary.Find(row.key);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value, row.value);
    }
    EXPECT_EQ(summary.Items().front().first, "mullPhysicalMemory");
    EXPECT_EQ(summary.Items().back().first, "mHDDLogicalLetter");
}

TEST(SystemInformationTest, UnnamedAdapterMissingProcessorAndNoDefaultRoute)
{
    TempDir empty;
    empty.WriteFile("proc/net/route", "Iface\tDestination\tGateway\n"
                                      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\n");
    empty.WriteFile("sys/class/drm/card0/device/uevent", "DRIVER=virtio-pci\n");
    empty.WriteFile("sys/class/drm/card1/device/uevent", "DRIVER=other\n");
    SystemInformation info(empty.Path());
    // Nobody names the adapter: the collector stops waiting and takes the first.
    info.SetPreferredGpuWaitMs(50);
    info.StartHardwareInfoCollection(kCollectNetworkAdapter | kCollectAdaptersAndDiagnostics);
    ASSERT_TRUE(info.WaitForCollection(30000));
    EXPECT_EQ(info.GetSelectedGpuDescription(), "virtio-pci");
    EXPECT_EQ(info.GetNetworkAdapterDescription(), "UNKNOWN");
    EXPECT_EQ(info.GetNetworkAdapterType(), "UNKNOWN");
    const auto block = info.HardwareInfoBlock();
    EXPECT_EQ(block[5], "CPU Brand: UNKNOWN\n");
    EXPECT_EQ(block[6], "CPU Processor Name: UNKNOWN\n");
    EXPECT_EQ(block[7], "CPU Identifier: UNKNOWN\n");
    EXPECT_EQ(block[8], "CPU Speed: 0\n");
    EXPECT_EQ(block[10], "Physical memory: 0\n");

    // A second collection may start once the first has ended; without adapters nothing waits.
    TempDir none;
    SystemInformation bare(none.Path());
    bare.StartHardwareInfoCollection(kCollectAdaptersAndDiagnostics);
    ASSERT_TRUE(bare.WaitForCollection(30000));
    EXPECT_EQ(bare.GetSelectedGpuDescription(), "UNKNOWN");
    HardwareSummaryList summary;
    bare.FillHardwareSummary(summary, "/");
    EXPECT_EQ(*summary.Find("mNumDisplayAdapters"), "0");
    EXPECT_EQ(summary.Find("mHDDModel"), nullptr);
}

TEST(SystemInformationTest, DestroyingWhileTheCollectorWaitsEndsIt)
{
    FakeSystemTree tree;
    auto info = std::make_unique<SystemInformation>(tree.dir.Path());
    info->SetPreferredGpuWaitMs(600000);
    info->StartHardwareInfoCollection(kCollectAdaptersAndDiagnostics);
    EXPECT_FALSE(info->WaitForCollection(100)) << "waiting for the adapter name";
    EXPECT_FALSE(info->IsHardwareInfoReady());
    info.reset();  // must not hang or leave the thread running on a destroyed object
}

// The first "Model name:" of lscpu, or empty.
std::string LscpuModelName()
{
    FILE* pipe = ::popen("LC_ALL=C lscpu 2>/dev/null", "r");
    if (pipe == nullptr)
        return {};
    char line[1024];
    std::string name;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text = line;
        if (text.rfind("Model name:", 0) == 0 && name.empty()) {
            text = text.substr(11);
            name = text.substr(text.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t\n") + 1);
        }
    }
    ::pclose(pipe);
    return name;
}

TEST(SystemInformationTest, LiveMachineMatchesLscpuAndMeminfo)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string label;
    uint64_t kilobytes = 0;
    meminfo >> label >> kilobytes;
    ASSERT_EQ(label, "MemTotal:");

    SystemInformation info;
    EXPECT_EQ(info.GetPhysicalMemoryBytes(), kilobytes * 1024);
    info.SetPreferredGpuName("");
    info.StartHardwareInfoCollection(kCollectNetworkAdapter | kCollectAdaptersAndDiagnostics);
    ASSERT_TRUE(info.WaitForCollection(60000));

    // The SSE level agrees with the processor flags the kernel reports.
    info.SetHardwareInfoLogging(false);
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, flags;
    while (std::getline(cpuinfo, line))
        if (line.rfind("flags", 0) == 0) {
            flags = line + " ";
            break;
        }
    if (!flags.empty()) {
        auto has = [&flags](const char* flag) { return flags.find(std::string(" ") + flag + " ") != std::string::npos; };
        const uint32_t expected = has("avx") ? 7 : has("sse4_2") ? 6 : has("sse4_1") ? 5 : has("ssse3") ? 4
                                  : has("pni") ? 3 : has("sse2") ? 2 : 1;
        EXPECT_EQ(info.GetSseLevel(), expected);
    }

    const std::string lscpuName = LscpuModelName();
    if (!lscpuName.empty()) {
        EXPECT_EQ(info.GetCpuName(), lscpuName);
    }
    EXPECT_EQ(info.GetProcessorCoreCount(), GetProcessorCount());

    utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    OperatingSystemInfo os;
    ASSERT_TRUE(GetOperatingSystemInfo(os));
    EXPECT_EQ(os.name, "Linux");
    EXPECT_EQ(os.version, names.release);
    EXPECT_EQ(os.build, names.version);
    EXPECT_EQ(os.servicePack, "");
    EXPECT_EQ(info.GetOsText().rfind(std::string(names.release) + "  ", 0), 0u) << info.GetOsText();

    HardwareSummaryList summary;
    info.FillHardwareSummary(summary);
    ASSERT_NE(summary.Find("mullPhysicalMemory"), nullptr);
    EXPECT_EQ(*summary.Find("mullPhysicalMemory"), std::to_string(kilobytes * 1024));
    // The root file system is a mounted device on any ordinary machine; its entry is the
    // program's disk unless the program lies on another mount.
    if (summary.Find("mDriveLetter00") != nullptr) {
        EXPECT_NE(summary.Find("mHDDLetter"), nullptr);
    }
}

}  // namespace
}  // namespace Vesk
