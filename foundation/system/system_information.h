// What the application reports about the machine: operating system, processor, installed memory,
// graphics adapters, logical disks and the network adapter of the default route.
//
// One process-wide SystemInformation collects the slow parts once on a worker thread named
// "SysInfo", optionally writes the hardware-information block to the log, and serves the
// results to the system-information and performance features. The sources here are Linux ones
// (uname, /etc/os-release, /proc, /sys, statvfs); a value with no source stays empty or 0 rather
// than being made up. The tables of the other platform's version and edition names are kept as
// pure functions for the reports that quote them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Vesk {

class ThreadHandle;

// The operating-system description used by telemetry.
struct OperatingSystemInfo {
    std::string name;         // "Linux"
    std::string version;      // the kernel release
    std::string servicePack;  // always empty here
    std::string edition;      // the distribution's name, ", ", the architecture name
    std::string build;        // the kernel's build text
};
bool GetOperatingSystemInfo(OperatingSystemInfo& info);
// "x64", "x86", "ARM", "Itanium" or "unknown" for architecture codes 0 to 4.
const char* ArchitectureName(uint32_t code);

// The version name and edition of the other platform's version record (major, minor, build,
// product type (1 = workstation), suite mask, native architecture (9 = x64), product code from its
// product query). Kept as the reports' reference table.
struct WindowsVersionNames {
    std::string name;
    std::string edition;
};
WindowsVersionNames DescribeWindowsVersion(uint32_t major, uint32_t minor, uint32_t build,
                                           uint32_t productType, uint32_t suiteMask,
                                           uint32_t architecture, uint32_t productCode);
// The edition text of a product code; empty for codes not in the table.
const char* WindowsProductEdition(uint32_t productCode);

// The text of a network interface type: 1 "Other", 6 "Ethernet", 9 "Token Ring", 23 "PPP",
// 24 "Software Lookback", 37 "ATM", 71 "Wireless", 131 "Tunnel type encapsulation",
// 144 "IEEE 1394 Firewire", anything else "UNKNOWN".
const char* NetworkAdapterTypeName(uint32_t type);
// The interface type of a Linux hardware type (ARPHRD_*) and whether it is wireless.
uint32_t NetworkAdapterTypeFromLinux(uint32_t hardwareType, bool wireless);

// 7 AVX, 6 SSE4.2, 5 SSE4.1, 4 SSSE3, 3 SSE3, 2 SSE2, else 1, from leaf 1 of the processor's
// identification (ECX, EDX).
uint32_t SseLevelFromCpuid(uint32_t ecx, uint32_t edx);

// Name/value pairs of the performance feature's hardware summary, in insertion order.
class HardwareSummaryList {
public:
    void AddText(const char* name, const char* text);
    void AddIndexedText(const char* name, uint32_t index, const char* text);  // key "%s%02u"
    void AddIndexedNumber(const char* name, uint32_t index, uint32_t value);
    void AddNumber(const char* name, uint64_t value);
    const std::vector<std::pair<std::string, std::string>>& Items() const { return items; }
    // The value of the first item of that name, or null.
    const std::string* Find(const std::string& name) const;

private:
    std::vector<std::pair<std::string, std::string>> items;
};

struct MachineRecord {  // the machine as a whole
    uint64_t physicalMemory = 0;
    std::string processor;
    std::string systemManufacturer;
    std::string systemModel;
    std::string physicalMemoryText;
    std::string directXVersion;  // no source here: empty
    std::string osName;
};

struct LogicalDiskRecord {
    std::string driveLetter;  // the mount point
    std::string freeSpace;    // bytes, decimal
    std::string maxSpace;     // bytes, decimal
    std::string fileSystem;
    std::string model;
    uint32_t hardDriveIndex = 0;  // the record's own position in the list
};

struct GpuRecord {
    std::string description;  // driver and PCI id, such as "amdgpu 1002:73BF"
    std::string memoryText;   // video memory in bytes when the driver exposes it, else empty
    std::string driverVersion;
    uint32_t availability = 0;
};

// Everything the collector reads, from the file system below root ("" for the real one).
struct HardwareSnapshot {
    std::string osText;
    std::string cpuIdentifier;
    std::string cpuProcessorName;
    std::string cpuVendor;
    uint64_t cpuSpeedMhz = 0;
    uint64_t physicalMemoryBytes = 0;
    std::unique_ptr<MachineRecord> machine;
    std::vector<GpuRecord> gpus;
    std::vector<LogicalDiskRecord> logicalDisks;
    std::string networkAdapterDescription = "UNKNOWN";
    std::string networkAdapterType = "UNKNOWN";
};

// The readers of the collector, each over the files below root.
namespace HardwareSources {
void ReadProcessor(const std::string& root, HardwareSnapshot& snapshot);
uint64_t ReadPhysicalMemoryBytes(const std::string& root);
void ReadMachine(const std::string& root, HardwareSnapshot& snapshot);
// The distribution's name from root + "/etc/os-release" (PRETTY_NAME, else NAME).
std::string ReadOsName(const std::string& root);
std::vector<GpuRecord> ReadGpus(const std::string& root);
// Mounted block devices; the mounts file is root + "/proc/self/mounts".
std::vector<LogicalDiskRecord> ReadLogicalDisks(const std::string& root);
void ReadDefaultRouteAdapter(const std::string& root, HardwareSnapshot& snapshot);
}  // namespace HardwareSources

// Collection flags.
enum : uint32_t {
    kCollectNetworkAdapter = 2,
    kCollectAdaptersAndDiagnostics = 4,
};

class SystemInformation {
public:
    // root: where the system files are read ("" for the machine itself; tests give a fake tree).
    explicit SystemInformation(std::string root = "");
    virtual ~SystemInformation();
    SystemInformation(const SystemInformation&) = delete;
    SystemInformation& operator=(const SystemInformation&) = delete;

    // The process-wide object.
    static SystemInformation& Instance();

    // Starts a collection on the "SysInfo" thread unless one is running.
    void StartHardwareInfoCollection(uint32_t flags);
    void SetHardwareInfoLogging(bool enable);
    // No collection running (finished or never started).
    bool IsHardwareInfoReady() const { return !collecting.load(); }
    // Names the adapter to report; the empty name selects the first. The collector waits for it
    // at most preferredGpuWaitMs and then takes the first adapter.
    void SetPreferredGpuName(const std::string& name);
    void SetPreferredGpuWaitMs(uint32_t milliseconds) { preferredGpuWaitMs = milliseconds; }

    std::string GetCpuName() const;  // "UNKNOWN" until read
    std::string GetSelectedGpuDescription() const;  // "UNKNOWN" without adapter records
    std::string GetSelectedGpuDriverVersion() const;
    uint32_t GetSelectedGpuIndex() const;
    uint32_t GetProcessorCoreCount() const;
    uint32_t GetSseLevel() const { return sseLevel; }
    std::string GetOsText() const;
    std::string GetGpuSummary() const;
    uint64_t GetPhysicalMemoryBytes() const { return physicalMemoryBytes; }
    uint64_t GetGpuMemoryBytes() const;
    std::string GetNetworkAdapterDescription() const;
    std::string GetNetworkAdapterType() const;

    // Appends the summary pairs of the last collection. exeMountPoint: the mount point holding
    // the running program (found from /proc/self/exe when empty).
    void FillHardwareSummary(HardwareSummaryList& list, const std::string& exeMountPoint = "") const;
    // The lines of the hardware-information block as the log receives them.
    std::vector<std::string> HardwareInfoBlock() const;

    // Waits at most timeoutMs for a running collection to end; true when none runs.
    bool WaitForCollection(uint32_t timeoutMs);

private:
    static void CollectorEntry(void* argument);
    void Collect(uint32_t flags);
    void SelectGpu(HardwareSnapshot& snapshot);

    const std::string root;
    const uint64_t physicalMemoryBytes;
    std::atomic<bool> collecting {false};
    std::atomic<bool> logHardwareInfo {false};
    std::atomic<bool> stopping {false};
    std::atomic<uint32_t> sseLevel {0};
    std::atomic<uint32_t> preferredGpuWaitMs {10000};

    mutable std::mutex dataLock;  // guards the fields below
    std::shared_ptr<const HardwareSnapshot> snapshot;
    uint32_t selectedGpuIndex = 0;
    std::string gpuSummary;
    std::string gpuDescription;
    std::string gpuMemoryText;
    std::string gpuDriverVersion;
    uint64_t gpuMemoryBytes = 0;
    std::string preferredGpuName;
    bool preferredGpuNameReady = false;
    std::condition_variable preferredGpuGiven;  // signalled with dataLock

    std::mutex collectionLock;  // guards the start of a collection and the thread handle
    std::condition_variable collectionEnded;
    std::unique_ptr<ThreadHandle> collectorThread;
};

}  // namespace Vesk
