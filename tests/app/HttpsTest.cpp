// The version check, the remote catalog and the group download against an
// HTTPS server on the loopback address that this test starts and stops
// itself, with a self-signed certificate it makes with openssl.
#include "AppTestSupport.h"
#include "FakeToolkit.h"
#include "app/Catalog.h"
#include "app/HttpTransfer.h"
#include "base/PathCheck.h"
#include "support/TestContext.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

// Runs the version check, the catalog load and the group download over real TLS against a small
// Python server. The suite setup writes the site's files, makes a certificate, starts the server
// and learns its port through a pipe; the suite teardown stops the process and removes the folder.
// Around each test the fixture installs the certificate bundle and a fake toolkit, so message
// boxes can be read back as strings. The server, its folder and its port are shared by the tests,
// while the toolkit is new for each one.
extern char** environ;

namespace taviro {
namespace {

// Takes the site folder, the certificate and the key as arguments, in that order. Binding to port
// 0 lets the system choose a free port, which is printed as one flushed line; without the flush
// the line could sit in Python's buffer while the test waits on the pipe.
constexpr const char* serverScript = R"(
import http.server, ssl, sys, os
os.chdir(sys.argv[1])
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path == '/redirect':
            self.send_response(302)
            self.send_header('Location', 'http://127.0.0.1:9/Echo.mgrp')
            self.end_headers()
            return
        super().do_GET()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

class HttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/modlet-https-XXXXXX";
        // mkdtemp overwrites the X's in its argument, so the pattern has to be a writable array
        // and not a string literal.
        dir = ::mkdtemp(pattern);
        const std::string site = dir + "/site";
        std::filesystem::create_directories(site + "/shared");
        test::writeText(site + "/version.txt", "0.9767\n");
        test::writeText(site + "/noversion.txt", "maintenance\n");
        test::writeText(site + "/shared/catalog.xml",
                        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Catalog>\n"
                        "\t<CatalogEntry type=\"com.taviro.groups.Echo\" name=\"Echo\" url=\"Echo.mgrp\" version=\"1.2\">"
                        "An echo</CatalogEntry>\n</Catalog>\n");
        test::writeText(site + "/shared/Echo.mgrp",
                        "<BoardLayout><ModletGroup displayName=\"Echo\" version=\"1.2\"/></BoardLayout>");
        test::writeText(dir + "/server.py", serverScript);
        // The client connects by IP address, so the certificate has to name that address as a
        // subjectAltName of type IP. The -nodes option leaves the key unencrypted, so the server
        // can load it without asking for a passphrase.
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                 "-addext subjectAltName=IP:127.0.0.1 -keyout '" + dir + "/key.pem' -out '" + dir +
                                 "/cert.pem' >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, which is how the port
        // line reaches this process.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string script = dir + "/server.py", cert = dir + "/cert.pem", key = dir + "/key.pem";
        char python[] = "python3";
        char* argv[] = {python, script.data(), const_cast<char*>(site.c_str()), cert.data(), key.data(), nullptr};
        ASSERT_EQ(posix_spawnp(&server, "python3", &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent has just closed its own write end; otherwise a server that died early would
        // leave the read below blocked instead of returning 0. The zeroed buffer, filled to at
        // most 31 bytes, stays terminated.
        char buf[32] = {};
        size_t n = 0;
        // Reading byte by byte stops at the newline. The server's socket is already listening when
        // it prints the port, so requests can follow at once without a delay or retries.
        while (n < sizeof buf - 1) {
            const ssize_t r = ::read(out[0], buf + n, 1);
            if (r <= 0 || buf[n] == '\n')
                break;
            ++n;
        }
        ::close(out[0]);
        // No output gives 0 here, so a server that failed to start is caught by the assertion
        // below.
        port = std::atoi(buf);
        ASSERT_GT(port, 0);
    }
    static void TearDownTestSuite()
    {
        // A server that was never started leaves this at 0, and kill with 0 would signal the
        // test's whole process group. Waiting afterwards reaps the child.
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void SetUp() override
    {
        // libcurl takes proxies from these variables, and a proxy set in the environment would
        // receive the requests meant for the local server.
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
            ::unsetenv(v);
        setHttpCertificateBundle(dir + "/cert.pem");
        setAppToolkit(&toolkit);
    }
    void TearDown() override
    {
        setHttpCertificateBundle("");
        setAppToolkit(nullptr);
    }
    static std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port) + path; }

    static std::string dir;
    static pid_t server;
    static int port;
    test::FakeToolkit toolkit;
};

std::string HttpsTest::dir;
pid_t HttpsTest::server = 0;
int HttpsTest::port = 0;

TEST_F(HttpsTest, VersionCheckReportsANewerRelease)
{
    VersionCheck(url("/version.txt"));
    ASSERT_EQ(toolkit.messages.size(), 1u);
    EXPECT_EQ(toolkit.messages[0].first, "Taviro Modlet Plugin|Version Check\nNew version available : 0.9767\n");
    // Kind 1 goes with a completed check; the failures in the next test use kind 0.
    EXPECT_EQ(toolkit.messages[0].second, 1);
}

// A check that cannot reach the server, or gets no version from it, says so
// in an error box (and the log), not only in the log.
TEST_F(HttpsTest, AFailedVersionCheckSaysWhyInABox)
{
    // The key file holds no certificate, so the server's certificate cannot be verified and the
    // transfer fails before any content arrives.
    setHttpCertificateBundle(dir + "/key.pem");
    test::LogCapture log;
    VersionCheck(url("/version.txt"));
    ASSERT_EQ(toolkit.messages.size(), 1u);
    EXPECT_EQ(toolkit.messages[0].first.rfind("Taviro Modlet Plugin|Version Check\nThe version server could not be reached: ", 0),
              0u)
        << toolkit.messages[0].first;
    EXPECT_EQ(toolkit.messages[0].second, 0);
    EXPECT_TRUE(log.contains("VersionCheck - CURLCode: "));

    setHttpCertificateBundle(dir + "/cert.pem");
    toolkit.messages.clear();
    VersionCheck(url("/noversion.txt"));
    ASSERT_EQ(toolkit.messages.size(), 1u);
    EXPECT_EQ(toolkit.messages[0].first, "Taviro Modlet Plugin|Version Check\nThe version server gave no version number");
    EXPECT_EQ(toolkit.messages[0].second, 0);
}

TEST_F(HttpsTest, TheRemoteCatalogIsReadAndAMissingOneThrows)
{
    std::vector<CatalogEntry> entries;
    CatalogSerializer::load(url("/shared/catalog.xml"), entries, true);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].description, "An echo");
    test::LogCapture log;
    EXPECT_THROW(CatalogSerializer::load(url("/shared/none.xml"), entries, true), CatalogException);
    // Code 22 is libcurl's result for an HTTP status of 400 or above when such statuses count as
    // failures, so the error page is never read as a catalog. The entry loaded earlier stays in
    // the vector.
    EXPECT_TRUE(log.contains("CURLCode: 22"));
    EXPECT_EQ(entries.size(), 1u);
}

// Records what the download reports to its host. By default it declines to overwrite, and progress
// always answers true.
struct Host : public GroupDownloadHost {
    bool confirmOverwrite(const std::string& question) override
    {
        questions.push_back(question);
        return overwrite;
    }
    bool progress(int percent) override
    {
        percents.push_back(percent);
        return true;
    }
    void setStatus(const std::string& text) override { status = text; }
    void addGroupFile(const std::string& path, const CatalogEntry&) override { added.push_back(path); }
    bool overwrite = false;
    std::vector<std::string> questions;
    std::vector<int> percents;
    std::string status;
    std::vector<std::string> added;
};

TEST_F(HttpsTest, GroupsAreDownloadedIntoTheGroupsFolderOnlyWhenComplete)
{
    test::TempHome home;
    const std::string groups = home.dataFolder() + "/groups";
    std::filesystem::create_directories(groups);
    // The allowed folders outlive a test, so the temporary one is set here and the default is put
    // back at the end.
    setAllowedFolders(PathScope::userFolders, {home.dataFolder()});
    CatalogEntry e;
    e.name = "Echo";
    e.url = "Echo.mgrp";
    Host host;
    // The entry's relative address is appended to the base given here; the later calls use full
    // addresses with an empty base.
    ASSERT_TRUE(downloadGroup(e, url("/shared/"), groups, host));
    EXPECT_EQ(host.added, (std::vector<std::string>{groups + "/Echo.mgrp"}));
    EXPECT_EQ(host.status, "Group downloaded");
    EXPECT_FALSE(host.percents.empty());
    EXPECT_NE(test::readText(groups + "/Echo.mgrp").find("ModletGroup"), std::string::npos);

    // Declining to overwrite leaves everything as it was.
    test::writeText(groups + "/Echo.mgrp", "mine");
    EXPECT_FALSE(downloadGroup(e, url("/shared/"), groups, host));
    // One question in total shows that the first download, with no file in the way, asked nothing.
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], groups + "/Echo.mgrp exists, Overwrite?");
    EXPECT_EQ(test::readText(groups + "/Echo.mgrp"), "mine");
    EXPECT_TRUE(toolkit.messages.empty());

    // A failed transfer keeps the installed file and leaves no partial one.
    host.overwrite = true;
    e.url = url("/shared/missing/Echo.mgrp");
    EXPECT_FALSE(downloadGroup(e, "", groups, host));
    EXPECT_EQ(test::readText(groups + "/Echo.mgrp"), "mine");
    EXPECT_FALSE(std::filesystem::exists(groups + "/Echo.mgrp.download"));
    ASSERT_EQ(toolkit.messages.size(), 1u);
    EXPECT_EQ(toolkit.messages[0].first.rfind("Taviro Modlet Plugin|Unable to download group\n", 0), 0u);

    // A redirect is not followed.
    e.url = url("/redirect");
    // The file would be named after the last part of the address, so "redirect" is the name that
    // must not appear.
    EXPECT_FALSE(downloadGroup(e, "", groups, host));
    EXPECT_FALSE(std::filesystem::exists(groups + "/redirect"));
    setAllowedFolders(PathScope::userFolders, {defaultUserFolder()});
}

TEST_F(HttpsTest, FileNamesThatCouldLeaveTheGroupsFolderAreRefused)
{
    test::TempHome home;
    const std::string groups = home.dataFolder() + "/groups";
    std::filesystem::create_directories(groups);
    setAllowedFolders(PathScope::userFolders, {home.dataFolder()});
    Host host;
    test::LogCapture log;
    // The first address has a slash, but the name after it is the parent folder; the second has no
    // slash to take a name from, which gives the log line checked below.
    for (const char* bad : {"shared/..", "noslash"}) {
        CatalogEntry e;
        e.url = bad;
        EXPECT_FALSE(downloadGroup(e, "", groups, host)) << bad;
    }
    EXPECT_TRUE(log.contains("doDowload failed cannot find /"));
    EXPECT_TRUE(host.added.empty());
    setAllowedFolders(PathScope::userFolders, {defaultUserFolder()});
}

}  // namespace
}  // namespace taviro
