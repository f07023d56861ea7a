/*
 * Decodes pictures with wxWidgets through a 1024-byte buffered stream and turns bundle file names
 * into paths, reporting a failed load to the program's own log.
 */
#include "gui/controls/BundleImage.h"

#include "base/Log.h"
#include "gui/GuiInterfaces.h"

#include <wx/log.h>
#include <wx/stream.h>
#include <wx/wfstream.h>

namespace taviro {

bool loadImageFile(const std::string& path, wxImage& image, wxBitmapType type)
{
    bool decoded = false;
    {
        // Silences wxWidgets' own messages within this block, so a failed load leaves just the
        // error line below.
        wxLogNull quiet;
        wxFileInputStream file(wxString::FromUTF8(path));
        if (file.IsOk()) {
            wxBufferedInputStream buffered(file, 1024);
            decoded = image.LoadFile(buffered, type) && image.IsOk();
        }
    }
    if (!decoded) {
        LOG_E << "loading through stream failed! for: " << path;
        image = wxImage();
    }
    return decoded;
}

std::string bundleImagePath(const std::string& fileName)
{
    std::string path = fileName;
    getBundleImagePath(fileName, path);
    return path;
}

}  // namespace taviro
