#pragma once
// Headless stand-ins for what the serializers and commands use of other
// subsystems (devices, OSC client, media pool, dialogs, DSP adapters), a
// few module types with the parameter kinds documents carry, and helpers
// that run xmllint on written documents.
#include "core/DSPInfo.h"
#include "core/ModletGroup.h"
#include "persistence/LayoutServices.h"
#include "support/TestContext.h"
#include "support/TestModules.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace taviro::test {

// A test context that switches offline like an instance and reports a
// canvas scale factor.
class LayoutContext : public TestContext {
public:
    void setOffline(bool on) override { offline = on; }
    double getCanvasScaleFactor() const override { return canvasScale; }
    bool hasMainWindow() const override { return mainWindow; }
    double canvasScale = -1.0;
    bool mainWindow = false;
};

// Parameters of every type: 0 number 0..100, 1 text holding a file name
// (read with "load"), 2 bool, 3 int -10..10, 4 plain text.
class SettingsModule : public Modlet {
public:
    SettingsModule();
    void process() override {}
    void start() override { ++starts; }
    int starts = 0;
};

// A module whose initialisation fails.
class FailingModule : public Modlet {
public:
    FailingModule();
    bool init(ModletContext* context, DSPInfo* info) override
    {
        Modlet::init(context, info);
        return false;
    }
    void process() override {}
};

// A module that cannot run while the instance renders offline.
class OnlineOnlyModule : public Modlet {
public:
    OnlineOnlyModule();
    void process() override {}
};

// A module that acts as a sync source (flag 1).
class FakeClock : public Modlet, public SyncSource {
public:
    FakeClock();
    void process() override {}
    std::string getSyncSourceName() const override { return uniqueName(); }
};

// A module window that is shown once opened.
class FakeWindow : public ModuleWindow {
public:
    explicit FakeWindow(const WindowGeometry& g) : geometry(g) {}
    bool show(bool visible) override
    {
        shown = visible;
        return true;
    }
    bool isVisible() const override { return shown; }
    void queueParameterUpdate(int) override {}
    void setTitle(const std::string& t) override { title = t; }
    void refreshPresets() override {}
    bool handleUICommand(const std::string&, const std::string&) override { return false; }
    WindowGeometry getGeometry() const override { return geometry; }
    void* getParentWindow() const override { return nullptr; }
    void onGuiIdle(double) override {}
    bool shown = false;
    WindowGeometry geometry;
    std::string title;
};

class FakeWindowFactory : public ModuleWindowFactory {
public:
    ModuleWindow* createContainer(Modlet*, const WindowGeometry* g, void*) override
    {
        ++created;
        return new FakeWindow(g ? *g : WindowGeometry());
    }
    void openMonitor(Modlet*) override {}
    int created = 0;
};

// A MIDI device module: one MIDI input and output; direction 0 or 1.
class FakeMIDIDevice : public Modlet {
public:
    explicit FakeMIDIDevice(int direction = 0);
    void process() override {}
    int direction;
    std::vector<Modlet*> destinations;
    std::vector<Modlet*> sources;
};

// The host device: two audio and one MIDI port each way.
class FakeHostDevice : public Modlet {
public:
    explicit FakeHostDevice(uint32_t audio = 2);
    void process() override {}
};

// A DSP adapter that keeps its group and settings; its ports mirror the
// group's audio and MIDI ports.
class FakeDSPAdapter : public Modlet, public DSPAdapterInterface {
public:
    FakeDSPAdapter(ModletContext* context, ModletGroup* group, const DSPInfo& settings, bool resampling,
                   double multiplier);
    ~FakeDSPAdapter() override;
    void process() override {}
    // The group's modules are prepared and finished with the adapter.
    void saveCustomData() override
    {
        Modlet::saveCustomData();
        if (group_)
            group_->saveCustomData();
    }
    void loadCustomData() override
    {
        Modlet::loadCustomData();
        if (group_)
            group_->loadCustomData();
    }
    ModletGroup* getGroup() override { return group_; }
    ModletGroup* releaseGroup() override;
    DSPInfo* getAdapterDSPInfo() override { return info_.get(); }
    double getSampleRateMultiplier() const override { return multiplier_; }
    bool hasSampleRateMultiplier() const override { return resampling_; }
    bool isResampling() const override { return resampling_; }
    void setSampleRateMultiplier(double m) override { multiplier_ = m; }
    // The group's flags, as the real adapter answers for the group it wraps
    // (a group of sync followers is offered Sync to).
    bool hasFlags(uint32_t mask) override { return group_ ? group_->hasFlags(mask) : Modlet::hasFlags(mask); }

private:
    ModletGroup* group_;
    std::unique_ptr<DSPInfo> info_;
    bool resampling_;
    double multiplier_;
};

class FakeAdapterMaker : public DSPAdapterMaker {
public:
    Modlet* createDSPAdapter(ModletContext* context, ModletGroup* group, const DSPInfo& settings, bool resampling,
                             double multiplier) override
    {
        return new FakeDSPAdapter(context, group, settings, resampling, multiplier);
    }
};

class FakeDevices : public DeviceAccess {
public:
    Modlet* newInstanceByDeviceName(ModletContext*, const std::string& deviceName, const std::string& typeId,
                                    const std::string& uniqueName) override;
    Modlet* newInstanceByDeviceNames(ModletContext* c, const std::string& d, const std::string& t,
                                     const std::string& u, uint32_t) override
    {
        return newInstanceByDeviceName(c, d, t, u);
    }
    bool findMIDIDevice(const std::string& typeId, int& direction) override;
    bool isMIDIDevice(Modlet* m) override { return dynamic_cast<FakeMIDIDevice*>(m) != nullptr; }
    int midiDeviceKind(Modlet* m) override { return dynamic_cast<FakeMIDIDevice*>(m)->direction; }
    int midiDeviceDirection(Modlet* m) override { return dynamic_cast<FakeMIDIDevice*>(m)->direction; }
    std::vector<Modlet*> feedbackDestinations(Modlet* m) override { return dynamic_cast<FakeMIDIDevice*>(m)->destinations; }
    std::vector<Modlet*> feedbackSources(Modlet* m) override { return dynamic_cast<FakeMIDIDevice*>(m)->sources; }
    void addFeedbackSource(Modlet* source, Modlet* destination) override;
    void addToFeedbackSources(Modlet* destination, Modlet* source) override;
    void removeFeedbackSource(Modlet* source, Modlet* destination) override;
    bool isReWireDevice(Modlet*) override { return false; }
    void setReWirePorts(Modlet*, uint32_t, uint32_t, uint32_t) override {}
    bool isHostDevice(Modlet* m) override { return dynamic_cast<FakeHostDevice*>(m) != nullptr; }
    bool isPlaying(ModletContext*) override { return playing; }

    // Device display name -> type identifier present now.
    std::map<std::string, std::string> present;
    bool playing = false;
};

class FakeOSC : public OSCClientAccess {
public:
    struct Server {
        std::string name, address;
        unsigned port = 0;
        std::vector<std::string> exports;
    };
    std::vector<int> getServerIds() override;
    std::vector<std::string> getExports(int id) override { return servers.at(id).exports; }
    bool getServer(int id, std::string& name, std::string& address, unsigned& port) override;
    int addServer(const std::string& name, const std::string& address, unsigned port) override;
    void addExport(const std::string& module, int id) override { servers.at(id).exports.push_back(module); }
    void removeExport(const std::string& module, int id) override
    {
        auto& e = servers.at(id).exports;
        e.erase(std::remove(e.begin(), e.end(), module), e.end());
    }
    std::map<int, Server> servers;
};

class FakeMediaPool : public MediaPoolAccess {
public:
    void getAllFiles(std::vector<std::string>& out) override { out.insert(out.end(), files.begin(), files.end()); }
    int load(const std::string& path) override;
    std::vector<std::string> files;
    std::set<std::string> existing;  // paths that load
    std::vector<std::string> attempts;
};

class RecordingDialogs : public UserDialogs {
public:
    void showMessage(const std::string& text, int kind) override { messages.push_back({text, kind}); }
    bool askYesNo(const std::string& question, const std::string&) override
    {
        questions.push_back(question);
        return answerYes;
    }
    bool chooseFile(const std::string& message, const std::string&, const std::string&, std::string& chosen) override;
    void setStatusText(ModletContext*, const std::string& text) override { status = text; }

    std::vector<std::pair<std::string, int>> messages;
    std::vector<std::string> questions;
    std::vector<std::string> fileRequests;
    std::vector<std::string> fileAnswers;  // consumed front to back; empty: cancel
    bool answerYes = false;
    std::string status;
};

// Installs every fake for the lifetime of the object and removes them
// afterwards; also registers the test module types.
class FakeServices {
public:
    FakeServices();
    ~FakeServices();
    FakeDevices devices;
    FakeOSC osc;
    FakeMediaPool media;
    RecordingDialogs dialogs;
    FakeAdapterMaker adapters;
    FakeWindowFactory windows;
};

// Registers the module types of this file under "com.taviro.ptest.<Name>"
// (SettingsModule, Clock, MidiInput_1, MidiOutput_1, HostDevice, Failing,
// OnlineOnly) and the core
// test modules.
void registerPersistenceTestModules();

// Runs xmllint --noout on the document; the tool's exit status.
int xmllint(const std::string& document);
// Runs xmllint --xpath on the document and returns what it printed.
std::string xmllintXPath(const std::string& document, const std::string& xpath);

// The golden file's bytes; with MODLET_REGENERATE_GOLDEN set, writes the
// given bytes there first.
std::string golden(const std::string& name, const std::string& actual);
// A file path in a fresh temporary folder (removed by the process's end).
std::string temporaryPath(const std::string& name);
std::string readAll(const std::string& path);

}  // namespace taviro::test
