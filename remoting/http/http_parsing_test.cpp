// Header, media-type, multipart and form parsing; reason phrases, compression choice and CORS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remoting/http/http_base_transport.h"
#include "remoting/http/http_header_parsing.h"
#include "remoting/http/http_response_support.h"

namespace Vesk {
namespace {

TEST(HttpHeaderParsingTest, HeaderLinesMergeRepeatsAndContinueFoldedLines) {
    RemotingStringMap map;
    ASSERT_TRUE(ParseHeaderLines(map, {"GET / HTTP/1.1", "Host: a", "host:\tb", "X-Long: one", "\t two  "}, 1));
    EXPECT_EQ(map["host"], "a, b");
    EXPECT_EQ(map["x-long"], "one two  ");
    EXPECT_FALSE(ParseHeaderLines(map, {"no colon here"}, 0));
}

TEST(HttpHeaderParsingTest, AcceptListsSortByPreference) {
    const std::vector<HttpMediaType> list =
        ParseAcceptHeader("text/*;q=0.5, */*;q=0.5, application/json; charset=utf-8, application/x-yaml;q=0.9");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].type, "application/json");
    EXPECT_EQ(*list[0].Parameter("charset"), "utf-8");
    EXPECT_EQ(list[1].type, "application/x-yaml");
    EXPECT_EQ(list[2].type, "text/*");
    EXPECT_EQ(list[3].type, "*/*");
}

TEST(HttpResponseSupportTest, ReasonPhrases) {
    const std::pair<int32_t, const char*> rows[] = {
        {200, "OK"}, {299, "OK"}, {418, "Bad Request"}, {600, "Internal Server Error"}, {207, "Multi-Status"},
        {413, "Request Entity Too Large"}};
    for (const auto& [status, phrase] : rows) {
        EXPECT_STREQ(HttpStatusReasonPhrase(status), phrase) << status;
    }
}

TEST(HttpResponseSupportTest, CompressionChoice) {
    struct Row {
        const char* acceptEncoding;
        uint64_t length;
        const char* chosen;
    };
    const Row rows[] = {
        {"gzip;q=0.5, deflate;q=0.5", 2000, "gzip"},
        {"deflate, gzip;q=0.9", 2000, "deflate"},
        {"identity;q=1, gzip;q=0.8", 2000, ""},
        {"*;q=0.5, gzip;q=0.4", 2000, ""},
        {"gzip", 1023, ""},
        {"gzip", 1024, "gzip"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.acceptEncoding);
        RemotingStringMap headers = {{"accept-encoding", row.acceptEncoding}};
        std::string encoding;
        auto stream = ChooseCompression(headers, encoding, row.length, 6);
        EXPECT_EQ(encoding, row.chosen);
        EXPECT_EQ(stream != nullptr, !encoding.empty());
    }
    // A result's own encoding wins whatever the request accepts, even at level 0.
    std::string encoding = "gzip";
    EXPECT_NE(ChooseCompression({}, encoding, 10, 0), nullptr);
    encoding = "identity";
    EXPECT_EQ(ChooseCompression({{"accept-encoding", "gzip"}}, encoding, 5000, 6), nullptr);
    EXPECT_EQ(encoding, "");
}

TEST(HttpResponseSupportTest, CorsOrigins) {
    const std::vector<std::string> two = {"https://a.example", "https://b.example"};
    RemotingStringMap fromB = BuildCorsHeaders(two, {{"origin", "https://b.example"}}, {});
    EXPECT_EQ(fromB["access-control-allow-origin"], "https://b.example");
    EXPECT_EQ(fromB["vary"], "origin");
    EXPECT_EQ(ChooseAllowedOrigin(two, {{"origin", "https://evil.example"}}), "https://a.example");
    RemotingStringMap star = BuildCorsHeaders({"*"}, {}, {{"content-type", "x"}, {"location", "y"}});
    EXPECT_EQ(star["access-control-allow-origin"], "*");
    EXPECT_EQ(star.count("vary"), 0u);
    EXPECT_EQ(star["access-control-expose-headers"], "location");
    EXPECT_TRUE(BuildCorsHeaders({}, {{"origin", "https://a.example"}}, {}).empty());
}

TEST(HttpResponseSupportTest, ResponseHeaderListKeepsTheFirstValueAndItsTexts) {
    ResponseHeaderList list;
    list.AddIfAbsent("a", "first");
    list.AddIfAbsent("a", "second");
    list.Set("b", "one");
    list.Set("b", "two");
    ASSERT_EQ(list.Fields().size(), 2u);
    EXPECT_EQ(list.Fields()[0].value, "first");
    EXPECT_EQ(list.Fields()[1].value, "two");
    EXPECT_TRUE(list.Contains("b"));
    EXPECT_FALSE(list.Contains("c"));

    // Kept texts stay where they are while more are kept, short, long and very long alike.
    std::vector<std::string> texts;
    for (size_t i = 0; i < 300; ++i) {
        texts.push_back(std::string(i % 3 == 0 ? 5 : i % 3 == 1 ? 40 : 5000, char('a' + i % 26)));
        list.AddIfAbsent(list.Keep("k" + std::to_string(i)), list.Keep(texts.back()));
    }
    ASSERT_EQ(list.Fields().size(), 302u);
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(list.Fields()[i + 2].name, "k" + std::to_string(i));
        EXPECT_EQ(list.Fields()[i + 2].value, texts[i]);
    }

    const std::string lower = "x-lower";
    EXPECT_EQ(list.KeepLowerCase(lower).data(), lower.data());  // already lower case: not copied
    EXPECT_EQ(list.KeepLowerCase("X-Mixed-Case"), "x-mixed-case");

    list.Clear();
    EXPECT_TRUE(list.Fields().empty());
    list.AddIfAbsent("c", list.Keep("again"));
    list.AddIfAbsent("d", "");
    const RemotingStringMap map = list.ToMap();
    EXPECT_EQ(map, (RemotingStringMap{{"c", "again"}, {"d", ""}}));
    list.Assign({{"e", "5"}});
    ASSERT_EQ(list.Fields().size(), 1u);
    EXPECT_EQ(list.Fields()[0].name, "e");
    EXPECT_EQ(list.Fields()[0].value, "5");
}

TEST(HttpResponseSupportTest, ResultFieldsThenTransportFieldsThenCors) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Row {
        const char* name;
        RemotingHeaderMap own;
        std::string contentEncoding;
        Pairs transportFields;  // what the transport adds between the result's fields and CORS
        std::vector<std::string> allowedOrigins;
        RemotingStringMap requestHeaders;
        Pairs expected;
    };
    const std::vector<std::string> two = {"https://a.example", "https://b.example"};
    const Row rows[] = {
        {"own content type wins, listed origin",
         {{"Content-Type", "text/plain"}},
         "gzip",
         {},
         two,
         {{"origin", "https://b.example"}},
         {{"content-type", "text/plain"},
          {"content-encoding", "gzip"},
          {"access-control-allow-origin", "https://b.example"},
          {"vary", "origin"},
          {"access-control-expose-headers", "content-encoding"}}},
        {"several exposed names, any origin",
         {{"X-A", "1"}},
         "",
         {{"content-length", "5"}, {"location", "/x"}, {"content-length", "6"}, {"cache-control", "no-store"}},
         {"*"},
         {},
         {{"x-a", "1"},
          {"content-type", "application/json"},
          {"content-length", "5"},
          {"location", "/x"},
          {"cache-control", "no-store"},
          {"access-control-allow-origin", "*"},
          {"access-control-expose-headers", "x-a, content-length, location"}}},
        {"the result's own CORS field stays",
         {{"Access-Control-Allow-Origin", "https://own.example"}},
         "",
         {},
         two,
         {},
         {{"access-control-allow-origin", "https://own.example"},
          {"content-type", "application/json"},
          {"vary", "origin"},
          {"access-control-expose-headers", "access-control-allow-origin"}}},
        {"no origins, only safelisted fields", {}, "", {}, {}, {{"origin", "https://a.example"}},
         {{"content-type", "application/json"}}},
    };
    ResponseHeaderList list;  // one list for every row, as a transport keeps one
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RemotingResponseInfo info;
        info.headers = row.own;
        list.Clear();
        AddResultResponseHeaders(list, info, RemotingSerializedFormat::Json, row.contentEncoding);
        for (const auto& [name, value] : row.transportFields) {
            list.AddIfAbsent(name, value);
        }
        AddCorsHeaders(list, row.allowedOrigins, row.requestHeaders);
        Pairs written;
        for (const HttpHeaderField& field : list.Fields()) {
            written.emplace_back(field.name, field.value);
        }
        EXPECT_EQ(written, row.expected);
    }
}

TEST(HttpResponseSupportTest, HeaderFieldSafety) {
    EXPECT_TRUE(IsSafeHeaderField("x-a", "plain\tvalue"));
    EXPECT_FALSE(IsSafeHeaderField("x-a", "a\r\nb: c"));
    EXPECT_FALSE(IsSafeHeaderField("x a", "v"));
    EXPECT_FALSE(IsSafeHeaderField("", "v"));
    EXPECT_FALSE(IsSafeHeaderField("x-a", "a\x7f"));
    EXPECT_FALSE(IsSafeHeaderField("x-a", std::string_view("a\0b", 3)));
    EXPECT_TRUE(IsSafeHeaderField("x-a", "\xc3\xa9"));  // octets above 0x7F pass
    // The check also tells whether the name needs lower-casing.
    struct Row {
        const char* name;
        bool safe;
        bool upper;
    };
    const Row rows[] = {{"content-type", true, false}, {"Content-Type", true, true}, {"X-A", true, true},
                        {"x-a!#$%&'*+.^_`|~09", true, false}, {"X A", false, false}, {"x:a", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool upper = false;
        EXPECT_EQ(IsSafeHeaderField(row.name, "v", upper), row.safe);
        EXPECT_EQ(upper, row.upper);
    }
    EXPECT_EQ(FormatAltSvc({"h2", "http/1.1"}, nullptr, 443, true), "h2=\":443\", http/1.1=\":443\"; persist=1");
}

TEST(HttpRequestArgumentsTest, MultipartBodies) {
    struct Row {
        std::string name;
        std::string body;
        size_t parts;
        std::string error;
    };
    const std::string crlf = "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n"
                             "--XY\r\nContent-Disposition: form-data; name=\"b\"; filename=\"f\"\r\n"
                             "Content-Type: application/json\r\n\r\n{\"k\":1}\r\n--XY--\r\n";
    std::string bare = crlf;
    for (size_t at = bare.find("\r\n"); at != std::string::npos; at = bare.find("\r\n", at)) {
        bare.erase(at, 1);
    }
    const Row rows[] = {
        {"crlf", crlf, 2, ""},
        {"bare line feeds", bare, 2, ""},
        {"no end", "--XY\r\n", 0, "Invalid multipart form data. End boundary not found."},
        {"short", "--XY--", 0, ""},
        {"end marker only inside", "x--XY--", 0, "Invalid multipart form data. End of part headers not found."},
        {"no part headers end", "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n--XY--\r\n", 0,
         "Invalid multipart form data. End of part headers not found."},
        {"no disposition", "--XY\r\nX: y\r\n\r\nv\r\n--XY--\r\n", 0,
         "Invalid multipart form data. Content-Disposition header not found."},
        {"no name", "--XY\r\nContent-Disposition: form-data\r\n\r\nv\r\n--XY--\r\n", 0,
         "Invalid Content-Disposition header: form-data"},
        {"malformed part header", "--XY\r\nbroken\r\n\r\nv\r\n--XY--\r\n", 0,
         "Invalid multipart form data. Malformed part headers found."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindingResult result;
        std::vector<MultipartPart> parts;
        ParseMultipartBody(result, parts, "--XY", row.body);
        EXPECT_EQ(result.GetErrorMessage(), row.error);
        EXPECT_EQ(parts.size(), row.parts);
        if (row.parts == 2) {
            EXPECT_EQ(parts[0].name, "a");
            EXPECT_EQ(parts[0].value, "one");
            EXPECT_EQ(parts[1].contentType, "application/json");
            EXPECT_EQ(parts[1].value, "{\"k\":1}");
        }
    }
}

TEST(HttpRequestArgumentsTest, FormBodiesDecodeAndLaterNamesWin) {
    RemotingStringMap map = {{"a", "query"}};
    ParseFormUrlEncoded(map, "a=x+y&flag&c=%41%42&a=last");
    EXPECT_EQ(map["a"], "last");
    EXPECT_EQ(map["flag"], "");
    EXPECT_EQ(map["c"], "AB");
}

}  // namespace
}  // namespace Vesk
