#include "gui/tools/AboutDialog.h"

#include "base/Log.h"
#include "base/Translate.h"
#include "gui/GuiInterfaces.h"
#include "gui/controls/Buttons.h"
#include "gui/controls/BundleImage.h"
#include "gui/controls/Controls.h"
#include "gui/skin/Skin.h"

#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <iomanip>
#include <sstream>
#include <unistd.h>

namespace taviro::gui {
namespace {

wxString utf8(const std::string& s) { return wxString::FromUTF8(s); }

wxBitmap loadPicture()
{
    wxImage image;
    if (!loadImageFile(bundleImagePath("modlet128.png"), image, wxBITMAP_TYPE_PNG))
        return wxBitmap();
    return wxBitmap(image);
}

}  // namespace

std::string AboutDialog::creditsText()
{
    std::string t = tr("Taviro Modlet 0.9766") + tr(" (VST version)") + "\n\n";
    t += "\n";
    t += tr("Technologies:") + "\n";
    t += tr("VST and ASIO are trademarks of their owners.") + "\n";
    t += tr("ReWire is a trademark of its owner.") + "\n";
    t += tr("Open Sound Control was developed at CNMAT, UC Berkeley.") + "\n\n";
    t += tr("Libraries:") + "\n\n";
    const char* libraries[] = {
        "- muParser 2.22, formula compiler, MIT licence, Ingo Berg",
        "- FreeType, font rendering, FreeType licence, the FreeType Project",
        "- FTGL, OpenGL text, MIT licence, Henry Maddocks and Sam Hocevar",
        "- libcurl, transfers, curl licence, Daniel Stenberg and contributors",
        "- libsndfile, sound files, LGPL, Erik de Castro Lopo",
        "- PortAudio, audio devices, MIT licence, Ross Bencina and Phil Burk",
        "- wxWidgets, windows, wxWindows licence, Julian Smart, Vadim Zeitlin and others",
    };
    for (const char* line : libraries)
        t += tr(line) + "\n";
    t += "\n";
    return t;
}

std::string AboutDialog::memoryText()
{
    const long pages = sysconf(_SC_PHYS_PAGES), free = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    long long totalMb = 0, freeMb = 0;
    if (pages > 0 && free >= 0 && size > 0) {
        totalMb = (static_cast<long long>(pages) * size) >> 20;
        freeMb = static_cast<long long>(free) * size / 1048576;
    }
    std::ostringstream out;
    out << "\nCurrent Memory footprint: \n";
    out << std::setw(30) << totalMb << " total Mbytes of physical memory.\n";
    out << std::setw(30) << freeMb << " free Mbytes of physical memory.\n";
    out << "\n";
    return out.str();
}

AboutDialog::AboutDialog(wxWindow* parent) : ModalDialog(parent, tr("About Taviro Modlet"))
{
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    applySkinBackground(panel);
    auto* grid = new wxFlexGridSizer(2, 20, 20);
    grid->Add(new wxStaticBitmap(panel, wxID_ANY, loadPicture(), wxDefaultPosition, wxDefaultSize, 0, "staticBitmap"),
              0, wxALIGN_CENTRE | wxALL, 5);
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(new StaticText(panel, wxID_ANY, utf8(creditsText())), 0, wxEXPAND | wxALL, 5);
    Skin* skin = Skin::getInstance();
    const std::string skinLine = tr("Skin: ") + skin->name + tr(" by ") + skin->author;
    if (!skin->authorUrl.empty()) {
        auto* row = new wxFlexGridSizer(2, 5, 5);
        row->Add(new StaticText(panel, wxID_ANY, utf8(skinLine)), 0, wxEXPAND | wxALL, 5);
        link_ = new HyperLink(panel, wxID_ANY, utf8(skin->authorUrl), skin->authorUrl);
        link_->SetName("HyperLink");
        row->Add(link_, 0, wxEXPAND | wxALL, 5);
        right->Add(row, 0, wxEXPAND);
    } else {
        right->Add(new StaticText(panel, wxID_ANY, utf8(skinLine)), 0, wxEXPAND);
    }
    const std::string memory = memoryText();
    LOG_I << memory;
    right->Add(new StaticText(panel, wxID_ANY, utf8(memory)), 0, wxEXPAND);
    grid->Add(right, 0, wxEXPAND);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 0, wxEXPAND | wxALL, 5);
    auto* ok = new TButton(panel, wxID_OK, utf8(tr("OK")));
    column->Add(ok, 0, wxALIGN_CENTRE | wxALL, 5);
    panel->SetSizer(column);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, 1, wxEXPAND);
    SetSizerAndFit(outer);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { EndModal(wxID_OK); }, wxID_OK);
    Centre();
}

}  // namespace taviro::gui
