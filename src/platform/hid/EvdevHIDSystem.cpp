// Evdev devices as HID devices. Each readable /dev/input/event* node is one
// device; its absolute axes (generic desktop usages X, Y, Z, Rx, Ry, Rz,
// slider, dial, wheel, or the event code beyond them), relative axes and
// keys/buttons are its elements, with the event type and code packed into
// the cookie. Values are read without blocking when polled.
#include "platform/hid/HIDSystem.h"

#include "base/Log.h"
#include "base/SystemLibrary.h"

#include <libevdev/libevdev.h>


#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace taviro {
namespace {

// libevdev is opened when devices are first listed or named, not at plug-in
// load. The calls below go through these pointers, which hide the library's
// own declarations inside this namespace.
#define MODLET_EVDEV_FUNCTIONS(X)     \
    X(libevdev_new_from_fd)           \
    X(libevdev_free)                  \
    X(libevdev_get_name)              \
    X(libevdev_has_event_code)        \
    X(libevdev_get_abs_minimum)       \
    X(libevdev_get_abs_maximum)       \
    X(libevdev_next_event)            \
    X(libevdev_event_code_get_name)

// Each pointer takes the type of the global function, which the leading :: names, and then carries
// the same name in this namespace. Unqualified calls below therefore reach the pointer, which is
// null until loadEvdevLibrary() has bound it.
#define MODLET_EVDEV_POINTER(f) decltype(&::f) f = nullptr;
MODLET_EVDEV_FUNCTIONS(MODLET_EVDEV_POINTER)
#undef MODLET_EVDEV_POINTER

}  // namespace

// Must have returned true before any of the pointers is called. The library is tried once per
// process, and a failure is remembered as well.
bool loadEvdevLibrary()
{
    static const bool loaded = [] {
        SystemLibrary lib("HID", "no HID devices");
        if (!lib.open("libevdev.so.2"))
            return false;
        bool bound = true;
// After the first name that cannot be bound, the && skips the rest and finish() is told of the
// failure.
#define MODLET_EVDEV_BIND(f) bound = bound && lib.bind(#f, f);
        MODLET_EVDEV_FUNCTIONS(MODLET_EVDEV_BIND)
#undef MODLET_EVDEV_BIND
        return lib.finish(bound);
    }();
    return loaded;
}

namespace {

constexpr uint32_t genericDesktop = 1;
constexpr uint32_t buttonPage = 9;
constexpr uint32_t keyboardPage = 7;

// Type in the upper half, code in the lower: ABS_Y (type 3, code 1) becomes 0x30001. Elements and
// value reports both build their cookies here, which is how a report is matched to its element.
uint32_t cookieOf(unsigned type, unsigned code) { return (type << 16) | code; }

uint32_t absUsage(unsigned code)
{
    switch (code) {
    case ABS_X: return 0x30;
    case ABS_Y: return 0x31;
    case ABS_Z: return 0x32;
    case ABS_RX: return 0x33;
    case ABS_RY: return 0x34;
    case ABS_RZ: return 0x35;
    case ABS_THROTTLE: return 0x36;
    case ABS_RUDDER: return 0x37;
    case ABS_WHEEL: return 0x38;
    case ABS_HAT0X: return 0x39;
    // Keeps the code recoverable: usageName() subtracts 0x100 again. ABS_MAX is 0x3f, so these
    // values stay below the 0x200 where the relative ones begin.
    default: return 0x100 + code;
    }
}

// Shares usages with absUsage(), X being 0x30 in both. The cookie, which contains the event type,
// tells such elements apart.
uint32_t relUsage(unsigned code)
{
    switch (code) {
    case REL_X: return 0x30;
    case REL_Y: return 0x31;
    case REL_Z: return 0x32;
    case REL_DIAL: return 0x37;
    case REL_WHEEL: return 0x38;
    default: return 0x200 + code;
    }
}

// Owns both the descriptor and the libevdev object on it. It exists only after the library was
// loaded, so its methods call the pointers without checking.
class EvdevDevice : public HIDSystemDevice {
public:
    EvdevDevice(int fd, libevdev* dev) : fd_(fd), dev_(dev) {}
    ~EvdevDevice() override
    {
        // libevdev does not close the descriptor it was given, so the destructor does that itself,
        // after the object that uses it is gone.
        libevdev_free(dev_);
        ::close(fd_);
    }

    bool product(std::string& out) override
    {
        const char* name = libevdev_get_name(dev_);
        if (!name || !*name)
            return false;
        out = name;
        return true;
    }

    uint32_t primaryUsagePage() override { return primaryUsage() ? genericDesktop : 0; }

    // The first match wins, so the order matters: a game pad usually has ABS_X too and would count
    // as a joystick if that test came earlier. Asking for both A and Z keeps devices with just a
    // few keys from passing as keyboards.
    uint32_t primaryUsage() override
    {
        if (libevdev_has_event_code(dev_, EV_KEY, KEY_A) && libevdev_has_event_code(dev_, EV_KEY, KEY_Z))
            return 6;  // keyboard
        if (libevdev_has_event_code(dev_, EV_REL, REL_X) && libevdev_has_event_code(dev_, EV_KEY, BTN_LEFT))
            return 2;  // mouse
        if (libevdev_has_event_code(dev_, EV_KEY, BTN_GAMEPAD))
            return 5;  // game pad
        if (libevdev_has_event_code(dev_, EV_KEY, BTN_JOYSTICK) || libevdev_has_event_code(dev_, EV_ABS, ABS_X))
            return 4;  // joystick
        return 0;
    }

    std::vector<HIDElementDescription> elements() override
    {
        std::vector<HIDElementDescription> out;
        for (unsigned code = 0; code <= ABS_MAX; ++code) {
            if (!libevdev_has_event_code(dev_, EV_ABS, code))
                continue;
            HIDElementDescription e;
            e.cookie = cookieOf(EV_ABS, code);
            e.usagePage = genericDesktop;
            e.usage = absUsage(code);
            e.type = HIDElementType::axis;
            e.logicalMin = libevdev_get_abs_minimum(dev_, code);
            e.logicalMax = libevdev_get_abs_maximum(dev_, code);
            out.push_back(e);
        }
        for (unsigned code = 0; code <= REL_MAX; ++code) {
            if (!libevdev_has_event_code(dev_, EV_REL, code))
                continue;
            HIDElementDescription e;
            e.cookie = cookieOf(EV_REL, code);
            e.usagePage = genericDesktop;
            e.usage = relUsage(code);
            e.type = HIDElementType::misc;
            // Evdev states no range for relative axes, so this one is nominal. readValues() passes
            // movements on unclamped.
            e.logicalMin = -127;
            e.logicalMax = 127;
            e.isRelative = true;
            out.push_back(e);
        }
        for (unsigned code = 0; code <= KEY_MAX; ++code) {
            if (!libevdev_has_event_code(dev_, EV_KEY, code))
                continue;
            HIDElementDescription e;
            e.cookie = cookieOf(EV_KEY, code);
            // The usage on these two pages is the evdev code itself, not a HID usage number;
            // usageName() looks it up unchanged. BTN_LEFT (0x110) goes to the button page, KEY_A
            // (30) to the keyboard page.
            e.usagePage = code >= BTN_MISC ? buttonPage : keyboardPage;
            e.usage = code;
            e.type = HIDElementType::button;
            e.logicalMin = 0;
            e.logicalMax = 1;
            out.push_back(e);
        }
        return out;
    }

    bool open() override
    {
        opened_ = true;
        // What queued up before the start is not news.
        input_event ev;
        // The descriptor is non-blocking, so the loop ends with a negative result once the queue
        // is empty.
        while (libevdev_next_event(dev_, LIBEVDEV_READ_FLAG_NORMAL, &ev) >= 0) {
        }
        return true;
    }

    // Only stops readValues(). The descriptor stays open until destruction, and open() drops what
    // arrives in between.
    void close() override { opened_ = false; }

    // Fills at most capacity reports and returns how many. Events beyond that are left for the
    // next call.
    size_t readValues(HIDValueReport* out, size_t capacity) override
    {
        size_t n = 0;
        if (!opened_)
            return 0;
        input_event ev;
        unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
        while (n < capacity) {
            const int rc = libevdev_next_event(dev_, flags, &ev);
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // The kernel's queue overflowed and events were lost. In sync mode libevdev
                // delivers the differences between its last known state and the device's as
                // events, and these run through the filters below like normal ones. The
                // SYN_DROPPED that announces the loss is removed by the type filter.
                flags = LIBEVDEV_READ_FLAG_SYNC;
            } else if (rc == -EAGAIN && flags == LIBEVDEV_READ_FLAG_SYNC) {
                // The differences are used up, so normal reading resumes. This call filled in no
                // event, and without the continue the previous one would be reported twice.
                flags = LIBEVDEV_READ_FLAG_NORMAL;
                continue;
            } else if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
                // Usually -EAGAIN, an empty queue; other errors end the poll too, and the values
                // read so far are still returned.
                break;
            }
            // Only these three types have elements; the EV_SYN packet markers, for instance, have
            // none.
            if (ev.type != EV_ABS && ev.type != EV_REL && ev.type != EV_KEY)
                continue;
            if (ev.type == EV_KEY && ev.value == 2)
                continue;  // auto-repeat
            out[n].cookie = cookieOf(ev.type, ev.code);
            out[n].value = ev.value;
            ++n;
        }
        return n;
    }

private:
    int fd_;
    libevdev* dev_;
    bool opened_ = false;
};

class EvdevSystem : public HIDSystem {
public:
    explicit EvdevSystem(std::string folder) : folder_(std::move(folder)) {}

    bool buildDeviceList(uint32_t, uint32_t) override
    {
        devices_.clear();
        // Set before the early returns, so a list that came out empty still counts as built.
        built_ = true;
        DIR* dir = ::opendir(folder_.c_str());
        if (!dir)
            return true;  // no input devices at all: an empty list
        if (!loadEvdevLibrary()) {
            ::closedir(dir);
            return true;  // logged; an empty list
        }
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.rfind("event", 0) == 0)
                names.push_back(name);
        }
        ::closedir(dir);
        // Shorter names first, which gives numeric order: event2 comes before event10, where plain
        // text order would reverse them. Device indexes follow this order.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const std::string& name : names) {
            const std::string path = folder_ + "/" + name;
            // Nodes the user may not read fail here and are skipped. Without O_NONBLOCK, draining
            // or polling an empty queue would wait for input.
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            libevdev* dev = nullptr;
            if (libevdev_new_from_fd(fd, &dev) < 0) {
                ::close(fd);
                continue;
            }
            devices_.push_back(std::make_shared<EvdevDevice>(fd, dev));
        }
        return true;
    }

    bool haveDeviceList() override { return built_; }
    uint32_t countDevices() override { return static_cast<uint32_t>(devices_.size()); }
    // Shared ownership lets a caller keep using a device after the list is released or rebuilt.
    std::shared_ptr<HIDSystemDevice> device(uint32_t index) override
    {
        return index < devices_.size() ? devices_[index] : nullptr;
    }
    void releaseDeviceList() override
    {
        devices_.clear();
        built_ = false;
    }

    std::string usageName(uint32_t page, uint32_t usage) override
    {
        // The library's names are used only where it could be loaded.
        const bool names = loadEvdevLibrary();
        if (page == genericDesktop) {
            switch (usage) {
            case 2: return "Mouse";
            case 4: return "Joystick";
            case 5: return "Game Pad";
            case 6: return "Keyboard";
            case 0x30: return "X-Axis";
            case 0x31: return "Y-Axis";
            case 0x32: return "Z-Axis";
            case 0x33: return "X-Rotation";
            case 0x34: return "Y-Rotation";
            case 0x35: return "Z-Rotation";
            case 0x36: return "Slider";
            case 0x37: return "Dial";
            case 0x38: return "Wheel";
            case 0x39: return "Hatswitch";
            default:
                break;
            }
            if (!names)
                return {};
            // Tested before 0x100, as these values pass that test too. Usage 0x206 gives code 6,
            // REL_HWHEEL.
            if (usage >= 0x200) {
                const char* n = libevdev_event_code_get_name(EV_REL, usage - 0x200);
                return n ? n : std::string();
            }
            if (usage >= 0x100) {
                const char* n = libevdev_event_code_get_name(EV_ABS, usage - 0x100);
                return n ? n : std::string();
            }
            return {};
        }
        if ((page == buttonPage || page == keyboardPage) && names) {
            const char* n = libevdev_event_code_get_name(EV_KEY, usage);
            return n ? n : std::string();
        }
        return {};
    }

private:
    std::string folder_;
    bool built_ = false;
    std::vector<std::shared_ptr<EvdevDevice>> devices_;
};

std::mutex& systemMutex()
{
    static std::mutex m;
    return m;
}

// To be called with systemMutex() held.
std::unique_ptr<HIDSystem>& systemSlot()
{
    static std::unique_ptr<HIDSystem> s;
    return s;
}

}  // namespace

std::unique_ptr<HIDSystem> makeEvdevHIDSystem(const std::string& folder)
{
    return std::make_unique<EvdevSystem>(folder);
}

// Makes the evdev system at the first call, or at the first one after setHIDSystem() was given
// null. The slot keeps ownership, and the lock covers the slot alone, not the use of the returned
// system.
HIDSystem* hidSystem()
{
    std::lock_guard<std::mutex> lock(systemMutex());
    if (!systemSlot())
        systemSlot() = makeEvdevHIDSystem();
    return systemSlot().get();
}

// Destroys the system held before, so pointers from earlier hidSystem() calls must no longer be
// used.
void setHIDSystem(std::unique_ptr<HIDSystem> system)
{
    std::lock_guard<std::mutex> lock(systemMutex());
    systemSlot() = std::move(system);
}

}  // namespace taviro
