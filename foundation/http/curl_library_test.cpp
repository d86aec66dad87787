#include "foundation/http/curl_library.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/http/http_client.h"

namespace Vesk {
namespace {

constexpr const char* kMissingLibrary = "libcurl-missing.so.0";

// Points the process's load at a library that does not exist, and back at the real one after.
class MissingCurl {
public:
    MissingCurl() { Detail::ResetCurlLibraryForTesting(kMissingLibrary); }
    ~MissingCurl() { Detail::ResetCurlLibraryForTesting(kCurlLibraryName); }
    MissingCurl(const MissingCurl&) = delete;
    MissingCurl& operator=(const MissingCurl&) = delete;
};

// This test links libcurl as well: the table must reach the very copy the process already has,
// or two global set-ups and two connection caches would live side by side.
TEST(CurlLibraryTest, ProcessTableIsTheLinkedLibraryAndEveryThreadGetsTheSameOne)
{
    std::vector<const CurlFunctions*> seen(4, nullptr);
    {
        std::vector<std::thread> threads;
        for (size_t index = 0; index < seen.size(); ++index)
            threads.emplace_back([&seen, index] { seen[index] = LoadCurl(); });
        for (std::thread& thread : threads)
            thread.join();
    }
    for (const CurlFunctions* functions : seen) {
        ASSERT_NE(functions, nullptr);
        EXPECT_EQ(functions, &CurlApi());
    }
    EXPECT_EQ(CurlApi().easyInit, &curl_easy_init);
    EXPECT_EQ(CurlApi().easySetopt, &curl_easy_setopt);
    EXPECT_EQ(CurlApi().versionInfo(CURLVERSION_NOW)->version_num, curl_version_info(CURLVERSION_NOW)->version_num);

    // A transfer set up through the table runs in the linked library: a refused connection.
    AcquireCurlGlobal();
    CURL* easy = CurlApi().easyInit();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(CurlApi().easySetopt(easy, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
    EXPECT_EQ(CurlApi().easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 5000L), CURLE_OK);
    EXPECT_EQ(CurlApi().easyPerform(easy), CURLE_COULDNT_CONNECT);
    long connectCode = -1;
    EXPECT_EQ(CurlApi().easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &connectCode), CURLE_OK);
    EXPECT_EQ(connectCode, 0);
    CurlApi().easyCleanup(easy);
    ReleaseCurlGlobal();
}

TEST(CurlLibraryTest, AMissingLibraryIsAClearErrorAndTheRealOneLoadsAfterwards)
{
    CurlFunctions functions;
    std::string error;
    EXPECT_FALSE(Detail::LoadCurlFunctions(kMissingLibrary, functions, error));
    EXPECT_EQ(error.rfind("libcurl could not be loaded: ", 0), 0u) << error;
    EXPECT_NE(error.find(kMissingLibrary), std::string::npos) << error;
    EXPECT_EQ(functions.easyInit, nullptr);

    // A library without curl's functions (the C library) is refused by the first missing name.
    EXPECT_FALSE(Detail::LoadCurlFunctions("libc.so.6", functions, error));
    EXPECT_NE(error.find("has no function curl_global_init"), std::string::npos) << error;

    {
        const MissingCurl missing;
        std::string processError;
        EXPECT_EQ(LoadCurl(&processError), nullptr);
        EXPECT_NE(processError.find(kMissingLibrary), std::string::npos) << processError;
        // The failure is kept: a second caller gets it without another attempt.
        std::string again;
        EXPECT_EQ(LoadCurl(&again), nullptr);
        EXPECT_EQ(again, processError);
    }
    EXPECT_NE(LoadCurl(), nullptr);
}

// Without libcurl every request fails at once with the loader's reason (curl code 2), on the
// completion paths callers use; cancelling and destroying the client still return.
TEST(CurlLibraryTest, HttpClientWithoutLibcurlFailsEveryRequestClearly)
{
    const MissingCurl missing;
    HttpClient client(HttpClientOptions{});
    HttpRequest request;
    request.method = "GET";
    request.url = "http://127.0.0.1:1/";
    HttpRequestHandle handle = client.Send(request);
    ASSERT_TRUE(handle.result.WaitFor(std::chrono::seconds(20)));
    const HttpResponse response = handle.result.Get();
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.curlCode, CURLE_FAILED_INIT);
    EXPECT_NE(response.error.find("libcurl could not be loaded"), std::string::npos) << response.error;

    auto text = client.Get("http://127.0.0.1:1/");
    ASSERT_TRUE(text.WaitFor(std::chrono::seconds(20)));
    const auto result = text.Get();
    ASSERT_TRUE(result.IsFailed());
    const std::string message = result.GetFailure().GetMessage();
    EXPECT_NE(message.find("libcurl could not be loaded"), std::string::npos) << message;

    std::promise<HttpResponse> completed;
    request.onComplete = [&completed](HttpResponse&& done) { completed.set_value(std::move(done)); };
    const HttpRequestHandle withCallback = client.Send(request);
    auto callbackResult = completed.get_future();
    ASSERT_EQ(callbackResult.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(callbackResult.get().curlCode, CURLE_FAILED_INIT);
    client.Cancel(withCallback.id);
}

}  // namespace
}  // namespace Vesk
