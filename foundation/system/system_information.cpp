// The process-wide machine description: the collector thread, the adapter selection, the hardware
// summary, the log block and the reference tables of version names.
#include "foundation/system/system_information.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/log_message.h"
#include "foundation/system/thread.h"
#include "foundation/system_info.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Vesk {
namespace {

struct ProductName {
    uint32_t code;
    const char* edition;
};

constexpr ProductName kProductNames[] = {
    {0, "An unknown product"},
    {1, "Ultimate"},
    {2, "Home Basic"},
    {3, "Home Premium"},
    {4, "Enterprise"},
    {5, "Home Basic N"},
    {6, "Business"},
    {7, "Standard"},
    {8, "Datacenter"},
    {9, "Small Business Server"},
    {10, "Enterprise"},
    {11, "Starter"},
    {12, "Datacenter Core"},
    {13, "Standard Core"},
    {14, "Enterprise Core"},
    {15, "Enterprise for Itanium-based Systems"},
    {16, "Business N"},
    {17, "Web Server"},
    {18, "Cluster Server"},
    {19, "Windows Storage Server 2008 R2 Essentials"},
    {20, "Storage Server Express"},
    {21, "Storage Server Standard"},
    {22, "Storage Server Workgroup"},
    {23, "Storage Server Enterprise"},
    {24, "Windows Server 2008 for Windows Essential Server Solutions"},
    {25, "Small Business Server Premium"},
    {26, "Home Premium N"},
    {27, "Enterprise N"},
    {28, "Ultimate N"},
    {29, "Web Server (core installation)"},
    {30, "Windows Essential Business Server Management Server"},
    {31, "Windows Essential Business Server Security Server"},
    {32, "Windows Essential Business Server Messaging Server"},
    {33, "Server Foundation"},
    {34, "Windows Home Server 2011"},
    {35, "Windows Server 2008 without Hyper-V for Windows Essential Server Solutions"},
    {36, "Server Standard without Hyper-V"},
    {37, "Server Datacenter without Hyper-V (full installation)"},
    {38, "Server Enterprise without Hyper-V (full installation)"},
    {39, "Server Datacenter without Hyper-V (core installation)"},
    {40, "Server Standard without Hyper-V (core installation)"},
    {41, "Server Enterprise without Hyper-V (core installation)"},
    {42, "Microsoft Hyper-V Server"},
    {43, "Storage Server Express (core installation)"},
    {44, "Storage Server Standard (core installation)"},
    {45, "Storage Server Workgroup (core installation)"},
    {46, "Storage Server Enterprise (core installation)"},
    {47, "Starter N"},
    {48, "Professional"},
    {49, "Professional N"},
    {50, "Windows Small Business Server 2011 Essentials"},
    {51, "Server For SB Solutions"},
    {52, "Server Solutions Premium"},
    {53, "Server Solutions Premium (core installation)"},
    {54, "Server For SB Solutions EM"},
    {55, "Server For SB Solutions EM"},
    {56, "Windows MultiPoint Server"},
    {59, "Windows Essential Server Solution Management"},
    {60, "Windows Essential Server Solution Additional"},
    {61, "Windows Essential Server Solution Management SVC"},
    {62, "Windows Essential Server Solution Additional SVC"},
    {63, "Small Business Server Premium (core installation)"},
    {64, "Server Hyper Core V"},
    {66, "Home Starter E"},
    {67, "Home Basic E"},
    {68, "Home Premium E"},
    {69, "Professional E"},
    {70, "Enterprise E"},
    {71, "Ultimate E"},
    {72, "Enterprise (evaluation installation)"},
    {76, "Windows MultiPoint Server Standard (full installation)"},
    {77, "Windows MultiPoint Server Premium (full installation)"},
    {79, "Server Standard (evaluation installation)"},
    {80, "Server Datacenter (evaluation installation)"},
    {84, "Enterprise N (evaluation installation)"},
    {95, "Storage Server Workgroup (evaluation installation)"},
    {96, "Storage Server Standard (evaluation installation)"},
    {98, "Home N"},
    {99, "Home China"},
    {100, "Home Single Language"},
    {101, "Home"},
    {103, "Professional with Media Center"},
    {104, "Mobile"},
    {121, "Education"},
    {122, "Education N"},
    {133, "Mobile Enterprise"},
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

}  // namespace

// ---- Reference tables -----------------------------------------------------------------------------

const char* WindowsProductEdition(uint32_t productCode)
{
    for (const auto& entry : kProductNames)
        if (entry.code == productCode)
            return entry.edition;
    return "";
}

WindowsVersionNames DescribeWindowsVersion(uint32_t major, uint32_t minor, uint32_t build,
                                           uint32_t productType, uint32_t suiteMask,
                                           uint32_t architecture, uint32_t productCode)
{
    WindowsVersionNames out;
    const bool workstation = productType == 1;
    const auto has = [suiteMask](uint32_t bit) { return (suiteMask & bit) != 0; };
    if (major == 5) {
        if (minor == 0) {
            out.name = "2000";
            out.edition = workstation        ? "Professional"
                          : has(0x80)        ? "Datacenter Server"
                          : has(0x2)         ? "Advanced Server"
                                             : "Server";
        } else if (minor == 1) {
            out.name = "XP";
            out.edition = has(0x200) ? "Home" : "Professional";
        } else if (minor == 2) {
            if (has(0x2000)) {
                out.name = "Storage Server 2003";
            } else if (has(0x8000)) {
                out.name = "Home Server";
            } else if (workstation && architecture == 9) {
                out.name = "XP";
                out.edition = "Professional";
            } else {
                out.name = "Server 2003";
            }
            if (!workstation)
                out.edition = has(0x4000) ? "Compute Cluster"
                              : has(0x80) ? "Datacenter"
                              : has(0x2)  ? "Enterprise"
                              : has(0x400) ? "Web"
                                           : "Standard";
        } else {
            out.name = Format("<Unknown Version %u.%u>", major, minor);
        }
    } else if (major == 6) {
        switch (minor) {
        case 0: out.name = workstation ? "Vista" : "Server 2008 "; break;
        case 1: out.name = workstation ? "7" : "Server 2008 R2"; break;
        case 2: out.name = workstation ? "8" : "Server 2012"; break;
        case 3: out.name = workstation ? "8.1" : "Server 2012 R2"; break;
        default: out.name = Format("<Unknown Version 6.%u>", minor); break;
        }
    } else if (major == 10) {
        if (minor == 0 && !workstation)
            out.name = "10 Server Technical Preview";
        else if (minor == 0)
            out.name = Format("%s", build >= 22000 ? "11" : "10");
        else
            out.name = workstation ? Format("10.%u", minor) : Format("10.%u Server", minor);
    }
    if (major >= 6)
        out.edition = WindowsProductEdition(productCode);
    return out;
}

const char* ArchitectureName(uint32_t code)
{
    static const char* const kNames[] = {"x64", "x86", "ARM", "Itanium", "unknown"};
    return kNames[code < 4 ? code : 4];
}

const char* NetworkAdapterTypeName(uint32_t type)
{
    switch (type) {
    case 1: return "Other";
    case 6: return "Ethernet";
    case 9: return "Token Ring";
    case 23: return "PPP";
    case 24: return "Software Lookback";
    case 37: return "ATM";
    case 71: return "Wireless";
    case 131: return "Tunnel type encapsulation";
    case 144: return "IEEE 1394 Firewire";
    default: return "UNKNOWN";
    }
}

uint32_t NetworkAdapterTypeFromLinux(uint32_t hardwareType, bool wireless)
{
    if (wireless)
        return 71;
    switch (hardwareType) {
    case 1: return 6;      // Ethernet
    case 6: return 9;      // IEEE 802.2 (token ring)
    case 19: return 37;    // ATM
    case 24: return 144;   // IEEE 1394
    case 512: return 23;   // PPP
    case 772: return 24;   // loopback
    case 768:              // IP-in-IP tunnel
    case 769:              // IPv6-in-IPv4
    case 776:              // SIT
    case 778:              // GRE
    case 823:              // IPv6 GRE
    case 65534: return 131;  // no hardware header (tun, WireGuard)
    default: return 1;
    }
}

uint32_t SseLevelFromCpuid(uint32_t ecx, uint32_t edx)
{
    if (ecx & (1u << 28)) return 7;
    if (ecx & (1u << 20)) return 6;
    if (ecx & (1u << 19)) return 5;
    if (ecx & (1u << 9)) return 4;
    if (ecx & (1u << 0)) return 3;
    if (edx & (1u << 26)) return 2;
    return 1;
}

bool GetOperatingSystemInfo(OperatingSystemInfo& info)
{
    info = OperatingSystemInfo();
    info.name = "Linux";
    utsname names {};
    if (::uname(&names) != 0)
        return false;
    info.version = names.release;
    info.build = names.version;
    // Only the distribution's name: the machine's other files (/proc/cpuinfo above all) take
    // milliseconds to read, and this runs while the process starts.
    info.edition = HardwareSources::ReadOsName("");
    const std::string machineName = names.machine;
    const uint32_t architecture = machineName == "x86_64"                                     ? 0
                                  : (machineName.size() == 4 && machineName[0] == 'i' &&
                                     machineName.compare(2, 2, "86") == 0)                   ? 1
                                  : (machineName.rfind("arm", 0) == 0 || machineName == "aarch64") ? 2
                                  : machineName == "ia64"                                       ? 3
                                                                                                : 4;
    info.edition += ", ";
    info.edition += ArchitectureName(architecture);
    return true;
}

// ---- Hardware summary -----------------------------------------------------------------------------

void HardwareSummaryList::AddText(const char* name, const char* text) { items.emplace_back(name, text); }

void HardwareSummaryList::AddIndexedText(const char* name, uint32_t index, const char* text)
{
    items.emplace_back(Format("%s%02u", name, index), text);
}

void HardwareSummaryList::AddIndexedNumber(const char* name, uint32_t index, uint32_t value)
{
    items.emplace_back(Format("%s%02u", name, index), Format("%u", value));
}

void HardwareSummaryList::AddNumber(const char* name, uint64_t value)
{
    items.emplace_back(name, Format("%llu", static_cast<unsigned long long>(value)));
}

const std::string* HardwareSummaryList::Find(const std::string& name) const
{
    for (const auto& item : items)
        if (item.first == name)
            return &item.second;
    return nullptr;
}

// ---- SystemInformation ----------------------------------------------------------------------------

SystemInformation::SystemInformation(std::string rootPath)
    : root(std::move(rootPath)), physicalMemoryBytes(HardwareSources::ReadPhysicalMemoryBytes(root))
{
}

SystemInformation::~SystemInformation()
{
    stopping = true;
    {
        std::lock_guard<std::mutex> guard(dataLock);
        preferredGpuGiven.notify_all();
    }
    std::unique_ptr<ThreadHandle> thread;
    {
        std::lock_guard<std::mutex> guard(collectionLock);
        thread = std::move(collectorThread);
    }
    if (thread)
        thread->Join();
}

SystemInformation& SystemInformation::Instance()
{
    static SystemInformation instance;
    return instance;
}

void SystemInformation::SetHardwareInfoLogging(bool enable)
{
    logHardwareInfo = enable;
    uint32_t ecx = 0;
    uint32_t edx = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
        ecx = c;
        edx = d;
    }
#endif
    sseLevel = SseLevelFromCpuid(ecx, edx);
}

void SystemInformation::SetPreferredGpuName(const std::string& name)
{
    std::lock_guard<std::mutex> guard(dataLock);
    preferredGpuName = name;
    preferredGpuNameReady = true;
    preferredGpuGiven.notify_all();
}

struct CollectorStart {
    SystemInformation* owner;
    uint32_t flags;
};

void SystemInformation::StartHardwareInfoCollection(uint32_t flags)
{
    std::lock_guard<std::mutex> guard(collectionLock);
    if (collecting || stopping)
        return;
    if (collectorThread) {
        collectorThread->Join();  // the previous collection has ended
        collectorThread.reset();
    }
    collecting = true;
    auto* start = new CollectorStart {this, flags};
    collectorThread = StartNamedThread(&SystemInformation::CollectorEntry, start, "SysInfo");
    if (!collectorThread) {
        delete start;
        collecting = false;  // not "not ready" for ever
    }
}

void SystemInformation::CollectorEntry(void* argument)
{
    std::unique_ptr<CollectorStart> start(static_cast<CollectorStart*>(argument));
    start->owner->Collect(start->flags);
}

void SystemInformation::Collect(uint32_t flags)
{
    auto fresh = std::make_shared<HardwareSnapshot>();
    OperatingSystemInfo os;
    if (root.empty() && GetOperatingSystemInfo(os))
        fresh->osText = Format("%s %s %s, %s", os.version.c_str(), os.servicePack.c_str(),
                               os.edition.c_str(), os.build.c_str());
    HardwareSources::ReadProcessor(root, *fresh);
    fresh->physicalMemoryBytes = physicalMemoryBytes;
    if (flags & kCollectAdaptersAndDiagnostics) {
        HardwareSources::ReadMachine(root, *fresh);
        fresh->gpus = HardwareSources::ReadGpus(root);
        fresh->logicalDisks = HardwareSources::ReadLogicalDisks(root);
    }
    if (flags & kCollectNetworkAdapter)
        HardwareSources::ReadDefaultRouteAdapter(root, *fresh);
    SelectGpu(*fresh);

    if (logHardwareInfo)
        for (const std::string& line : HardwareInfoBlock())
            LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s", line.c_str());

    std::lock_guard<std::mutex> guard(collectionLock);
    collecting = false;
    collectionEnded.notify_all();
}

void SystemInformation::SelectGpu(HardwareSnapshot& fresh)
{
    std::unique_lock<std::mutex> lock(dataLock);
    if (!fresh.gpus.empty()) {
        // The adapter to report is named by the system-information feature; without a name in
        // time, the first adapter is taken.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(preferredGpuWaitMs.load());
        preferredGpuGiven.wait_until(lock, deadline,
                                     [this] { return preferredGpuNameReady || stopping.load(); });
        std::string wanted = preferredGpuNameReady ? preferredGpuName : std::string();
        if (wanted.empty())
            wanted = fresh.gpus.front().description;
        if (preferredGpuNameReady && preferredGpuName.empty())
            preferredGpuName = wanted;
        for (size_t i = 0; i < fresh.gpus.size(); ++i) {
            const GpuRecord& gpu = fresh.gpus[i];
            if (gpu.description != wanted)
                continue;
            selectedGpuIndex = static_cast<uint32_t>(i);
            gpuSummary = Format("%s %s %s", gpu.description.c_str(), gpu.memoryText.c_str(),
                                gpu.driverVersion.c_str());
            gpuDescription = gpu.description.substr(0, 127);
            gpuMemoryText = gpu.memoryText.substr(0, 127);
            gpuDriverVersion = gpu.driverVersion.substr(0, 127);
            gpuMemoryBytes = std::strtoull(gpu.memoryText.c_str(), nullptr, 10);
            break;
        }
    }
    snapshot = std::make_shared<const HardwareSnapshot>(std::move(fresh));
}

bool SystemInformation::WaitForCollection(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(collectionLock);
    return collectionEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [this] { return !collecting.load(); });
}

std::string SystemInformation::GetCpuName() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return snapshot && !snapshot->cpuProcessorName.empty() ? snapshot->cpuProcessorName : "UNKNOWN";
}

std::string SystemInformation::GetSelectedGpuDescription() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    if (!snapshot || selectedGpuIndex >= snapshot->gpus.size())
        return "UNKNOWN";
    return snapshot->gpus[selectedGpuIndex].description;
}

std::string SystemInformation::GetSelectedGpuDriverVersion() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    if (!snapshot || selectedGpuIndex >= snapshot->gpus.size())
        return "UNKNOWN";
    return snapshot->gpus[selectedGpuIndex].driverVersion;
}

uint32_t SystemInformation::GetSelectedGpuIndex() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return selectedGpuIndex;
}

uint32_t SystemInformation::GetProcessorCoreCount() const { return GetProcessorCount(); }

std::string SystemInformation::GetOsText() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return snapshot ? snapshot->osText : std::string();
}

std::string SystemInformation::GetGpuSummary() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return gpuSummary;
}

uint64_t SystemInformation::GetGpuMemoryBytes() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return gpuMemoryBytes;
}

std::string SystemInformation::GetNetworkAdapterDescription() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return snapshot ? snapshot->networkAdapterDescription : "UNKNOWN";
}

std::string SystemInformation::GetNetworkAdapterType() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return snapshot ? snapshot->networkAdapterType : "UNKNOWN";
}

std::vector<std::string> SystemInformation::HardwareInfoBlock() const
{
    std::shared_ptr<const HardwareSnapshot> current;
    std::string description, memory, driver;
    {
        std::lock_guard<std::mutex> guard(dataLock);
        current = snapshot ? snapshot : std::make_shared<const HardwareSnapshot>();
        description = gpuDescription;
        memory = gpuMemoryText;
        driver = gpuDriverVersion;
    }
    auto orUnknown = [](const std::string& text) { return text.empty() ? "UNKNOWN" : text.c_str(); };
    return {
        "-----HARDWARE INFORMATION START-----\n",
        Format("Operating System: %s\n", current->osText.c_str()),
        Format("GPU Manufacturer: %s\n", description.c_str()),
        Format("GPU Memory: %s\n", memory.c_str()),
        Format("GPU Driver Version: %s\n", driver.c_str()),
        Format("CPU Brand: %s\n", orUnknown(current->cpuVendor)),
        Format("CPU Processor Name: %s\n", orUnknown(current->cpuProcessorName)),
        Format("CPU Identifier: %s\n", orUnknown(current->cpuIdentifier)),
        Format("CPU Speed: %llu\n", static_cast<unsigned long long>(current->cpuSpeedMhz)),
        Format("CPU Topology: %u Core\n", GetProcessorCoreCount()),
        Format("Physical memory: %llu\n", static_cast<unsigned long long>(current->physicalMemoryBytes)),
        "-----HARDWARE INFORMATION END-----\n",
    };
}

void SystemInformation::FillHardwareSummary(HardwareSummaryList& list,
                                            const std::string& exeMountPoint) const
{
    std::shared_ptr<const HardwareSnapshot> current;
    {
        std::lock_guard<std::mutex> guard(dataLock);
        current = snapshot;
    }
    if (!current)
        current = std::make_shared<const HardwareSnapshot>();
    if (const MachineRecord* machine = current->machine.get()) {
        list.AddNumber("mullPhysicalMemory", machine->physicalMemory);
        list.AddText("mProcessorEnglish", machine->processor.c_str());
        list.AddText("mSystemManufacturerEnglish", machine->systemManufacturer.c_str());
        list.AddText("mSystemModelEnglish", machine->systemModel.c_str());
        list.AddText("mPhysicalMemoryEnglish", machine->physicalMemoryText.c_str());
        list.AddText("mDirectXVersionLongEnglish", machine->directXVersion.c_str());
        list.AddText("mOSEnglish", machine->osName.c_str());
    }
    list.AddNumber("mNumDisplayAdapters", current->gpus.size());
    for (uint32_t i = 0; i < current->gpus.size(); ++i) {
        const GpuRecord& gpu = current->gpus[i];
        list.AddIndexedText("mDisplayMemoryEnglish", i, gpu.memoryText.c_str());
        list.AddIndexedText("mDescription", i, gpu.description.c_str());
        list.AddIndexedText("mDriverVersion", i, gpu.driverVersion.c_str());
        list.AddIndexedNumber("mDisplayAvailability", i, gpu.availability);
    }
    const auto& disks = current->logicalDisks;
    for (uint32_t i = 0; i < disks.size(); ++i) {
        list.AddIndexedText("mDriveLetter", i, disks[i].driveLetter.c_str());
        list.AddIndexedText("mFreeSpace", i, disks[i].freeSpace.c_str());
        list.AddIndexedText("mMaxSpace", i, disks[i].maxSpace.c_str());
        list.AddIndexedText("mFileSystem", i, disks[i].fileSystem.c_str());
        list.AddIndexedText("mModel", i, disks[i].model.c_str());
        list.AddIndexedNumber("mHardDriveIndex", i, disks[i].hardDriveIndex);
    }
    if (disks.empty())
        return;
    std::string mountPoint = exeMountPoint;
    if (mountPoint.empty()) {
        // The longest mount point that holds the running program.
        char exe[4096];
        const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        const std::string program = length > 0 ? std::string(exe, static_cast<size_t>(length)) : "";
        for (const auto& disk : disks) {
            const std::string& point = disk.driveLetter;
            const bool holds = point == "/" || (program.rfind(point, 0) == 0 &&
                                                (program.size() == point.size() || program[point.size()] == '/'));
            if (holds && point.size() > mountPoint.size())
                mountPoint = point;
        }
    }
    for (const auto& disk : disks) {
        if (disk.driveLetter != mountPoint)
            continue;
        if (disk.hardDriveIndex >= disks.size())
            return;
        const LogicalDiskRecord& hdd = disks[disk.hardDriveIndex];
        list.AddText("mHDDModel", hdd.model.c_str());
        list.AddText("mHDDAvailSpace", hdd.freeSpace.c_str());
        list.AddText("mHDDMaxSpace", hdd.maxSpace.c_str());
        list.AddText("mHDDFileSystem", hdd.fileSystem.c_str());
        list.AddText("mHDDLetter", hdd.driveLetter.c_str());
        list.AddText("mHDDLogicalLetter", disk.driveLetter.c_str());
        return;
    }
}

}  // namespace Vesk
