#include "foundation/failures/failure.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "foundation/failures/maybe_type.h"

namespace Vesk {
namespace {

// "name=kind:value" for every detail, sorted by name, so that tables can state details plainly.
std::string DescribeDetails(const FailureDetailMap& details)
{
    std::map<std::string, std::string> sorted;
    for (const auto& [name, detail] : details) {
        std::string value;
        switch (detail.kind) {
        case FailureDetailKind::Bool:
            value = detail.boolValue ? "true" : "false";
            break;
        case FailureDetailKind::Signed:
            value = std::to_string(detail.signedValue);
            break;
        case FailureDetailKind::Unsigned:
            value = std::to_string(detail.unsignedValue);
            break;
        case FailureDetailKind::Double:
            value = std::to_string(detail.doubleValue);
            break;
        case FailureDetailKind::String:
            value = detail.text;
            break;
        default:
            break;
        }
        sorted[name] = std::to_string(static_cast<int>(detail.kind)) + ":" + value;
    }
    std::string out;
    for (const auto& [name, value] : sorted) {
        if (!out.empty())
            out += " ";
        out += name + "=" + value;
    }
    return out;
}

struct TemplateCase {
    const char* templateText;
    std::vector<FailureDetail> arguments;
    const char* format;   // the positional format handed to the formatter
    const char* message;  // the filled message
    const char* details;  // DescribeDetails of the recorded details
};

TEST(FailureTemplateTest, FillsTemplates)
{
    const std::vector<TemplateCase> cases = {
        {"{x}", {}, "", "", ""},
        {"{a} {b}", {5, 7}, "%1 %2", "5 7", "a=2:5 b=2:7"},
        {"{#count}", {3u}, "%1", "3", "count_int=3:3"},
        {"{#elapsed_time}", {3u}, "%1", "3", "elapsed_time=3:3"},
        {"{#peer_ip}", {"10.0.0.1"}, "%1", "10.0.0.1", "peer_ip=5:10.0.0.1"},
        {"{#name_str}", {"x"}, "%1", "x", "name_str=5:x"},
        {"{#flag}", {true}, "%1", "true", "flag_bool=1:true"},
        {"{#ratio}", {0.5}, "%1", "0.5", "ratio_float=4:0.500000"},
        {"{#delta}", {-4}, "%1", "-4", "delta_int=2:-4"},
        {"{count?none}", {0u}, "none", "none", ""},
        {"{count?none}", {3u}, "%1", "3", "count=3:3"},
        {"[{text?}]", {""}, "[]", "[]", ""},
        {"Done {x!}", {1}, "Done", "Done", "x=2:1"},
        {"{id@hex}", {255u}, "%1$016llX", "00000000000000FF", "id=5:00000000000000FF"},
        {"{n@hex}", {-1}, "%1$016llX", "FFFFFFFFFFFFFFFF", "n=5:FFFFFFFFFFFFFFFF"},
        {"{v@str}", {true}, "%1", "true", "v=5:true"},
        {"{v@str}", {1.5}, "%1", "1.500000", "v=5:1.500000"},
        {"{v@str}", {-12}, "%1", "-12", "v=5:-12"},
        {"{{x}} {y}", {1}, "{x} %1", "{x} 1", "y=2:1"},
        {"a}b a}}b", {}, "a}b a}b", "a}b a}b", ""},
        {"100%% {p}", {5}, "100%% %1", "100% 5", "p=2:5"},
        {"{started:.3f} secs", {1.25}, "%1$.3f secs", "1.250 secs", "started=4:1.250000"},
        {"{x:%.2f}", {2.0}, "%1$.2f", "2.00", "x=4:2.000000"},
        {"{na\\}me}", {1}, "%1", "1", "na}me=2:1"},
        {"{a} {a}", {1, 2}, "%1 %2", "1 2", "a=2:2"},
        {"{a}", {1, 2}, "%1", "1", "a=2:1"},
        {"{a} {b}", {1}, "%1 ", "1 ", "a=2:1"},
        {"x {y", {1}, "x ", "x ", ""},
        {"{}", {1}, "%1", "1", ""},
        {"Loading {#file} took {ms}ms {#retries!}",
         {"a.txt", 12u, 2},
         "Loading %1 took %2ms",
         "Loading a.txt took 12ms",
         "file_str=5:a.txt ms=3:12 retries_int=2:2"},
        {"File is locked by process {process} with PID {pid} which started {started:.3f} secs ago",
         {"game", 42u, 3.14159},
         "File is locked by process %1 with PID %2 which started %3$.3f secs ago",
         "File is locked by process game with PID 42 which started 3.142 secs ago",
         "pid=3:42 process=5:game started=4:3.141590"},
        // printf conversions take their place in the numbering.
        {"Took %d ms for {x}", {5, "a"}, "Took %1$d ms for %2", "Took 5 ms for a", "x=5:a"},
        {"{x} then %s", {"a", "b"}, "%1 then %2$s", "a then b", "x=5:a"},
        {"%2$s {x}", {"a", "b", "c"}, "%2$s %3", "b c", "x=5:c"},
        {"%d", {}, "", "", ""},
        // A digit right after a placeholder must not extend its number.
        {"{a}0 items", {7}, "%1$lld0 items", "70 items", "a=2:7"},
        {"{a}$", {"x"}, "%1$s$", "x$", "a=5:x"},
    };
    for (const TemplateCase& row : cases) {
        SCOPED_TRACE(row.templateText);
        std::vector<FailureDetail> arguments = row.arguments;
        std::string format;
        FailureDetailMap formatDetails;
        FormatFailureTemplate(row.templateText, arguments.data(), arguments.size(), format,
                              formatDetails);
        EXPECT_EQ(format, row.format);

        arguments = row.arguments;
        FailureDetailMap details;
        const std::string message =
            FormatFailureMessage(row.templateText, arguments.data(), arguments.size(), details);
        EXPECT_EQ(message, row.message);
        EXPECT_EQ(DescribeDetails(details), row.details);
    }
}

TEST(FailureTemplateTest, NullTemplateGivesNothing)
{
    FailureDetail argument(1);
    FailureDetailMap details;
    EXPECT_EQ(FormatFailureMessage(nullptr, &argument, 1, details), "");
    EXPECT_TRUE(details.empty());
}

TEST(FailureTest, DefaultFailureHasNothing)
{
    const Failure failure;
    EXPECT_FALSE(failure.HasMessage());
    EXPECT_EQ(failure.GetMessage(), nullptr);
    EXPECT_EQ(failure.ToString(), "");
    EXPECT_EQ(failure.GetCode(), 0);
    EXPECT_FALSE(failure.HasDetailMap());
    EXPECT_TRUE(failure.GetDetails().empty());
    EXPECT_FALSE(failure.HasDetailMap());
}

TEST(FailureTest, LiteralMessageIsBorrowed)
{
    static const char kText[] = "Disk {full}";
    Failure failure(kText);
    EXPECT_TRUE(failure.IsMessageBorrowed());
    EXPECT_EQ(failure.GetMessage(), kText);
    EXPECT_EQ(failure.ToString(), "Disk {full}");
    EXPECT_FALSE(failure.HasDetailMap());

    // Moving keeps the borrowed pointer; copying too.
    Failure moved(std::move(failure));
    EXPECT_EQ(moved.GetMessage(), kText);
    const Failure copy(moved);
    EXPECT_EQ(copy.GetMessage(), kText);
    MaybeType<Failure, int> result(std::move(moved));
    EXPECT_EQ(result.GetFailure().GetMessage(), kText);
}

TEST(FailureTest, RuntimeTextIsCopied)
{
    char buffer[16] = "temporary";
    const Failure fromArray(buffer);
    buffer[0] = 'X';
    EXPECT_STREQ(fromArray.GetMessage(), "temporary");
    EXPECT_FALSE(fromArray.IsMessageBorrowed());

    std::string text = "owned";
    const Failure fromString(7, text);
    text = "changed";
    EXPECT_STREQ(fromString.GetMessage(), "owned");
    EXPECT_EQ(fromString.GetCode(), 7);
}

TEST(FailureTest, ConstructorsFillTemplatesAndCodes)
{
    const Failure http(404, "HTTP request failed with response code {#responseCode}: {response}",
                       404, std::string("Not Found"));
    EXPECT_STREQ(http.GetMessage(), "HTTP request failed with response code 404: Not Found");
    EXPECT_EQ(http.GetCode(), 404);
    EXPECT_EQ(DescribeDetails(http.GetDetails()),
              "failureCode_int=2:404 response=5:Not Found responseCode_int=2:404");

    const Failure shortRead(5, "Could only read {actual} out of {expected} bytes", uint64_t{10},
                            uint64_t{20});
    EXPECT_STREQ(shortRead.GetMessage(), "Could only read 10 out of 20 bytes");
    EXPECT_EQ(DescribeDetails(shortRead.GetDetails()),
              "actual=3:10 expected=3:20 failureCode_int=2:5");

    const Failure oneString("Cannot open {path}", std::string("/tmp/x"));
    EXPECT_STREQ(oneString.GetMessage(), "Cannot open /tmp/x");
    EXPECT_EQ(oneString.GetCode(), 0);

    const Failure oneUnsigned("{#bytes} bytes missing", uint64_t{3});
    EXPECT_STREQ(oneUnsigned.GetMessage(), "3 bytes missing");
    EXPECT_EQ(DescribeDetails(oneUnsigned.GetDetails()), "bytes_int=3:3");
}

TEST(FailureTest, SetCodeMirrorsTheCode)
{
    Failure failure("Bad");
    failure.SetCode(3);
    EXPECT_EQ(DescribeDetails(failure.GetDetails()), "failureCode_int=2:3");
    EXPECT_EQ(failure.SetCodeChained(9).GetCode(), 9);
    EXPECT_EQ(DescribeDetails(failure.GetDetails()), "failureCode_int=2:9");
    failure.SetCode(0);
    EXPECT_TRUE(failure.HasDetailMap());
    EXPECT_TRUE(failure.GetDetails().empty());
    EXPECT_EQ(failure.ToString(), "Bad");

    Failure bare("Plain");
    bare.SetCode(0);
    EXPECT_TRUE(bare.HasDetailMap());
    EXPECT_EQ(bare.ToString(), "Plain");
}

TEST(FailureTest, PlainRenderings)
{
    struct Row {
        const char* name;
        Failure failure;
        const char* text;
    };
    Failure codeOnly(3, "Bad");
    codeOnly.GetDetailMap().clear();
    Failure errorFields(12, "Short");
    errorFields.GetDetailMap().clear();
    errorFields.SetDetail("errorFields_int", 2);
    Failure codeZeroWithFields("Short");
    codeZeroWithFields.SetDetail("errorFields_int", 2);
    Failure negative(-5, "Neg");
    negative.GetDetailMap().clear();

    const Row rows[] = {
        {"message only", Failure("Plain"), "Plain"},
        {"code without details", codeOnly, "Bad (3)"},
        {"only errorFields_int", errorFields, "Short (12)"},
        {"errorFields_int without code", codeZeroWithFields, "Short"},
        {"negative code", negative, "Neg (-5)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.failure.ToString(), row.text);
    }
}

TEST(FailureTest, JsonRenderingWithCode)
{
    const Failure failure(3, "Bad");
    EXPECT_EQ(failure.ToString(), R"({"message":"Bad","failureCode_int":3})");
}

TEST(FailureTest, JsonRenderingOfEveryKind)
{
    Failure failure(std::string("Said \"no\"\n"));
    FailureDetailMap details;
    details["flag_bool"] = FailureDetail(true);
    details["delta_int"] = FailureDetail(int64_t{-42});
    details["big_int"] = FailureDetail(std::numeric_limits<uint64_t>::max());
    details["ratio_float"] = FailureDetail(0.25);
    details["path_str"] = FailureDetail("C:\\dir\t\"x\"");
    details["nan_float"] = FailureDetail(std::nan(""));
    failure.AddDetails(std::move(details));

    const std::string text = failure.ToString();
    EXPECT_EQ(text.find(' '), text.find("Said") + 4);  // the only blank is inside the message
    EXPECT_EQ(text.rfind("{\"message\":\"Said \\\"no\\\"\\n\",", 0), 0u) << text;

    rapidjson::Document document;
    document.Parse(text.c_str());
    ASSERT_FALSE(document.HasParseError()) << text;
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(document.MemberCount(), 7u);
    EXPECT_STREQ(document["message"].GetString(), "Said \"no\"\n");
    EXPECT_TRUE(document["flag_bool"].GetBool());
    EXPECT_EQ(document["delta_int"].GetInt64(), -42);
    EXPECT_EQ(document["big_int"].GetUint64(), std::numeric_limits<uint64_t>::max());
    EXPECT_DOUBLE_EQ(document["ratio_float"].GetDouble(), 0.25);
    EXPECT_STREQ(document["path_str"].GetString(), "C:\\dir\t\"x\"");
    EXPECT_TRUE(document["nan_float"].IsNull());
}

TEST(FailureTest, AddContext)
{
    Failure notFound("Not found");
    EXPECT_STREQ(notFound.AddContext("Loading").GetMessage(), "Loading: Not found");
    EXPECT_FALSE(notFound.IsMessageBorrowed());

    Failure empty;
    EXPECT_STREQ(empty.AddContext("Loading").GetMessage(), "Loading");

    Failure coded(4, "Not found");
    coded.AddContext("Opening a").AddContext("Starting");
    EXPECT_STREQ(coded.GetMessage(), "Starting: Opening a: Not found");
    EXPECT_EQ(coded.GetCode(), 4);
    EXPECT_EQ(DescribeDetails(coded.GetDetails()), "failureCode_int=2:4");
}

TEST(FailureTest, AddContextFromTemplates)
{
    Failure readFailure(5, "Short read");
    readFailure.AddContext("Error reading {size} bytes at offset {offset}", uint32_t{16},
                           uint64_t{4096});
    EXPECT_STREQ(readFailure.GetMessage(), "Error reading 16 bytes at offset 4096: Short read");
    EXPECT_EQ(DescribeDetails(readFailure.GetDetails()),
              "failureCode_int=2:5 offset=3:4096 size=3:16");

    Failure locked("Access denied");
    locked.AddContext(
        "File is locked by process {process} with PID {pid} which started {started:.3f} secs ago",
        std::string("editor"), uint32_t{77}, 2.5);
    EXPECT_STREQ(locked.GetMessage(),
                 "File is locked by process editor with PID 77 which started 2.500 secs ago: "
                 "Access denied");

    Failure single("Truncated");
    single.AddContext("Reading {count} entries", uint64_t{9});
    EXPECT_STREQ(single.GetMessage(), "Reading 9 entries: Truncated");
}

// Templates that use printf directives instead of named placeholders: the argument fills the
// directive and makes no detail; the code is still mirrored.
TEST(FailureTest, PrintfDirectivesInCodeAndContextTemplates)
{
    const char* slot = "champion-select";
    const Failure missing(404, "COULD NOT FIND SLOT %s", slot);
    EXPECT_STREQ(missing.GetMessage(), "COULD NOT FIND SLOT champion-select");
    EXPECT_EQ(DescribeDetails(missing.GetDetails()), "failureCode_int=2:404");

    struct Row {
        const char* name;
        Failure failure;
        const char* message;
    };
    Row rows[] = {
        {"with a message", Failure(std::string("timed out")), "Proxy: GetConfig after 1500ms: timed out"},
        {"without a message", Failure(), "Proxy: GetConfig after 1500ms"},
        {"an empty message is a message", Failure(std::string()), "Proxy: GetConfig after 1500ms: "},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.failure.AddContext("Proxy: GetConfig after %llims", int64_t{1500});
        EXPECT_STREQ(row.failure.GetMessage(), row.message);
    }
}

TEST(FailureTest, DetailsAreReplacedByName)
{
    Failure failure("x");
    failure.SetDetail("n_int", 1);
    failure.SetDetail("n_int", 2);
    FailureDetailMap more;
    more["n_int"] = FailureDetail("text");
    more["other"] = FailureDetail(1.0);
    failure.AddDetails(std::move(more));
    EXPECT_EQ(DescribeDetails(failure.GetDetails()), "n_int=5:text other=4:1.000000");
}

TEST(FailureTest, CopiesAreDeepAndMovesEmptyTheSource)
{
    Failure original(8, "Original {x}", 1);
    Failure copy(original);
    copy.SetDetail("extra", 1);
    copy.AddContext("More");
    EXPECT_STREQ(original.GetMessage(), "Original 1");
    EXPECT_EQ(original.GetDetails().size(), 2u);
    EXPECT_EQ(copy.GetDetails().size(), 3u);

    Failure moved(std::move(copy));
    EXPECT_STREQ(moved.GetMessage(), "More: Original 1");
    EXPECT_FALSE(copy.HasMessage());  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(copy.HasDetailMap());

    Failure assigned;
    assigned = original;
    EXPECT_EQ(assigned.ToString(), original.ToString());
    assigned = std::move(moved);
    EXPECT_STREQ(assigned.GetMessage(), "More: Original 1");
}

TEST(FailureTest, FromPlatformError)
{
    const Failure withContext = Failure::FromPlatformError(ENOENT, "Opening a.txt");
    EXPECT_STREQ(withContext.GetMessage(), "Opening a.txt: No such file or directory");
    EXPECT_EQ(withContext.GetCode(), ENOENT);
    EXPECT_EQ(DescribeDetails(withContext.GetDetails()),
              "failureCode_int=2:2 platformErrorCode_int=2:2");

    const Failure bare = Failure::FromPlatformError(EACCES, "");
    EXPECT_STREQ(bare.GetMessage(), "Permission denied");

    const Failure unknown = Failure::FromPlatformError(999999, "Doing");
    EXPECT_STREQ(unknown.GetMessage(), "Doing: Failed to get error text");

    errno = EEXIST;
    const Failure last = Failure::FromLastError("Creating");
    EXPECT_STREQ(last.GetMessage(), "Creating: File exists");
    EXPECT_EQ(last.GetCode(), EEXIST);
}

TEST(FailureTest, FormatsAsItsText)
{
    const Failure plain("Plain failure");
    EXPECT_EQ(FormatStdString("Error: %1", plain), "Error: Plain failure");
    const Failure coded(3, "Bad");
    EXPECT_EQ(FormatStdString("[%s]", coded), R"([{"message":"Bad","failureCode_int":3}])");
}

// Counts live instances, so that tests see which alternative a MaybeType destroys.
struct Counted {
    static int live;
    int value;
    explicit Counted(int v) : value(v) { ++live; }
    Counted(const Counted& other) : value(other.value) { ++live; }
    Counted(Counted&& other) noexcept : value(other.value) { ++live; }
    ~Counted() { --live; }
};
int Counted::live = 0;

MaybeType<Failure, std::string> ParseName(const std::string& text)
{
    if (text.empty())
        return Failure(7, "Empty name");
    return text + "!";
}

MaybeType<Failure, void> Check(bool ok)
{
    if (!ok)
        return Failure("Check failed");
    return {};
}

TEST(MaybeTypeTest, HoldsValueOrFailure)
{
    auto name = ParseName("abc");
    ASSERT_TRUE(name.HasValue());
    EXPECT_FALSE(name.IsFailed());
    EXPECT_EQ(*name, "abc!");
    EXPECT_EQ(name->size(), 4u);
    EXPECT_EQ(name.TakeValue(), "abc!");

    auto failed = ParseName("");
    ASSERT_TRUE(failed.IsFailed());
    EXPECT_FALSE(static_cast<bool>(failed));
    EXPECT_EQ(failed.GetFailure().GetCode(), 7);
    const Failure taken = failed.TakeFailure();
    EXPECT_STREQ(taken.GetMessage(), "Empty name");

    EXPECT_FALSE(Check(true).IsFailed());
    auto check = Check(false);
    ASSERT_TRUE(check.IsFailed());
    EXPECT_STREQ(check.GetFailure().GetMessage(), "Check failed");
}

TEST(MaybeTypeTest, DestroysTheHeldAlternative)
{
    Counted::live = 0;
    {
        MaybeType<Failure, Counted> value(Counted(1));
        EXPECT_EQ(Counted::live, 1);
        MaybeType<Failure, Counted> copy(value);
        EXPECT_EQ(Counted::live, 2);
        copy = MaybeType<Failure, Counted>(Failure("gone"));
        EXPECT_EQ(Counted::live, 1);
        EXPECT_TRUE(copy.IsFailed());
        copy = value;
        EXPECT_EQ(Counted::live, 2);
        EXPECT_EQ(copy->value, 1);
        MaybeType<Failure, Counted> moved(std::move(copy));
        EXPECT_EQ(moved->value, 1);
    }
    EXPECT_EQ(Counted::live, 0);

    MaybeType<Failure, void> voidResult = Failure(2, "x {y}", 1);
    MaybeType<Failure, void> voidCopy(voidResult);
    EXPECT_EQ(voidCopy.GetFailure().ToString(), voidResult.GetFailure().ToString());
    voidCopy = MaybeType<Failure, void>();
    EXPECT_FALSE(voidCopy.IsFailed());
    MaybeType<Failure, void> voidMoved(std::move(voidResult));
    EXPECT_STREQ(voidMoved.GetFailure().GetMessage(), "x 1");
}

TEST(MaybeTypeTest, ConstructsInPlace)
{
    const MaybeType<Failure, std::vector<int>> result(std::in_place, 3u, 9);
    ASSERT_TRUE(result.HasValue());
    EXPECT_EQ(result.GetValue(), (std::vector<int>{9, 9, 9}));
}

}  // namespace
}  // namespace Vesk
