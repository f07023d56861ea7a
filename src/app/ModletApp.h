#pragma once
// The application object: one per process while plug-in objects exist. Its
// start-up creates the user folders, opens the log file and starts the
// process-wide services in a fixed order; its shutdown releases them in a
// fixed order. A later start-up in the same process (after every plug-in
// object went away) starts fresh services. GUI thread.
#include <string>

namespace taviro {

class ModletApp {
public:
    ModletApp();
    virtual ~ModletApp();

    // Runs the start-up; true when every service started.
    virtual bool OnInit();
    // Runs the ordered shutdown.
    virtual int OnExit();

    bool isStarted() const { return started_; }
    const std::string& getLogPath() const { return logPath_; }

private:
    bool started_ = false;
    std::string logPath_;
};

// The factory the plug-in object uses to make the application object.
ModletApp* createModletApp();

// Set by the plug-in object before the application object is made.
bool& pluginMode();

}  // namespace taviro
