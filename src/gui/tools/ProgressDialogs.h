#pragma once
// The progress dialog of long jobs on the GUI thread as the media pool (a
// long audio file loading) and the group cache (its rebuild) report
// through it. GUI thread.
#include "app/Catalog.h"
#include "gui/dialogs/Dialogs.h"
#include "media/LoadProgress.h"

#include <memory>
#include <string>

namespace taviro::gui {

// What a media pool load reports through.
std::unique_ptr<LoadProgress> openLoadProgress(const std::string& title, const std::string& message, int64_t maximum,
                                               int style);

// Follows a scan of group files in one dialog.
class ScanProgress : public CatalogScanListener {
public:
    void scanStarted(const std::string& title, size_t fileCount) override;
    void scanProgress(size_t index, const std::string& message) override;
    void scanFinished() override;
    ProgressListenerDialog* dialog() const { return dialog_.get(); }

private:
    std::unique_ptr<ProgressListenerDialog> dialog_;
};

}  // namespace taviro::gui
