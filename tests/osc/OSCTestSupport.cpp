/*
 * Runs helper programs as child processes, exchanges datagrams over loopback UDP, builds OSC
 * messages as raw bytes and clears OSC state between tests. Both ways of running a program go
 * through spawn: runTool waits for its child and reaps it, while a pid from startTool belongs to
 * the caller until it is passed to stopTool. Waiting is done by polling in 2 ms sleeps, so a
 * hanging child cannot block past its limit.
 */
#include "OSCTestSupport.h"

#include "settings/ConfigStore.h"
#include "core/ParameterPool.h"
#include "base/Singleton.h"
#include "osc/OSCClient.h"
#include "osc/OSCMonitor.h"
#include "osc/OSCServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace taviro::test {
namespace {

// An empty outputPath sends the child's standard output to /dev/null. Standard error stays the
// parent's in both cases. Only the parent returns from here, with the child's pid or -1 when fork
// failed.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& outputPath)
{
    // The pointers borrow the strings in arguments, and the closing nullptr marks the end of the
    // list for execvp. Building the list before fork keeps allocation out of the child.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!outputPath.empty()) {
            const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                close(fd);
            }
        } else {
            const int fd = open("/dev/null", O_WRONLY);
            if (fd >= 0) {
                dup2(fd, 1);
                close(fd);
            }
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which would otherwise run or be flushed a second time.
        _exit(127);
    }
    return pid;
}

}  // namespace

int runTool(const std::vector<std::string>& arguments, int limitSeconds)
{
    const pid_t pid = spawn(arguments, std::string());
    if (pid < 0)
        return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, which lets the loop get to the deadline
        // check. A child ended by a signal has no exit code and gives -1.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Blocks briefly to reap the killed child, so that no zombie stays behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int startTool(const std::vector<std::string>& arguments, const std::string& outputPath)
{
    return static_cast<int>(spawn(arguments, outputPath));
}

void stopTool(int pid)
{
    // kill would take 0 as the whole process group and -1 as every process it may signal, so a
    // failed start must stop here.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // 500 rounds of 2 ms give the program about one second to end on SIGTERM before SIGKILL
    // follows.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

int freeUdpPort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads the choice back. The port is released
    // again by the close below, so the caller has to bind it itself.
    a.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

std::vector<unsigned char> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readFileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tempPath(const std::string& name)
{
    // The pid separates test processes running at the same time, and the counter separates calls
    // within one process.
    static std::atomic<int> counter{0};
    const std::string dir = std::filesystem::temp_directory_path().string() + "/modlet-osc-test-" +
                            std::to_string(getpid()) + "-" + std::to_string(counter++);
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

UdpSocket::UdpSocket()
{
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
}

UdpSocket::~UdpSocket()
{
    if (socket_ >= 0)
        close(socket_);
}

std::vector<unsigned char> UdpSocket::receive(int limitMs)
{
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, limitMs) <= 0)
        return {};
    // Larger than any UDP payload, so a datagram is not cut short. A failed recv gives an empty
    // result, just like a timeout.
    std::vector<unsigned char> buf(65536);
    const ssize_t n = recv(socket_, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

bool UdpSocket::sendTo(int port, const void* bytes, size_t length)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return sendto(socket_, bytes, length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == static_cast<ssize_t>(length);
}

std::vector<unsigned char> oscMessage(const std::string& address, std::initializer_list<OSCClientArgument> arguments)
{
    OSCWriteBuffer w;
    w.writeMessage(address, std::span<const OSCClientArgument>(arguments.begin(), arguments.size()));
    return std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(w.data()),
                                      reinterpret_cast<const unsigned char*>(w.data()) + w.size());
}

std::vector<unsigned char> oscTextMessage(const std::string& address, const std::string& text)
{
    std::vector<unsigned char> m;
    auto padded = [&](const std::string& s) {
        m.insert(m.end(), s.begin(), s.end());
        // Adds one to four zero bytes, so the text is terminated even when it already fills a
        // multiple of four: 3 bytes become 4, and 4 become 8. Rounding the size of the whole
        // message works because each part starts on a multiple of four.
        m.resize((m.size() + 4) / 4 * 4, 0);
    };
    padded(address);
    padded(",s");
    padded(text);
    return m;
}

void resetOSC()
{
    // All three instances are gone before re-arming, so pointers to them from earlier in a test
    // must not be used afterwards. The settings are removed last, which also covers a key written
    // during destruction.
    OSCClient::destroyInstance();
    OSCServer::destroyInstance();
    OSCMonitor::destroyInstance();
    singletons::rearmAll();
    for (const char* key : {"OSC.server", "OSC.serverPortPlugin", "OSC.serverAddress", "OSC.normalizeParameterValuesIn",
                            "OSC.client", "OSC.servers", "OSC.normalizeParameterValuesOut", "OSC.alternateTimestamps"})
        removeConfigKey(key);
}

}  // namespace taviro::test
