/*
 * Shows the progress of long jobs in a ProgressListenerDialog in two ways. openLoadProgress hands
 * out an object whose dialog lives as long as it does, while one ScanProgress can follow scan
 * after scan, opening a dialog at scanStarted and dropping it at scanFinished.
 */
#include "gui/tools/ProgressDialogs.h"

#include "base/Translate.h"

#include <algorithm>
#include <climits>

namespace taviro::gui {
namespace {

// The toolkit's bar counts in int; longer jobs are scaled into it.
int clampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX)); }

class DialogLoadProgress : public LoadProgress {
public:
    // A maximum of 0 or less becomes 1, so the bar has a range.
    DialogLoadProgress(const std::string& title, const std::string& message, int64_t maximum, int style)
        : maximum_(std::max<int64_t>(maximum, 1)),
          dialog_(std::make_unique<ProgressListenerDialog>(title, message, clampToInt(maximum_), style))
    {
    }
    bool update(int64_t value, const std::string& message) override
    {
        // Values past the maximum are cut to it, then to INT_MAX: a job of 3000000000 gets a bar
        // of 2147483647 that stays full from there on.
        const int v = clampToInt(std::min(value, maximum_));
        return message.empty() ? dialog_->Update(v) : dialog_->Update(v, wxString::FromUTF8(message));
    }

private:
    // Declared before dialog_, whose construction reads it.
    int64_t maximum_;
    std::unique_ptr<ProgressListenerDialog> dialog_;
};

}  // namespace

std::unique_ptr<LoadProgress> openLoadProgress(const std::string& title, const std::string& message, int64_t maximum,
                                               int style)
{
    return std::make_unique<DialogLoadProgress>(title, message, maximum, style);
}

void ScanProgress::scanStarted(const std::string& title, size_t fileCount)
{
    dialog_ = std::make_unique<ProgressListenerDialog>(title, tr("Processing: "),
                                                       clampToInt(static_cast<int64_t>(fileCount)),
                                                       wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    dialog_->SetSize(600, 180);
    dialog_->Show();
}

void ScanProgress::scanProgress(size_t index, const std::string& message)
{
    // A report without a scanStarted before it is dropped.
    if (dialog_)
        dialog_->Update(clampToInt(static_cast<int64_t>(index)), wxString::FromUTF8(message));
}

void ScanProgress::scanFinished() { dialog_.reset(); }

}  // namespace taviro::gui
