#pragma once
// The one host callback every hosted VST 2 plug-in receives, and the
// process-wide answers it gives while an effect carries no module (during
// the entry call and while the probe holds a plug-in).
#include "platform/vst2/Vst2.h"

#include <cstdint>
#include <string>

namespace taviro {
class ModletVST;
}

namespace taviro::vst2host {

// Any thread the plug-in calls from. A call on a thread that is not in a
// block (the windows' thread, one of the plug-in's own) is counted as in
// flight for the module it reaches.
intptr_t hostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

// The module an effect's callbacks reach, from when it can answer them.
// GUI thread (the module's opening).
void attachModule(vst2::AEffect* effect, ModletVST* module);
// The effect's callbacks reach no module from now on; returns once no
// callback into the module runs on another thread (a module closed from
// inside its own callback on this thread is not waited for). GUI thread,
// before the module goes; the module's blocks are kept out meanwhile.
void detachModule(vst2::AEffect* effect);

// What the callback answers to audioMasterCurrentId and
// audioMasterGetDirectory for an effect without a module. GUI thread (the
// loading step and the probe).
void setCurrentUniqueId(int64_t id);
int64_t currentUniqueId();
void setCurrentBundlePath(const std::string& path);
std::string currentBundlePath();

// Every call is traced to the log while on ("VST.debug" 1).
void setTrace(bool on);
bool traceOn();

// The vendor string given to plug-ins, and the one our own plug-in builds
// report (their IO changes are ignored).
constexpr const char* hostVendor = "Taviro";
constexpr const char* ownVendor = "Taviro";
constexpr const char* hostProduct = "Modlet";

// Names for the log: dispatcher opcodes 0..80 and host opcodes 0..50
// ("" beyond the tables).
const char* effectOpcodeName(int32_t opcode);
const char* hostOpcodeName(int32_t opcode);

// The leading decimal number of a text (the unique identifier part of a
// type key); 0 when it has none.
int64_t leadingNumber(const std::string& text);

}  // namespace taviro::vst2host
