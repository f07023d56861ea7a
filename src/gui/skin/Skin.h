#pragma once
// The look of the editor: colours of the canvas, its boxes, ports and
// cables, the stipples of the cable kinds, the push button images, the
// window backgrounds and the canvas fonts, read from a skin folder (a key
// file named "skin" and the files it names). Created on first use, deleted
// by the application's shutdown. GUI thread only.
#include "base/Singleton.h"
#include "gui/skin/SkinFile.h"

#include <wx/colour.h>
#include <wx/image.h>

#include <map>
#include <string>
#include <vector>

namespace taviro {

namespace SkinColour {
enum : unsigned {
    moduleWindowBackground = 22,
    applicationWindowBackground = 23,
    count = 49
};
}

class Skin : public Singleton<Skin> {
    friend class Singleton<Skin>;

public:
    // Where built-in skins are ("<folder>/Skins/<name>/skin"), and the
    // product folders that hold installed ones (index 0, 1, 2). Set before
    // the first use; the process-wide defaults are the ones the window
    // library was started with.
    static void setResourcesFolder(const std::string& folder);
    static const std::string& resourcesFolder();
    static void setProductFolders(const std::vector<std::string>& folders);
    // The product folders skins are found in (the user's folder alone when
    // none were set).
    static std::vector<std::string> productFolders();

    // Reads the default skin, then the named one over it (an unknown name
    // loads "default"). False, with an "E:" line, when a key file cannot be
    // read; the earlier values then stay.
    bool load(const std::string& name);

    // Colours 0..48; any other number gives the default colour (white).
    // Alpha is always opaque.
    wxColour getColour(unsigned number) const;
    const ColourRGBA& getColourRGBA(unsigned number) const;
    const ColourRGBA& defaultColour() const { return defaultColour_; }
    std::vector<std::string> getSkinNames() const;

    // Looks each name up in the font folders (the skin's own folder, then
    // the system, local and user font folders; a later folder's copy wins)
    // and returns the first name found anywhere, or "".
    std::string findFontFile(const std::vector<std::string>& names) const;

    std::string skinFolder, passthroughImageName, muteImageName, defaultSkinFolder, defaultSkinFile;
    std::string normalFontPath, groupsFontPath, hudFontPath, stateFontPath;
    wxImage downImage, upImage;
    std::string name, author, authorUrl, description;
    uint32_t stipples[5] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};  // MIDI, sample, frequency, magnitude, discrete
    uint32_t connectorHoverDelta = 0, connectorInSpacing = 0, connectorOutSpacing = 0;
    std::map<std::string, int> skinFolders;

private:
    Skin();
    void findSkins(const std::string& base, int index);
    void apply(const SkinKeyTable& table);
    void loadButtonImage(const SkinKeyTable& table, const char* key, wxImage& image);
    void findFonts(const SkinKeyTable& table);

    ColourRGBA colours_[SkinColour::count];
    ColourRGBA defaultColour_{1.0f, 1.0f, 1.0f, 1.0f};
};

// The built-in font candidates, tried after a skin's own font name.
const std::vector<std::string>& builtinFontCandidates();

}  // namespace taviro
