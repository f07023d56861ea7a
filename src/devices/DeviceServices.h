#pragma once
// How the application start-up wires the devices subsystem in.
//
// Order at start-up: set midiVirtualPortSettings(), create the device
// manager and call enumerateDevices, run ReWireManager::init, then
// installDeviceFactories (before the factory registry is built), and
// attachDeviceIdle with the application-level idle generator. At shutdown,
// detachDeviceIdle before that generator goes.
#include "core/Clock.h"

namespace taviro {

// Fills the registry's MIDI device, ReWire device (only when withReWire,
// that is outside plug-in mode) and host I/O device slots, and offers the
// HID-to-MIDI module class to the built-in factory. GUI thread.
void installDeviceFactories(bool withReWire);

// The main thread's share of the device work on every application idle
// tick: the MIDI notifications the back end queued. GUI thread.
void attachDeviceIdle(GuiIdleGenerator* generator);
void detachDeviceIdle();

}  // namespace taviro
