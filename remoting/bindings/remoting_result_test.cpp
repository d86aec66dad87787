// RemotingResult and RemotingTypedResult: copies never share streams, failures keep statuses.
#include "remoting/bindings/remoting_result.h"

#include "foundation/failures/maybe_type.h"

#include <gtest/gtest.h>

namespace Vesk {
namespace {

class CountingStream : public RemotingBodyStream {
public:
    explicit CountingStream(int& alive) : alive(alive) { ++alive; }
    ~CountingStream() override { --alive; }
    bool Read(void*, size_t& count, bool& more, uint32_t) override {
        count = 0;
        more = false;
        return true;
    }
    uint64_t GetExpectedSize() const override { return 0; }

private:
    int& alive;
};

TEST(RemotingResultTest, CopiesDropStreamsAndErrorsKeepStatus) {
    int alive = 0;
    RemotingResult original;
    original.responseInfo.statusCode = 201;
    original.responseInfo.headers.emplace("x-a", std::string(1, '1'));
    original.formatOverride.Set(RemotingSerializedFormat::Yaml);
    original.SetBodyStream(std::make_unique<CountingStream>(alive));

    RemotingResult copy(original);
    EXPECT_EQ(copy.GetBodyStream(), nullptr);
    EXPECT_NE(original.GetBodyStream(), nullptr);
    EXPECT_EQ(copy.responseInfo.statusCode, 201);
    EXPECT_TRUE(copy.formatOverride.engaged);

    RemotingResult moved(std::move(original));
    EXPECT_NE(moved.GetBodyStream(), nullptr);
    EXPECT_EQ(alive, 1);

    moved.SetError("broken");
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.GetErrorMessage(), "broken");
    EXPECT_EQ(moved.responseInfo.statusCode, 201);
    EXPECT_EQ(moved.responseInfo.headers.at("x-a"), "1");

    moved.Reset();
    EXPECT_TRUE(moved.ok);
    EXPECT_TRUE(moved.value.IsEmpty());
    EXPECT_EQ(moved.responseInfo.statusCode, 0);
    EXPECT_FALSE(moved.formatOverride.engaged);
}

TEST(RemotingResultTest, OutcomesOfOperationsCarryTheFailureMessageButNotItsCode) {
    struct Row {
        const char* name;
        MaybeType<Failure, void> outcome;
        bool ok;
        const char* error;
    };
    Row rows[] = {
        {"success", MaybeType<Failure, void>{}, true, nullptr},
        {"failure", Failure(42, "disk is full"), false, "disk is full"},
        {"empty message", Failure(std::string()), false, ""},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        RemotingResult result(row.outcome);
        EXPECT_EQ(result.IsOk(), row.ok);
        if (row.error != nullptr) {
            EXPECT_EQ(result.GetErrorMessage(), row.error);
        }
        EXPECT_EQ(result.GetResponseInfo().statusCode, 0);
    }
}

TEST(RemotingResultTest, TypedFailuresBecomeErrorValues) {
    RemotingResult zero = RemotingTypedResult<void>(0, "bad");
    EXPECT_FALSE(zero.ok);
    EXPECT_EQ(zero.responseInfo.statusCode, 0);
    EXPECT_EQ(zero.value.GetMember("error").GetKind(), BindingPropertyKind::String);
    EXPECT_EQ(zero.value.GetSize(), 1u);

    // The named failures: their status, and their own text when the message is empty.
    struct Named {
        const char* name;
        RemotingTypedResult<void> (*make)(std::string_view);
        int32_t status;
        const char* defaultText;
    };
    const Named named[] = {
        {"NotFound", &RemotingTypedResult<void>::NotFound, 404, "Not found"},
        {"InternalServerError", &RemotingTypedResult<void>::InternalServerError, 500, "Internal server error"},
        {"NotImplemented", &RemotingTypedResult<void>::NotImplemented, 501, "Not Implemented"},
    };
    for (const Named& row : named) {
        SCOPED_TRACE(row.name);
        for (const std::string& message : {std::string(), std::string("gone")}) {
            const RemotingTypedResult<void> failed = row.make(message);
            EXPECT_FALSE(failed.ok);
            EXPECT_EQ(failed.responseInfo.statusCode, row.status);
            EXPECT_EQ(failed.errorMessage, message.empty() ? row.defaultText : message);
            EXPECT_EQ(failed.bodyStream, nullptr);
        }
    }
    EXPECT_EQ(RemotingTypedResult<void>::Error(409, "100%% busy").errorMessage, "100% busy");

    RemotingTypedResult<int> typed = RemotingTypedResult<void>(503, "later");
    EXPECT_FALSE(typed.ok);
    EXPECT_EQ(typed.value, 0);
    EXPECT_EQ(typed.responseInfo.statusCode, 503);

    RemotingTypedResult<void> created(201);
    EXPECT_TRUE(created.ok);
    RemotingResult fromCreated = std::move(created);
    EXPECT_TRUE(fromCreated.ok);
    EXPECT_EQ(fromCreated.responseInfo.statusCode, 201);

    RemotingResult assigned;
    assigned.value.SetString("old");
    int alive = 0;
    RemotingTypedResult<void> failed(400, "");
    failed.bodyStream = std::make_unique<CountingStream>(alive);
    assigned = std::move(failed);
    EXPECT_FALSE(assigned.ok);
    EXPECT_EQ(assigned.GetErrorMessage(), "");
    EXPECT_EQ(assigned.GetBodyStream(), nullptr);
    EXPECT_EQ(assigned.responseInfo.statusCode, 400);

    EXPECT_TRUE(DefaultRemotingResult().ok);
    EXPECT_TRUE(DefaultRemotingResult().value.IsEmpty());
}

// The builders of a handler's failures: fixed messages go through the formatter without arguments
// (a "%%" gives "%", the text ends before any other "%"), texts from outside stay as they are.
TEST(RemotingResultTest, FailureBuildersFormatFixedMessagesOnly) {
    const std::string longText(5000, 'a');
    struct Row {
        const char* name;
        RemotingTypedResult<void> result;
        int32_t status;
        std::string message;
    };
    Row rows[] = {
        {"error 400", RemotingTypedResult<void>::Error(400, "Wildcards in config names are not supported. Request by namespace instead."),
         400, "Wildcards in config names are not supported. Request by namespace instead."},
        {"error with a status that is no error", RemotingTypedResult<void>::Error(202, "Accepted: later"), 202, "Accepted: later"},
        {"error keeps an empty text", RemotingTypedResult<void>::Error(409, ""), 409, ""},
        {"error cut at a directive", RemotingTypedResult<void>::Error(400, "%s went wrong"), 400, ""},
        {"internal: empty", RemotingTypedResult<void>::InternalServerError(""), 500, "Internal server error"},
        {"internal: only a directive", RemotingTypedResult<void>::InternalServerError("%d failures"), 500, "Internal server error"},
        {"internal: cut", RemotingTypedResult<void>::InternalServerError("broken: %s"), 500, "broken: "},
        {"not found: empty", RemotingTypedResult<void>::NotFound(""), 404, "Not found"},
        {"not found: doubled percent", RemotingTypedResult<void>::NotFound("100%% gone %d"), 404, "100% gone "},
        {"not found: outside text as it is", RemotingTypedResult<void>::NotFound(std::string("/a%2Fb %s")), 404, "/a%2Fb %s"},
        {"internal: outside text as it is", RemotingTypedResult<void>::InternalServerError(std::string("50% off")), 500, "50% off"},
        {"a long fixed text is cut", RemotingTypedResult<void>::NotFound(longText.c_str()), 404, longText.substr(0, 4095)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.result.ok);
        EXPECT_EQ(row.result.responseInfo.statusCode, row.status);
        EXPECT_EQ(row.result.errorMessage, row.message);
        EXPECT_FALSE(row.result.formatOverride.engaged);
        EXPECT_TRUE(row.result.responseInfo.contentEncoding.empty());
        EXPECT_TRUE(row.result.responseInfo.headers.empty());
        EXPECT_EQ(row.result.bodyStream, nullptr);
    }
}

// A handler whose result has a value returns a failure of the void form: everything but the value
// moves over, the stream included.
TEST(RemotingResultTest, AFailureBecomesATypedResultWithEverythingButTheValue) {
    int alive = 0;
    RemotingTypedResult<void> failed = RemotingTypedResult<void>::NotFound("gone");
    failed.responseInfo.contentEncoding = "gzip";
    failed.responseInfo.headers.emplace("x-a", "1");
    failed.responseInfo.headers.emplace("x-b", "2");
    failed.formatOverride.Set(RemotingSerializedFormat::Json);
    failed.bodyStream = std::make_unique<CountingStream>(alive);
    RemotingBodyStream* stream = failed.bodyStream.get();

    RemotingTypedResult<BindingProperty> typed = std::move(failed);
    EXPECT_FALSE(typed.ok);
    EXPECT_TRUE(typed.value.IsEmpty());
    EXPECT_EQ(typed.errorMessage, "gone");
    EXPECT_EQ(typed.responseInfo.statusCode, 404);
    EXPECT_EQ(typed.responseInfo.contentEncoding, "gzip");
    EXPECT_EQ(typed.responseInfo.headers.size(), 2u);
    EXPECT_TRUE(typed.formatOverride.engaged);
    EXPECT_EQ(typed.bodyStream.get(), stream);
    EXPECT_EQ(failed.bodyStream, nullptr);  // NOLINT: the moved-from source is checked on purpose
    EXPECT_EQ(alive, 1);
}

}  // namespace
}  // namespace Vesk
