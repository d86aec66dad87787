// Path arithmetic and well-known locations.
//
// Paths are UTF-8 text with "/" as the canonical separator; back-slashes are accepted on input
// and become "/" when a path is normalised. The rules are drive-letter aware ("C:" is a root,
// "C:name" is absolute) so that paths written on other systems keep their meaning. The text
// functions keep no state and may run on any thread at once; only the location queries and the
// directory-chain creators call the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vesk {

class AString;

// Size of the fixed path buffers used by the C-style functions (terminator included).
inline constexpr size_t kMaxPathChars = 260;

// ---- Canonical form and tests ------------------------------------------------------------------

// Back-slashes become "/"; a root ends with exactly one "/"; any other path loses one trailing "/"
// (a second one stays).
std::string NormalizePath(const std::string& path);

// "/" (or "\"), a drive alone ("C:", "C:/"), or a network root ("//server", "//server/share/").
bool IsRootPath(const std::string& path);
bool IsRootPath(const AString& path);

// Begins with "/" or "\", or has ":" as its second character. An empty path is not absolute.
bool IsAbsolutePath(const std::string& path);

// ---- Taking apart and joining ------------------------------------------------------------------

// The last component of the canonical form; empty for a root.
std::string PathGetFileName(const std::string& path);
void PathGetFileName(const AString& path, AString& out);

// The canonical form without its last component; a root is its own parent; a single name without
// a separator has the empty parent.
std::string PathGetParent(const std::string& path);

// The canonical path joined with "/"; an absolute second path (or an empty base) wins.
std::string JoinPaths(const std::string& base, const std::string& path);

// The canonical form of the path (joined onto base when relative) with "." and ".." resolved;
// ".." never climbs above the root or the start of a relative path. An empty path stays empty.
std::string ResolvePath(const std::string& path, const std::string& base);

// The extended-length form ("\\?\" and back-slashes) of a drive path longer than 250 bytes; any
// other path unchanged. A pure text rule: it has no meaning for the file systems here and is never
// applied to a path that is opened.
std::string ToLongPath(const std::string& path);

// Joins up to eight parts into a caller buffer; null and empty parts are skipped, a part that
// begins with "/" or "\" or has ":" second restarts the result, "/" is put between parts and every
// "\" copied becomes "/". The buffer itself may be passed only as the first part. False when the
// buffer is null or empty or a part does not fit; the buffer then holds what was written before
// the failing part (with the separator appended for it).
bool JoinPathPartsInto(char* buffer, size_t capacity, const char* part1, const char* part2 = nullptr,
                       const char* part3 = nullptr, const char* part4 = nullptr,
                       const char* part5 = nullptr, const char* part6 = nullptr,
                       const char* part7 = nullptr, const char* part8 = nullptr);
bool JoinPathPartsN(char* buffer, size_t capacity, size_t count, const char* const* parts);
// JoinPathPartsInto in a 260-character buffer; whatever fitted is returned.
std::string JoinPathParts(const char* part1, const char* part2 = nullptr,
                          const char* part3 = nullptr, const char* part4 = nullptr,
                          const char* part5 = nullptr, const char* part6 = nullptr,
                          const char* part7 = nullptr, const char* part8 = nullptr);

// The directory holding a file path, with its trailing separator (separators keep their kind);
// for a path ending in a separator, the directory one level up; for a bare name, the empty text.
// False when a part of the split is too long (directory or name of 256 characters or more) or the
// result does not fit the buffer.
bool PathGetDirectoryInto(const char* path, char* buffer, size_t capacity);
std::string PathGetDirectory(const std::string& path);

// The name after the last "/" or "\" (the whole path when it has neither), with the suffix
// appended when that name is not empty and a suffix is given.
std::string PathFileNameWithSuffix(const std::string& path, const char* suffix);
// The name after the last separator cut before its last "." (a leading dot stays), followed by
// the suffix; the whole path unchanged (no suffix) when that leaves nothing.
std::string PathStemWithSuffix(const std::string& path, const char* suffix);
// Just after the last "\" of the text, or the text itself when it has none; null for null.
const char* PathAfterLastBackslash(const char* text);
// Copies at most capacity - 1 characters with every "/" turned into "\", always terminated
// (nothing is written with capacity 0).
void CopyPathWithBackslashes(char* destination, const char* source, size_t capacity);

// The path as handed to the operating system: back-slashes become "/"; nothing else changes
// (in particular the case of the text is kept).
std::string ToSystemPath(const char* path);

// ---- Locations ---------------------------------------------------------------------------------

// The running executable's full path, its directory (with a trailing "/") and its file name.
// False when the buffer is null or empty, the query fails or the answer does not fit.
bool GetExecutablePath(size_t capacity, char* buffer);
bool GetExecutableDirectory(size_t capacity, char* buffer);
bool GetExecutableFileName(size_t capacity, char* buffer);

// The data directory "Vesk Games" under the user's data folder ($XDG_DATA_HOME, or
// ~/.local/share). The directory chain is created (a failed creation still answers true); false
// when no data folder can be found. Both answer the same folder here: there is no separate
// all-users data folder that an unprivileged process could write.
bool GetSharedDataDirectory(std::string& out);
bool GetUserDataDirectory(std::string& out);

// Creates the directory and every missing parent. Succeeds when the directory exists afterwards.
// The error out-argument receives the system error (errno) of the first failing creation, or 0;
// a path blocked by an existing non-directory fails with ENOTDIR.
bool CreateDirectoryPath(const std::string& path, uint32_t* error = nullptr);
bool CreateDirectoryPath(const char* path, uint32_t* error = nullptr);
// The same for a path in the system code page (UTF-8 here).
bool CreateDirectoryPathA(const std::string& path);
bool CreateDirectoryPathA(const char* path);

// The game's root directory, set once during start-up before other threads read it; the settings
// and log folders are built on it.
extern std::string GameDirectory;
void SetGameDirectory(const std::string& path);
std::string GetGameDirectory();

// The user's documents folder ($XDG_DOCUMENTS_DIR, else ~/Documents), not created; empty on
// failure. The 16-bit twin answers the same text in UTF-16.
std::string GetDocumentsDirectory();
std::u16string GetDocumentsDirectoryWide();
// The process's current directory; empty on failure.
std::string GetCurrentDirectoryUtf8();
// The directory for temporary files ($TMPDIR, else "/tmp"), with a trailing "/".
std::string GetTempDirectoryUtf8();

}  // namespace Vesk
