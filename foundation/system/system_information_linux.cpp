// Linux sources of the machine description. Each stands in for a source of the other platform:
//   processor registry key      -> /proc/cpuinfo ("vendor_id", "model name", family/model/stepping,
//                                  "cpu MHz")
//   installed memory            -> MemTotal of /proc/meminfo
//   diagnostics' system record  -> /sys/class/dmi/id (sys_vendor, product_name), /etc/os-release
//   video controllers           -> /sys/class/drm/card<N>/device (driver, PCI id, VRAM size)
//   logical disks               -> /proc/self/mounts of /dev devices, statvfs, /sys/block model
//   route and interface tables  -> /proc/net/route, /sys/class/net/<interface>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include "foundation/system/system_information.h"

namespace Vesk::HardwareSources {
namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Trim(std::string text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The value of the first "name : value" line of /proc/cpuinfo.
std::string CpuInfoField(const std::string& text, const std::string& name)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && Trim(line.substr(0, colon)) == name)
            return Trim(line.substr(colon + 1));
    }
    return {};
}

std::string OsReleaseField(const std::string& text, const std::string& name)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name + "=", 0) != 0)
            continue;
        std::string value = Trim(line.substr(name.size() + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

std::string LinkTargetName(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    const std::string text(target, static_cast<size_t>(length));
    return text.substr(text.rfind('/') + 1);
}

// Mount fields escape blanks and similar bytes as \ooo.
std::string UnescapeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() + 0 && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
            out.push_back(static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

}  // namespace

void ReadProcessor(const std::string& root, HardwareSnapshot& snapshot)
{
    const std::string text = ReadText(root + "/proc/cpuinfo");
    snapshot.cpuVendor = CpuInfoField(text, "vendor_id");
    snapshot.cpuProcessorName = CpuInfoField(text, "model name");
    const std::string family = CpuInfoField(text, "cpu family");
    const std::string model = CpuInfoField(text, "model");
    const std::string stepping = CpuInfoField(text, "stepping");
    if (!family.empty())
        snapshot.cpuIdentifier = "Family " + family + " Model " + model + " Stepping " + stepping;
    const std::string speed = CpuInfoField(text, "cpu MHz");
    const double megahertz = speed.empty() ? 0.0 : std::strtod(speed.c_str(), nullptr);
    snapshot.cpuSpeedMhz = megahertz > 0.0 && megahertz < 1e12 ? static_cast<uint64_t>(megahertz) : 0;
}

uint64_t ReadPhysicalMemoryBytes(const std::string& root)
{
    const std::string text = ReadText(root + "/proc/meminfo");
    const size_t field = text.find("MemTotal:");
    if (field == std::string::npos)
        return 0;
    return std::strtoull(text.c_str() + field + 9, nullptr, 10) * 1024;
}

void ReadMachine(const std::string& root, HardwareSnapshot& snapshot)
{
    auto machine = std::make_unique<MachineRecord>();
    machine->physicalMemory = ReadPhysicalMemoryBytes(root);
    const std::string cpu = ReadText(root + "/proc/cpuinfo");
    machine->processor = CpuInfoField(cpu, "model name");
    machine->systemManufacturer = Trim(ReadText(root + "/sys/class/dmi/id/sys_vendor"));
    machine->systemModel = Trim(ReadText(root + "/sys/class/dmi/id/product_name"));
    if (machine->physicalMemory != 0)
        machine->physicalMemoryText =
            std::to_string(machine->physicalMemory / (1024 * 1024)) + "MB RAM";
    machine->osName = ReadOsName(root);
    snapshot.machine = std::move(machine);
}

std::string ReadOsName(const std::string& root)
{
    const std::string release = ReadText(root + "/etc/os-release");
    std::string name = OsReleaseField(release, "PRETTY_NAME");
    if (name.empty())
        name = OsReleaseField(release, "NAME");
    return name;
}

std::vector<GpuRecord> ReadGpus(const std::string& root)
{
    std::vector<std::string> cards;
    const std::string base = root + "/sys/class/drm";
    if (DIR* directory = ::opendir(base.c_str())) {
        while (dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(0, 4, "card") == 0 &&
                name.find_first_not_of("0123456789", 4) == std::string::npos)
                cards.push_back(name);
        }
        ::closedir(directory);
    }
    std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
        return std::strtoul(a.c_str() + 4, nullptr, 10) < std::strtoul(b.c_str() + 4, nullptr, 10);
    });
    std::vector<GpuRecord> gpus;
    for (const std::string& card : cards) {
        const std::string device = base + "/" + card + "/device";
        const std::string uevent = ReadText(device + "/uevent");
        std::string driver = OsReleaseField(uevent, "DRIVER");
        if (driver.empty())
            driver = LinkTargetName(device + "/driver");
        const std::string pciId = OsReleaseField(uevent, "PCI_ID");
        GpuRecord gpu;
        gpu.description = Trim(driver + " " + pciId);
        const std::string vram = Trim(ReadText(device + "/mem_info_vram_total"));
        if (!vram.empty() && vram.find_first_not_of("0123456789") == std::string::npos)
            gpu.memoryText = vram;
        if (!driver.empty())
            gpu.driverVersion = Trim(ReadText(root + "/sys/module/" + driver + "/version"));
        gpus.push_back(std::move(gpu));
    }
    return gpus;
}

std::vector<LogicalDiskRecord> ReadLogicalDisks(const std::string& root)
{
    std::vector<LogicalDiskRecord> disks;
    std::istringstream lines(ReadText(root + "/proc/self/mounts"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string source, target, type;
        if (!(fields >> source >> target >> type) || source.rfind("/dev/", 0) != 0)
            continue;
        LogicalDiskRecord disk;
        disk.driveLetter = UnescapeMountField(target);
        disk.fileSystem = type;
        struct statvfs space {};
        if (::statvfs((root + disk.driveLetter).c_str(), &space) == 0) {
            disk.freeSpace = std::to_string(static_cast<uint64_t>(space.f_bavail) * space.f_frsize);
            disk.maxSpace = std::to_string(static_cast<uint64_t>(space.f_blocks) * space.f_frsize);
        }
        // The model of the whole disk: a partition's parent in /sys/class/block.
        std::string device = source.substr(5);
        const std::string blockPath = root + "/sys/class/block/" + device;
        if (::access((blockPath + "/partition").c_str(), F_OK) == 0) {
            char resolved[PATH_MAX];
            if (::realpath(blockPath.c_str(), resolved) != nullptr) {
                std::string parent = resolved;
                parent = parent.substr(0, parent.rfind('/'));
                device = parent.substr(parent.rfind('/') + 1);
            }
        }
        disk.model = Trim(ReadText(root + "/sys/block/" + device + "/device/model"));
        disk.hardDriveIndex = static_cast<uint32_t>(disks.size());
        disks.push_back(std::move(disk));
    }
    return disks;
}

void ReadDefaultRouteAdapter(const std::string& root, HardwareSnapshot& snapshot)
{
    std::istringstream lines(ReadText(root + "/proc/net/route"));
    std::string line;
    std::getline(lines, line);  // the heading
    std::string best;
    unsigned long bestMetric = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric))
            continue;
        if (destination != "00000000")
            continue;
        const unsigned long value = std::strtoul(metric.c_str(), nullptr, 10);
        if (best.empty() || value < bestMetric) {
            best = name;
            bestMetric = value;
        }
    }
    if (best.empty())
        return;
    const std::string interface = root + "/sys/class/net/" + best;
    const std::string typeText = Trim(ReadText(interface + "/type"));
    const bool wireless = ::access((interface + "/wireless").c_str(), F_OK) == 0 ||
                          ::access((interface + "/phy80211").c_str(), F_OK) == 0;
    snapshot.networkAdapterDescription = best;
    snapshot.networkAdapterType =
        typeText.empty() && !wireless
            ? "UNKNOWN"
            : NetworkAdapterTypeName(NetworkAdapterTypeFromLinux(
                  static_cast<uint32_t>(std::strtoul(typeText.c_str(), nullptr, 10)), wireless));
}

}  // namespace Vesk::HardwareSources
