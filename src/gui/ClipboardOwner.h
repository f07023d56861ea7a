#pragma once
// The display's CLIPBOARD selection held by a connection and a thread of
// our own, so every request for it is answered at once, whichever loop the
// host runs and whether or not our toolkit's loop runs at all. A host that
// waits for the clipboard on its own thread (Qt does, for up to 5 s, each
// time it looks at it) would otherwise wait for a loop it is itself
// holding up.
//
// The thread answers TARGETS, TIMESTAMP, UTF8_STRING, TEXT and
// "text/plain;charset=utf-8" with the UTF-8 text and STRING with its
// ISO-8859-1 form; a text longer than one property takes the incremental
// (INCR) transfer. It speaks XCB, which keeps its errors to its own
// connection: the host's Xlib error handler never sees them.
//
// Thread contract: own, release and held may be called from any thread
// (the editors call them on the toolkit's); the connection is read only by
// the owner's thread, which starts at the first own and is stopped and
// joined when the object goes (the window library's unload or the
// process's exit).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace taviro::gui {

class ClipboardOwner {
public:
    ClipboardOwner();
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // Takes the clipboard of that display (null: $DISPLAY) with the text,
    // given as UTF-8 and as ISO-8859-1 bytes. Waits until the display said
    // who holds it (bounded, a few seconds at worst); false when no
    // connection could be made or the display kept it elsewhere.
    bool own(const char* displayName, std::string utf8, std::string latin1);
    // Gives the clipboard up, if it is still ours.
    void release();
    // Whether the clipboard is ours; its UTF-8 text when it is.
    bool held(std::string* utf8 = nullptr);
    // Our window's id (0 before the first own): a selection owner that is
    // this window is this process.
    uint32_t window() const;

private:
    struct Connection;
    struct Shared;
    void run();
    void wake();

    // Written under mutex_ by the caller and the thread.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Connection> connection_;
    std::thread thread_;
    int wakeRead_ = -1, wakeWrite_ = -1;
};

// The process's one (the window library's).
ClipboardOwner& clipboardOwner();

}  // namespace taviro::gui
