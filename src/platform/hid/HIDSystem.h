#pragma once
// The HID services the HID device manager is written against, in the shape
// of the kit it was designed on: build, count and release the list of the
// machine's devices; read a device's product, primary usage and input
// elements; open and close it; usage names. Element values are collected by
// polling (readValues) on the thread that opened the device.
//
// The Linux implementation reads evdev devices under /dev/input through
// libevdev: absolute axes, relative axes and keys or buttons are the
// elements; a key's auto-repeat is not a new value. No readable device is a
// normal, empty list. Tests install an in-memory system of their own.
//
// Main thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace taviro {

namespace HIDElementType {
enum : int32_t { misc = 1, button = 2, axis = 3, scanCodes = 4, output = 129, feature = 257, collection = 513 };
}

struct HIDElementDescription {
    uint32_t cookie = 0;
    uint32_t usagePage = 0;
    uint32_t usage = 0;
    int32_t type = 0;
    int64_t logicalMin = 0;
    int64_t logicalMax = 0;
    bool isRelative = false;
};

struct HIDValueReport {
    uint32_t cookie = 0;
    int64_t value = 0;
};

class HIDSystemDevice {
public:
    virtual ~HIDSystemDevice() = default;
    // False when the device has no product string.
    virtual bool product(std::string& out) = 0;
    virtual uint32_t primaryUsagePage() = 0;
    virtual uint32_t primaryUsage() = 0;
    // The device's elements in the kit's order.
    virtual std::vector<HIDElementDescription> elements() = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    // Up to capacity values that arrived since the last call, oldest first.
    virtual size_t readValues(HIDValueReport* out, size_t capacity) = 0;
};

class HIDSystem {
public:
    virtual ~HIDSystem() = default;
    // Usage page 0 and usage 0: every device.
    virtual bool buildDeviceList(uint32_t usagePage, uint32_t usage) = 0;
    virtual bool haveDeviceList() = 0;
    virtual uint32_t countDevices() = 0;
    // Null past the end; shared, so that a device outlives a released list
    // for as long as a wrapper holds it.
    virtual std::shared_ptr<HIDSystemDevice> device(uint32_t index) = 0;
    virtual void releaseDeviceList() = 0;
    // The name of a usage; empty when the kit has none.
    virtual std::string usageName(uint32_t usagePage, uint32_t usage) = 0;
};

// The process-wide system (evdev unless one was installed).
HIDSystem* hidSystem();
// Installs a system (tests); null restores evdev.
void setHIDSystem(std::unique_ptr<HIDSystem> system);

// The evdev system over the event devices of a folder ("/dev/input").
std::unique_ptr<HIDSystem> makeEvdevHIDSystem(const std::string& folder = "/dev/input");
// Opens libevdev (once) and binds every function the evdev system calls;
// false, logged, when it cannot be used (the device list is then empty).
bool loadEvdevLibrary();

}  // namespace taviro
