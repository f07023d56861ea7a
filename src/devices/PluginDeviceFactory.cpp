#include "devices/PluginDeviceFactory.h"

#include "base/Log.h"
#include "base/Translate.h"
#include "devices/DeviceManager.h"

#include <atomic>
#include <cfloat>
#include <charconv>
#include <cstdio>
#include <mutex>

namespace taviro {

namespace {

std::mutex& hooksMutex()
{
    static std::mutex m;
    return m;
}

PluginDeviceHooks& hooks()
{
    static PluginDeviceHooks h;
    return h;
}

// Counts on across instances and deletions for the whole process.
std::atomic<uint32_t> created{0};

}  // namespace

void setPluginDeviceHooks(const PluginDeviceHooks& h)
{
    std::lock_guard<std::mutex> lock(hooksMutex());
    hooks() = h;
}

PluginDeviceHooks pluginDeviceHooks()
{
    std::lock_guard<std::mutex> lock(hooksMutex());
    return hooks();
}

uint32_t PluginDeviceFactory::createdCount() { return created.load(); }

PluginDeviceFactory::PluginDeviceFactory()
{
    DeviceManager* manager = DeviceManager::getInstance();
    if (!manager)
        return;
    int32_t perKind[3] = {0, 0, 0};
    for (int32_t i = 0; i < manager->getPluginDeviceCount(); ++i) {
        const PluginDeviceEntry* entry = manager->getPluginDeviceEntry(i);
        if (!entry || entry->kind < 0 || entry->kind > 2)
            continue;
        static const char* const formats[3] = {"SlaveInput_%d", "SlaveOutput_%d", "SlaveDuplex_%d"};
        char typeId[64];
        std::snprintf(typeId, sizeof typeId, formats[entry->kind], perKind[entry->kind]++);
        entries_.emplace(ModletTypeInfo(typeId, entry->name, "Plugin Device\t" + entry->name, "", 0),
                         static_cast<uint32_t>(i));
    }
}

void PluginDeviceFactory::getList(std::vector<ModletTypeInfo>& out)
{
    for (const auto& [info, index] : entries_)
        out.push_back(info);
}

Modlet* PluginDeviceFactory::create(ModletContext* context, const std::string& typeId)
{
    const ModletTypeInfo* found = nullptr;
    uint32_t index = 0;
    for (const auto& [info, i] : entries_) {
        if (info.typeId == typeId) {
            found = &info;
            index = i;
            break;
        }
    }
    if (!found)
        return nullptr;
    DeviceManager* manager = DeviceManager::getInstance();
    if (!manager || !manager->acquirePluginDevice(context, static_cast<int32_t>(index)))
        throw InstantiationException(tr("Only one slave/audio device on the patchbay at the same time"));
    const PluginDeviceEntry* entry = manager->getPluginDeviceEntry(static_cast<int32_t>(index));

    LOG_I << "PluginDeviceFactory new instance of device";
    const PluginDeviceHooks h = pluginDeviceHooks();
    PluginDeviceSpec spec;
    if (h.hostChannels && !h.hostChannels(context, spec.host))
        spec.host = HostChannelConfig();

    char name[128];
    std::snprintf(name, sizeof name, "%s_%u", found->displayName.c_str(), created.fetch_add(1));
    spec.deviceNumber = static_cast<int32_t>(index);
    spec.kind = entry ? entry->kind : 2;
    spec.typeId = typeId;
    spec.deviceName = name;
    spec.withLatencyAndTailInputs = typeId == "SlaveDuplex_1";
    spec.ports.sampleIn = static_cast<uint32_t>(std::max(0, spec.host.audioOutputs)) +
                          (spec.withLatencyAndTailInputs ? 2u : 0u);
    spec.ports.sampleOut = static_cast<uint32_t>(std::max(0, spec.host.audioInputs));
    spec.ports.midiOut = static_cast<uint32_t>(std::max(0, spec.host.midiInputs));
    spec.ports.midiIn = static_cast<uint32_t>(std::max(0, spec.host.midiOutputs));
    spec.flags = (ModletFlags::defaults & ~(0x08u | 0x10u | 0x20u)) | 0x01u;
    spec.guiType = spec.withLatencyAndTailInputs ? 2 : 0;
    spec.overloadRatio = manager->getOverloadRatio();

    PluginDeviceMade made;
    if (h.create)
        made = h.create(context, spec);
    if (!made.module) {
        LOG_E << "PluginDeviceFactory: the engine made no host device module for " << typeId;
        manager->releasePluginDevice(context, static_cast<int32_t>(index));
        return nullptr;
    }
    Modlet* module = made.module;
    LOG_I << "PluginDevice: " << typeId << " id:" << index << " master:" << 1 << " ins:" << spec.host.audioInputs
          << " outs:" << spec.host.audioOutputs << " allocated!";
    if (spec.withLatencyAndTailInputs)
        LOG_I << "add latency and tail inputs";
    module->setFlag(0xFFFFFFFFu, false);
    module->setFlag(spec.flags, true);

    // Only what the engine's module does not have already (the engine's
    // device makes all of them itself: building a thousand parameters to
    // throw them away doubled the cost of loading the device). The labels
    // are "Parameter %3d" / "Parameter %4d", padded by hand.
    std::string label = "Parameter ";
    const size_t prefix = label.size();
    for (int id = 0; id < 1024; ++id) {
        if (module->ParameterSource::getParameter(id))
            continue;  // addParameter would refuse it
        char digits[8];
        const auto end = std::to_chars(digits, digits + sizeof digits, id + 1).ptr;
        const size_t width = id < 512 ? 3 : 4;
        const size_t length = static_cast<size_t>(end - digits);
        label.resize(prefix);
        if (length < width)
            label.append(width - length, ' ');
        label.append(digits, end);
        auto* p = new Parameter(module, id, tr(label.c_str()), id < 512 ? 1 : 0, id < 512, 0.0, 0.0, 1.0, 0.01, "", 3,
                                ParameterCurve::linear);
        if (id >= 512)
            p->setSaveable(false);
        if (!module->addParameter(p))
            delete p;
    }
    const bool hasSettings = module->ParameterSource::getParameter(64000) &&
                             module->ParameterSource::getParameter(64001) &&
                             module->ParameterSource::getParameter(64002);
    if (!spec.withLatencyAndTailInputs && !hasSettings) {
        auto* latency = new Parameter(module, 64000, tr("User-specified latency"), 4, false, 0.0, 0.0, FLT_MAX, 0.01,
                                      "", 0, ParameterCurve::linear);
        auto* tail = new Parameter(module, 64001, tr("User-specified tail time"), 4, false, 0.0, 0.0, FLT_MAX, 0.01,
                                   "", 0, ParameterCurve::linear);
        auto* unit = new Parameter(module, 64002, tr("On: in samples / Off: in ms"), false, 2, true,
                                   ParameterCurve::linear);
        for (Parameter* p : {latency, tail, unit})
            if (!module->addParameter(p))
                delete p;
    }
    module->setContext(context);
    manager->setPluginDevice(context, made.control);
    return module;
}

}  // namespace taviro
