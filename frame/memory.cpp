#include "memory.h"

#include "call.h"

#include <cuda_runtime.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace frame {
namespace {

const std::size_t unknown = SIZE_MAX;

std::size_t least(std::size_t a, std::size_t b)
{
    return a < b ? a : b;
}

#if defined(__linux__)
// The number after key (a line "key value"), times scale; unknown where there is none.
std::size_t field_of(const std::string& path, const std::string& key, std::size_t scale)
{
    std::ifstream file(path.c_str());
    std::string name;
    unsigned long long value = 0;
    while (file >> name >> value) {
        if (name == key) return saturated_product(static_cast<std::size_t>(value), scale);
        file.ignore(4096, '\n');
    }
    return unknown;
}

// A file's first number; unknown where it holds none ("max", say, or nothing).
std::size_t number_in(const std::string& path)
{
    std::ifstream file(path.c_str());
    unsigned long long value = 0;
    if (file >> value) return static_cast<std::size_t>(value);
    return unknown;
}

// What a control group's limit leaves, its reclaimable page cache counted as free, taken over
// the group at path below root and every group above it, each of which may have a lower limit.
std::size_t control_group_room(const std::string& root, std::string path, const char* limit_file,
                               const char* usage_file, const char* inactive_key)
{
    std::size_t room = unknown;
    for (;;) {
        const std::string folder = root + path + "/";
        const std::size_t limit = number_in(folder + limit_file);
        const std::size_t usage = number_in(folder + usage_file);
        if (limit != unknown && usage != unknown) {
            std::size_t inactive = field_of(folder + "memory.stat", inactive_key, 1);
            if (inactive == unknown || inactive > usage) inactive = 0;
            const std::size_t used = usage - inactive;
            room = least(room, limit > used ? limit - used : 0);
        }
        if (path.empty()) return room;
        const std::size_t slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    }
}

// The groups of /proc/self/cgroup: "0::path" for the unified hierarchy, "id:memory:path" (the
// memory controller among others) for the older one.
std::size_t control_groups_room()
{
    std::ifstream groups("/proc/self/cgroup");
    std::size_t room = unknown;
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path == "/") path.clear();
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            room = least(room, control_group_room("/sys/fs/cgroup", path, "memory.max",
                                                  "memory.current", "inactive_file"));
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) {
            if (name != "memory") continue;
            room = least(room, control_group_room("/sys/fs/cgroup/memory", path,
                                                  "memory.limit_in_bytes", "memory.usage_in_bytes",
                                                  "total_inactive_file"));
        }
    }
    return room;
}

// What ulimit -v leaves of the address space: the limit less what is mapped now.
std::size_t address_space_room()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unknown;
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    if (!(statm >> pages)) return unknown;
    const std::size_t mapped = saturated_product(static_cast<std::size_t>(pages),
                                                 static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    const std::size_t cap = static_cast<std::size_t>(limit.rlim_cur);
    return cap > mapped ? cap - mapped : 0;
}
#endif

// The call does not come back from the refusal: the text lives in the frame, not on the heap.
void refuse(const char* what, std::size_t needed, std::size_t available)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "not enough %s for this call: it needs %.1f GB (%llu bytes), %.1f GB (%llu bytes) "
                  "are available.",
                  what, static_cast<double>(needed) / 1e9, static_cast<unsigned long long>(needed),
                  static_cast<double>(available) / 1e9, static_cast<unsigned long long>(available));
    raise_error(text, "gridflow:outOfMemory");
}

}  // namespace

std::size_t saturated_sum(std::size_t a, std::size_t b)
{
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

std::size_t saturated_product(std::size_t a, std::size_t b)
{
    return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}

std::size_t available_host_bytes()
{
#if defined(__linux__)
    std::size_t room = field_of("/proc/meminfo", "MemAvailable:", 1024);
    room = least(room, address_space_room());
    return least(room, control_groups_room());
#elif defined(_WIN32)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return unknown;
    return static_cast<std::size_t>(least(status.ullAvailPhys, status.ullAvailVirtual));
#elif defined(_SC_AVPHYS_PAGES)
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    if (pages < 0) return unknown;
    return saturated_product(static_cast<std::size_t>(pages), static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
#else
    return unknown;
#endif
}

void require_memory(std::size_t host_floats, std::size_t output_doubles, std::size_t device_floats)
{
    const std::size_t host = saturated_sum(saturated_product(host_floats, sizeof(float)),
                                           saturated_product(output_doubles, sizeof(double)));
    const std::size_t device = saturated_product(device_floats, sizeof(float));
#if defined(CPU_RUNTIME_STAND_IN)
    const std::size_t needed = saturated_sum(host, device);
    const std::size_t available = available_host_bytes();
    if (needed > available) refuse("memory", needed, available);
#else
    const std::size_t available = available_host_bytes();
    if (host > available) refuse("host memory", host, available);
    std::size_t device_free = 0;
    std::size_t device_total = 0;
    if (cudaMemGetInfo(&device_free, &device_total) == cudaSuccess) {
        if (device > device_free) refuse("GPU memory", device, device_free);
    } else {
        // No device to ask: the first allocation reports the runtime's own text.
        cudaGetLastError();
    }
#endif
}

}  // namespace frame
