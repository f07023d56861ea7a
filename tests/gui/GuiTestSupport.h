#pragma once
// The GUI test programs start the window library linked into them, once
// per program, on the display the test script provides (scripts/with-xvfb),
// and end the toolkit when the program ends so leak checks see only what
// the toolkit keeps for good.
#include "app/WindowToolkit.h"
#include "gui/Toolkit.h"
#include "gui/WindowLibrary.h"
#include "gui/skin/Skin.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace taviro::test {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display && *display) << "the GUI tests need an X display: run them through scripts/with-xvfb";
        setLinkedWindowLibrary(&gui::startWindowLibrary);
        setWindowResourcesFolder(MODLET_SOURCE_RESOURCES_DIR);
        ASSERT_TRUE(startWindowToolkit());
    }
    void TearDown() override
    {
        gui::pumpToolkit();
        Skin::destroyInstance();
        gui::stopToolkitForTests();
    }
};

// Lets the toolkit handle everything pending, a few passes so that maps,
// sizes and paints settle.
inline void settle(int passes = 20)
{
    for (int i = 0; i < passes; ++i) {
        gui::pumpToolkit();
        wxMilliSleep(5);
    }
}

// The window as it is on the screen, saved as a PNG in the build folder
// (kept as a test artefact).
inline wxImage screenshot(wxWindow* window, const std::string& name)
{
    window->Raise();
    window->Update();
    settle();
    const wxRect r = window->GetScreenRect();
    wxBitmap bitmap(r.width, r.height, 24);
    {
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    }
    wxImage image = bitmap.ConvertToImage();
    std::error_code ec;
    std::filesystem::create_directories(MODLET_SCREENSHOT_DIR, ec);
    image.SaveFile(std::string(MODLET_SCREENSHOT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    return image;
}

}  // namespace taviro::test
