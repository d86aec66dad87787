// The wire formats of the discovery client against literal expected texts.
#include "discovery/discovery_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/testing/json_number_cases.h"

namespace Vesk::Discovery {
namespace {

InstanceInfo Minimal()
{
    InstanceInfo info;
    info.hostName = "127.0.0.1:50000";
    info.app = "veskclient.testapp";
    info.ipAddr = "127.0.0.1";
    return info;
}

TEST(DiscoveryRecordsTest, StatusAndDataCentreTextsReadExactly)
{
    struct Row {
        const char* text;
        InstanceStatus status;
    };
    const Row rows[] = {{"UP", InstanceStatus::Up},
                        {"DOWN", InstanceStatus::Down},
                        {"STARTING", InstanceStatus::Starting},
                        {"OUT_OF_SERVICE", InstanceStatus::OutOfService},
                        {"UNKNOWN", InstanceStatus::Unknown},
                        {"up", InstanceStatus::None},
                        {"", InstanceStatus::None},
                        {"UP ", InstanceStatus::None}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ReadInstanceStatus(row.text), row.status);
    }
    EXPECT_STREQ(InstanceStatusText(InstanceStatus::OutOfService), "OUT_OF_SERVICE");
    EXPECT_STREQ(InstanceStatusText(InstanceStatus::None), "");
    EXPECT_STREQ(InstanceStatusText(static_cast<InstanceStatus>(9)), "");
    EXPECT_EQ(ReadDataCenterName("Amazon"), DataCenterName::Amazon);
    EXPECT_EQ(ReadDataCenterName("amazon"), DataCenterName::None);
    EXPECT_STREQ(DataCenterNameText(DataCenterName::MyOwn), "MyOwn");
    EXPECT_STREQ(DataCenterNameText(static_cast<DataCenterName>(-1)), "");

    InstanceInfo a = Minimal();
    InstanceInfo b = Minimal();
    a.metadata = {{"x", "1"}, {"y", "2"}};
    b.metadata = {{"y", "2"}, {"x", "1"}};
    EXPECT_EQ(a, b);
    b.vipAddresses = {"v"};
    EXPECT_NE(a, b);
}

TEST(DiscoveryWireTest, RegistrationDocuments)
{
    struct Row {
        const char* name;
        InstanceInfo info;
        std::string expected;
    };
    std::vector<Row> rows;

    rows.push_back({"bare record", Minimal(),
                    R"({"instance":{"hostName":"127.0.0.1:50000","app":"veskclient.testapp","ipAddr":"127.0.0.1",)"
                    R"("status":"UP","vipAddress":"","port":{"@enabled":"false","$":"0"},)"
                    R"("securePort":{"@enabled":"false","$":"0"},"dataCenterInfo":{"name":"MyOwn"}}})"});

    InstanceInfo full = Minimal();
    full.status = InstanceStatus::None;
    full.vipAddresses = {"a.example", "b.example"};
    full.securePort = 443;
    full.port = 8080;
    full.leaseDurationInSecs = 90;
    full.metadata = {{"app-version", "15.4.654"}, {"quote", "say \"hi\"\x01"}};
    rows.push_back({"ports, lease, metadata, status None", full,
                    R"({"instance":{"hostName":"127.0.0.1:50000","app":"veskclient.testapp","ipAddr":"127.0.0.1",)"
                    R"("status":"","vipAddress":"a.example,b.example","port":{"@enabled":"true","$":"8080"},)"
                    R"("securePort":{"@enabled":"true","$":"443"},"dataCenterInfo":{"name":"MyOwn"},)"
                    R"("leaseInfo":{"evictionDurationInSecs":90},)"
                    R"("metadata":{"app-version":"15.4.654","quote":"say \"hi\"\u0001"}}})"});

    InstanceInfo cloud = Minimal();
    cloud.dataCenterName = DataCenterName::Amazon;
    cloud.amiLaunchIndex = "1";
    cloud.localHostName = "2";
    cloud.availabilityZone = "3";
    cloud.instanceId = "4";
    cloud.publicIpv4 = "5";
    cloud.publicHostName = "6";
    cloud.amiManifestPath = "7";
    cloud.localIpv4 = "8";
    cloud.hostname = "9";
    cloud.amiId = "10";
    cloud.instanceType = "11";
    rows.push_back({"cloud metadata", cloud,
                    R"({"instance":{"hostName":"127.0.0.1:50000","app":"veskclient.testapp","ipAddr":"127.0.0.1",)"
                    R"("status":"UP","vipAddress":"","port":{"@enabled":"false","$":"0"},)"
                    R"("securePort":{"@enabled":"false","$":"0"},"dataCenterInfo":{"name":"Amazon","metadata":{)"
                    R"("ami-launch-index":"1","local-hostname":"2","availability-zone":"3","instance-id":"4",)"
                    R"("public-ipv4":"5","public-hostname":"6","ami-manifest-path":"7","local-ipv4":"8",)"
                    R"("hostname":"9","ami-id":"10","instance-type":"11"}}}})"});

    InstanceInfo nul = Minimal();
    nul.metadata = {{std::string("key\0tail", 8), std::string("va\0lue", 6)}};
    rows.push_back({"metadata key cut at NUL, value whole", nul,
                    R"({"instance":{"hostName":"127.0.0.1:50000","app":"veskclient.testapp","ipAddr":"127.0.0.1",)"
                    R"("status":"UP","vipAddress":"","port":{"@enabled":"false","$":"0"},)"
                    R"("securePort":{"@enabled":"false","$":"0"},"dataCenterInfo":{"name":"MyOwn"},)"
                    R"("metadata":{"key":"va\u0000lue"}}})"});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WriteRegistrationDocument(row.info), row.expected);
    }
}

TEST(DiscoveryWireTest, RequestsOfEveryKind)
{
    const std::string base = "http://127.0.0.1:8761/eureka/v2";
    const std::string agent = "User-Agent: VeskServiceDiscovery/0.4.1";
    const InstanceInfo record = Minimal();
    struct Row {
        const char* name;
        RequestKind kind;
        WireSettings settings;
        RequestTarget target;
        std::string method;
        std::string url;
        std::vector<std::string> headers;
        std::string body;
    };
    auto settingsOf = [](bool federated, std::string location, std::string product, std::string version) {
        WireSettings settings;
        settings.federated = federated;
        settings.location = std::move(location);
        settings.userAgentProduct = std::move(product);
        settings.userAgentVersion = std::move(version);
        return settings;
    };
    auto target = [](std::string application, std::string instance, std::string etag = "",
                     InstanceStatus status = InstanceStatus::Up, const InstanceInfo* info = nullptr) {
        RequestTarget value;
        value.application = std::move(application);
        value.instance = std::move(instance);
        value.etag = std::move(etag);
        value.heartbeatStatus = status;
        value.record = info;
        return value;
    };
    const WireSettings plain;
    const WireSettings located = settingsOf(false, "us-east", "", "");
    const WireSettings federated = settingsOf(true, "", "", "");
    const WireSettings federatedLocated = settingsOf(true, "eu", "", "");
    const WireSettings branded = settingsOf(false, "", "OmbrelClient", "15.4");
    const WireSettings halfBranded = settingsOf(false, "", "OmbrelClient", "");
    const std::vector<Row> rows = {
        {"full fetch", RequestKind::FetchAll, plain, target("", ""), "GET", base + "/apps", {"Accept: application/json", agent}, ""},
        {"full fetch with an ETag", RequestKind::FetchAll, plain, target("", "", "\"abc\""), "GET", base + "/apps",
         {"Accept: application/json", "If-None-Match: \"abc\"", agent}, ""},
        {"application fetch", RequestKind::FetchApp, plain, target("billing", ""), "GET",
         base + "/apps/billing", {"Accept: application/json", agent}, ""},
        {"application fetch with location and ETag", RequestKind::FetchApp, located,
         target("billing", "", "7"), "GET", base + "/apps/billing?location=us-east",
         {"Accept: application/json", "If-None-Match: 7", agent}, ""},
        {"federated fetch", RequestKind::FetchApp, federated, target("billing", ""), "GET",
         base + "/federated/apps/billing?federated=true", {"Accept: application/json", agent}, ""},
        {"federated fetch with location", RequestKind::FetchApp, federatedLocated, target("billing", ""), "GET",
         base + "/federated/apps/billing?location=eu&federated=true", {"Accept: application/json", agent}, ""},
        {"registration", RequestKind::Register, plain,
         target("veskclient.testapp", "127.0.0.1:50000", "", InstanceStatus::Up, &record), "POST",
         base + "/apps/veskclient.testapp", {"Content-Type: application/json", agent},
         WriteRegistrationDocument(record)},
        {"heartbeat", RequestKind::Heartbeat, plain,
         target("veskclient.testapp", "127.0.0.1:50000", "", InstanceStatus::OutOfService), "PUT",
         base + "/apps/veskclient.testapp/127.0.0.1%3A50000/status?value=OUT_OF_SERVICE",
         {"Content-Type: application/json", agent}, ""},
        {"heartbeat of status None", RequestKind::Heartbeat, plain,
         target("a", "h", "", InstanceStatus::None), "PUT",
         base + "/apps/a/h/status?value=", {"Content-Type: application/json", agent}, ""},
        {"unregistration", RequestKind::Unregister, branded,
         target("veskclient.testapp", "127.0.0.1:50000"), "DELETE",
         base + "/apps/veskclient.testapp/127.0.0.1%3A50000",
         {"User-Agent: VeskServiceDiscovery/0.4.1 OmbrelClient/15.4"}, ""},
        {"product without version", RequestKind::Unregister, halfBranded, target("a", "h"),
         "DELETE", base + "/apps/a/h", {agent}, ""},
        {"path texts are escaped", RequestKind::Unregister, plain,
         target("app/../x?y", "h st#~_.-"), "DELETE",
         base + "/apps/app%2F..%2Fx%3Fy/h%20st%23~_.-", {agent}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const WireRequest request = BuildWireRequest(row.kind, base, row.target, row.settings);
        EXPECT_EQ(request.method, row.method);
        EXPECT_EQ(request.url, row.url);
        EXPECT_EQ(request.headers, row.headers);
        EXPECT_EQ(request.body, row.body);
    }
}

TEST(DiscoveryWireTest, ResponseHeaderLines)
{
    ResponseHeaders headers;
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "ETag: a\r\n", "etag:\tb \r\n", " Content-Type : application/json\r\n",
                             "X-Empty:\r\n", "Location: http://h:1/x\r\n", "\r\n"})
        AddResponseHeaderLine(headers, line);
    const ResponseHeaders expected = {{"etag", "a, b"},
                                      {"content-type", "application/json"},
                                      {"x-empty", ""},
                                      {"location", "http://h:1/x"}};
    EXPECT_EQ(headers, expected);
}

// Reads a body into a fresh cache of lower-cased application keys.
struct ReadResult {
    bool parsed = false;
    std::string error;
    std::map<std::string, InstanceMap> cache;
};

ReadResult ReadApplication(const std::string& body)
{
    ReadResult result;
    result.parsed = ReadApplicationDocument(
        body, [&](const std::string& key) -> InstanceMap& { return result.cache[key]; }, &result.error);
    return result;
}

ReadResult ReadFull(const std::string& body)
{
    ReadResult result;
    result.parsed = ReadFullFetchDocument(
        body, [&](const std::string& key) -> InstanceMap& { return result.cache[key]; }, &result.error);
    return result;
}

TEST(DiscoveryWireTest, InstanceFieldsFromAnApplicationAnswer)
{
    const ReadResult result = ReadApplication(R"({"application":{"name":"Billing","instance":[
        {"hostName":"h1","ipAddr":"10.0.0.1","vipAddress":"[a,b]","status":"UP",
         "port":{"@enabled":"true","$":"8080x"},"securePort":{"@enabled":true,"$":"443"},
         "dataCenterInfo":{"name":"Amazon","metadata":{"amiLaunchIndex":"0","instanceId":"i-1",
                           "instance-id":"hyphenated keys are not read"}},
         "leaseInfo":{"durationInSecs":90},
         "metadata":{"k":"v","empty":"","number":5}},
        {"hostName":"h2","vipAddress":"a,,b","status":"up","port":{"@enabled":"true","$":443},
         "leaseInfo":{"durationInSecs":"90"},"dataCenterInfo":{"name":"MyOwn"}},
        {"hostName":"h3","vipAddress":"a,b,","port":{"@enabled":"true","$":"70000"},
         "leaseInfo":{"durationInSecs":4294967297}},
        {"hostName":"","ipAddr":"skipped"},
        "not an object"
    ]}})");
    ASSERT_TRUE(result.parsed);
    ASSERT_EQ(result.cache.size(), 1u);
    const InstanceMap& billing = result.cache.at("billing");
    ASSERT_EQ(billing.size(), 3u);

    const InstanceInfo& h1 = billing.at("h1");
    EXPECT_EQ(h1.app, "Billing");
    EXPECT_EQ(h1.ipAddr, "10.0.0.1");
    EXPECT_EQ(h1.vipAddresses, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(h1.status, InstanceStatus::Up);
    EXPECT_EQ(h1.port, 8080);
    EXPECT_EQ(h1.securePort, 0) << "a boolean @enabled leaves the port as it was";
    EXPECT_EQ(h1.dataCenterName, DataCenterName::Amazon);
    EXPECT_EQ(h1.amiLaunchIndex, "0");
    EXPECT_EQ(h1.instanceId, "i-1");
    EXPECT_EQ(h1.leaseDurationInSecs, 90);
    EXPECT_EQ(h1.metadata, (std::map<std::string, std::string>{{"k", "v"}}));

    const InstanceInfo& h2 = billing.at("h2");
    EXPECT_EQ(h2.vipAddresses, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(h2.status, InstanceStatus::None);
    EXPECT_EQ(h2.port, 0) << "a numeric $ gives 0";
    EXPECT_EQ(h2.leaseDurationInSecs, 0);
    EXPECT_EQ(h2.dataCenterName, DataCenterName::MyOwn);

    const InstanceInfo& h3 = billing.at("h3");
    EXPECT_EQ(h3.vipAddresses, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(h3.port, static_cast<uint16_t>(70000 & 0xFFFF));
    EXPECT_EQ(h3.leaseDurationInSecs, 1) << "an integer keeps its low 32 bits";
    EXPECT_EQ(h3.dataCenterName, DataCenterName::None);
}

TEST(DiscoveryWireTest, ALaterObjectOfTheSameHostUpdatesTheEarlierRecord)
{
    const ReadResult result = ReadApplication(R"({"application":{"name":"svc","instance":[
        {"hostName":"h","ipAddr":"1","vipAddress":"x","status":"DOWN","port":{"@enabled":"true","$":"80"},
         "dataCenterInfo":{"name":"Amazon","metadata":{"instanceId":"i-1"}},"metadata":{"a":"1"}},
        {"hostName":"h","ipAddr":"2","vipAddress":"y","status":"UP","dataCenterInfo":{"name":"MyOwn"},
         "metadata":{"b":"2"}}]}})");
    ASSERT_TRUE(result.parsed);
    const InstanceInfo& record = result.cache.at("svc").at("h");
    EXPECT_EQ(record.ipAddr, "2");
    EXPECT_EQ(record.vipAddresses, (std::vector<std::string>{"y"}));
    EXPECT_EQ(record.status, InstanceStatus::Up);
    EXPECT_EQ(record.metadata, (std::map<std::string, std::string>{{"b", "2"}}));
    EXPECT_EQ(record.port, 80);
    EXPECT_EQ(record.instanceId, "i-1");
    EXPECT_EQ(record.dataCenterName, DataCenterName::MyOwn);
}

TEST(DiscoveryWireTest, EdgeNumbersInAnAnswer)
{
    for (const Testing::JsonNumberCase& row : Testing::JsonNumberCases()) {
        SCOPED_TRACE(row.name);
        const ReadResult result = ReadApplication(R"({"application":{"name":"A","instance":{"hostName":"h",)"
                                                  R"("leaseInfo":{"durationInSecs":)" +
                                                  row.text + "}}}}");
        if (row.kind == JsonNumber::Kind::TooBig) {
            EXPECT_FALSE(result.parsed);
            EXPECT_EQ(result.error, "Number too big to be stored in double.");
            continue;
        }
        ASSERT_TRUE(result.parsed) << result.error;
        // An integer keeps its low 32 bits; a double gives 0.
        const uint64_t bits = row.kind == JsonNumber::Kind::Unsigned ? row.unsignedValue
                              : row.kind == JsonNumber::Kind::Signed ? static_cast<uint64_t>(row.signedValue)
                                                                     : 0;
        EXPECT_EQ(result.cache.at("a").at("h").leaseDurationInSecs, static_cast<int32_t>(static_cast<uint32_t>(bits)));
    }
}

TEST(DiscoveryWireTest, DocumentShapes)
{
    struct Row {
        const char* name;
        bool full;
        std::string body;
        bool parsed;
        std::string error;
        std::map<std::string, size_t> instanceCounts;
    };
    const std::vector<Row> rows = {
        {"single instance object", false, R"({"application":{"name":"A","instance":{"hostName":"h"}}})", true, "",
         {{"a", 1}}},
        {"instance member of another type", false, R"({"application":{"name":"A","instance":"h"}})", true, "",
         {{"a", 0}}},
        {"nameless application", false, R"({"application":{"instance":{"hostName":"h"}}})", true, "", {}},
        {"name of another type", false, R"({"application":{"name":5,"instance":{"hostName":"h"}}})", true, "", {}},
        {"root is an array", false, R"([{"application":{"name":"A"}}])", true, "", {}},
        {"full fetch list", true,
         R"({"applications":{"application":[{"name":"A","instance":[{"hostName":"1"},{"hostName":"2"}]},)"
         R"({"name":"b","instance":{"hostName":"3"}}]}})",
         true, "", {{"a", 2}, {"b", 1}}},
        {"full fetch single application", true, R"({"applications":{"application":{"name":"A"}}})", true, "",
         {{"a", 0}}},
        {"full fetch of another shape", true, R"({"applications":{"application":"A"}})", true, "", {}},
        {"full fetch root not an object", true, R"("applications")", true, "", {}},
        {"not JSON", false, "<html>", false, "Invalid value.", {}},
        {"empty body", true, "", false, "The document is empty.", {}},
        {"truncated", true, R"({"applications":)", false, "Invalid value.", {}},
        {"trailing text", false, R"({} x)", false, "The document root must not be followed by other values.", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ReadResult result = row.full ? ReadFull(row.body) : ReadApplication(row.body);
        EXPECT_EQ(result.parsed, row.parsed);
        EXPECT_EQ(result.error, row.error);
        std::map<std::string, size_t> counts;
        for (const auto& [key, instances] : result.cache)
            counts[key] = instances.size();
        EXPECT_EQ(counts, row.instanceCounts);
    }
}

}  // namespace
}  // namespace Vesk::Discovery
