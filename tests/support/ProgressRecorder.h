#pragma once
// A window toolkit that records the progress windows and message boxes a
// job opens, in order, instead of showing them: "open TITLE MAXIMUM",
// "step VALUE MESSAGE", "close", "message TEXT".
#include "app/AppToolkit.h"

#include <memory>
#include <string>
#include <vector>

namespace taviro::test {

class ProgressRecorder : public AppToolkit {
public:
    ProgressRecorder() : previous_(appToolkit()) { setAppToolkit(this); }
    ~ProgressRecorder() override { setAppToolkit(previous_); }
    ProgressRecorder(const ProgressRecorder&) = delete;
    ProgressRecorder& operator=(const ProgressRecorder&) = delete;

    std::unique_ptr<ProgressWindow> openProgress(const std::string& title, const std::string&, int maximum, int width,
                                                 int height) override
    {
        events.push_back("open " + title + " " + std::to_string(maximum));
        lastWidth = width;
        lastHeight = height;
        return std::make_unique<Window>(events);
    }
    void showMessage(const std::string&, const std::string& text, int) override { events.push_back("message " + text); }

    std::vector<std::string> events;
    int lastWidth = 0, lastHeight = 0;

private:
    struct Window : ProgressWindow {
        explicit Window(std::vector<std::string>& e) : events(e) {}
        ~Window() override { events.push_back("close"); }
        void update(int value, const std::string& message) override
        {
            events.push_back("step " + std::to_string(value) + " " + message);
        }
        std::vector<std::string>& events;
    };
    AppToolkit* previous_;
};

}  // namespace taviro::test
