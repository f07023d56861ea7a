#pragma once
// The device modules and the transport as the layout reader, the layout
// writer and the edit commands see them: device modules created by the
// saved device name, the MIDI device types, MIDI feedback between device
// modules, the saved ports of ReWire devices, the host device module and
// whether an instance plays. GUI thread.
namespace taviro {

class DeviceAccess;

DeviceAccess& deviceLayoutAccess();
// Installs the view for the layout services unless another one is there;
// uninstalling removes only this one.
void installDeviceLayoutAccess();
void uninstallDeviceLayoutAccess();

}  // namespace taviro
