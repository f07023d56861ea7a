#pragma once
// Helpers of the OSC tests: running the liblo command-line peers with a
// time limit, a loopback UDP port that is free, a bounded UDP receiver and
// sender, and a fresh set of OSC singletons per test.
#include "osc/OSCPacket.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace taviro::test {

// Runs a program (no shell) and waits at most limitSeconds; the exit code,
// or -1 when it could not be run or was stopped for taking too long.
int runTool(const std::vector<std::string>& arguments, int limitSeconds = 10);

// Starts a program with its standard output going to outputPath; returns
// its process id (or -1). stopTool ends and reaps it.
int startTool(const std::vector<std::string>& arguments, const std::string& outputPath);
void stopTool(int pid);

// A UDP port on 127.0.0.1 that nothing listens on right now.
int freeUdpPort();

std::vector<unsigned char> readFileBytes(const std::string& path);
std::string readFileText(const std::string& path);
// A fresh file name in a fresh folder under the temporary folder.
std::string tempPath(const std::string& name);

// A socket bound to 127.0.0.1 on a free port.
class UdpSocket {
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int port() const { return port_; }
    // One datagram, waiting at most limitMs; empty when none came.
    std::vector<unsigned char> receive(int limitMs = 5000);
    bool sendTo(int port, const void* bytes, size_t length);

private:
    int socket_ = -1;
    int port_ = 0;
};

// Repeats check (with short sleeps) until it holds or limitMs passed.
template <class F>
bool waitFor(F check, int limitMs = 5000);

// One message written by the packet writer (whose bytes are checked
// against oscsend's elsewhere).
std::vector<unsigned char> oscMessage(const std::string& address, std::initializer_list<OSCClientArgument> arguments);

// A message of any length with one text argument, padded as OSC pads it
// (the packet writer holds no more than a kilobyte).
std::vector<unsigned char> oscTextMessage(const std::string& address, const std::string& text);

// Destroys and re-arms the OSC singletons and clears the OSC settings.
void resetOSC();

}  // namespace taviro::test

#include <chrono>
#include <thread>

template <class F>
bool taviro::test::waitFor(F check, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!check()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
