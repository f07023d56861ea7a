#pragma once
// A toolkit that records message boxes, questions and file dialogs, gives
// the answers a test sets, and answers display queries from a list of
// display rectangles.
#include "app/AppToolkit.h"

#include <string>
#include <utility>
#include <vector>

namespace taviro::test {

struct FakeToolkit : public AppToolkit {
    struct Rect {
        int x, y, w, h;
    };
    bool displayContains(int x, int y) override
    {
        for (const Rect& r : displays)
            if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h)
                return true;
        return false;
    }
    bool mainDisplaySize(int& w, int& h) override
    {
        if (displays.empty())
            return false;
        w = displays[0].w;
        h = displays[0].h;
        return true;
    }
    void showMessage(const std::string& caption, const std::string& text, int kind) override
    {
        messages.push_back({caption + "|" + text, kind});
    }
    void processIdle() override { ++idles; }
    bool askYesNo(const std::string& caption, const std::string& question) override
    {
        questions.push_back(caption + "|" + question);
        return answerYes;
    }
    bool chooseFile(const std::string& message, const std::string& folder, const std::string& fileName,
                    std::string& chosen) override
    {
        fileDialogs.push_back(message + "|" + folder + "|" + fileName);
        if (choice.empty())
            return false;
        chosen = choice;
        return true;
    }
    std::vector<Rect> displays{{0, 0, 1920, 1080}};
    std::vector<std::pair<std::string, int>> messages;
    int idles = 0;
    std::vector<std::string> questions, fileDialogs;
    bool answerYes = false;
    std::string choice;  // empty: the file dialog is cancelled
};

}  // namespace taviro::test
