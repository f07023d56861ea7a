/*
 * Recognises a zip archive as a skin and unpacks it into a folder of installed skins.
 * inspectSkinArchive lists the members, finds the level that holds the key file and derives the
 * skin's name; installSkinArchive takes that result and reads the archive again. Only files
 * directly in that level are unpacked. They go to a staging folder first and are moved to the
 * target once the whole archive has been read, so a damaged or oversized archive does not touch an
 * installed skin.
 */
#include "gui/skin/SkinArchive.h"

#include "base/Log.h"
#include "base/PathCheck.h"
#include "settings/UserFolders.h"

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace taviro {
namespace {

struct Member {
    std::string name;  // as the archive lists it, "/"-separated
    bool folder;
};

// Empty parts are dropped, so doubled and trailing slashes do not matter: "a//b/" gives "a" and
// "b". Parts such as ".." are kept and have to be rejected by the caller.
std::vector<std::string> components(const std::string& name)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty() || slash == std::string::npos)
            out.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

bool listMembers(const std::string& path, std::vector<Member>& out)
{
    // A damaged archive is reported by the caller, not by the toolkit's log
    // window.
    wxLogNull quiet;
    wxFFileInputStream file(wxString::FromUTF8(path));
    if (!file.IsOk())
        return false;
    wxZipInputStream zip(file);
    if (!zip.IsOk())
        return false;
    // GetNextEntry hands over ownership of each entry and returns null at the end, which stops the
    // loop.
    for (std::unique_ptr<wxZipEntry> e(zip.GetNextEntry()); e; e.reset(zip.GetNextEntry()))
        out.push_back({e->GetName(wxPATH_UNIX).utf8_string(), e->IsDir()});
    return !out.empty();
}

// The components of the member below the skin's level, or empty when it
// is not a file directly in it.
std::string fileInLevel(const Member& m, const std::string& root)
{
    if (m.folder)
        return {};
    // With root "Blue", "Blue/skin" gives "skin" and "Blue/img/a.png" gives nothing. Without a
    // root only names of a single part count.
    const std::vector<std::string> parts = components(m.name);
    if (root.empty())
        return parts.size() == 1 ? parts[0] : std::string();
    return parts.size() == 2 && parts[0] == root ? parts[1] : std::string();
}

}  // namespace

bool isSinglePathComponent(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Reading the bytes as unsigned lets UTF-8 bytes from 0x80 up pass; as negative chars they
    // would look like control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    return true;
}

// The result is written only on success, so the caller's object stays unchanged when this returns
// false.
bool inspectSkinArchive(const std::string& path, SkinArchive& out)
{
    std::vector<Member> members;
    if (!listMembers(path, members))
        return false;
    std::string root;
    // The first folder, or first file inside a folder, decides the root: "readme.txt" followed by
    // "Blue/skin" gives "Blue". An archive of loose files leaves it empty.
    for (const Member& m : members) {
        const std::vector<std::string> parts = components(m.name);
        if (parts.empty())
            continue;
        if (m.folder || parts.size() > 1) {
            root = parts[0];
            break;
        }
    }
    bool described = false;
    for (const Member& m : members) {
        const std::string file = fileInLevel(m, root);
        if (file == "skin" || file == "SKIN")
            described = true;
    }
    if (!described)
        return false;
    std::string name = root;
    // Loose files carry no folder name, so the archive's own name is used up to its last dot:
    // "Blue.v2.zip" becomes "Blue.v2".
    if (root.empty()) {
        name = fs::path(path).filename().string();
        if (const size_t dot = name.rfind('.'); dot != std::string::npos)
            name.erase(dot);
    }
    if (!isSinglePathComponent(name))
        return false;
    out.path = path;
    out.name = name;
    out.rootFolder = root;
    return true;
}

bool installSkinArchive(const SkinArchive& archive, const std::string& skinsFolder, std::string& error)
{
    error.clear();
    std::error_code ec;
    const fs::path target = fs::path(skinsFolder) / archive.name;
    // The staging folder lies beside the target, so the final renames do not have to cross file
    // systems.
    const fs::path staging = fs::path(skinsFolder) / ("." + archive.name + ".installing");
    // Must come before the first remove_all, because the name is part of the path deleted there.
    if (!isSinglePathComponent(archive.name) || !isPathInside(target.string(), skinsFolder)) {
        error = "the skin's name cannot be a folder name";
        return false;
    }
    // Clears what an interrupted installation may have left, so that old files do not mix with the
    // new ones.
    fs::remove_all(staging, ec);
    // create_directories also returns false when the folder already exists, so only a set error
    // code counts as failure.
    if (!fs::create_directories(staging, ec) && ec) {
        error = "cannot create " + staging.string();
        return false;
    }
    auto fail = [&](const std::string& why) {
        fs::remove_all(staging, ec);
        error = why;
        return false;
    };

    wxLogNull quiet;
    wxFFileInputStream file(wxString::FromUTF8(archive.path));
    if (!file.IsOk())
        return fail("cannot read the archive");
    wxZipInputStream zip(file);
    std::vector<std::string> written;
    uint64_t total = 0;
    std::vector<char> buffer(64 * 1024);
    for (std::unique_ptr<wxZipEntry> e(zip.GetNextEntry()); e; e.reset(zip.GetNextEntry())) {
        std::string name = fileInLevel({e->GetName(wxPATH_UNIX).utf8_string(), e->IsDir()}, archive.rootFolder);
        // fileInLevel returns an empty name for folders and for files on other levels, and the
        // component check rejects that along with names such as "..".
        if (!isSinglePathComponent(name) || !zip.OpenEntry(*e))
            continue;
        // The skin scan looks for the lower-case name only.
        if (name == "SKIN")
            name = "skin";
        std::ofstream out(staging / name, std::ios::binary | std::ios::trunc);
        if (!out)
            continue;
        uint64_t size = 0;
        // The sizes the archive declares are not trusted: what decompresses
        // is counted.
        while (!zip.Eof()) {
            zip.Read(buffer.data(), buffer.size());
            const size_t got = zip.LastRead();
            if (got == 0)
                break;
            size += got;
            total += got;
            // Checked before the write, so the block that passes a limit does not reach the disk.
            // size starts again for each member, while total runs over the whole skin.
            if (size > SkinArchive::maxMemberBytes || total > SkinArchive::maxSkinBytes)
                return fail("the archive unpacks to more than a skin can hold");
            out.write(buffer.data(), static_cast<std::streamsize>(got));
        }
        if (zip.GetLastError() != wxSTREAM_NO_ERROR && zip.GetLastError() != wxSTREAM_EOF)
            return fail("the archive is damaged");
        written.push_back(name);
    }
    if (written.empty())
        return fail("the archive holds no file of the skin");

    // An existing skin folder is kept: files of the same name are replaced and others stay. Only a
    // newly made folder takes over the attributes of its parent.
    const bool made = !fs::is_directory(target, ec);
    if (made && !fs::create_directory(target, ec))
        return fail("cannot create " + target.string());
    if (made)
        inheritFolderAttributes(skinsFolder, archive.name);
    for (const std::string& name : written) {
        fs::rename(staging / name, target / name, ec);
        // One file that cannot be moved is logged and does not stop the rest.
        if (ec)
            LOG_E << "skin file not installed: " << (target / name).string();
        else
            inheritFolderAttributes(target.string(), name);
    }
    fs::remove_all(staging, ec);
    return true;
}

}  // namespace taviro
