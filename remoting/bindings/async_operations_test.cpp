// Answers about asynchronous operations: built-in and HTTP forms over a manager's registry, by
// state, and for callers that do not own the operation.
#include "remoting/bindings/async_operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "foundation/binding/binding_manager.h"

namespace Vesk {
namespace {

constexpr const char* kOwner = "user:owner";

class AsyncOperationsTest : public ::testing::Test {
protected:
    // Adds an operation of `owner` in `state`; a finished one holds a stored result.
    void Add(uint32_t token, BindingAsyncState state, const std::string& owner = kOwner) {
        auto operation = std::make_unique<BindingAsyncOperation>();
        operation->token = token;
        operation->owner = owner;
        operation->state = static_cast<int32_t>(state);
        operation->lastUpdate =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        operation->cancelHandler = [this](uint32_t) { ++cancelRequests; };
        if (state == BindingAsyncState::Succeeded) {
            operation->result.value.SetString("done");
        } else if (state == BindingAsyncState::Failed) {
            operation->result.Fail("it broke");
        }
        ASSERT_TRUE(manager.AddAsyncOperation(std::move(operation)));
    }

    static int64_t StateOf(const RemotingResult& result) {
        static const TypedEnumValue kNone{};
        return result.value.GetMember("state").GetEnumOr(kNone).value;
    }

    static std::string Header(const RemotingResult& result, const std::string& name) {
        const auto& headers = result.GetResponseInfo().headers;
        const auto found = headers.find(name);
        return found != headers.end() ? found->second : "-";
    }

    BindingManager manager;
    int cancelRequests = 0;
};

TEST_F(AsyncOperationsTest, HttpStatusPointsAtTheResultAndRedirectsOnceFinished) {
    Add(1, BindingAsyncState::Running);
    Add(2, BindingAsyncState::Succeeded);
    Add(3, BindingAsyncState::Cancelled);
    const struct {
        uint32_t token;
        std::string callerKey;
        bool ok;
        int32_t status;
        int64_t state;
        std::string location;
    } cases[] = {
        {1, kOwner, true, 0, 1, "/async/v1/result/1"},
        {2, kOwner, true, 303, 4, "/async/v1/result/2"},
        {3, kOwner, true, 303, 3, "/async/v1/result/3"},
        {9, kOwner, false, 404, 0, "-"},
        {1, "user:stranger", false, 404, 0, "-"},
        {1, "", false, 404, 0, "-"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.token) + " " + row.callerKey);
        const RemotingResult result = HttpQueryAsyncStatus(manager, row.callerKey, row.token, "", "/");
        EXPECT_EQ(result.IsOk(), row.ok);
        EXPECT_EQ(result.GetResponseInfo().statusCode, row.status);
        EXPECT_EQ(Header(result, "Location"), row.location);
        if (row.ok) {
            EXPECT_EQ(result.value.GetMember("asyncToken").GetUnsignedOr(0), row.token);
            EXPECT_EQ(StateOf(result), row.state);
        } else {
            EXPECT_EQ(result.GetErrorMessage(), kAsyncUnknownOperationMessage);
        }
    }
}

TEST_F(AsyncOperationsTest, ResultsByStateInBothForms) {
    Add(1, BindingAsyncState::Running);
    Add(2, BindingAsyncState::Cancelling);
    Add(3, BindingAsyncState::Succeeded);
    Add(4, BindingAsyncState::Failed);
    Add(5, BindingAsyncState::Cancelled);
    const struct {
        uint32_t token;
        bool ok;
        std::string text;  // value or error message
        int32_t httpStatus;
        std::string httpText;
        std::string httpLocation;
    } cases[] = {
        {1, false, kAsyncInProgressMessage, 303, kAsyncInProgressMessage, "/async/v1/status/1"},
        {2, false, kAsyncInProgressMessage, 303, kAsyncInProgressMessage, "/async/v1/status/2"},
        {3, true, "done", 0, "done", "-"},
        {4, false, "it broke", 0, "it broke", "-"},  // the stored failure, default status
        {5, false, kAsyncCancelledMessage, 0, kAsyncCancelledMessage, "-"},
        {6, false, kAsyncUnknownOperationMessage, 404, "", "-"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.token);
        const RemotingResult builtin = FetchAsyncResult(manager, kOwner, row.token);
        EXPECT_EQ(builtin.IsOk(), row.ok);
        EXPECT_EQ(row.ok ? builtin.value.ToString() : builtin.GetErrorMessage(), row.text);
        EXPECT_EQ(builtin.GetResponseInfo().statusCode, 0);

        const RemotingResult http = HttpFetchAsyncResult(manager, kOwner, row.token, "", "/");
        EXPECT_EQ(http.IsOk(), row.ok);
        EXPECT_EQ(row.ok ? http.value.ToString() : http.GetErrorMessage(), row.httpText);
        EXPECT_EQ(http.GetResponseInfo().statusCode, row.httpStatus);
        EXPECT_EQ(Header(http, "location"), row.httpLocation);
    }
}

TEST_F(AsyncOperationsTest, DeleteForgetsFinishedAndCancelsRunningOperations) {
    Add(1, BindingAsyncState::Succeeded);
    Add(2, BindingAsyncState::Running);
    Add(3, BindingAsyncState::Failed);
    Add(4, BindingAsyncState::Running);

    // HTTP: 204 by default, then 404; a running one answers 202 and stays, now cancelling.
    EXPECT_EQ(HttpDeleteAsyncOperation(manager, kOwner, 1).GetResponseInfo().statusCode, 0);
    EXPECT_FALSE(HttpDeleteAsyncOperation(manager, kOwner, 1).IsOk());
    EXPECT_EQ(HttpDeleteAsyncOperation(manager, kOwner, 1).GetResponseInfo().statusCode, 404);
    const RemotingResult cancelling = HttpDeleteAsyncOperation(manager, kOwner, 2);
    EXPECT_TRUE(cancelling.IsOk());
    EXPECT_EQ(cancelling.GetResponseInfo().statusCode, 202);
    EXPECT_EQ(StateOf(QueryAsyncStatus(manager, kOwner, 2)), 2);
    EXPECT_EQ(HttpDeleteAsyncOperation(manager, kOwner, 2).GetResponseInfo().statusCode, 202);  // asked once
    EXPECT_EQ(cancelRequests, 1);

    // Built-in: an empty success, then "Unknown asynchronous operation.".
    EXPECT_TRUE(DeleteAsyncOperation(manager, kOwner, 3).IsOk());
    EXPECT_EQ(DeleteAsyncOperation(manager, kOwner, 3).GetErrorMessage(), kAsyncUnknownOperationMessage);

    // Nobody else can delete or cancel it.
    EXPECT_EQ(DeleteAsyncOperation(manager, "user:stranger", 4).GetErrorMessage(), kAsyncUnknownOperationMessage);
    EXPECT_EQ(HttpDeleteAsyncOperation(manager, "connection:9", 4).GetResponseInfo().statusCode, 404);
    CancelOwnedAsyncOperation(manager, "user:stranger", 4);
    EXPECT_EQ(StateOf(QueryAsyncStatus(manager, kOwner, 4)), 1);
    CancelOwnedAsyncOperation(manager, kOwner, 4);
    EXPECT_EQ(StateOf(QueryAsyncStatus(manager, kOwner, 4)), 2);
    EXPECT_EQ(cancelRequests, 2);
}

TEST(AsyncLocationsTest, LocationsJoinUrlBaseUriAndToken) {
    const struct {
        const char* url;
        const char* baseUri;
        const char* result;
        const char* status;
    } cases[] = {
        {"", "/", "/async/v1/result/42", "/async/v1/status/42"},
        {"", "", "/async/v1/result/42", "/async/v1/status/42"},
        {"https://127.0.0.1:1234", "/api/", "https://127.0.0.1:1234/api/async/v1/result/42",
         "https://127.0.0.1:1234/api/async/v1/status/42"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.baseUri);
        EXPECT_EQ(AsyncResultLocation(row.url, row.baseUri, 42), row.result);
        EXPECT_EQ(AsyncStatusLocation(row.url, row.baseUri, 42), row.status);
    }
    EXPECT_EQ(AsyncResultLocation("", "/", 4294967295u), "/async/v1/result/4294967295");
}

}  // namespace
}  // namespace Vesk
