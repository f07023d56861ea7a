/*
 * Finds the skin folders, merges the chosen skin's keys over the default skin's and turns the
 * result into colours, stipples, images and font paths. The folder setters have to run before the
 * Skin object is built, because its constructor scans those folders to fill skinFolders. load then
 * resolves a name through that map, reads both key files into one table and hands it to apply.
 * Images and fonts are looked up relative to skinFolder and defaultSkinFolder, so load sets both
 * before apply runs.
 */
#include "gui/skin/Skin.h"

#include "base/Log.h"
#include "gui/controls/BundleImage.h"
#include "settings/UserFolders.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace taviro {
namespace {

namespace fs = std::filesystem;

struct Folders {
    std::string resources;
    std::vector<std::string> products;
};

// A function-local static is built on first use, so the setters work even when called during
// static initialisation.
Folders& folders()
{
    static Folders f;
    return f;
}

// The number is an index into colours_, so it must stay below SkinColour::count, which is 49. A
// new key with number 49 needs the count raised as well.
struct ColourKey {
    const char* key;
    unsigned number;
};

// Every colour key with its number; the module and application window
// colours have a rule for absence of their own.
const ColourKey colourKeys[] = {
    {"background.color", 14},
    {"cable.sample.color", 0}, {"cable.sample.color.selected", 4}, {"cable.sample.color.hover", 8},
    {"cable.midi.color", 1}, {"cable.midi.color.selected", 5}, {"cable.midi.color.hover", 9},
    {"cable.frequency.color", 2}, {"cable.frequency.color.selected", 6}, {"cable.frequency.color.hover", 10},
    {"cable.magnitude.color", 3}, {"cable.magnitude.color.selected", 7}, {"cable.magnitude.color.hover", 11},
    {"cable.discrete.color", 46}, {"cable.discrete.color.selected", 47}, {"cable.discrete.color.hover", 48},
    {"connector.sample.color", 24}, {"connector.sample.color.selected", 28}, {"connector.sample.color.hover", 32},
    {"connector.midi.color", 25}, {"connector.midi.color.selected", 29}, {"connector.midi.color.hover", 33},
    {"connector.frequency.color", 26}, {"connector.frequency.color.selected", 30},
    {"connector.frequency.color.hover", 34},
    {"connector.magnitude.color", 27}, {"connector.magnitude.color.selected", 31},
    {"connector.magnitude.color.hover", 35},
    {"connector.discrete.color", 43}, {"connector.discrete.color.selected", 44},
    {"connector.discrete.color.hover", 45},
    {"body.color.top", 17}, {"body.color.bottom", 18}, {"body.color.hover", 12}, {"body.color.selected", 13},
    {"body.font.color", 16}, {"radar.font.color", 36}, {"radar.box.color", 39}, {"radar.content.color", 40},
    {"selectionbox.color", 41}, {"body.status.active.font.color", 37}, {"body.status.inactive.font.color", 38},
    {"defective.color", 15}, {"outline.color", 42}, {"tbutton.color.up", 19}, {"tbutton.color.down", 20},
    {"pbar.color", 21},
};

// The order is that of Skin::stipples, with MIDI first. The cable colours are numbered
// differently: sample is 0 and MIDI is 1.
const char* stippleKeys[5] = {"cable.midi.stipple", "cable.sample.stipple", "cable.frequency.stipple",
                              "cable.magnitude.stipple", "cable.discrete.stipple"};

// Binary mode passes line ends on unchanged to the key parser. An empty file counts as read and
// gives an empty text; a file that cannot be opened leaves the text untouched.
bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// The error_code overload reports a failing lookup as false instead of throwing.
bool pathExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// A file of that name anywhere under base (fonts sit in per-family
// sub-folders on Debian).
std::string findUnder(const std::string& base, const std::string& name)
{
    std::error_code ec;
    if (base.empty() || !fs::is_directory(base, ec))
        return {};
    // A file directly in the base folder takes precedence over one in a sub-folder, and finding it
    // spares the walk.
    if (fs::is_regular_file(fs::path(base) / name, ec))
        return join(base, name);
    // The order of a directory walk is unspecified, so of two equal names in different sub-folders
    // either may be returned.
    for (auto it = fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == name && it->is_regular_file(ec))
            return it->path().string();
    return {};
}

}  // namespace

const std::vector<std::string>& builtinFontCandidates()
{
    // The first are the names older skins give; the DejaVu faces are what a
    // Debian system has.
    static const std::vector<std::string> names = {"Helvetica.dfont", "Helvetica.ttc", "Courier.dfont",
                                                   "Geneva.dfont",    "Times.dfont",   "Arial.ttf",
                                                   "DejaVuSans.ttf"};
    return names;
}

void Skin::setResourcesFolder(const std::string& folder) { folders().resources = folder; }
const std::string& Skin::resourcesFolder() { return folders().resources; }
void Skin::setProductFolders(const std::vector<std::string>& f) { folders().products = f; }
// Returns by value because the fallback list is a temporary.
std::vector<std::string> Skin::productFolders()
{
    return folders().products.empty() ? std::vector<std::string>{getUserFolder()} : folders().products;
}

// Sets colours for the discrete cables (46 to 48) and connectors (43 to 45) first, since apply
// writes only the colours whose keys are present. A skin file without these keys therefore still
// draws them in these shades.
Skin::Skin()
{
    colours_[46] = {0.1f, 0.5f, 0.1f, 1.0f};
    colours_[47] = {0.1f, 0.8f, 0.1f, 1.0f};
    colours_[48] = {0.5f, 0.6f, 0.1f, 1.0f};
    colours_[43] = {0.1f, 0.5f, 0.1f, 1.0f};
    colours_[44] = {0.1f, 0.8f, 0.1f, 1.0f};
    colours_[45] = {0.1f, 0.6f, 0.1f, 1.0f};
    // The conditional yields a temporary vector, which the const reference keeps alive until the
    // constructor ends.
    const std::vector<std::string>& products =
        folders().products.empty() ? std::vector<std::string>{getUserFolder()} : folders().products;
    // Later scans overwrite earlier map entries, so running from 2 down to 0 lets the lowest
    // product index win: a skin found in folders 1 and 0 ends up with 0.
    for (int i = 2; i >= 0; --i)
        if (static_cast<size_t>(i) < products.size() && !products[i].empty())
            findSkins(join(products[i], "Skins"), i);
    // Scanned last with index -1, so a built-in skin takes precedence over an installed one of the
    // same name.
    if (!folders().resources.empty())
        findSkins(join(folders().resources, "Skins"), -1);
}

// Each regular file named exactly "skin" marks a skin, which is called after the folder holding
// it. The index records which base folder load has to go back to.
void Skin::findSkins(const std::string& base, int index)
{
    std::error_code ec;
    if (!fs::is_directory(base, ec))
        return;
    for (auto it = fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != "skin" || !it->is_regular_file(ec))
            continue;
        const std::string skin = it->path().parent_path().filename().string();
        skinFolders[skin] = index;
        // Only the built-in default counts here; a "default" in a product folder does not set the
        // fallback paths.
        if (index == -1 && skin == "default") {
            defaultSkinFolder = it->path().parent_path().string();
            defaultSkinFile = it->path().string();
        }
    }
}

// Turns the name into a path, falls back to the default skin where that fails, and applies the
// merged keys. With "Blue" at index 0 and the product folder "/p", the path is
// "/p/Skins/Blue/skin". A name that is not in skinFolders keeps index -1 and so leads to the
// default skin under the resources folder.
bool Skin::load(const std::string& chosen)
{
    LOG_I << "Skin::load " << chosen;
    std::string skin = chosen;
    int index = -1;
    auto found = skinFolders.find(chosen);
    if (found == skinFolders.end())
        skin = "default";
    else
        index = found->second;
    const std::string builtinFolder = join(join(folders().resources, "Skins"), "default");
    // The scan may have found no default skin; its usual place under the resources folder is then
    // assumed, and the read below decides whether it exists.
    if (defaultSkinFile.empty()) {
        LOG_E << "_defaultSkin is empty?!";
        defaultSkinFile = join(builtinFolder, "skin");
        LOG_I << "_defaultSkin is now: " << defaultSkinFile;
    }
    if (defaultSkinFolder.empty()) {
        LOG_E << "_defaultPath is empty?!";
        defaultSkinFolder = builtinFolder;
        LOG_I << "_defaultPath is now: " << defaultSkinFolder;
    }
    std::string base;
    if (index == -1)
        base = folders().resources;
    else if (static_cast<size_t>(index) < folders().products.size())
        base = folders().products[index];
    else if (index == 0)
        base = getUserFolder();
    std::string skinPath = join(join(join(base, "Skins"), skin), "skin");
    LOG_I << "Skin::load skinPath " << skinPath;
    if (!pathExists(skinPath)) {
        LOG_E << "Skin::load file doesn't exists, reverting to default";
        skinPath = defaultSkinFile;
        LOG_I << "Skin::load skinPath " << skinPath;
    }
    // Both files are read before apply runs, so a failed read leaves the colours, images and fonts
    // as they were.
    std::string chosenText, defaultText;
    if (!readFile(skinPath, chosenText)) {
        LOG_E << "Can't read Skin: " << skinPath;
        return false;
    }
    LOG_I << "Reading Skin: " << skinPath;
    skinFolder = fs::path(skinPath).parent_path().string();
    if (!readFile(defaultSkinFile, defaultText)) {
        LOG_E << "Can't read default Skin: " << defaultSkinFile;
        return false;
    }
    LOG_I << "Reading default Skin: " << defaultSkinFile;
    // After the fallback above both paths are the same string, and the default file's text is then
    // parsed only once.
    const bool isDefault = skinPath == defaultSkinFile;
    SkinKeyTable table;
    // Another skin does not inherit the default skin's module window colour.
    readSkinLines(defaultText, table, isDefault ? std::string() : "modlet.window.background.color");
    if (!isDefault)
        readSkinLines(chosenText, table);
    auto value = [&](const char* key) {
        auto it = table.find(key);
        return it == table.end() ? std::string() : it->second;
    };
    muteImageName = value("mute.image");
    passthroughImageName = value("passthrough.image");
    apply(table);
    return true;
}

// Keys missing from the table fall into two groups. The listed colours and the stipples keep their
// present value, while the window backgrounds, spacings and descriptive texts are set to a fixed
// fallback.
void Skin::apply(const SkinKeyTable& table)
{
    auto has = [&](const char* key, std::string& out) {
        auto it = table.find(key);
        if (it == table.end())
            return false;
        out = it->second;
        return true;
    };
    std::string v;
    for (const ColourKey& c : colourKeys)
        if (has(c.key, v))
            colours_[c.number] = parseSkinColour(v);
    // Unlike the colours in the loop, an absent key resets this one to white, so the background of
    // a previously loaded skin does not linger.
    colours_[SkinColour::moduleWindowBackground] =
        has("modlet.window.background.color", v) ? parseSkinColour(v) : defaultColour_;
    colours_[SkinColour::applicationWindowBackground] =
        has("application.window.background.color", v) ? parseSkinColour(v) : defaultColour_;
    for (int i = 0; i < 5; ++i)
        if (has(stippleKeys[i], v))
            stipples[i] = parseSkinStipple(v);
    connectorInSpacing = has("connector.in.spacing", v) ? parseSkinNumber(v) : 8;
    connectorOutSpacing = has("connector.out.spacing", v) ? parseSkinNumber(v) : 8;
    connectorHoverDelta = has("connector.hover.delta", v) ? parseSkinNumber(v) : 0;
    name = has("name", v) ? v : "Unknown Skin";
    author = has("author", v) ? v : "Unknown Skinner";
    authorUrl = has("author.url", v) ? v : "";
    description = has("description", v) ? v : "No description provided";
    // The loads below rely on skinFolder and defaultSkinFolder, not only on the table.
    loadButtonImage(table, "tbutton.up", upImage);
    loadButtonImage(table, "tbutton.down", downImage);
    findFonts(table);
}

void Skin::loadButtonImage(const SkinKeyTable& table, const char* key, wxImage& image)
{
    auto it = table.find(key);
    if (it == table.end())
        return;
    // The key may have come from the default skin's file, whose images lie in its own folder, so
    // that folder is tried second.
    std::string path = join(skinFolder, it->second);
    if (!pathExists(path))
        path = join(defaultSkinFolder, it->second);
    // Loading into a local image keeps the present button image when the file is missing or
    // unreadable.
    wxImage loaded;
    if (loadImageFile(path, loaded, wxBITMAP_TYPE_ANY))
        image = loaded;
}

// The order of names outranks the order of folders: a first name found in any folder beats a
// second name found in all of them.
std::string Skin::findFontFile(const std::vector<std::string>& names) const
{
    std::vector<std::string> bases;
    bases.push_back(skinFolder);
    // For the default skin both folders are the same and need only one search.
    if (skinFolder != defaultSkinFolder)
        bases.push_back(defaultSkinFolder);
    std::string data;
    for (int domain : {FolderDomain::system, FolderDomain::local, FolderDomain::user})
        if (getSystemFolder(FolderKind::applicationSupport, domain, data))
            bases.push_back(join(data, "fonts"));
    for (const std::string& n : names) {
        if (n.empty())
            continue;
        std::string result;
        for (const std::string& base : bases) {
            const std::string path = findUnder(base, n);
            // There is no break here on purpose of the folder order: a copy in the user's font
            // folder replaces one found in the system's.
            if (!path.empty())
                result = path;
        }
        if (!result.empty())
            return result;
    }
    return {};
}

void Skin::findFonts(const SkinKeyTable& table)
{
    // Puts the skin's own font name ahead of the built-in candidates, so one search covers both.
    // The separate lookup before it serves only to log that the skin's font is missing.
    auto withBuiltins = [&](const char* key) {
        std::vector<std::string> names;
        auto it = table.find(key);
        if (it != table.end())
            names.push_back(it->second);
        if (!names.empty() && findFontFile(names).empty())
            LOG_E << "font " << names.front() << " (" << key << ") was not found; using a built-in font instead";
        names.insert(names.end(), builtinFontCandidates().begin(), builtinFontCandidates().end());
        return findFontFile(names);
    };
    normalFontPath = withBuiltins("font.body.normal.mac");
    stateFontPath = withBuiltins("font.body.state.mac");
    hudFontPath = withBuiltins("font.HUD.mac");
    // Without any font file the canvas draws with the toolkit's own font;
    // the host's process goes on.
    if (normalFontPath.empty() || stateFontPath.empty() || hudFontPath.empty())
        LOG_E << "no font file was found for the canvas; the toolkit's default font is used";
    auto groups = table.find("font.body.groups.mac");
    if (groups != table.end())
        groupsFontPath = findFontFile({groups->second});
    // Reached without a groups key as well as with one whose file was not found.
    if (groupsFontPath.empty()) {
        // Group names are set in an oblique face where there is one.
        groupsFontPath = findFontFile({"DejaVuSans-Oblique.ttf"});
        // Needs normalFontPath, which is why the normal font is resolved first.
        if (groupsFontPath.empty())
            groupsFontPath = normalFontPath;
    }
}

// Scales by 255 and truncates: 0.5 gives 127.5 and so 127, and 1.0 gives 255. The stored alpha is
// not used.
wxColour Skin::getColour(unsigned number) const
{
    const ColourRGBA& c = getColourRGBA(number);
    auto byte = [](float x) { return static_cast<unsigned char>(static_cast<int>(x * 255.0f) & 0xFF); };
    return wxColour(byte(c.r), byte(c.g), byte(c.b), 255);
}

// The bound check keeps numbers of 49 and above from reading past colours_.
const ColourRGBA& Skin::getColourRGBA(unsigned number) const
{
    return number < SkinColour::count ? colours_[number] : defaultColour_;
}

// The names come out sorted and without duplicates, because they are the keys of a std::map.
std::vector<std::string> Skin::getSkinNames() const
{
    std::vector<std::string> out;
    for (const auto& [n, i] : skinFolders)
        out.push_back(n);
    return out;
}

}  // namespace taviro
