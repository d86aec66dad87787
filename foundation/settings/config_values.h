// Typed settings values: bool, 32- and 64-bit integers, floats and texts stored under (file path,
// section, key), with a default for when nothing is stored.
//
// A read answers a key persisted server-side from the persisted-value store alone; any other key
// from the cached settings file (user text, then the defaults' text and binary form). A write is
// offered to the store, edits the file on disk (creating missing folders) and drops the cached
// copy of the path as written. One thread at a time, like the cache underneath.
#pragma once

#include <cstdint>
#include <string>

namespace Vesk {

bool GetConfigBool(const char* path, const char* section, const char* key, bool defaultValue);
int32_t GetConfigInt(const char* path, const char* section, const char* key, int32_t defaultValue);
int64_t GetConfigInt64(const char* path, const char* section, const char* key, int64_t defaultValue);
float GetConfigFloat(const char* path, const char* section, const char* key, float defaultValue);
// A null default counts as empty.
void GetConfigString(std::string& out, const char* path, const char* section, const char* key,
                     const char* defaultValue);

// Texts written: a bool as "1"/"0", an int64 in decimal, a float with four decimals ("0.5000").
// Failures are logged only; SetConfigString reports them.
void SetConfigBool(const char* path, const char* section, const char* key, bool value);
void SetConfigInt64(const char* path, const char* section, const char* key, int64_t value);
void SetConfigFloat(const char* path, const char* section, const char* key, float value);
bool SetConfigString(const char* path, const char* section, const char* key, const char* value);

// The text conversions of the settings files.
bool ConfigTextToBool(const char* text);
int32_t ConfigTextToInt(const char* text);
int64_t ConfigTextToInt64(const char* text);

}  // namespace Vesk
