// C-runtime layer: forwards to the standard C library.
#include "foundation/system/crt.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vesk::Crt {

int atoi(const char* text)
{
    return std::atoi(text);
}

char* _itoa(int value, char* buffer, size_t bufferSize, int radix)
{
    if (buffer == nullptr || bufferSize == 0)
        return buffer;
    buffer[0] = '\0';
    if (radix < 2 || radix > 36)
        return buffer;

    const bool negative = radix == 10 && value < 0;
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (negative)
        magnitude = 0u - magnitude;

    char digits[33];
    size_t count = 0;
    do {
        const uint32_t digit = magnitude % static_cast<uint32_t>(radix);
        digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);

    const size_t length = count + (negative ? 1 : 0);
    if (length + 1 > bufferSize)
        return buffer;
    size_t out = 0;
    if (negative)
        buffer[out++] = '-';
    while (count > 0)
        buffer[out++] = digits[--count];
    buffer[out] = '\0';
    return buffer;
}

const char* strchr(const char* text, int character)
{
    return std::strchr(text, character);
}

char* strchr(char* text, int character)
{
    return std::strchr(text, character);
}

const char* strrchr(const char* text, int character)
{
    return std::strrchr(text, character);
}

char* strrchr(char* text, int character)
{
    return std::strrchr(text, character);
}

const char* strstr(const char* text, const char* needle)
{
    return std::strstr(text, needle);
}

char* strstr(char* text, const char* needle)
{
    return std::strstr(text, needle);
}

int strncmp(const char* a, const char* b, size_t count)
{
    return std::strncmp(a, b, count);
}

int _stricmp(const char* a, const char* b)
{
    return ::strcasecmp(a, b);
}

int _strnicmp(const char* a, const char* b, size_t count)
{
    return ::strncasecmp(a, b, count);
}

char* strcpy_s(char* destination, size_t destinationSize, const char* source)
{
    if (destination == nullptr || destinationSize == 0)
        return destination;
    if (source == nullptr) {
        destination[0] = '\0';
        return destination;
    }
    const size_t length = std::strlen(source);
    if (length >= destinationSize) {
        destination[0] = '\0';
        return destination;
    }
    std::memcpy(destination, source, length + 1);
    return destination;
}

char* strtok_s(char* text, const char* delimiters, char** context)
{
    return ::strtok_r(text, delimiters, context);
}

unsigned long strtoul(const char* text, char** end, int radix)
{
    return std::strtoul(text, end, radix);
}

int64_t _strtoi64(const char* text, char** end, int radix)
{
    return static_cast<int64_t>(std::strtoll(text, end, radix));
}

uint64_t _strtoui64(const char* text, char** end, int radix)
{
    return static_cast<uint64_t>(std::strtoull(text, end, radix));
}

int sscanf(const char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = std::vsscanf(text, format, args);
    va_end(args);
    return result;
}

}  // namespace Vesk::Crt
