#pragma once
// A row of 19-pixel boxes, one per bit or step, that a click toggles: the
// drawing area of the shift register's and the gate/trigger sequencer's
// panels. Box i sits at x = 5 + 19 i, y = 5; an "on" box carries an X. GUI
// thread only.
#include <wx/panel.h>

#include <functional>

namespace taviro {

// The box under window x among count boxes, or -1: none right of x 640 or
// past the last box; x below 5 falls on box 0.
int boxAtPixel(int x, int count);

class BoxRow : public wxPanel {
public:
    struct Look {
        bool on = false;
        bool filled = false;   // solid black, no X
        bool current = false;  // outlined in green
    };
    BoxRow(wxWindow* parent, const wxSize& size, int count, std::function<Look(int)> look,
           std::function<void(int)> toggle);
    ~BoxRow() override;
    int count() const { return count_; }

private:
    void onPaint(wxPaintEvent& e);
    void onMouse(wxMouseEvent& e);

    int count_;
    std::function<Look(int)> look_;
    std::function<void(int)> toggle_;
};

}  // namespace taviro
