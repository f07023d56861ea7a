#pragma once
// A virtual X display of a test program's own, managed by openbox when
// asked: a window manager on the shared display would manage the windows of
// every test running beside it, and other tests' windows there may cover
// the pixels a test reads back from the screen. start() sets DISPLAY and
// returns false when the display or the manager does not come up.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace taviro::test {

class ManagedDisplay {
public:
    bool start(bool withManager)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        const char* xvfb[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                              nullptr};
        if (posix_spawnp(&server_, "Xvfb", nullptr, nullptr, const_cast<char**>(xvfb), environ) != 0)
            return false;
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        const std::string name = ":" + number;
        setenv("DISPLAY", name.c_str(), 1);
        if (!withManager)
            return true;
        // openbox runs its start-up command once it manages the screen.
        const std::string ready = std::filesystem::temp_directory_path() / ("openbox-ready-" + number);
        std::filesystem::remove(ready);
        const std::string startup = "touch " + ready;
        const char* openbox[] = {"openbox", "--sm-disable", "--startup", startup.c_str(), nullptr};
        if (posix_spawnp(&manager_, "openbox", nullptr, nullptr, const_cast<char**>(openbox), environ) != 0)
            return false;
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(ready)) {
                std::filesystem::remove(ready);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~ManagedDisplay()
    {
        // A server that takes the signal while busy may sleep in its wait
        // for minutes before it looks at it: ask again, then end it.
        for (pid_t pid : {manager_, server_})
            if (pid > 0) {
                kill(pid, SIGTERM);
                int tries = 0;
                while (waitpid(pid, nullptr, WNOHANG) == 0) {
                    if (++tries > 50) {
                        kill(pid, SIGKILL);
                        waitpid(pid, nullptr, 0);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    kill(pid, SIGTERM);
                }
            }
    }

private:
    pid_t server_ = 0, manager_ = 0;
};

}  // namespace taviro::test
