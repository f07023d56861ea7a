#include "app/HttpTransfer.h"

#include "base/Log.h"
#include "base/Platform.h"
#include "base/SystemLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <mutex>
#include <string>

namespace taviro {
namespace {

std::mutex& bundleMutex()
{
    static std::mutex m;
    return m;
}

std::string& bundlePath()
{
    static std::string p;
    return p;
}

// libcurl and the TLS, Kerberos and LDAP libraries it brings cost a few
// milliseconds of relocation, so the library is opened at the first
// transfer rather than with every process that loads the plug-in.
struct Curl {
    bool loaded = false;
    std::string error;
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
};

const Curl& curlLibrary()
{
    static const Curl curl = [] {
        Curl c;
        static SystemLibrary library("Downloads", "nothing can be downloaded");
        if (!library.open("libcurl.so.4")) {
            c.error = "cannot load libcurl";
            return c;
        }
        c.loaded = library.finish(library.bind("curl_global_init", c.globalInit) &&
                                  library.bind("curl_easy_init", c.easyInit) &&
                                  library.bind("curl_easy_setopt", c.easySetopt) &&
                                  library.bind("curl_easy_perform", c.easyPerform) &&
                                  library.bind("curl_easy_getinfo", c.easyGetinfo) &&
                                  library.bind("curl_easy_cleanup", c.easyCleanup) &&
                                  library.bind("curl_easy_strerror", c.easyStrerror));
        if (!c.loaded) {
            c.error = "libcurl lacks a function the transfer needs";
            return c;
        }
        c.globalInit(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    return curl;
}

int progressThunk(void* data, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    const auto* options = static_cast<const HttpOptions*>(data);
    if (options && options->progress && !options->progress(static_cast<int64_t>(now), static_cast<int64_t>(total)))
        return 1;
    return 0;
}

size_t stringSink(void* contents, size_t size, size_t count, void* user)
{
    auto* body = static_cast<std::string*>(user);
    if (size != 0 && count > SIZE_MAX / size)
        return 0;
    body->append(static_cast<const char*>(contents), size * count);
    return size * count;
}

using Sink = size_t (*)(void*, size_t, size_t, void*);

HttpResult perform(const std::string& url, Sink sink, void* sinkData, const HttpOptions& options)
{
    HttpResult result;
    const Curl& lib = curlLibrary();
    if (!lib.loaded) {
        result.curlCode = CURLE_FAILED_INIT;
        result.error = lib.error;
        return result;
    }
    CURL* curl = lib.easyInit();
    if (!curl) {
        result.curlCode = CURLE_FAILED_INIT;
        result.error = "cannot start the transfer";
        return result;
    }
    char errorBuffer[CURL_ERROR_SIZE] = "";
    const std::string agent = std::string("macOS ") + buildVersionText;
    lib.easySetopt(curl, CURLOPT_URL, url.c_str());
    lib.easySetopt(curl, CURLOPT_USERAGENT, agent.c_str());
    lib.easySetopt(curl, CURLOPT_WRITEFUNCTION, sink);
    lib.easySetopt(curl, CURLOPT_WRITEDATA, sinkData);
    lib.easySetopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    lib.easySetopt(curl, CURLOPT_FAILONERROR, 1L);
    lib.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easySetopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    lib.easySetopt(curl, CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    lib.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    std::string bundle;
    {
        std::lock_guard<std::mutex> lock(bundleMutex());
        bundle = bundlePath();
    }
    if (!bundle.empty())
        lib.easySetopt(curl, CURLOPT_CAINFO, bundle.c_str());
    const std::string proxy = getSystemProxy();
    if (!proxy.empty()) {
        LOG_I << "Proxy detected: " << proxy;
        lib.easySetopt(curl, CURLOPT_PROXY, proxy.c_str());
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            if (const char* v = std::getenv(name); v && *v) {
                lib.easySetopt(curl, CURLOPT_NOPROXY, v);
                break;
            }
        }
    }
    if (options.progress) {
        lib.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
        lib.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, progressThunk);
        lib.easySetopt(curl, CURLOPT_XFERINFODATA, &options);
    }
    CURLcode code = lib.easyPerform(curl);
    long status = 0;
    lib.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    lib.easyCleanup(curl);
    // Redirects are not followed, and a redirect is no document either.
    if (code == CURLE_OK && url.rfind("http", 0) == 0 && (status < 200 || status > 299)) {
        code = CURLE_HTTP_RETURNED_ERROR;
        std::snprintf(errorBuffer, sizeof errorBuffer, "The server answered %ld", status);
    }
    result.curlCode = static_cast<int>(code);
    if (code != CURLE_OK)
        result.error = errorBuffer[0] ? errorBuffer : lib.easyStrerror(code);
    return result;
}

}  // namespace

void setHttpCertificateBundle(const std::string& path)
{
    std::lock_guard<std::mutex> lock(bundleMutex());
    bundlePath() = path;
}

HttpResult httpGet(const std::string& url, std::string& body, const HttpOptions& options)
{
    body.clear();
    return perform(url, stringSink, &body, options);
}

HttpResult httpGetToFile(const std::string& url, std::FILE* file, const HttpOptions& options)
{
    return perform(url, writeFileCallback, file, options);
}

}  // namespace taviro
