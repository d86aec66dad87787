// A thin, portable layer over the C runtime's string and number functions, under the names that
// code written against the other platform's runtime uses. Each forwards to the standard function
// with the same arguments and result, unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vesk::Crt {

int atoi(const char* text);

// Writes the value in the radix (2 to 36) into the buffer of bufferSize bytes and terminates it.
// Radix 10 writes a minus sign for negative values; other radices write the value's 32-bit
// unsigned form. An invalid radix, or a text that does not fit, leaves the buffer empty.
// Returns the buffer. (33 bytes always suffice.)
char* _itoa(int value, char* buffer, size_t bufferSize, int radix);

const char* strchr(const char* text, int character);
char* strchr(char* text, int character);
const char* strrchr(const char* text, int character);
char* strrchr(char* text, int character);
const char* strstr(const char* text, const char* needle);
char* strstr(char* text, const char* needle);
int strncmp(const char* a, const char* b, size_t count);

// ASCII case-insensitive comparison: negative, 0 or positive.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);

// Copies the source with its terminator into the destination of destinationSize bytes. When it
// does not fit (or an argument is null) nothing is copied and a non-null destination with room is
// left empty. Returns the destination.
char* strcpy_s(char* destination, size_t destinationSize, const char* source);

// Re-entrant tokenizer (strtok_r).
char* strtok_s(char* text, const char* delimiters, char** context);

unsigned long strtoul(const char* text, char** end, int radix);
int64_t _strtoi64(const char* text, char** end, int radix);
uint64_t _strtoui64(const char* text, char** end, int radix);

int sscanf(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

}  // namespace Vesk::Crt
