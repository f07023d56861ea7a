#pragma once
// One bounded HTTP(S) transfer over libcurl, shared by the version check,
// the catalog reader and the group download: connect and total time-outs,
// HTTP errors as failures, certificate checks on, no redirects (so none to
// plain HTTP), only http and https, the system proxy from the environment,
// and the user agent "macOS 0.9766". Blocks the calling thread for at most
// the total time-out. Any thread.
#include <cstdint>
#include <functional>
#include <string>

namespace taviro {

struct HttpResult {
    int curlCode = 0;      // 0 on success
    std::string error;     // libcurl's error text on failure
};

struct HttpOptions {
    long connectTimeoutSeconds = 10;
    long totalTimeoutSeconds = 60;
    // Called with (downloaded, total) bytes; false aborts the transfer.
    std::function<bool(int64_t, int64_t)> progress;
};

inline constexpr const char* buildVersionText = "0.9766";

// Fetches url into body.
HttpResult httpGet(const std::string& url, std::string& body, const HttpOptions& options = {});
// Fetches url into an open file.
HttpResult httpGetToFile(const std::string& url, std::FILE* file, const HttpOptions& options = {});

// Test hook: the certificate bundle used to verify servers (empty: the
// system's).
void setHttpCertificateBundle(const std::string& path);

}  // namespace taviro
