#pragma once
// Pictures from the resources (images folder, skins), read through a
// buffered stream. GUI thread only.
#include <wx/image.h>

#include <string>

namespace taviro {

// Decodes the picture at path into image; a file that is missing or does
// not decode logs an error line and leaves image empty.
bool loadImageFile(const std::string& path, wxImage& image, wxBitmapType type = wxBITMAP_TYPE_GIF);

// The bundle's file of that name (the name itself when there is none).
std::string bundleImagePath(const std::string& fileName);

}  // namespace taviro
