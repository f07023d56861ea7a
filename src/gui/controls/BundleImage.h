#pragma once
// GIF pictures from the resources' images folder, read through a buffered
// stream. GUI thread only.
#include <wx/image.h>

#include <string>

namespace taviro {

// Decodes the GIF at path into image; a file that is missing or does not
// decode logs an error line and leaves image empty.
bool loadGIFImage(const std::string& path, wxImage& image);

// The bundle's file of that name (the name itself when there is none).
std::string bundleImagePath(const std::string& fileName);

}  // namespace taviro
