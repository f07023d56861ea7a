#pragma once
// The factory of ReWire device modules: one type per listed device the
// ReWire manager found, under "ReWire Devices", the type identifier being
// the device name. A module takes its ports and auto launch from the
// device's configuration keys ("ReWireDevices.<name>.AudioChannels",
// ".MIDIChannels", ".AutoLaunch"); a device held by a module cannot be
// created twice, and a new module takes over the handle a deleted one left
// open. The registry makes this factory only outside plug-in mode.
// GUI thread.
#include "factory/Factory.h"

#include <map>

namespace taviro {

class ReWireDeviceFactory : public ModletFactory {
public:
    ReWireDeviceFactory();
    ~ReWireDeviceFactory() override = default;

    void getList(std::vector<ModletTypeInfo>& out) override;
    // Null when no entry has the identifier or the device is held.
    Modlet* create(ModletContext* context, const std::string& typeId) override;
    void clear() override { entries_.clear(); }
    FactoryKind getKind() const override { return FactoryKind::rewireDevices; }

private:
    std::map<ModletTypeInfo, uint32_t, RegistryOrder> entries_;
};

}  // namespace taviro
