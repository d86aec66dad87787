#include "foundation/jwt/jwt_token.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/encodings.h"
#include "foundation/log_message.h"

namespace Vesk {
namespace {

std::string Segment(const std::string& text)
{
    return Base64UrlEncodeNoPadding(text.data(), text.size());
}

std::string MakeToken(const std::string& header, const std::string& payload, const std::string& signature = "")
{
    std::string token = Segment(header) + "." + Segment(payload);
    if (!signature.empty())
        token += "." + Segment(signature);
    return token;
}

const std::string kHeader = R"({"alg":"RS256","typ":"JWT"})";

// Collects the warnings the functions log.
class LogCapture {
public:
    LogCapture()
    {
        Lines().clear();
        SetLogWriter(&Write);
    }
    ~LogCapture() { SetLogWriter(nullptr); }
    const std::vector<std::string>& Get() const { return Lines(); }

private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Write(uint32_t level, uint64_t categories, const char* format, va_list args)
    {
        char text[512];
        vsnprintf(text, sizeof(text), format, args);
        EXPECT_EQ(level, kLogLevelWarning);
        EXPECT_EQ(categories, kLogCategoryDbg);
        Lines().push_back(text);
    }
};

TEST(JwtTokenTest, DecodesHeaderPayloadAndSignature)
{
    JwtToken token(MakeToken(kHeader, R"({"sub":"player-1","iat":1700000000,"neg":-5,"f":0.5})", "sig\x01\xff"));
    EXPECT_FALSE(token.decoded);
    token.Decode();
    ASSERT_TRUE(token.decoded);
    ASSERT_EQ(token.segments.size(), 3u);
    EXPECT_EQ(token.headerText, kHeader);
    EXPECT_EQ(token.header.GetMember("alg").ToString(), "RS256");
    EXPECT_EQ(token.payload.GetMember("sub").ToString(), "player-1");
    EXPECT_EQ(token.payload.GetMember("iat").GetKind(), BindingPropertyKind::Unsigned);
    EXPECT_EQ(token.payload.GetMember("neg").GetSignedOr(0), -5);
    EXPECT_EQ(token.payload.GetMember("f").GetDoubleOr(0), 0.5);
    EXPECT_EQ(token.signatureText, std::string("sig\x01\xff"));
}

TEST(JwtTokenTest, TwoSegmentsHaveNoSignatureAndStillValidate)
{
    const std::string text = MakeToken(kHeader, R"({"a":1})");
    JwtToken token(text);
    token.Decode();
    EXPECT_EQ(token.segments.size(), 2u);
    EXPECT_EQ(token.signatureText, kJwtNoSignature);
    EXPECT_EQ(token.payload.GetMember("a").GetUnsignedOr(0), 1u);

    // An empty third segment counts as none.
    JwtToken trailingDot(text + ".");
    trailingDot.Decode();
    EXPECT_EQ(trailingDot.segments.size(), 3u);
    EXPECT_EQ(trailingDot.signatureText, kJwtNoSignature);

    LogCapture log;
    BindingProperty payload;
    EXPECT_TRUE(ValidateJwt(text, payload));
    EXPECT_EQ(payload.GetMember("a").GetUnsignedOr(0), 1u);
    EXPECT_TRUE(log.Get().empty());
}

TEST(JwtTokenTest, DecodesUnpaddedSegmentsOfEveryLength)
{
    // Payload texts whose encodings are 0, 2 and 3 modulo 4 long.
    for (const std::string payload : {R"({"a":"bc"})", R"({"ab":"c"})", R"({"abc":"d"})"}) {
        SCOPED_TRACE(payload);
        const std::string token = MakeToken(kHeader, payload);
        JwtToken decoded(token);
        decoded.Decode();
        EXPECT_EQ(decoded.payloadText, payload);
        EXPECT_FALSE(decoded.payload.HasMember("error"));
    }
    EXPECT_EQ(Segment(R"({"ab":"c"})").size() % 4, 2u);
    EXPECT_EQ(Segment(R"({"abc":"d"})").size() % 4, 3u);
}

TEST(JwtTokenTest, MalformedSegmentsGiveTheErrorStructures)
{
    struct Row {
        std::string token;
        bool headerError;
        bool payloadError;
    };
    const Row rows[] = {
        {"", true, true},
        {"garbage", true, true},                                  // decodes, but not JSON
        {"." + Segment(R"({"a":1})"), true, false},               // empty header segment
        {Segment(kHeader), false, true},                           // one segment only
        {Segment(kHeader) + "." + Segment("{\"a\":"), false, true},  // truncated JSON
        {Segment(kHeader) + ".a", false, true},                    // not decodable (one character)
        {Segment("[1,") + "." + Segment("{}"), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        const BindingProperty header = DecodeJwtHeader(row.token);
        const BindingProperty payload = DecodeJwtPayload(row.token);
        EXPECT_EQ(header.HasMember("error"), row.headerError);
        EXPECT_EQ(payload.HasMember("error"), row.payloadError);
        if (row.headerError) {
            EXPECT_EQ(header.GetMember("error").ToString(), kJwtNoHeader);
        }
        if (row.payloadError) {
            EXPECT_EQ(payload.GetMember("error").ToString(), kJwtNoPayload);
            EXPECT_EQ(payload.GetSize(), 1u);
        }
    }
}

TEST(JwtTokenTest, ValidationChecksCharactersThenParsing)
{
    struct Row {
        std::string token;
        bool valid;
        std::string logLine;
    };
    const std::string good = MakeToken(kHeader, R"({"a":1})", "signature");
    const Row rows[] = {
        {good, true, ""},
        {"", false, "token validation failed: empty"},
        {good + "!", false, "component validation failed: invalid characters found !"},
        {good + "\n", false, "component validation failed: invalid characters found ?"},
        {Segment(kHeader) + "." + Segment(R"({"a":1})") + "==", true, ""},  // padding accepted
        // '=' passes the character check at either end, but a leading one does not decode.
        {"=" + Segment(kHeader) + "." + Segment(R"({"a":1})"), false,
         "token validation failed: parse errors: header: NO VALID HEADER SEGMENT FOUND IN TOKEN"},
        {Segment(kHeader), false, "token validation failed: parse errors: payload: NO VALID PAYLOAD SEGMENT FOUND IN TOKEN"},
        {"e30." + Segment("[1"), false, "token validation failed: parse errors: payload: NO VALID PAYLOAD SEGMENT FOUND IN TOKEN"},
        {"." + Segment("{}"), false, "token validation failed: parse errors: header: NO VALID HEADER SEGMENT FOUND IN TOKEN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        LogCapture log;
        BindingProperty payload;
        EXPECT_EQ(ValidateJwt(row.token, payload), row.valid);
        EXPECT_EQ(ValidateJwt(row.token), row.valid);
        if (row.valid) {
            EXPECT_TRUE(log.Get().empty());
            EXPECT_EQ(payload.GetMember("a").GetUnsignedOr(0), 1u);
        } else {
            ASSERT_EQ(log.Get().size(), 2u);
            EXPECT_EQ(log.Get()[0], row.logLine);
            EXPECT_TRUE(payload.IsEmpty());
        }
    }
}

TEST(JwtTokenTest, UrlAlphabetCharactersPass)
{
    // Bytes chosen so that the encodings hold '-' and '_'.
    const std::string payload = "{\"k\":\"\xfb\xff\xbf\"}";
    const std::string token = MakeToken(kHeader, payload);
    ASSERT_NE(token.find_first_of("-_"), std::string::npos);
    LogCapture log;
    EXPECT_TRUE(ValidateJwt(token));
    EXPECT_EQ(DecodeJwtPayload(token).GetMember("k").ToString(), "\xfb\xff\xbf");
}

TEST(JwtTokenTest, ExpirationAndRefreshDurations)
{
    struct Row {
        const char* name;
        std::string header;
        std::string payload;
        double expiration;  // -1: fails
        const char* expirationError;
        double refresh;
        const char* refreshError;
    };
    const Row rows[] = {
        {"one hour", kHeader, R"({"iat":1700000000,"exp":1700003600,"rfa":1700001800})", 3600, "", 1800, ""},
        {"exp equals iat", kHeader, R"({"iat":1700000000,"exp":1700000000,"rfa":1700000000})", 0, "", 0, ""},
        {"float claims", kHeader, R"({"iat":1.5,"exp":4.0,"rfa":2.5})", 2.5, "", 1, ""},
        {"zero exp", kHeader, R"({"iat":1700000000,"exp":0,"rfa":0})", -1, "INVALID_JWT_EXPIRATION_DATA", -1,
         "INVALID_JWT_REFRESH_DATA"},
        {"exp before iat", kHeader, R"({"iat":1700000000,"exp":1699999999,"rfa":1699999999})", -1,
         "INVALID_JWT_EXPIRATION_DATA", -1, "INVALID_JWT_REFRESH_DATA"},
        {"claims as strings", kHeader, R"({"iat":"1700000000","exp":"1700003600","rfa":"1700001800"})", -1,
         "INVALID_JWT_EXPIRATION_DATA", -1, "INVALID_JWT_REFRESH_DATA"},
        {"missing claims", kHeader, R"({"iat":1700000000})", -1, "MISSING_JWT_EXPIRATION_DATA", -1,
         "MISSING_JWT_REFRESH_DATA"},
        {"header claims win", R"({"alg":"none","iat":100,"exp":160})", R"({"iat":1700000000,"exp":1700003600})", 60, "",
         -1, "MISSING_JWT_REFRESH_DATA"},
        {"header with only exp", R"({"exp":160})", R"({"iat":100,"exp":130})", 30, "", -1, "MISSING_JWT_REFRESH_DATA"},
        {"garbage", "x", "y", -1, "MISSING_JWT_EXPIRATION_DATA", -1, "MISSING_JWT_REFRESH_DATA"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string token = MakeToken(row.header, row.payload);
        MaybeType<Failure, double> expiration = CheckJwtExpiration(token);
        if (row.expiration >= 0) {
            ASSERT_FALSE(expiration.IsFailed());
            EXPECT_EQ(*expiration, row.expiration);
        } else {
            ASSERT_TRUE(expiration.IsFailed());
            EXPECT_EQ(expiration.GetFailure().GetCode(), 0);
            EXPECT_STREQ(expiration.GetFailure().GetMessage(), row.expirationError);
        }
        MaybeType<Failure, double> refresh = CheckJwtRefresh(token);
        if (row.refresh >= 0) {
            ASSERT_FALSE(refresh.IsFailed());
            EXPECT_EQ(*refresh, row.refresh);
        } else {
            ASSERT_TRUE(refresh.IsFailed());
            EXPECT_EQ(refresh.GetFailure().GetCode(), 0);
            EXPECT_STREQ(refresh.GetFailure().GetMessage(), row.refreshError);
        }
    }
}

TEST(JwtTokenTest, DecodesOnceAndOnFirstNeed)
{
    JwtToken token(MakeToken(kHeader, R"({"a":1})"));
    const BindingProperty payload = token.GetPayload();
    EXPECT_TRUE(token.decoded);
    EXPECT_EQ(payload.GetMember("a").GetUnsignedOr(0), 1u);

    // A second decode keeps what the first produced, even when the text changed since.
    token.token = "other";
    token.payload["marker"].SetBool(true);
    token.Decode();
    EXPECT_TRUE(token.payload.GetMember("marker").GetBoolOr(false));
    EXPECT_EQ(token.segments.size(), 2u);
}

TEST(JwtTokenTest, JsonMappingOfDecodedPayload)
{
    const BindingProperty payload = DecodeJwtPayload(MakeToken(
        kHeader, R"({"a":[1],"a":[2],"o":{"x":1},"o":{"y":-0},"s":"t","s":null,"big":18446744073709551615,)"
                 R"("huge":18446744073709551616,"n":null,"e":1e2})"));
    ASSERT_TRUE(payload.IsStructure());
    ASSERT_EQ(payload.GetMember("a").GetSize(), 2u);
    EXPECT_EQ(payload.GetMember("a").GetElement(1).GetUnsignedOr(0), 2u);
    EXPECT_EQ(payload.GetMember("o").GetMember("x").GetUnsignedOr(0), 1u);
    EXPECT_EQ(payload.GetMember("o").GetMember("y").GetKind(), BindingPropertyKind::Signed);
    EXPECT_EQ(payload.GetMember("s").ToString(), "t");
    EXPECT_EQ(payload.GetMember("big").GetUnsignedOr(0), 18446744073709551615ull);
    EXPECT_TRUE(payload.GetMember("huge").IsFloat());
    EXPECT_TRUE(payload.HasMember("n"));
    EXPECT_TRUE(payload.GetMember("n").IsEmpty());
    EXPECT_EQ(payload.GetMember("e").GetDoubleOr(0), 100.0);
}

TEST(JwtTokenTest, DeeplyNestedPayloadIsRefusedWithoutExhaustingTheStack)
{
    const size_t depth = 200000;
    const std::string shallow = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_TRUE(DecodeJwtPayload(MakeToken(kHeader, shallow)).GetMember("a").IsCollection());

    const std::string nested = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    EXPECT_TRUE(DecodeJwtPayload(MakeToken(kHeader, nested)).HasMember("error"));

    const std::string unbalanced = "{\"a\":" + std::string(depth, '[') + "}";
    EXPECT_TRUE(DecodeJwtPayload(MakeToken(kHeader, unbalanced)).HasMember("error"));
}

}  // namespace
}  // namespace Vesk
