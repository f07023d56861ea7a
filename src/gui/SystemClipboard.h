#pragma once
// The system clipboard (the X display's CLIPBOARD selection) as the edit
// commands and the canvas use it: plain text any program can read, shared by
// every editor of the process, and read without running anyone's loop. While
// this process holds the clipboard (an editor of ours copied last, or a
// window of ours), its text is at hand and an answer comes at once; while
// another program holds it, the answer comes in a later pass of the loop
// that serves GLib's default main context (the host's, or ours from the
// host's idle where nobody else runs it), on the toolkit's thread. GUI
// thread (the toolkit's) only; before the toolkit started, there is no text.
#include "persistence/commands/EditHost.h"

namespace taviro::gui {

class SystemClipboard : public Clipboard {
public:
    void setText(const std::string& text) override;
    // Only while this process holds the clipboard.
    bool getText(std::string& text) override;
    void requestText(Answer answer) override;
    // Only while this process holds it: another program's text is not ours
    // to drop.
    void clear() override;
    // Whether a paste may find text: false while nobody holds the
    // clipboard, what the text at hand says while we hold it, and while
    // another program does, what it last said it offers (true until it has
    // answered; each call asks it again for the next one).
    bool offersText();

private:
    unsigned long foreignOwner_ = 0;
    bool foreignOffersText_ = true;
    bool asking_ = false;
};

// The process's one.
SystemClipboard& systemClipboard();

}  // namespace taviro::gui
