/*
 * Binds the server's UDP socket and turns waiting datagrams into packets for the shared receiver.
 * Control runs from run through openSocket into receiveLoop, which sleeps in select and calls
 * readDatagrams whenever the socket has data. Another thread ends this by calling die, which
 * raises the exit flag and then writes to the pipe that select also watches. The outcome is
 * published through the atomic flags of the shared state, with finished set last on both the
 * failed and the normal path.
 */
#include "osc/OSCThread.h"

#include "base/Log.h"
#include "osc/OSCPacket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace taviro {

OSCReceiveState::OSCReceiveState()
{
    // The receiver is given the addresses of these members, so the state has to stay where it was
    // built; a root assigned later is still reached through its pointer.
    receiver.setServer(&lock, &root, &exitRequested);
    int fds[2];
    if (pipe(fds) == 0) {
        wakeRead = fds[0];
        wakeWrite = fds[1];
        // The non-blocking read end lets the drain loop stop at an empty pipe, and the
        // non-blocking write end keeps die from waiting on a full one.
        fcntl(wakeRead, F_SETFL, O_NONBLOCK);
        fcntl(wakeWrite, F_SETFL, O_NONBLOCK);
    } else {
        LOG_E << "OSCThread: unable to make the wake-up pipe, error " << errno;
    }
}

OSCReceiveState::~OSCReceiveState()
{
    if (wakeRead >= 0)
        close(wakeRead);
    if (wakeWrite >= 0)
        close(wakeWrite);
}

OSCThread::OSCThread(std::shared_ptr<OSCReceiveState> state, int port, const std::string& bindAddress)
    : state_(std::move(state)), port_(port), bindAddress_(bindAddress)
{
    LOG_I << "OSCThread::OSCThread()";
    priorityPercent = 50;
}

OSCThread::~OSCThread()
{
    LOG_I << "OSCThread::~OSCThread()";
    if (state_ && state_->bufferShortages > 0)
        LOG_E << "OSCThread there were " << state_->bufferShortages << " apb call errors";
}

void OSCThread::die(OSCReceiveState& state)
{
    LOG_I << "OSCThread::die() in";
    // The flag goes up before the byte is written: a thread woken first could drain the byte, see
    // no exit request and go back to sleep.
    state.exitRequested.store(true);
    if (state.wakeWrite >= 0) {
        const char byte = 1;
        // EAGAIN means the pipe is already full, so a wake-up is pending and nothing is lost.
        if (write(state.wakeWrite, &byte, 1) < 0 && errno != EAGAIN)
            LOG_E << "OSCThread::die: could not wake the thread, error " << errno;
    }
    LOG_I << "OSCThread::die() out";
}

bool OSCThread::openSocket()
{
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket_ < 0) {
        LOG_E << "OSCServer socket creation failed: " << socket_ << " with error " << errno;
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    // Only numeric addresses parse, so "localhost" ends here. inet_pton leaves errno alone for
    // malformed text, hence the fixed EINVAL in the message.
    if (inet_pton(AF_INET, bindAddress_.c_str(), &address.sin_addr) != 1) {
        LOG_E << "unable to bind OSCServer port: " << port_ << " with error " << EINVAL << " (address "
              << bindAddress_ << ")";
        close(socket_);
        socket_ = -1;
        return false;
    }
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        LOG_E << "unable to bind OSCServer port: " << port_ << " with error " << errno;
        close(socket_);
        socket_ = -1;
        return false;
    }
    LOG_I << "OSCThread started on port " << port_;
    // readDatagrams reads until the queue is empty, which needs a recvfrom that fails instead of
    // waiting. The existing flags are read first so they are kept.
    fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
    return true;
}

void* OSCThread::run()
{
    LOG_I << "OSCThread::entry()";
    if (!openSocket()) {
        // Set before finished, so whoever sees finished can already read the result.
        state_->failed.store(true);
        LOG_I << "OSCThread died";
        state_->finished.store(true);
        return nullptr;
    }
    state_->listening.store(true);
    receiveLoop();
    close(socket_);
    socket_ = -1;
    state_->listening.store(false);
    LOG_I << "OSCServer exited";
    state_->finished.store(true);
    return nullptr;
}

void OSCThread::receiveLoop()
{
    while (!state_->exitRequested.load()) {
        // select overwrites the sets it is given, so they are rebuilt on every pass.
        fd_set readSet, errorSet;
        FD_ZERO(&readSet);
        FD_ZERO(&errorSet);
        FD_SET(socket_, &readSet);
        FD_SET(socket_, &errorSet);
        int top = socket_;
        if (state_->wakeRead >= 0) {
            FD_SET(state_->wakeRead, &readSet);
            top = std::max(top, state_->wakeRead);
        }
        // The first argument is the highest descriptor plus one: socket 7 with pipe 5 gives 8.
        // There is no timeout, so only a descriptor or a signal ends the wait.
        const int n = select(top + 1, &readSet, nullptr, &errorSet, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (state_->exitRequested.load()) {
                LOG_I << "OSCThread::Entry() select detached due to exit flag";
            } else {
                LOG_E << "OSCThread select failed, error " << errno;
                state_->failed.store(true);
            }
            return;
        }
        if (state_->exitRequested.load()) {
            LOG_I << "OSCThread::Entry() select detached due to exit flag";
            return;
        }
        if (state_->wakeRead >= 0 && FD_ISSET(state_->wakeRead, &readSet)) {
            char drain[16];
            // Bytes left in the pipe would make every later select return at once.
            while (read(state_->wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (FD_ISSET(socket_, &readSet))
            readDatagrams();
    }
}

void OSCThread::readDatagrams()
{
    OSCReceiver& receiver = state_->receiver;
    // Testing the flag between datagrams lets a stop take effect even while traffic keeps
    // arriving.
    while (!state_->exitRequested.load()) {
        // The pools are shared with the server's own feeding of datagrams:
        // everything from taking a buffer to giving it back runs under the
        // lock. The socket never blocks, so the lock is never held waiting.
        const std::lock_guard<std::mutex> path(state_->path);
        MutexLock lock(state_->lock);
        OSCPacketBuffer* packet = receiver.takePacket();
        if (!packet) {
            // Even a short read removes the whole datagram from the queue; left there, it would
            // make select report the socket again immediately. A negative result means nothing was
            // waiting, so no shortage is counted.
            char scratch[16];
            if (recv(socket_, scratch, sizeof scratch, 0) < 0)
                return;
            if (firstShortage_) {
                firstShortage_ = false;
                LOG_E << "OSCThread Out of memory for packet buffers---had to drop a packet!";
            }
            ++state_->bufferShortages;
            return;
        }
        // recvfrom takes this as the room available and overwrites it with the size used, so it is
        // reset for each datagram.
        socklen_t length = sizeof packet->sender.address;
        // With MSG_TRUNC the datagram's own length comes back even where
        // it is longer than the buffer, so that it is refused, not cut.
        const ssize_t got = recvfrom(socket_, packet->data, oscMaxDatagramBytes, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&packet->sender.address), &length);
        if (got < 0) {
            receiver.givePacket(packet);
            return;
        }
        packet->length = static_cast<int32_t>(std::min<ssize_t>(got, INT32_MAX));
        packet->sender.addressLength = static_cast<int32_t>(length);
        packet->sender.socket = socket_;
        packet->senderKnown = 1;
        // The receiver returns the buffer to the pool itself, so only the failed read above gives
        // it back here.
        receiver.handlePacket(packet, state_->root);
    }
}

}  // namespace taviro
