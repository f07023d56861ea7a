#pragma once
// The application object: one per process while plug-in objects exist. Its
// start-up creates the user folders, opens the log file and the settings,
// binds the audio-file libraries, measures the machine and starts the
// process-wide services in a fixed order; its shutdown releases them in a
// fixed order. A later start-up in the same process (after every plug-in
// object went away) starts fresh services but does not measure the machine
// or build the shared tables again. GUI thread.
#include "core/Clock.h"
#include "devices/MIDIDriverSettings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace taviro {



// Process-wide settings start-up reads for the windows.
struct AppSettings {
    int noFloatingWindows = 0;  // 1 or 0
    int cableSteps = 30;
    float cableStepSize = 1.0f / 30.0f;
    std::string skinName = "default";
};
AppSettings& appSettings();

class ModletApp : public GuiIdleListener {
public:
    ModletApp();
    ~ModletApp() override;

    // Runs the start-up; false only when no audio-file library can be bound.
    virtual bool OnInit();
    // Runs the ordered shutdown: 0 after a full one, 1 when start-up had not
    // completed.
    virtual int OnExit();
    // Lets the window toolkit process its idle work and pending events.
    void onGuiIdle(double elapsedMs) override;

    bool isStarted() const { return started_; }
    const std::string& getLogPath() const { return logPath_; }
    const std::string& getResourcesFolder() const { return resourcesFolder_; }
    // The product folders of the user, local and network domains (empty
    // where a folder could not be made).
    const std::vector<std::string>& productFolders() const { return userFolders_; }
    bool isReWireMixerOff() const { return reWireMixerOff_; }
    bool hostedPluginWindowManualResize() const { return manualResize_; }
    // The frames of hosted plug-ins opened from then on follow it.
    void setHostedPluginWindowManualResize(bool on);
    const std::string& hostProcessName() const { return hostProcessName_; }
    // The plug-in build's name ("modletvsti"), set before OnInit: a build
    // that finds the host's log held by another build in the process writes
    // a log of its own named after it.
    void setBuildName(const std::string& name) { buildName_ = name; }

    // The application-level idle generator (15 per second) once the
    // engine's GUI timer exists; null before.
    void setIdleGenerator(GuiIdleGenerator* generator) { idleGenerator_ = generator; }

    // Test hook: the host process name used for the log and MIDI names
    // (default: the name of the running process).
    static void setHostProcessNameOverride(const std::string* name);

private:
    std::string resourcesFolder_;
    std::vector<std::string> userFolders_;
    bool reWireMixerOff_ = true;
    std::string logPath_;
    bool manualResize_ = false;
    bool started_ = false;
    std::string hostProcessName_;
    std::string buildName_;
    GuiIdleGenerator* idleGenerator_ = nullptr;
};

// The factory the plug-in object uses to make the application object.
ModletApp* createModletApp();

// Set by the plug-in object before the application object is made: the
// application runs inside a plug-in (no ReWire mixer unless overridden).
bool& pluginMode();

// The application object while one exists (null otherwise).
ModletApp* currentModletApp();

}  // namespace taviro
