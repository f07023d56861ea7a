#pragma once
// Services the core calls on but does not implement: the OSC client and
// address space, parameter pool windows, preset files, selection documents
// for polyphonic voices, module windows and the device manager's
// placeholder lists. The subsystems that implement them install themselves
// here when they start; until then the core runs without them.
#include "core/Clock.h"
#include "core/ModletTypes.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace taviro {

class Parameter;
class ParameterSource;
class Modlet;
class ModletGroup;
class ModletContext;

struct OSCArgument {
    enum Type : int32_t { integer = 0, floating = 1, string = 2 };
    int32_t type = integer;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    std::string stringValue;

    static OSCArgument fromInt(int32_t v)
    {
        OSCArgument a;
        a.intValue = v;
        return a;
    }
    static OSCArgument fromFloat(float v)
    {
        OSCArgument a;
        a.type = floating;
        a.floatValue = v;
        return a;
    }
    static OSCArgument fromString(std::string v)
    {
        OSCArgument a;
        a.type = string;
        a.stringValue = std::move(v);
        return a;
    }
};

// A receiver of OSC messages (modules). handleOSCMessage runs on the OSC
// server's thread.
class OSCCallback {
public:
    virtual ~OSCCallback() = default;
    virtual void getOSCMethodNames(std::vector<std::string>&) {}
    virtual bool getOSCMethodHelp(const std::string&, std::string&) { return false; }
    virtual void handleOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments) = 0;
    // A message without type tags, its arguments as the value heuristics
    // read them: a receiver with a rule of its own for such guesses (an
    // extractor's values) takes it here; the others as any message.
    virtual void handleUntypedOSCMessage(const std::string& address, const std::vector<OSCArgument>& arguments)
    {
        handleOSCMessage(address, arguments);
    }
    // OSC extractor modules unregister their address listener here.
    virtual void detachOSCListener() {}
    // The OSC server registered this receiver's methods again (after it was
    // switched on); receivers with listener addresses register them here.
    // GUI thread.
    virtual void addressSpaceRebuilt() {}
};

// The OSC client as change propagation uses it. Any thread, including the
// audio thread: implementations never wait and never allocate.
class OSCParameterClient {
public:
    virtual ~OSCParameterClient() = default;
    virtual void parameterChanged(Parameter* parameter) = 0;
};

// The OSC server's address space as the parameter pool uses it. GUI thread.
class OSCAddressSpace {
public:
    virtual ~OSCAddressSpace() = default;
    virtual void addParameter(Parameter* parameter) = 0;
    virtual void removeParameter(Parameter* parameter) = 0;
    virtual void addCommand(const std::string& moduleName, const std::string& command, OSCCallback* callback) = 0;
    virtual void removeCommand(const std::string& moduleName, const std::string& command) = 0;
    virtual void removeModule(ParameterSource* source) = 0;
};

// A parameter pool window. GUI thread.
class ParameterPoolWindow {
public:
    virtual ~ParameterPoolWindow() = default;
    // flag 0 while a whole source is registered, 1 for a single parameter.
    virtual void addParameter(Parameter* parameter, int flag) = 0;
    virtual void addLink(Parameter* source, Parameter* target) = 0;
    virtual void removeLink(Parameter* source, Parameter* target)
    {
        (void)source;
        (void)target;
    }
    virtual void removeParameter(Parameter* parameter, int flag) = 0;
    virtual void removeSource(ParameterSource* source) = 0;
};

// Preset files of modules. GUI thread.
class PresetFileService {
public:
    virtual ~PresetFileService() = default;
    virtual bool savePresetsToFile(Modlet* module, const std::string& path) = 0;
    // Replaces the module's presets with the file's; false when the file is
    // refused, which says why once and leaves the presets as they were.
    virtual bool loadPresetsFromFile(Modlet* module, const std::string& path) = 0;
    // Whether the module's presets as they are would be saved whole; false,
    // with the reason in why, when their document passes the limit a
    // preset document may hold.
    virtual bool presetsSavable(Modlet* module, std::string& why)
    {
        (void)module;
        (void)why;
        return true;
    }
};

// Selection documents: the polyphonic container copies its group through
// them. GUI thread.
class SelectionCodec {
public:
    virtual ~SelectionCodec() = default;
    virtual bool saveSelection(ModletGroup* group, std::ostream& out, bool includeParameterLinks) = 0;
    // Builds the modules of the text inside target; taken names get fresh ones.
    virtual bool loadSelection(const std::string& text, ModletGroup* target, ModletContext* context) = 0;
};

// A module window (the frame that holds a module's panel). GUI thread,
// except queueParameterUpdate, which any thread may call (it try-locks).
class ModuleWindow : public GuiIdleListener {
public:
    virtual ~ModuleWindow() = default;
    virtual bool show(bool visible) = 0;
    virtual bool isVisible() const = 0;
    // Any thread, including the audio thread: implementations never wait
    // and never allocate (a busy queue drops the id).
    virtual void queueParameterUpdate(int id) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void refreshPresets() = 0;
    virtual bool handleUICommand(const std::string& command, const std::string& argument) = 0;
    virtual WindowGeometry getGeometry() const = 0;
    virtual void* getParentWindow() const = 0;
};

class ModuleWindowFactory {
public:
    virtual ~ModuleWindowFactory() = default;
    virtual ModuleWindow* createContainer(Modlet* module, const WindowGeometry* geometry, void* parent) = 0;
    // The port monitor; sets module metering while it exists.
    virtual void openMonitor(Modlet* module) = 0;
};

// The device manager's lists of placeholder modules waiting for an absent
// MIDI device. GUI thread.
class AbsentDeviceRegistry {
public:
    virtual ~AbsentDeviceRegistry() = default;
    virtual void addAbsentInput(const std::string& uniqueName, const std::string& typeId) = 0;
    virtual void addAbsentOutput(const std::string& uniqueName, const std::string& typeId) = 0;
    virtual void removeAbsentInput(const std::string& uniqueName) = 0;
    virtual void removeAbsentOutput(const std::string& uniqueName) = 0;
};

namespace services {

void setOSCClient(OSCParameterClient* client);
OSCParameterClient* oscClient();
void setOSCAddressSpace(OSCAddressSpace* server);
OSCAddressSpace* oscAddressSpace();
void setPresetFiles(PresetFileService* service);
PresetFileService* presetFiles();
void setSelectionCodec(SelectionCodec* codec);
SelectionCodec* selectionCodec();
void setModuleWindowFactory(ModuleWindowFactory* factory);
ModuleWindowFactory* moduleWindowFactory();
// Starts the window toolkit the first time a window is needed and installs
// the module window factory; false when windows cannot be shown here (no
// display, the window library missing). Installed by the
// application; GUI thread.
using WindowStarter = bool (*)();
void setWindowStarter(WindowStarter starter);
// The installed factory, starting the toolkit first when there is none.
ModuleWindowFactory* startedModuleWindowFactory();
void setAbsentDeviceRegistry(AbsentDeviceRegistry* registry);
AbsentDeviceRegistry* absentDeviceRegistry();
// The message box the user sees (kind 0 error, 1 information). Until the
// application installs one, errors are only logged. GUI thread.
using MessagePresenter = void (*)(const std::string& text, int kind);
void setMessagePresenter(MessagePresenter presenter);
void showMessage(const std::string& text, int kind);

}  // namespace services

}  // namespace taviro
