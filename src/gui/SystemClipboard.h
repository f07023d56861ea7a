#pragma once
// The system clipboard (the X display's CLIPBOARD selection) as the edit
// commands and the canvas use it: plain text any program can read, shared by
// every editor of the process. What the editors copy is held by a thread of
// our own (ClipboardOwner), which answers every program at once, whatever
// loop runs; its text is at hand here without asking anyone. While another
// program (or a window of ours, through GTK) holds the clipboard, the answer
// comes in a later pass of the loop that serves GLib's default main context
// (the host's, or ours from the host's idle where nobody else runs it), on
// the toolkit's thread. The texts here are document bytes (ISO-8859-1, as
// layouts are written); the display carries them as UTF-8, declared so
// (what older copies put there, UTF-8 declared ISO-8859-1, still reads
// back whole). GUI thread (the toolkit's) only; before the toolkit
// started, only what we copied is read.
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
