// A deliberately small HTTP/1.1 response reader: enough framing to find where a response ends.
#include "test-support/http_exchange.h"

#include "test-support/socket_stream_core.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace Vesk::Testing {
namespace {

constexpr std::size_t kMaxHeadSize = 64 * 1024;

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Splits off the first line of `text` (without its CRLF).
std::string_view NextLine(std::string_view& text)
{
    std::size_t end = text.find("\r\n");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    return line;
}

bool ParseHead(std::string_view head, HttpResponse& response, std::string& error)
{
    std::string_view statusLine = NextLine(head);
    std::size_t firstSpace = statusLine.find(' ');
    std::string_view version = statusLine.substr(0, firstSpace);
    std::string_view rest = firstSpace == std::string_view::npos ? std::string_view() : statusLine.substr(firstSpace + 1);
    std::string_view code = rest.substr(0, 3);
    if (!version.starts_with("HTTP/1.") || code.size() != 3 ||
        std::from_chars(code.data(), code.data() + 3, response.status).ptr != code.data() + 3 ||
        (rest.size() > 3 && rest[3] != ' ')) {
        error = "malformed status line: " + std::string(statusLine);
        return false;
    }
    response.version = version;
    response.reason = rest.size() > 4 ? rest.substr(4) : std::string_view();
    response.headers.clear();
    while (!head.empty()) {
        std::string_view line = NextLine(head);
        if (line.empty())
            break;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            error = "malformed header line: " + std::string(line);
            return false;
        }
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
    }
    return true;
}

bool ReadChunkedBody(SocketStream& stream, Detail::Deadline deadline, std::string& body, std::string& error)
{
    for (;;) {
        std::optional<std::string> sizeLine = stream.ReadUntil("\r\n", Detail::Remaining(deadline), 1024);
        if (!sizeLine) {
            error = "chunk size: " + stream.LastError();
            return false;
        }
        std::string_view digits = Trim(std::string_view(*sizeLine).substr(0, sizeLine->find_first_of(";\r")));
        std::size_t size = 0;
        auto [end, result] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (digits.empty() || result != std::errc() || end != digits.data() + digits.size()) {
            error = "malformed chunk size line: " + *sizeLine;
            return false;
        }
        if (size == 0)
            break;
        std::optional<std::string> data = stream.ReadExactly(size + 2, Detail::Remaining(deadline));
        if (!data || !data->ends_with("\r\n")) {
            error = data ? "chunk data not followed by CRLF" : "chunk data: " + stream.LastError();
            return false;
        }
        body.append(*data, 0, size);
    }
    // Trailer fields up to the empty line; they are not kept.
    for (;;) {
        std::optional<std::string> line = stream.ReadUntil("\r\n", Detail::Remaining(deadline), kMaxHeadSize);
        if (!line) {
            error = "chunked trailer: " + stream.LastError();
            return false;
        }
        if (*line == "\r\n")
            return true;
    }
}

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const
{
    for (const auto& [headerName, value] : headers) {
        if (EqualsIgnoringCase(headerName, name))
            return value;
    }
    return std::nullopt;
}

std::optional<HttpResponse> ReadHttpResponse(SocketStream& stream, bool headRequest, IoTimeout timeout,
                                             std::string* error)
{
    Detail::Deadline deadline = Detail::DeadlineAfter(timeout);
    std::string reason;
    auto fail = [&](std::string text) -> std::optional<HttpResponse> {
        if (error)
            *error = std::move(text);
        return std::nullopt;
    };

    HttpResponse response;
    do {
        std::optional<std::string> head = stream.ReadUntil("\r\n\r\n", Detail::Remaining(deadline), kMaxHeadSize);
        if (!head)
            return fail("response head: " + stream.LastError());
        if (!ParseHead(*head, response, reason))
            return fail(reason);
    } while (response.status >= 100 && response.status < 200 && response.status != 101);

    if (headRequest || response.status < 200 || response.status == 204 || response.status == 304)
        return response;

    std::optional<std::string> transferEncoding = response.Header("Transfer-Encoding");
    std::optional<std::string> contentLength = response.Header("Content-Length");
    if (transferEncoding && EqualsIgnoringCase(Trim(std::string_view(*transferEncoding).substr(
                                                   transferEncoding->find_last_of(',') + 1)),
                                               "chunked")) {
        if (!ReadChunkedBody(stream, deadline, response.body, reason))
            return fail(reason);
    } else if (contentLength) {
        std::size_t length = 0;
        const char* end = contentLength->data() + contentLength->size();
        auto [stop, result] = std::from_chars(contentLength->data(), end, length);
        if (contentLength->empty() || result != std::errc() || stop != end)
            return fail("malformed Content-Length: " + *contentLength);
        std::optional<std::string> body = stream.ReadExactly(length, Detail::Remaining(deadline));
        if (!body)
            return fail("body: " + stream.LastError());
        response.body = std::move(*body);
    } else {
        std::optional<std::string> body = stream.ReadUntilClosed(Detail::Remaining(deadline));
        if (!body)
            return fail("body: " + stream.LastError());
        response.body = std::move(*body);
    }
    return response;
}

std::optional<HttpResponse> HttpExchange(SocketStream& stream, std::string_view request, IoTimeout timeout,
                                         std::string* error)
{
    Detail::Deadline deadline = Detail::DeadlineAfter(timeout);
    if (!stream.Write(request, timeout)) {
        if (error)
            *error = "request: " + stream.LastError();
        return std::nullopt;
    }
    return ReadHttpResponse(stream, request.starts_with("HEAD "), Detail::Remaining(deadline), error);
}

std::optional<HttpRequest> ReadHttpRequest(SocketStream& stream, IoTimeout timeout) {
    auto head = stream.ReadUntil("\r\n\r\n", timeout);
    if (!head)
        return std::nullopt;
    HttpRequest request;
    request.head = *head;
    const size_t lineEnd = head->find("\r\n");
    const std::string line = head->substr(0, lineEnd);
    const size_t firstSpace = line.find(' ');
    const size_t lastSpace = line.rfind(' ');
    request.method = line.substr(0, firstSpace);
    if (firstSpace != std::string::npos && lastSpace > firstSpace)
        request.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    size_t position = lineEnd + 2;
    while (position < head->size()) {
        const size_t end = head->find("\r\n", position);
        const std::string header = head->substr(position, end - position);
        position = end == std::string::npos ? head->size() : end + 2;
        const size_t colon = header.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = header.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t valueStart = header.find_first_not_of(' ', colon + 1);
        request.headers[name] = valueStart == std::string::npos ? std::string() : header.substr(valueStart);
    }
    const auto length = request.headers.find("content-length");
    if (length != request.headers.end()) {
        size_t count = 0;
        const std::string& text = length->second;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), count);
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
            return std::nullopt;
        if (count > 0) {
            auto body = stream.ReadExactly(count, timeout);
            if (!body)
                return std::nullopt;
            request.body = std::move(*body);
        }
    }
    return request;
}

}  // namespace Vesk::Testing
